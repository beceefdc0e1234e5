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
#include <map>

namespace qelnet {

namespace {

struct Piece {
    int64_t us0;
    double rate;
    std::vector<LONG> s;
};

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

bool BuildFrames(const IOWAVE* pw, int64_t fromSlot, int place, SlotBatch* pb)
{
    pb->frames.clear();
    pb->nextSlot = fromSlot;
    pb->newestUs = INT64_MIN;
    if (!pw) return true;
    std::map<int64_t, std::vector<Piece>> slots;
    int64_t nextUs = INT64_MIN;
    for (ULONG g = 0; g < pw->cSegments; ++g) {
        const IOSEGMENT& seg = pw->aseg[g];
        if (!(seg.dRate > 0) || seg.cSamples == 0) continue;
        const double t0 = double(seg.rtStart);
        Piece* cur = nullptr;
        int64_t curSlot = INT64_MIN;
        for (ULONG i = 0; i < seg.cSamples; ++i) {
            const int64_t us = int64_t(std::llround((t0 + double(i) / seg.dRate) * 1e6));
            const int64_t sl = SlotOf(us);
            if (sl < fromSlot) continue;
            if (sl != curSlot || !cur) {
                auto& v = slots[sl];
                v.push_back(Piece{us, seg.dRate, {}});
                cur = &v.back();
                curSlot = sl;
            }
            cur->s.push_back(seg.alSamples[i]);
        }
        const int64_t lastUs = int64_t(std::llround((t0 + double(seg.cSamples - 1) / seg.dRate) * 1e6));
        if (lastUs > pb->newestUs) {
            pb->newestUs = lastUs;
            nextUs = lastUs + int64_t(std::llround(1e6 / seg.dRate));
        }
    }
    if (nextUs == INT64_MIN) return true;
    const int64_t limit = FloorDiv(nextUs, kSlotUs);  // slots before this one are complete
    if (limit > pb->nextSlot) pb->nextSlot = limit;
    for (auto& [sl, pieces] : slots) {
        if (sl >= limit) break;
        IOWAVE w{};
        qel::CopyBounded(w.szNetwork, sizeof w.szNetwork, pw->szNetwork);
        qel::CopyBounded(w.szStation, sizeof w.szStation, pw->szStation);
        qel::CopyBounded(w.szLocation, sizeof w.szLocation, pw->szLocation);
        qel::CopyBounded(w.szChannel, sizeof w.szChannel, pw->szChannel);
        w.chQuality = pw->chQuality ? pw->chQuality : 'D';
        std::vector<IOSEGMENT> segs;
        for (auto& p : pieces)
            segs.push_back(IOSEGMENT{REALTIME(double(p.us0) / 1e6), p.rate, ULONG(p.s.size()), p.s.data()});
        w.cSegments = ULONG(segs.size());
        w.aseg = segs.data();
        std::string rec;
        if (!Pack(w, IO_ENC_STEIM2, &rec) && !Pack(w, IO_ENC_INT32, &rec)) return false;
        auto out = std::make_shared<std::string>();
        out->reserve(rec.size() / 512 * 520);
        char hdr[9];
        qel::FormatBounded(hdr, sizeof hdr, "SL%06X", unsigned(SeqOf(sl, place)));
        for (size_t r = 0; r < rec.size(); r += 512) {
            out->append(hdr, 8);
            out->append(rec, r, 512);
        }
        pb->frames.push_back(Frame{sl, std::move(out)});
    }
    return true;
}

namespace {
void Collect(char* rec, int len, void* pv) { static_cast<std::string*>(pv)->append(rec, size_t(len)); }
}  // namespace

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
    int n = msr_pack(msr, Collect, &packed, &cPacked, 1, 0);
    msr->datasamples = nullptr;
    msr_free(&msr);
    if (n <= 0) return {};
    std::string out;
    const size_t cRec = packed.size() / 512;
    for (size_t r = 0; r < cRec; ++r) {
        out += r + 1 < cRec ? "SLINFO *" : "SLINFO  ";
        out.append(packed, r * 512, 512);
    }
    return out;
}

}  // namespace qelnet
