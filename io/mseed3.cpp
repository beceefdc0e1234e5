// FDSN miniSEED 3: a 40-byte little-endian header with a CRC-32C over the record, the FDSN
// source identifier, nanosecond times and the same payloads as miniSEED 2. Steim frames come
// from libmseed's packer (miniSEED 2 records whose frames are carried over); INT32 payloads are
// written here. Reading: Mseed3Parse checks one record, Mseed3Decode decodes its payload.
#include "io/mseed3.h"
#include "io/wave.h"

#include "base/common.h"

#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qelio {

// Table-driven CRC with the reflected Castagnoli polynomial, one byte at a time. The value is
// inverted on entry and on return, so crc is 0 for a new sum, and passing an earlier result
// continues it over the next bytes.
uint32_t Crc32c(const uint8_t* p, size_t n, uint32_t crc)
{
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace {

// Undoes PublicationOf for R, D, Q and M; any other version number reads as D.
char QualityOf(uint8_t pubversion)
{
    switch (pubversion) {
    case 1: return 'R';
    case 3: return 'Q';
    case 4: return 'M';
    default: return 'D';
    }
}

uint8_t PublicationOf(char quality)
{
    switch (quality) {
    case 'R': return 1;
    case 'Q': return 3;
    case 'M': return 4;
    default: return 2;
    }
}

// "FDSN:NET_STA_LOC_B_S_SS" from the codes; a channel of three characters splits into band,
// source and subsource.
std::string SourceId(const IOWAVE* pw)
{
    // Channel BHZ becomes B_H_Z; a code of another length goes whole into the band part and leaves
    // the other two empty. Mseed3Parse joins the three parts again. Network XX, station ABC, no
    // location and BHZ give FDSN:XX_ABC__B_H_Z.
    std::string cha = pw->szChannel;
    std::string b = cha.size() == 3 ? cha.substr(0, 1) : cha, s = cha.size() == 3 ? cha.substr(1, 1) : "",
                ss = cha.size() == 3 ? cha.substr(2, 1) : "";
    return std::string("FDSN:") + pw->szNetwork + "_" + pw->szStation + "_" + pw->szLocation + "_" + b + "_" + s + "_" + ss;
}

// Output state shared by the INT32 and the Steim path. sid, pubversion and encoding hold for the
// whole wave, rate is set for each segment before its first Emit, and failed stays set once a
// record could not be made or written. rec is a buffer reused between records.
struct Writer {
    FILE* pf;
    std::string sid;
    uint8_t pubversion;
    double rate;
    uint8_t encoding;
    ULONG cRecords = 0;
    bool failed = false;
    std::vector<uint8_t> rec;

    void Emit(int64_t us, uint32_t count, const uint8_t* payload, size_t cbPayload)
    {
        const size_t cb = 40 + sid.size() + cbPayload;
        // The zero fill matters: bytes 28 to 31 are the CRC field, which must be 0 while the sum
        // is formed.
        rec.assign(cb, 0);
        uint8_t* r = rec.data();
        r[0] = 'M';
        r[1] = 'S';
        r[2] = 3;
        r[3] = 0;
        const Civil c = CivilOf(us);
        qel::StoreLE32(r + 4, uint32_t(c.micro) * 1000u);
        qel::StoreLE16(r + 8, uint16_t(c.year));
        qel::StoreLE16(r + 10, uint16_t(c.jday));
        r[12] = uint8_t(c.hour);
        r[13] = uint8_t(c.minute);
        r[14] = uint8_t(c.second);
        r[15] = encoding;
        qel::StoreLE64(r + 16, qel::BitsFromDouble(rate));
        qel::StoreLE32(r + 24, count);
        r[32] = pubversion;
        r[33] = uint8_t(sid.size());
        qel::StoreLE16(r + 34, 0);
        qel::StoreLE32(r + 36, uint32_t(cbPayload));
        std::memcpy(r + 40, sid.data(), sid.size());
        std::memcpy(r + 40 + sid.size(), payload, cbPayload);
        qel::StoreLE32(r + 28, Crc32c(r, cb, 0));
        if (std::fwrite(r, 1, cb, pf) != cb) failed = true;
        else ++cRecords;
    }
};

// Each miniSEED 2 record of libmseed's packer becomes one miniSEED 3 record with its frames.
void FromRecord2(char* record, int cb, void* pv)
{
    // Handler for msr_pack: parses the packed record's header again for its start time and sample
    // count, then passes the frames unchanged to Emit under the real identifier. The callback has
    // no result, so after a failure it just ignores further records.
    auto* w = static_cast<Writer*>(pv);
    if (w->failed) return;
    MSRecord* msr = nullptr;
    if (msr_parse(record, cb, &msr, cb, 0, 0) != 0 || !msr->Blkt1001) {
        w->failed = true;
        msr_free(&msr);
        return;
    }
    // A frame count of 0 falls back to what fits behind 64 header bytes: 512 gives 7 frames.
    const size_t frames = msr->Blkt1001->framecnt ? msr->Blkt1001->framecnt : size_t(cb - 64) / 64;
    const size_t offset = qel::LoadBE16(record + 44);
    if (offset + frames * 64 > size_t(cb)) w->failed = true;
    else w->Emit(msr->starttime, uint32_t(msr->samplecnt), reinterpret_cast<const uint8_t*>(record) + offset, frames * 64);
    msr_free(&msr);
}

}  // namespace

}  // namespace qelio

using namespace qelio;

// INT32 samples are cut into records and stored directly; Steim segments go through msr_pack,
// whose records FromRecord2 converts one by one. Both end in Writer::Emit, which counts the
// records.
extern "C" ULONG IoWriteMiniSeed3(const IOWAVE* pwave, ULONG ulEncoding, ULONG cbRecord, FILE* pf, ULONG* pcRecords)
{
    ClearFailure();
    if (pcRecords) *pcRecords = 0;
    if (!pwave || !pf) return Failure(IO_ERR_ARGUMENT, "miniSEED 3: null wave or file");
    if (cbRecord == 0) cbRecord = IO_RECORD_DEFAULT;
    if (ulEncoding != IO_ENC_INT32 && ulEncoding != IO_ENC_STEIM1 && ulEncoding != IO_ENC_STEIM2)
        return Failure(IO_ERR_ARGUMENT, "miniSEED 3: encoding %u is not INT32 (3), Steim-1 (10) or Steim-2 (11)", ulEncoding);
    if ((cbRecord & (cbRecord - 1)) || cbRecord < 256 || cbRecord > 65536)
        return Failure(IO_ERR_ARGUMENT, "miniSEED 3: record length %u is not a power of two from 256 to 65536", cbRecord);
    Writer w;
    w.pf = pf;
    w.sid = SourceId(pwave);
    w.pubversion = PublicationOf(pwave->chQuality);
    w.rate = 0.0;
    w.encoding = uint8_t(ulEncoding);
    if (w.sid.size() > 255 || std::strlen(pwave->szStation) == 0)
        return Failure(IO_ERR_ARGUMENT, "miniSEED 3: no station code, or an identifier longer than 255 characters");
    // The frames of a miniSEED 2 record of the same length, less its 64 header bytes, fit a
    // miniSEED 3 record with the identifier.
    const ULONG cbRecord2 = cbRecord > 8192 ? 8192 : cbRecord;
    ULONG rc = 0;
    for (ULONG i = 0; rc == 0 && i < pwave->cSegments; ++i) {
        const IOSEGMENT& seg = pwave->aseg[i];
        if (seg.cSamples == 0) continue;
        if (!(seg.dRate > 0.0) || !seg.alSamples) return Failure(IO_ERR_ARGUMENT, "miniSEED 3: segment %u has no rate or no samples", i);
        w.rate = seg.dRate;
        const int64_t us0 = MicrosFromTime(seg.rtStart);
        if (ulEncoding == IO_ENC_INT32) {
            // Samples that fit behind the 40-byte header and the identifier: for 512 bytes and an
            // 18-character identifier, 454 / 4 gives 113. The last record is shorter instead of
            // padded.
            const size_t per = (cbRecord - 40 - w.sid.size()) / 4;
            std::vector<uint8_t> payload;
            for (size_t k = 0; k < seg.cSamples && !w.failed; k += per) {
                const size_t n = std::min<size_t>(per, seg.cSamples - k);
                payload.resize(n * 4);
                for (size_t j = 0; j < n; ++j) qel::StoreLE32(&payload[4 * j], uint32_t(seg.alSamples[k + j]));
                // Each record's time is counted from the segment start, so rounding errors do not
                // add up. The second record of that example, at 100 samples per second, begins
                // 1130000 microseconds after the first.
                w.Emit(us0 + int64_t(std::llround(double(k) * 1e6 / seg.dRate)), uint32_t(n), payload.data(), payload.size());
            }
        } else {
            MSRecord* msr = msr_init(nullptr);
            if (!msr) return Failure(IO_ERR_MEMORY, "miniSEED 3: out of memory");
            std::strcpy(msr->network, "XX");
            std::strcpy(msr->station, "X");
            msr->dataquality = 'D';
            msr->reclen = int32_t(cbRecord2);
            msr->encoding = int8_t(ulEncoding);
            msr->byteorder = 1;
            msr->sampletype = 'i';
            msr->starttime = us0;
            msr->samprate = seg.dRate;
            msr->datasamples = seg.alSamples;
            msr->numsamples = seg.cSamples;
            struct blkt_1001_s b1001;
            // FromRecord2 depends on this blockette: it refuses a record without it and takes the
            // frame count from it.
            std::memset(&b1001, 0, sizeof b1001);
            int64_t packed = 0;
            int n = msr_addblockette(msr, reinterpret_cast<char*>(&b1001), sizeof b1001, 1001, 0)
                        ? msr_pack(msr, FromRecord2, &w, &packed, 1, 0)
                        : -1;
            msr->datasamples = nullptr;
            msr_free(&msr);
            if (n < 0 || packed != int64_t(seg.cSamples))
                rc = Failure(IO_ERR_ENCODE, "miniSEED 3: cannot pack segment %u of %s", i, w.sid.c_str());
        }
        if (rc == 0 && w.failed) rc = Failure(IO_ERR_WRITE, "miniSEED 3: write failed after %u records", w.cRecords);
    }
    if (pcRecords) *pcRecords = w.cRecords;
    return rc;
}

namespace qelio {

bool IsMseed3(const uint8_t* p, size_t cb) { return cb >= 3 && p[0] == 'M' && p[1] == 'S' && p[2] == 3; }

// Lengths are checked first, so that later reads stay inside the record, then the CRC, before the
// time, rate and identifier are used. cb may reach past this record; the header's lengths give its
// end. pi is complete only when the result is true.
bool Mseed3Parse(const uint8_t* p, size_t cb, Mseed3Info* pi, std::string* pwhy)
{
    if (cb < 40) {
        *pwhy = "truncated, " + std::to_string(cb) + " bytes left of a 40-byte header";
        return false;
    }
    const size_t idlen = p[33], extralen = qel::LoadLE16(p + 34);
    const uint64_t datalen = qel::LoadLE32(p + 36);
    const uint64_t total = 40 + idlen + extralen + datalen;
    if (total > cb) {
        *pwhy = "truncated, " + std::to_string(cb) + " of " + std::to_string(total) + " bytes";
        return false;
    }
    // The buffer is const, and the sum was formed with its own field at 0, so a copy is changed.
    std::vector<uint8_t> copy(p, p + total);
    qel::StoreLE32(copy.data() + 28, 0);
    if (Crc32c(copy.data(), copy.size(), 0) != qel::LoadLE32(p + 28)) {
        *pwhy = "CRC-32C does not match";
        return false;
    }
    const unsigned year = qel::LoadLE16(p + 8), jday = qel::LoadLE16(p + 10);
    const uint32_t ns = qel::LoadLE32(p + 4);
    // Second 60 allows for a leap second; the sum below carries it into the next minute.
    if (year < 1970 || year > 2105 || jday < 1 || jday > 366 || p[12] > 23 || p[13] > 59 || p[14] > 60 || ns > 999999999) {
        *pwhy = "start time out of range";
        return false;
    }
    const double rateField = qel::DoubleFromBits(qel::LoadLE64(p + 16));
    // A negative field is a period in seconds: -10 means 0.1 samples per second. Zero and NaN
    // become 0.
    const double rate = rateField > 0 ? rateField : rateField < 0 ? -1.0 / rateField : 0.0;
    pi->count = qel::LoadLE32(p + 24);
    if (pi->count && !(rate > 0.0 && std::isfinite(rate))) {
        *pwhy = "samples without a sample rate";
        return false;
    }
    pi->encoding = p[15];
    // The densest payload read here, Steim-2, holds 105 samples in 64 bytes, below 2 per byte, so
    // no record that could be decoded is refused. It limits what a false count can make the reader
    // allocate.
    if (pi->count > datalen * 2) {
        *pwhy = std::to_string(pi->count) + " samples cannot fit into " + std::to_string(datalen) + " bytes";
        return false;
    }
    // The identifier's codes.
    std::string sid(reinterpret_cast<const char*>(p + 40), idlen);
    if (sid.rfind("FDSN:", 0) != 0) {
        *pwhy = "source identifier '" + sid + "' is not an FDSN one";
        return false;
    }
    std::vector<std::string> parts;
    size_t start = 5;
    // The end of the string counts as a separator, so the last part is stored even when empty.
    // FDSN:XX_ABC__B_H_Z gives XX, ABC, an empty part, B, H and Z.
    for (size_t k = 5; k <= sid.size(); ++k)
        if (k == sid.size() || sid[k] == '_') {
            parts.push_back(sid.substr(start, k - start));
            start = k + 1;
        }
    if (parts.size() != 6) {
        *pwhy = "source identifier '" + sid + "' has not six parts";
        return false;
    }
    pi->net = parts[0];
    pi->sta = parts[1];
    pi->loc = parts[2];
    pi->cha = parts[3] + parts[4] + parts[5];
    pi->quality = QualityOf(p[32]);
    pi->rate = rate;
    TMS tms{};
    tms.year = LONG(year);
    tms.month = 1;
    tms.day = 1;
    const int64_t day0 = int64_t(std::llround(double(TmeStructToRealTime(&tms))));
    // Nanoseconds are cut, not rounded: 123456789 becomes 123456 microseconds.
    pi->start = (day0 + int64_t(jday - 1) * 86400 + p[12] * 3600 + p[13] * 60 + p[14]) * 1000000 + ns / 1000;
    pi->reclen = size_t(total);
    pi->payload = 40 + idlen + extralen;
    pi->cbPayload = size_t(datalen);
    return true;
}

// Needs info from Mseed3Parse for the same record and room for info.count values in out. A break
// from the switch means that the payload is too short or not made of whole frames, and leads to
// the common failure at the end.
bool Mseed3Decode(const uint8_t* p, const Mseed3Info& info, LONG* out, std::string* pwhy)
{
    const uint8_t* d = p + info.payload;
    if (info.count == 0) return true;
    switch (info.encoding) {
    case DE_INT16:
        if (info.cbPayload < size_t(info.count) * 2) break;
        for (uint32_t i = 0; i < info.count; ++i) out[i] = int16_t(qel::LoadLE16(d + 2 * i));
        return true;
    case DE_INT32:
        if (info.cbPayload < size_t(info.count) * 4) break;
        for (uint32_t i = 0; i < info.count; ++i) out[i] = LONG(qel::LoadLE32(d + 4 * i));
        return true;
    case DE_STEIM1:
    case DE_STEIM2: {
        if (info.cbPayload % 64 || info.cbPayload == 0) break;
        // The copy gives 32-bit alignment, which the payload's place in the record does not
        // ensure.
        std::vector<int32_t> frames(info.cbPayload / 4);
        std::memcpy(frames.data(), d, info.cbPayload);
        char name[] = "miniSEED 3";
        // Steim frames are big-endian in miniSEED 3 too, although its header is little-endian.
        const int swap = qel::HostIsBigEndian() ? 0 : 1;
        int n = info.encoding == DE_STEIM1
                    ? msr_decode_steim1(frames.data(), int(info.cbPayload), int(info.count), out, int(info.count * 4), name, swap)
                    : msr_decode_steim2(frames.data(), int(info.cbPayload), int(info.count), out, int(info.count * 4), name, swap);
        // A warning with the right count passes here and is left to IoReadMiniSeed, which checks
        // strMseedLog.
        if (n != int(info.count)) {
            *pwhy = std::to_string(n < 0 ? 0 : n) + " samples decoded, the header says " + std::to_string(info.count);
            return false;
        }
        return true;
    }
    default:
        *pwhy = "encoding " + std::to_string(info.encoding) + " is not INT16, INT32, Steim-1 or Steim-2";
        return false;
    }
    *pwhy = "the payload is shorter than its samples";
    return false;
}

}  // namespace qelio
