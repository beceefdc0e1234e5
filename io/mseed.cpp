// miniSEED 2.4 out and in, through libmseed: segments are packed with msr_pack (blockettes
// 1000 and 1001, big-endian), records are found with msr_parse and decoded with msr_unpack.
#include "io/mseed3.h"
#include "io/wave.h"

#include "base/common.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qelio {

namespace {

// KeepLog's last message, which the reading and writing functions below quote in their failure
// texts. The reader's second pass also takes a non-empty log as a failed record, so QuietLibmseed
// has to empty it at the start of a call.
thread_local std::string strMseedLog;

// libmseed's diagnostics go into the thread's failure text instead of standard error.
void KeepLog(char* psz)
{
    strMseedLog = psz ? psz : "";
    while (!strMseedLog.empty() && (strMseedLog.back() == '\n' || strMseedLog.back() == ' ')) strMseedLog.pop_back();
}

void QuietLibmseed()
{
    ms_loginit(KeepLog, nullptr, KeepLog, nullptr);
    strMseedLog.clear();
}

// State that msr_pack hands through to WriteRecord with each record. The callback returns nothing,
// so a failed write is remembered in failed and reported by IoWriteMiniSeed after packing.
struct PackTarget {
    FILE* pf;
    ULONG cRecords;
    bool failed;
};

// libmseed rounds the header time to 1/10000 s and may leave a negative microsecond offset in
// blockette 1001 (-50 to 49), which some readers take as unsigned. The header time goes down
// to the 1/10000 s below instead, and the offset becomes 0 to 99.
void MicrosecondsUpward(UCHAR* r, int cb)
{
    // Walks the blockette chain to the 1001 and, if its offset is negative, rebuilds the full time
    // in microseconds, cuts it down to a multiple of 100 and stores both parts again. A fraction
    // field of 1234 with offset -30 means 123370 microseconds, which becomes 1233 and 70.
    if (cb < 64) return;
    size_t off = qel::LoadBE16(r + 46);
    // The chain is followed for at most the header's blockette count, and only while the 8 bytes
    // of a 1001 lie inside the record; a next offset of 0 ends it because it is below 48.
    for (int k = 0; k < r[39] && off >= 48 && off + 8 <= size_t(cb); ++k) {
        if (qel::LoadBE16(r + off) == 1001) {
            const int usec = int8_t(r[off + 5]);
            if (usec >= 0) return;
            TMS tms{};
            tms.year = LONG(qel::LoadBE16(r + 20));
            tms.month = 1;
            tms.day = 1;
            const int64_t day0 = int64_t(std::llround(double(TmeStructToRealTime(&tms))));
            const int64_t us = (day0 + int64_t(qel::LoadBE16(r + 22) - 1) * 86400 + r[24] * 3600 + r[25] * 60 + r[26]) * 1000000 +
                               int64_t(qel::LoadBE16(r + 28)) * 100 + usec;
            // The second modulo keeps the remainder at 0 to 99 for times before 1970 as well: -30
            // gives 70, so grid is -100.
            const int64_t grid = us - ((us % 100) + 100) % 100;
            // The whole date is derived again because going down can cross a second, a day or a
            // year: one microsecond before 1 January ends up on the last day of the previous year.
            const Civil c = CivilOf(grid);
            qel::StoreBE16(r + 20, uint16_t(c.year));
            qel::StoreBE16(r + 22, uint16_t(c.jday));
            r[24] = UCHAR(c.hour);
            r[25] = UCHAR(c.minute);
            r[26] = UCHAR(c.second);
            qel::StoreBE16(r + 28, uint16_t(c.micro / 100));
            r[off + 5] = UCHAR(us - grid);
            return;
        }
        off = qel::LoadBE16(r + off + 2);
    }
}

void WriteRecord(char* record, int cb, void* pv)
{
    auto* t = static_cast<PackTarget*>(pv);
    if (t->failed) return;
    MicrosecondsUpward(reinterpret_cast<UCHAR*>(record), cb);
    if (std::fwrite(record, 1, size_t(cb), t->pf) != size_t(cb)) t->failed = true;
    else ++t->cRecords;
}

// n - 1 flips the lowest set bit and those below it, so 512 & 511 is 0 while 768 & 767 is 512.
// Zero needs its own test.
bool PowerOfTwo(ULONG n) { return n && (n & (n - 1)) == 0; }

// The most samples a record's data part can hold in its encoding, or -1 for an encoding that
// does not decode to integers. libmseed's decoders trust the header's count (its INT32 decoder
// reads past the record for a count too large), so counts are held to this before decoding.
int64_t MostSamples(const MSRecord* msr, const char** ppszWhy)
{
    const int64_t offset = msr->fsdh ? msr->fsdh->data_offset : 0;
    const int64_t room = int64_t(msr->reclen) - offset;
    if (offset < 48 || room < 0) {
        *ppszWhy = "the data offset lies outside the record";
        return -1;
    }
    switch (msr->encoding) {
    case DE_INT16:
    case DE_CDSN:
    case DE_SRO:
    case DE_DWWSSN: return room / 2;
    case DE_INT32: return room / 4;
    // A Steim frame has 64 bytes: one control word and 15 words for differences, up to 4 in each
    // for Steim-1 and 7 for Steim-2. With 448 bytes of room that is 7 frames, so 420 or 735
    // samples. Dividing first leaves out a partial frame. The result is an upper limit, as the
    // first frame also gives two words to the integration constants.
    case DE_STEIM1: return room / 64 * 60;
    case DE_STEIM2: return room / 64 * 105;
    case DE_ASCII: *ppszWhy = "text, not samples"; return -1;
    case DE_FLOAT32:
    case DE_FLOAT64:
    case DE_GEOSCOPE24:
    case DE_GEOSCOPE163:
    case DE_GEOSCOPE164: *ppszWhy = "floating-point samples, not integers"; return -1;
    default: *ppszWhy = "unknown data encoding"; return -1;
    }
}

}  // namespace

}  // namespace qelio

using namespace qelio;

// One MSRecord serves as template for all segments; msr_pack cuts each into records and passes
// them to WriteRecord. Arguments are checked before anything is written, but a later failure
// leaves the records already written in pf.
extern "C" ULONG IoWriteMiniSeed(const IOWAVE* pwave, ULONG ulEncoding, ULONG cbRecord, FILE* pf, ULONG* pcRecords)
{
    ClearFailure();
    if (pcRecords) *pcRecords = 0;
    if (!pwave || !pf) return Failure(IO_ERR_ARGUMENT, "miniSEED: null wave or file");
    if (cbRecord == 0) cbRecord = IO_RECORD_DEFAULT;
    if (ulEncoding != IO_ENC_INT32 && ulEncoding != IO_ENC_STEIM1 && ulEncoding != IO_ENC_STEIM2)
        return Failure(IO_ERR_ARGUMENT, "miniSEED: encoding %u is not INT32 (3), Steim-1 (10) or Steim-2 (11)", ulEncoding);
    if (!PowerOfTwo(cbRecord) || cbRecord < 256 || cbRecord > 8192)
        return Failure(IO_ERR_ARGUMENT, "miniSEED: record length %u is not a power of two from 256 to 8192", cbRecord);
    if (std::strlen(pwave->szNetwork) > 2 || std::strlen(pwave->szStation) > 5 || std::strlen(pwave->szLocation) > 2 ||
        std::strlen(pwave->szChannel) > 3)
        return Failure(IO_ERR_ARGUMENT, "miniSEED 2: codes %s.%s.%s.%s are longer than 2.5.2.3 characters",
                       pwave->szNetwork, pwave->szStation, pwave->szLocation, pwave->szChannel);
    QuietLibmseed();
    PackTarget target{pf, 0, false};
    MSRecord* msr = msr_init(nullptr);
    if (!msr) return Failure(IO_ERR_MEMORY, "miniSEED: out of memory");
    qel::CopyBounded(msr->network, sizeof msr->network, pwave->szNetwork);
    qel::CopyBounded(msr->station, sizeof msr->station, pwave->szStation);
    qel::CopyBounded(msr->location, sizeof msr->location, pwave->szLocation);
    qel::CopyBounded(msr->channel, sizeof msr->channel, pwave->szChannel);
    msr->dataquality = MS_ISDATAINDICATOR(pwave->chQuality) ? pwave->chQuality : 'D';
    msr->reclen = int32_t(cbRecord);
    msr->encoding = int8_t(ulEncoding);
    msr->byteorder = 1;
    msr->sampletype = 'i';
    msr->sequence_number = 1;
    // Blockette 1000 first, as readers expect; 1001 carries the microseconds that the header's
    // 1/10000 s leave out. msr_pack fills in both.
    struct blkt_1000_s b1000;
    std::memset(&b1000, 0, sizeof b1000);
    b1000.encoding = uint8_t(ulEncoding);
    b1000.byteorder = 1;
    // The blockette holds the length as an exponent of two: 512 gives 9, 4096 gives 12.
    for (ULONG n = cbRecord; n > 1; n >>= 1) ++b1000.reclen;
    struct blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof b1001);
    ULONG rc = 0;
    if (!msr_addblockette(msr, reinterpret_cast<char*>(&b1000), sizeof b1000, 1000, 0) ||
        !msr_addblockette(msr, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0))
        rc = Failure(IO_ERR_MEMORY, "miniSEED: out of memory");
    for (ULONG i = 0; rc == 0 && i < pwave->cSegments; ++i) {
        const IOSEGMENT& seg = pwave->aseg[i];
        // Comes before the rate check, so an empty segment without a rate is passed over, not
        // refused.
        if (seg.cSamples == 0) continue;
        if (!(seg.dRate > 0.0) || !seg.alSamples) {
            rc = Failure(IO_ERR_ARGUMENT, "miniSEED: segment %u has no rate or no samples", i);
            break;
        }
        msr->starttime = MicrosFromTime(seg.rtStart);
        msr->samprate = seg.dRate;
        msr->datasamples = seg.alSamples;
        msr->numsamples = seg.cSamples;
        int64_t packed = 0;
        // The flush argument of 1 makes libmseed pack the tail that does not fill a record.
        // Success therefore means that packed equals the segment's sample count.
        int n = msr_pack(msr, WriteRecord, &target, &packed, 1, 0);
        if (n < 0 || packed != int64_t(seg.cSamples))
            rc = Failure(IO_ERR_ENCODE, "miniSEED: cannot pack segment %u of %s.%s.%s.%s: %s", i, pwave->szNetwork,
                         pwave->szStation, pwave->szLocation, pwave->szChannel,
                         strMseedLog.empty() ? "libmseed failed" : strMseedLog.c_str());
        else if (target.failed)
            rc = Failure(IO_ERR_WRITE, "miniSEED: write failed after %u records", target.cRecords);
    }
    // msr_free would release datasamples, which belong to the wave, so they are detached first.
    msr->datasamples = nullptr;
    msr->numsamples = 0;
    msr_free(&msr);
    if (pcRecords) *pcRecords = target.cRecords;
    return rc;
}

namespace {

// What the first pass learns of each record.
struct RecordInfo {
    int version;  // 2 or 3
    size_t offset;
    size_t reclen;
    int64_t start;  // microseconds
    double rate;
    int64_t count;
    // Index into chans, and into waves too, which is filled in the same order.
    size_t channel;
    size_t segment;  // within its channel
    int encoding;    // of a record decoded here without msr_unpack (Steim-1, Steim-2), else -1
    size_t data;     // offset of its data part
    int swap;        // its data's byte order is not the host's
};

// One channel as the first pass gathers it. The three seg vectors run in parallel, one entry for
// each segment, and only their last entries still change. quality is that of the channel's first
// record.
struct ChannelInfo {
    std::string net, sta, loc, cha;
    char quality;
    std::vector<int64_t> segCounts;
    std::vector<int64_t> segStart;
    std::vector<double> segRate;
    double lastEnd;  // the time after the last record's last sample
};

const char* ParseReason(int rc)
{
    switch (rc) {
    case MS_NOTSEED: return "not a miniSEED record";
    case MS_WRONGLENGTH: return "record length does not match";
    case MS_OUTOFRANGE: return "record length out of range";
    case MS_UNKNOWNFORMAT: return "unknown data encoding";
    case MS_STBADCOMPFLAG: return "bad Steim compression flag";
    default: return "damaged record";
    }
}

}  // namespace

// Two passes over the buffer: the first reads headers and adds up the samples of each segment, the
// second decodes. Between them each segment gets its memory in one piece, so no block grows while
// decoding. The first bad record ends the read, and nothing is returned for the records before it.
extern "C" ULONG IoReadMiniSeed(const void* pb, ULONG cb, PCSZ pszName, IOWAVE** ppwave)
{
    ClearFailure();
    if (ppwave) *ppwave = nullptr;
    if (!ppwave || (!pb && cb)) return Failure(IO_ERR_ARGUMENT, "miniSEED: null buffer or result pointer");
    const char* name = pszName ? pszName : "input";
    QuietLibmseed();
    // libmseed reads but does not write the record bytes; its interface is not const.
    char* base = const_cast<char*>(static_cast<const char*>(pb));
    std::vector<RecordInfo> recs;
    std::vector<ChannelInfo> chans;
    std::map<std::string, size_t> byCode;
    MSRecord* msr = nullptr;
    ULONG rc = 0;
    // A record's channel and segment: it joins the channel's last segment when it continues it.
    auto Place = [&](RecordInfo& ri, const std::string& net, const std::string& sta, const std::string& loc,
                     const std::string& cha, char quality) {
        std::string key = net + "." + sta + "." + loc + "." + cha;
        auto it = byCode.find(key);
        if (it == byCode.end()) {
            it = byCode.emplace(key, chans.size()).first;
            chans.push_back(ChannelInfo{net, sta, loc, cha, quality, {}, {}, {}, 0.0});
        }
        ri.channel = it->second;
        ChannelInfo& ch = chans[it->second];
        // A record without samples still registers its channel but opens no segment; the second
        // pass skips it, so its segment field is not used.
        if (ri.count <= 0) return true;
        // Only the channel's last segment is considered, with a nearly equal rate. A record that
        // does not continue it opens a new segment, even if it would fit the end of an earlier
        // one.
        bool joins = !ch.segCounts.empty() && MS_ISRATETOLERABLE(ch.segRate.back(), ri.rate) &&
                     Continues(double(ch.segStart.back()) / 1e6, uint64_t(ch.segCounts.back()), ch.segRate.back(), ch.lastEnd,
                               double(ri.start) / 1e6);
        if (!joins) {
            ch.segCounts.push_back(0);
            ch.segStart.push_back(ri.start);
            ch.segRate.push_back(ri.rate);
        }
        ri.segment = ch.segCounts.size() - 1;
        ch.segCounts.back() += ri.count;
        // 100 samples at 50 per second from 10 s end at 12 s, the time at which the next record
        // should begin. The division relies on the rate checks made before Place is called.
        ch.lastEnd = double(ri.start) / 1e6 + double(ri.count) / ri.rate;
        return ch.segCounts.back() <= 0xFFFFFFFFll;
    };
    try {
        // First pass: headers only; every record is placed in its channel and segment.
        for (size_t off = 0; off < cb;) {
            size_t left = cb - off;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(base + off);
            if (IsMseed3(p, left)) {
                Mseed3Info m3;
                std::string why;
                if (!Mseed3Parse(p, left, &m3, &why)) {
                    rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: miniSEED 3: %s", name, recs.size() + 1, off, why.c_str());
                    break;
                }
                RecordInfo ri{3, off, m3.reclen, m3.start, m3.rate, m3.count, 0, 0, -1, 0, 0};
                if (!Place(ri, m3.net, m3.sta, m3.loc, m3.cha, m3.quality)) {
                    rc = Failure(IO_ERR_MEMORY, "%s: more than 2^32 samples in one segment", name);
                    break;
                }
                recs.push_back(ri);
                off += m3.reclen;
                continue;
            }
            // Length -1 lets libmseed find the record length itself, and the data flag 0 leaves
            // the samples packed. The length argument is an int, so a large remainder is capped at
            // the longest record libmseed accepts.
            int prc = msr_parse(base + off, int(left > size_t(MAXRECLEN) ? MAXRECLEN : left), &msr, -1, 0, 0);
            if (prc > 0) {
                rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: truncated, %zu bytes left", name, recs.size() + 1,
                             off, left);
                break;
            }
            // Beyond libmseed's own errors this makes sure that the loop moves forward and that
            // the record ends inside the buffer, on which the second pass relies.
            if (prc < 0 || !msr || msr->reclen <= 0 || size_t(msr->reclen) > left) {
                rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %s%s%s", name, recs.size() + 1, off,
                             ParseReason(prc), strMseedLog.empty() ? "" : ": ", strMseedLog.c_str());
                break;
            }
            const char* pszWhy = nullptr;
            // A record with no samples needs no usable encoding or data offset, so it is not
            // tested.
            const int64_t most = msr->samplecnt ? MostSamples(msr, &pszWhy) : 0;
            if (most < 0) {
                rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %s", name, recs.size() + 1, off, pszWhy);
                break;
            }
            if (msr->samplecnt < 0 || msr->samplecnt > most) {
                rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %lld samples cannot fit into %d bytes", name,
                             recs.size() + 1, off, (long long)msr->samplecnt, int(msr->reclen));
                break;
            }
            // Place divides by the rate.
            if (msr->samplecnt > 0 && !(msr->samprate > 0.0)) {
                rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: samples without a sample rate", name,
                             recs.size() + 1, off);
                break;
            }
            RecordInfo ri{2, off, size_t(msr->reclen), int64_t(msr->starttime), msr->samprate, msr->samplecnt, 0, 0, -1, 0, 0};
            // Steim frames with their byte order stated decode straight into the segment.
            if (msr->Blkt1000 && (msr->encoding == DE_STEIM1 || msr->encoding == DE_STEIM2)) {
                ri.encoding = msr->encoding;
                ri.data = msr->fsdh->data_offset;
                ri.swap = (msr->byteorder == 1) != qel::HostIsBigEndian();
            }
            // Fills in channel and segment, so it must run before ri is copied into recs.
            if (!Place(ri, msr->network, msr->station, msr->location, msr->channel, msr->dataquality)) {
                rc = Failure(IO_ERR_MEMORY, "%s: more than 2^32 samples in one segment", name);
                break;
            }
            recs.push_back(ri);
            off += size_t(msr->reclen);
        }
    } catch (const std::bad_alloc&) {
        rc = Failure(IO_ERR_MEMORY, "%s: out of memory", name);
    }
    if (rc == 0 && recs.empty()) rc = Failure(IO_ERR_NODATA, "%s: no miniSEED record", name);

    // The IOWAVEs, each segment allocated at its full size.
    IOWAVE* first = nullptr;
    std::vector<IOWAVE*> waves;
    for (size_t c = 0; rc == 0 && c < chans.size(); ++c) {
        const ChannelInfo& ch = chans[c];
        IOWAVE* pw = NewWave(ULONG(ch.segCounts.size()));
        if (!pw) {
            rc = Failure(IO_ERR_MEMORY, "%s: out of memory", name);
            break;
        }
        // Linked at once, before its segments are allocated, so that freeing from first also
        // reaches a wave that is only half built. waves holds the same pointers for access by
        // index.
        if (waves.empty()) first = pw;
        else waves.back()->pNext = pw;
        waves.push_back(pw);
        SetCode(pw->szNetwork, sizeof pw->szNetwork, ch.net.c_str(), ch.net.size());
        SetCode(pw->szStation, sizeof pw->szStation, ch.sta.c_str(), ch.sta.size());
        SetCode(pw->szLocation, sizeof pw->szLocation, ch.loc.c_str(), ch.loc.size());
        SetCode(pw->szChannel, sizeof pw->szChannel, ch.cha.c_str(), ch.cha.size());
        pw->chQuality = ch.quality;
        for (size_t s = 0; s < ch.segCounts.size(); ++s) {
            IOSEGMENT& seg = pw->aseg[s];
            seg.rtStart = TimeFromMicros(ch.segStart[s]);
            seg.dRate = ch.segRate[s];
            if (!AllocSamples(&seg, ULONG(ch.segCounts[s]))) {
                rc = Failure(IO_ERR_MEMORY, "%s: out of memory for %lld samples", name, (long long)ch.segCounts[s]);
                break;
            }
            seg.cSamples = 0;  // counts up as the records are decoded
        }
    }

    // Second pass: decode each record into its place.
    std::vector<int32_t> frames;
    for (size_t r = 0; rc == 0 && r < recs.size(); ++r) {
        const RecordInfo& ri = recs[r];
        if (ri.count == 0) continue;
        // seg.cSamples is the write position. Records come in file order, the order in which the
        // first pass counted them, so interleaved channels do not disturb each other: with A 100,
        // B 50, A 120 in one segment per channel, the second A record starts at sample 100 of A.
        IOSEGMENT& seg = waves[ri.channel]->aseg[ri.segment];
        if (ri.version == 3) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(base + ri.offset);
            Mseed3Info m3;
            std::string why;
            // Parsed again because RecordInfo does not keep the payload's position. The log is
            // checked too, since libmseed may warn and still return the full count.
            if (!Mseed3Parse(p, ri.reclen, &m3, &why) || !Mseed3Decode(p, m3, seg.alSamples + seg.cSamples, &why) ||
                !strMseedLog.empty()) {
                rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: miniSEED 3: %s", name, r + 1, ri.offset,
                             why.empty() ? strMseedLog.c_str() : why.c_str());
                break;
            }
            seg.cSamples += ULONG(ri.count);
            continue;
        }
        if (ri.encoding >= 0) {
            // The frames are copied to an aligned buffer; the decoder writes the samples in place.
            const size_t cbData = (ri.reclen - ri.data) / 64 * 64;
            frames.resize(cbData / 4);
            std::memcpy(frames.data(), base + ri.offset + ri.data, cbData);
            char src[] = "record";
            const int n = ri.encoding == DE_STEIM1
                              ? msr_decode_steim1(frames.data(), int(cbData), int(ri.count), seg.alSamples + seg.cSamples,
                                                  int(ri.count * 4), src, ri.swap)
                              : msr_decode_steim2(frames.data(), int(cbData), int(ri.count), seg.alSamples + seg.cSamples,
                                                  int(ri.count * 4), src, ri.swap);
            if (n != ri.count || !strMseedLog.empty()) {
                rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %s", name, r + 1, ri.offset,
                             !strMseedLog.empty() ? strMseedLog.c_str()
                             : (std::to_string(n < 0 ? 0 : n) + " samples decoded, the header says " + std::to_string(ri.count)).c_str());
                break;
            }
            seg.cSamples += ULONG(ri.count);
            continue;
        }
        // What is left: the 16-bit, INT32 and similar encodings, and Steim without a blockette
        // 1000. The data flag 1 makes libmseed decode into its own buffer in msr.
        int urc = msr_unpack(base + ri.offset, int(ri.reclen), &msr, 1, 0);
        if (urc != MS_NOERROR || !msr) {
            rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %s%s%s", name, r + 1, ri.offset, ParseReason(urc),
                         strMseedLog.empty() ? "" : ": ", strMseedLog.c_str());
            break;
        }
        if (msr->sampletype != 'i') {
            rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %s samples, not integers", name, r + 1, ri.offset,
                         msr->sampletype == 'a' ? "text" : "floating-point");
            break;
        }
        if (!strMseedLog.empty()) {
            // libmseed only warns when the last sample differs from the reverse constant.
            rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %s", name, r + 1, ri.offset, strMseedLog.c_str());
            break;
        }
        // The place in the segment was sized by the header's count, so a different number must not
        // reach the memcpy.
        if (msr->numsamples != ri.count) {
            rc = Failure(IO_ERR_FORMAT, "%s: record %zu at byte %zu: %lld samples decoded, the header says %lld", name,
                         r + 1, ri.offset, (long long)msr->numsamples, (long long)ri.count);
            break;
        }
        std::memcpy(seg.alSamples + seg.cSamples, msr->datasamples, size_t(ri.count) * sizeof(LONG));
        seg.cSamples += ULONG(ri.count);
    }
    msr_free(&msr);
    // On failure the caller's pointer keeps the null from the start and the list built so far is
    // freed; on success the caller gets the whole list.
    if (rc) {
        IoFreeWave(first);
        return rc;
    }
    *ppwave = first;
    return 0;
}

// Loads the whole input into memory, since IoReadMiniSeed goes over it twice, and hands it on; "-"
// reads standard input, which needs no seeking this way.
extern "C" ULONG IoReadMiniSeedFile(PCSZ pszPath, IOWAVE** ppwave)
{
    ClearFailure();
    if (ppwave) *ppwave = nullptr;
    if (!pszPath || !ppwave) return Failure(IO_ERR_ARGUMENT, "miniSEED: null path or result pointer");
    const bool fStdin = std::strcmp(pszPath, "-") == 0;
    qel::File file(fStdin ? nullptr : pszPath, "rb");
    FILE* pf = fStdin ? stdin : file.get();
    if (!pf) return Failure(IO_ERR_OPEN, "%s: cannot open: %s", pszPath, std::strerror(errno));
    std::vector<char> data;
    try {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pf)) > 0) {
            if (data.size() + n > 0xFFFFFFFFu) return Failure(IO_ERR_MEMORY, "%s: larger than 4 GiB", pszPath);
            data.insert(data.end(), buf, buf + n);
        }
    } catch (const std::bad_alloc&) {
        return Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
    }
    // fread returns 0 at the end and on an error alike; only ferror tells a short file from a
    // broken read.
    if (std::ferror(pf)) return Failure(IO_ERR_READ, "%s: read failed: %s", pszPath, std::strerror(errno));
    // An empty file arrives as size 0, possibly with a null pointer, and is reported as having no
    // record.
    return IoReadMiniSeed(data.data(), ULONG(data.size()), fStdin ? "standard input" : pszPath, ppwave);
}
