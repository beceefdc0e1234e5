// The records SeedLink sends: one 512-byte miniSEED record per channel and quarter second
// (packed by libqelio), framed with its sequence number; and INFO's XML as ASCII records
// (packed by libmseed).
#include "net/internal.h"

#include "base/common.h"

#include <libmseed.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <map>

namespace qelnet {

namespace {

struct Piece {
    int64_t us0;
    double rate;
    std::vector<LONG> s;
};

// Returns true for at least one whole 512-byte record; a partial record or an error code gives
// false. The stream must be closed before buf and len are read, because open_memstream settles
// them at a flush or close, and the buffer is then the caller's to free.
bool Pack(const IOWAVE& w, ULONG enc, std::string* pout)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f) return false;
    ULONG n = 0;
    ULONG rc = IoWriteMiniSeed(&w, enc, 512, f, &n);
    std::fclose(f);
    if (rc == 0) pout->assign(buf, len);
    std::free(buf);
    return rc == 0 && len % 512 == 0 && len > 0;
}

}  // namespace

// Sorts the samples into quarters and gives each quarter q two slots, 2q and 2q+1, for the pieces
// before and after its first cut. Frames come out in rising slot order, none below fromSlot. No
// wave or no usable segment is a success with no frames; false means that a piece could not be
// packed, and callers then ignore the batch.
bool BuildFrames(const IOWAVE* pw, int64_t fromSlot, int place, const std::vector<int64_t>& unitEnds, SlotBatch* pb)
{
    pb->frames.clear();
    pb->nextSlot = fromSlot;
    pb->newestUs = INT64_MIN;
    if (!pw) return true;
    struct Sample {
        int64_t us;
        double rate;
        LONG v;
    };
    std::map<int64_t, std::vector<Sample>> quarters;
    int64_t nextUs = INT64_MIN;
    // An odd fromSlot still loads its whole quarter: 7 gives q0 = 3, so slots 6 and 7 are both
    // cut, and slot 6 is dropped later.
    const int64_t q0 = FloorDiv(fromSlot, 2);
    for (ULONG g = 0; g < pw->cSegments; ++g) {
        const IOSEGMENT& seg = pw->aseg[g];
        if (!(seg.dRate > 0) || seg.cSamples == 0) continue;
        const double t0 = double(seg.rtStart);
        for (ULONG i = 0; i < seg.cSamples; ++i) {
            // Each time is computed from the segment start, not by adding up intervals, so
            // rounding errors do not accumulate.
            const int64_t us = int64_t(std::llround((t0 + double(i) / seg.dRate) * 1e6));
            const int64_t q = FloorDiv(us, kSlotUs);
            if (q < q0) continue;
            quarters[q].push_back(Sample{us, seg.dRate, seg.alSamples[i]});
        }
        const int64_t lastUs = int64_t(std::llround((t0 + double(seg.cSamples - 1) / seg.dRate) * 1e6));
        if (lastUs > pb->newestUs) {
            pb->newestUs = lastUs;
            // The time at which the next sample is due, taken from the segment that reaches
            // furthest.
            nextUs = lastUs + int64_t(std::llround(1e6 / seg.dRate));
        }
    }
    if (nextUs == INT64_MIN) return true;
    // With quarters of 250000 us and 100 Hz, a last sample at 10.24 s makes the next one due at
    // 10.25 s: limit is 41, quarter 40 is complete, and nextSlot becomes 82.
    const int64_t limit = FloorDiv(nextUs, kSlotUs);  // quarters before this one are complete
    if (2 * limit > pb->nextSlot) pb->nextSlot = 2 * limit;
    for (auto& [q, samples] : quarters) {
        if (q > limit) break;
        // The first cut inside the quarter: the end of a packet or block.
        const int64_t qs = q * kSlotUs, qe = qs + kSlotUs;
        // The binary search needs unitEnds sorted, as UnitEnds returns it. Further cuts in the
        // same quarter are ignored, so there are at most two pieces.
        auto cut = std::lower_bound(unitEnds.begin(), unitEnds.end(), qs);
        const bool haveCut = cut != unitEnds.end() && *cut < qe;
        // Half a sample interval, 5000 us at 100 Hz. It absorbs rounding both at the cut and
        // between neighbouring samples.
        const int64_t half = int64_t(std::llround(0.5e6 / samples.front().rate));
        std::vector<Sample> piece[2];
        for (const Sample& x : samples) piece[haveCut && x.us > *cut + half ? 1 : 0].push_back(x);
        for (int k = 0; k < 2; ++k) {
            const int64_t p = 2 * q + k;
            // An incomplete quarter sends its first piece once the cut is in the store.
            if (q == limit && !(k == 0 && haveCut)) continue;
            // Moves on to slot 2q+1, so the next call starts with the second piece and does not
            // send the first again.
            if (q == limit && p + 1 > pb->nextSlot) pb->nextSlot = p + 1;
            if (p < fromSlot || piece[k].empty()) continue;
            IOWAVE w{};
            qel::CopyBounded(w.szNetwork, sizeof w.szNetwork, pw->szNetwork);
            qel::CopyBounded(w.szStation, sizeof w.szStation, pw->szStation);
            qel::CopyBounded(w.szLocation, sizeof w.szLocation, pw->szLocation);
            qel::CopyBounded(w.szChannel, sizeof w.szChannel, pw->szChannel);
            w.chQuality = pw->chQuality ? pw->chQuality : 'D';
            // Runs of the piece without a gap become segments.
            std::vector<std::vector<LONG>> runs;
            std::vector<IOSEGMENT> segs;
            for (size_t i = 0; i < piece[k].size(); ++i) {
                const Sample& x = piece[k][i];
                // At 100 Hz a step of 5 to 15 ms continues the run; a larger step or a change of
                // rate starts a new segment.
                const bool joins = i > 0 && x.rate == piece[k][i - 1].rate &&
                                   std::llabs(x.us - piece[k][i - 1].us - int64_t(std::llround(1e6 / x.rate))) <= half;
                if (!joins) {
                    runs.emplace_back();
                    segs.push_back(IOSEGMENT{REALTIME(double(x.us) / 1e6), x.rate, 0, nullptr});
                }
                runs.back().push_back(x.v);
            }
            // The sample pointers are set after all runs are filled, since a growing vector moves
            // its data.
            for (size_t r = 0; r < segs.size(); ++r) {
                segs[r].cSamples = ULONG(runs[r].size());
                segs[r].alSamples = runs[r].data();
            }
            w.cSegments = ULONG(segs.size());
            w.aseg = segs.data();
            std::string rec;
            // Steim2 cannot hold very large differences between samples, so such a piece is packed
            // as plain 32-bit integers.
            if (!Pack(w, IO_ENC_STEIM2, &rec) && !Pack(w, IO_ENC_INT32, &rec)) return false;
            auto out = std::make_shared<std::string>();
            // Each 512-byte record gets an 8-byte header, "SL" and six hex digits, hence 520
            // bytes. All records of one piece carry the same number.
            out->reserve(rec.size() / 512 * 520);
            char hdr[9];
            qel::FormatBounded(hdr, sizeof hdr, "SL%06X", unsigned(SeqOf(p, place)));
            for (size_t r = 0; r < rec.size(); r += 512) {
                out->append(hdr, 8);
                out->append(rec, r, 512);
            }
            pb->frames.push_back(Frame{p, std::move(out)});
        }
    }
    return true;
}

// Collects the end times of the store's blocks or packets from t0 on, in microseconds, sorted for
// BuildFrames. The path is tried as an X-block ring first, then as a packet ring in both formats.
// If none opens, the list is empty and quarters stay uncut.
std::vector<int64_t> UnitEnds(const std::string& path, double t0)
{
    std::vector<int64_t> ends;
    HRNG hr = nullptr;
    if (RngOpenRingBuffer(path.c_str(), &hr) == 0) {
        std::vector<UCHAR> b(RNG_BLOCK_SIZE);
        for (ULONG rc = RngExtractXBlockFirst(hr, t0, 4294967295.0, b.data()); rc == 0;
             rc = RngExtractXBlockNext(hr, t0, 4294967295.0, b.data()))
            ends.push_back(int64_t(std::llround(qel::DoubleFromBits(qel::LoadBE64(&b[56])) * 1e6)));
        RngCloseRingBuffer(hr);
    } else {
        for (BOOL f43 : {TRUE, FALSE}) {
            HRBF hb = nullptr;
            if (RbfOpenRingBuffer(path.c_str(), &hb, f43) != 0) continue;
            const ULONG cb = RbfGetPacketSize(hb);
            std::vector<UCHAR> p(cb < 64 ? 64 : cb);
            // Clamped at both ends because converting a double outside ULONG's range is undefined.
            const ULONG s0 = t0 <= 0 ? 0 : ULONG(std::min(std::floor(t0), 4294967295.0));
            for (ULONG rc = RbfExtractFirstPacket(hb, p.data(), s0, 0xFFFFFFFFu); rc == 0;
                 rc = RbfExtractNextPacket(hb, p.data(), s0, 0xFFFFFFFFu))
                if (p[0] % 32 == PKT_TYPE_DATA && qel::LoadLE32(&p[1]) != 0)
                    ends.push_back(int64_t(std::llround(double(PktEndTimeFromBytes(p.data(), PktNumBundles(USHORT(cb)))) * 1e6)));
            RbfCloseRingBuffer(hb);
            break;
        }
    }
    std::sort(ends.begin(), ends.end());
    return ends;
}

namespace {
// The record handler for msr_pack. It copies the bytes, as the library keeps ownership of the
// record buffer.
void Collect(char* rec, int len, void* pv) { static_cast<std::string*>(pv)->append(rec, size_t(len)); }
}  // namespace

// Returns an empty string when allocation or packing fails; SlClient::Push ignores that, so the
// client gets no reply.
std::string InfoRecords(const std::string& xml, const std::string& station, const std::string& net)
{
    MSRecord* msr = msr_init(nullptr);
    if (!msr) return {};
    qel::CopyBounded(msr->network, sizeof msr->network, net.c_str());
    qel::CopyBounded(msr->station, sizeof msr->station, station.c_str());
    qel::CopyBounded(msr->channel, sizeof msr->channel, "INF");
    msr->dataquality = 'D';
    msr->reclen = 512;
    msr->encoding = DE_ASCII;
    msr->byteorder = 1;
    msr->samprate = 0;
    msr->starttime = MS_EPOCH2HPTIME(int64_t(std::time(nullptr)));
    std::string text = xml;
    msr->datasamples = text.data();
    msr->numsamples = int64_t(text.size());
    msr->sampletype = 'a';
    std::string packed;
    int64_t cPacked = 0;
    // The flush argument 1 makes libmseed write the last, partly filled record too.
    int n = msr_pack(msr, Collect, &packed, &cPacked, 1, 0);
    // The samples belong to text. Without this reset msr_free would free memory that the string
    // owns.
    msr->datasamples = nullptr;
    msr_free(&msr);
    if (n <= 0) return {};
    std::string out;
    const size_t cRec = packed.size() / 512;
    for (size_t r = 0; r < cRec; ++r) {
        // The star says that more records follow: three records get "SLINFO *" twice, then "SLINFO
        // ".
        out += r + 1 < cRec ? "SLINFO *" : "SLINFO  ";
        out.append(packed, r * 512, 512);
    }
    return out;
}

}  // namespace qelnet
