// Samples into the stores: X-blocks for an X-block ring buffer, wire packets for a packet
// ring-buffer file, each appended through the store's own writer calls.
#include "io/store.h"
#include "io/wave.h"

#include "base/common.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qelio {

// Encodes the samples of an IOWAVE as differences and appends them to a new or existing ring file.
// IoWriteStore checks the wave, finds out what is at the path, sizes a new file and hands over to
// WriteXRing or WritePackets. Each of these opens its store, comparing an existing one's channel
// and newest time with the wave first. It then walks the segments, letting MakeXBlock or
// MakePacket take as many samples as fit and continuing after the count returned. Both packers
// choose their data words with Choose, and a nonzero rc ends the loops.
constexpr ULONG kPacketBundles = 12;
// Applies to new packet rings only; when a ring exists, WritePackets takes the packet size from
// its header.
constexpr USHORT kPacketSize = USHORT(PKT_TIMESTAMP_BYTES + kPacketBundles * PKT_BUNDLE_BYTES);

namespace {

// Codes 1 and 2 store differences as signed bytes and signed 16-bit values, so the ranges are
// those of two's complement: -128 passes, 128 does not.
bool Fits8(int64_t d) { return d >= -128 && d <= 127; }
bool Fits16(int64_t d) { return d >= -32768 && d <= 32767; }

// Differences as the decoders add them: modulo 2^32.
inline int64_t Diff(LONG a, LONG prev) { return int64_t(int32_t(uint32_t(a) - uint32_t(prev))); }

// One data word from the differences at d[k..]: its code (1, 2 or 3) and how many it takes.
struct Word {
    int code;
    int count;
};
// Tries the densest form first and needs k < d.size(). Differences 5, -3, 200, 7 give {2, 2},
// because 200 does not fit a byte but 5 and -3 fit 16 bits; 5 followed by 40000 gives {3, 1}, a
// whole word for the 5. The checks on left keep a word from claiming differences past the end, so
// a short tail falls back to wider codes.
Word Choose(const std::vector<int64_t>& d, size_t k)
{
    const size_t left = d.size() - k;
    if (left >= 4 && Fits8(d[k]) && Fits8(d[k + 1]) && Fits8(d[k + 2]) && Fits8(d[k + 3])) return {1, 4};
    if (left >= 2 && Fits16(d[k]) && Fits16(d[k + 1])) return {2, 2};
    return {3, 1};
}

// Reads a fixed-width field that may fill its whole width without a terminator, hence strnlen;
// trailing spaces are padding and are dropped.
std::string Trim(const char* p, size_t cb)
{
    std::string s(p, strnlen(p, cb));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A station and series description for a new store.
bool MakeDescription(const IOWAVE* pw, double rate, YFILE* pyf)
{
    // The pointers go into pyf before the null check, so after a failure the caller's YflFree
    // still gets the parts that were allocated. Callers therefore call YflFree whether this
    // returns true or false.
    auto make = [](size_t cb) { return MemAllocMem_(ULONG(cb), __LINE__, __FILE__); };
    auto* si = static_cast<STNINFO*>(make(sizeof(STNINFO)));
    auto* sl = static_cast<STNLOCATION*>(make(sizeof(STNLOCATION)));
    auto* sp = static_cast<STNPARAMETERS*>(make(sizeof(STNPARAMETERS)));
    auto* ds = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    auto* dr = static_cast<DATABASE*>(make(sizeof(DATABASE)));
    auto* sr = static_cast<SERIESINFO*>(make(sizeof(SERIESINFO)));
    pyf->StnInfo = si;
    pyf->StnLocation = sl;
    pyf->StnParameters = sp;
    pyf->DatabaseStation = ds;
    pyf->DatabaseSeries = dr;
    pyf->SeriesInfo = sr;
    if (!si || !sl || !sp || !ds || !dr || !sr) return false;
    // Station, location and channel are space-padded and get no terminator: "BHZ" fills a
    // three-byte channel completely. Trim reads them back the same way.
    auto pad = [](char* dst, size_t cb, const char* src) {
        std::memset(dst, ' ', cb);
        std::memcpy(dst, src, strnlen(src, cb));
    };
    pad(si->StnLocChn.Station, sizeof si->StnLocChn.Station, pw->szStation);
    pad(si->StnLocChn.Location, sizeof si->StnLocChn.Location, pw->szLocation);
    pad(si->StnLocChn.Channel, sizeof si->StnLocChn.Channel, pw->szChannel);
    qel::CopyBounded(si->NetworkId, sizeof si->NetworkId, pw->szNetwork);
    qel::CopyBounded(si->Comment, sizeof si->Comment, "imported from miniSEED");
    sp->SampleRate = float(rate);
    if (pw->cSegments) {
        sp->InfoStartTime = pw->aseg[0].rtStart;
        sr->StartTime = pw->aseg[0].rtStart;
    }
    return true;
}

// The same channel? An existing store's codes against the wave's; its network only where it
// holds one.
ULONG CheckChannel(PCSZ pszPath, const YFILE* pyf, const IOWAVE* pw)
{
    if (!pyf || !pyf->StnInfo) return Failure(IO_ERR_STORE, "%s: the store has no station description", pszPath);
    const STNINFO* si = pyf->StnInfo;
    std::string sta = Trim(si->StnLocChn.Station, 5), loc = Trim(si->StnLocChn.Location, 2),
                cha = Trim(si->StnLocChn.Channel, 3), net = Trim(si->NetworkId, sizeof si->NetworkId);
    // Text that cannot be a network code, such as one with a space inside or more than 8
    // characters, counts as unknown. The network is then left out of the comparison and shown as *
    // in the message.
    bool netKnown = !net.empty() && net.size() <= 8 && net.find(' ') == std::string::npos;
    if (sta != pw->szStation || loc != pw->szLocation || cha != pw->szChannel || (netKnown && net != pw->szNetwork))
        return Failure(IO_ERR_CHANNEL, "%s: holds %s.%s.%s.%s, the records are %s.%s.%s.%s", pszPath,
                       netKnown ? net.c_str() : "*", sta.c_str(), loc.c_str(), cha.c_str(), pw->szNetwork, pw->szStation,
                       pw->szLocation, pw->szChannel);
    return 0;
}

// Each segment with samples must start more than half a sample interval after tNewest. At 100
// samples per second and a newest time of 1000.0, a start at 1000.004 is refused and one at
// 1000.01 is accepted. Empty segments are skipped before their rate is used as a divisor, since
// IoWriteStore does not check it.
ULONG CheckAfter(PCSZ pszPath, double tNewest, const IOWAVE* pw)
{
    for (ULONG s = 0; s < pw->cSegments; ++s)
        if (pw->aseg[s].cSamples && pw->aseg[s].rtStart <= tNewest + 0.5 / pw->aseg[s].dRate) {
            char sz1[32], sz2[32];
            IsoText(MicrosFromTime(pw->aseg[s].rtStart), sz1);
            IsoText(MicrosFromTime(tNewest), sz2);
            return Failure(IO_ERR_OVERLAP, "%s: the samples from %s are not after the store's newest, %s", pszPath, sz1, sz2);
        }
    return 0;
}

// ----- X-blocks -------------------------------------------------------------------------------

// Packs samples s[first..] that follow the value x0 into one X-block; returns how many it took.
size_t MakeXBlock(const LONG* s, size_t n, LONG x0, double t0, double rate, UCHAR* b)
{
    std::memset(b, 0, XBL_BLOCK_BYTES);
    // d1 is passed over by the decoder; d2 rebuilds the first sample from x0.
    std::vector<int64_t> d;
    d.reserve(n < XBL_MAX_SAMPLES + 1 ? n + 1 : XBL_MAX_SAMPLES + 1);
    d.push_back(0);
    LONG prev = x0;
    for (size_t i = 0; i < n && d.size() <= XBL_MAX_SAMPLES; ++i) {
        d.push_back(Diff(s[i], prev));
        prev = s[i];
    }
    size_t k = 0;
    for (int frame = 0; frame < XBL_FRAMES && k < d.size(); ++frame) {
        UCHAR* f = b + XBL_HEADER_BYTES + 64 * frame;
        ULONG control = 0;
        // Frame 0 gives up words 1 and 2 to x0 and the last sample, so its data starts at word 3;
        // in the other frames only word 0, the control word, is reserved.
        const int firstWord = frame == 0 ? 3 : 1;
        for (int w = firstWord; w < 16 && k < d.size(); ++w) {
            Word c = Choose(d, k);
            UCHAR* p = f + 4 * w;
            if (c.code == 1)
                for (int j = 0; j < 4; ++j) p[j] = UCHAR(int8_t(d[k + j]));
            else if (c.code == 2) {
                qel::StoreBE16(p, USHORT(int16_t(d[k])));
                qel::StoreBE16(p + 2, USHORT(int16_t(d[k + 1])));
            } else
                qel::StoreBE32(p, uint32_t(int32_t(d[k])));
            // Each data word has a two-bit code in the control word, counted down from the top.
            // Position 1 lands in bits 29 and 28, and frame 0 counts its word 3 as position 1.
            const int pos = frame == 0 ? w - 2 : w;
            control |= ULONG(c.code) << (30 - 2 * pos);
            k += size_t(c.count);
        }
        qel::StoreBE32(f, control);
    }
    // k also counts the leading 0 in d, which stands for no sample.
    const size_t taken = k - 1;
    qel::StoreBE32(b + XBL_HEADER_BYTES + 4, uint32_t(x0));
    qel::StoreBE32(b + XBL_HEADER_BYTES + 8, uint32_t(s[taken - 1]));
    qel::StoreBE64(b + 24, qel::BitsFromDouble(t0));
    // Time of the last sample in the block, not of the one due after it: 100 samples at 100 per
    // second from t0 end at t0 + 0.99. WriteXRing reads this field at offset 56 of the newest
    // block for its overlap check.
    qel::StoreBE64(b + 56, qel::BitsFromDouble(t0 + double(taken - 1) / rate));
    return taken;
}

// Relies on IoWriteStore having found at least one sample, so that segment 0 exists. With an
// existing ring cbFile is not used, and 0 is passed to the create call instead.
ULONG WriteXRing(const IOWAVE* pw, PCSZ pszPath, bool fExists, ULONG cbFile, ULONG* pcSamples)
{
    const double rate = pw->aseg[0].dRate;
    HRNG h = nullptr;
    YFILE yf{};
    ULONG rc = 0;
    if (fExists) {
        // The ring must read as one before the writer reuses it: the writer replaces a file
        // it cannot reuse.
        HRNG r = nullptr;
        if (ULONG orc = RngOpenRingBuffer(pszPath, &r)) return Failure(IO_ERR_STORE, "%s: cannot open the X-block ring (%u)", pszPath, orc);
        RNGINFO info{};
        YFILE* pyf = nullptr;
        if (ULONG hrc = RngGetRingBufferHeaderInfo(r, &info, &pyf)) rc = Failure(IO_ERR_STORE, "%s: cannot read the station description (%u)", pszPath, hrc);
        if (rc == 0) rc = CheckChannel(pszPath, pyf, pw);
        // A newest index at or beyond the capacity is taken to mean that there is no newest block,
        // and the time check is skipped.
        if (rc == 0 && info.ulNewest < info.ulCapacity) {
            UCHAR hdr[XBL_HEADER_BYTES];
            if (ULONG grc = RngGetXBlockHeader(r, info.ulNewest, hdr)) rc = Failure(IO_ERR_STORE, "%s: cannot read the newest block (%u)", pszPath, grc);
            else rc = CheckAfter(pszPath, qel::DoubleFromBits(qel::LoadBE64(hdr + 56)), pw);
        }
        if (rc == 0)
            if (ULONG crc = RngCreateRingBuffer(pszPath, 0, pyf, &h)) rc = Failure(IO_ERR_STORE, "%s: cannot open the X-block ring for writing (%u)", pszPath, crc);
        // The reader r stays open until here because pyf was obtained through it and is still
        // passed to the create call above.
        RngCloseRingBuffer(r);
    } else {
        if (!MakeDescription(pw, rate, &yf)) rc = Failure(IO_ERR_MEMORY, "out of memory");
        else if (ULONG crc = RngCreateRingBuffer(pszPath, cbFile, &yf, &h))
            rc = Failure(crc == RNG_ERR_OPEN ? IO_ERR_OPEN : IO_ERR_STORE, "%s: cannot create the X-block ring (%u)", pszPath, crc);
        YflFree(&yf);
    }
    std::vector<UCHAR> b(XBL_BLOCK_BYTES);
    ULONG written = 0;
    for (ULONG sidx = 0; rc == 0 && sidx < pw->cSegments; ++sidx) {
        const IOSEGMENT& seg = pw->aseg[sidx];
        for (size_t i = 0; rc == 0 && i < seg.cSamples;) {
            // The first block of a segment uses its own first sample as x0, which makes the first
            // difference 0. Later blocks use the sample before them, so the differences run on
            // across the block boundary.
            const LONG x0 = i ? seg.alSamples[i - 1] : seg.alSamples[0];
            // The block time is computed from the segment start and the index i, so rounding does
            // not add up from block to block.
            size_t n = MakeXBlock(seg.alSamples + i, seg.cSamples - i, x0, seg.rtStart + double(i) / seg.dRate, seg.dRate, b.data());
            if (ULONG arc = RngAddXBlock(h, b.data(), TRUE)) rc = Failure(IO_ERR_STORE, "%s: adding a block failed (%u)", pszPath, arc);
            i += n;
            written += ULONG(n);
        }
    }
    if (h) RngCloseRingBuffer(h);
    if (pcSamples) *pcSamples = written;
    return rc;
}

// ----- packets --------------------------------------------------------------------------------

// The rate code of a rate, or -1 when the digitiser table has none.
int RateCode(double rate)
{
    // Asks the packet decoder what each code means instead of keeping a second table. The
    // comparison is exact, so a rate slightly off a decoder value finds no code. Codes above 16
    // are not accepted for a rate of 1.0.
    for (int code = 1; code < 32; ++code) {
        DATAPACKET ts{};
        ts.ts.ucRateChannel = UCHAR(code << 3);
        if (double(PktSampleRate(&ts)) == rate && !(code > 16 && rate == 1.0)) return code;
    }
    return -1;
}

// Packs samples s[0..] into a wire packet of cb bytes whose sample 0 (at tick, 1/10000 s) has
// the value before them; returns how many samples it took.
size_t MakePacket(const LONG* s, size_t n, LONG before, int64_t tick, int rateCode, ULONG seq, size_t cb, UCHAR* p)
{
    std::memset(p, 0, cb);
    // The caller must pass a cb with room for at least one bundle. With none, no sample would be
    // taken and the loop in WritePackets would not advance.
    const size_t bundles = (cb - PKT_TIMESTAMP_BYTES) / PKT_BUNDLE_BYTES;
    // The first-sample field holds 24 bits; a value beyond them is replaced by 0 and the first
    // difference carries the whole value.
    const LONG ref = before >= -0x800000 && before <= 0x7FFFFF ? before : 0;
    p[0] = PKT_TYPE_DATA;
    // The time is split into whole seconds and the remaining ticks: tick 12345678 is stored as
    // 1234 and 5678.
    qel::StoreLE32(p + 1, uint32_t(tick / 10000));
    qel::StoreLE16(p + 5, uint16_t(tick % 10000));
    qel::StoreLE32(p + 9, seq);
    p[13] = UCHAR(rateCode << 3);
    p[14] = UCHAR(ref);
    p[15] = UCHAR(ref >> 8);
    p[16] = UCHAR(ref >> 16);
    std::vector<int64_t> d;
    // Upper limit for one packet: four words to a bundle, each with at most four one-byte
    // differences.
    const size_t most = bundles * 16;
    d.reserve(n < most ? n : most);
    LONG prev = ref;
    for (size_t i = 0; i < n && i < most; ++i) {
        d.push_back(Diff(s[i], prev));
        prev = s[i];
    }
    size_t k = 0;
    size_t b = 0;
    for (; b < bundles && k < d.size(); ++b) {
        UCHAR* bundle = p + PKT_TIMESTAMP_BYTES + b * PKT_BUNDLE_BYTES;
        UCHAR desc = 0;
        // A bundle is built in two passes. The first only chooses the words, so that the
        // descriptor can still be changed; k is then set back and the second pass writes the
        // bytes.
        size_t kBundle = k;
        Word words[4] = {};
        for (int w = 0; w < 4 && k < d.size(); ++w) {
            words[w] = Choose(d, k);
            k += size_t(words[w].count);
        }
        // A descriptor of 9 would end the samples: the two values of word 1 go as two words.
        if (words[0].code == 1 && words[1].code == 2 && words[2].code == 0 && words[3].code == 0) {
            words[1] = {3, 1};
            words[2] = {3, 1};
        }
        k = kBundle;
        for (int w = 0; w < 4 && words[w].code; ++w) {
            UCHAR* q = bundle + 1 + 4 * w;
            if (words[w].code == 1)
                for (int j = 0; j < 4; ++j) q[j] = UCHAR(int8_t(d[k + j]));
            else if (words[w].code == 2) {
                qel::StoreLE16(q, USHORT(int16_t(d[k])));
                qel::StoreLE16(q + 2, USHORT(int16_t(d[k + 1])));
            } else
                qel::StoreLE32(q, uint32_t(int32_t(d[k])));
            desc = UCHAR(desc | (words[w].code << (2 * w)));
            k += size_t(words[w].count);
        }
        bundle[0] = desc;
    }
    // Marks the first unused bundle and those after it as the end of the samples; a packet whose
    // bundles are all used gets no such mark.
    for (; b < bundles; ++b) p[PKT_TIMESTAMP_BYTES + b * PKT_BUNDLE_BYTES] = PKT_DESCRIPTOR_END;
    return k;
}

ULONG WritePackets(const IOWAVE* pw, PCSZ pszPath, StoreKind kind, ULONG cbFile, ULONG* pcSamples)
{
    // Every rate is checked before the store is opened, so a wave with one unsupported rate
    // changes nothing on disk and creates no file.
    for (ULONG s = 0; s < pw->cSegments; ++s)
        if (pw->aseg[s].cSamples && RateCode(pw->aseg[s].dRate) < 0)
            return Failure(IO_ERR_RATE, "%s: packets cannot carry %.10g samples per second", pszPath, pw->aseg[s].dRate);
    // A missing store also gets TRUE here, so new rings are created as the 43 kind.
    const BOOL fKind43 = kind != StoreKind::Packets44;
    USHORT cbPacket = kPacketSize;
    ULONG ident = 0, seq = 0;
    YFILE yf{};
    ULONG rc = 0;
    if (kind != StoreKind::Missing) {
        // Read what the ring holds: its description (rewritten unchanged when the writer
        // reuses the file), packet size, last sequence number and newest packet.
        HRBF r = nullptr;
        if (ULONG orc = RbfOpenRingBuffer(pszPath, &r, fKind43)) return Failure(IO_ERR_STORE, "%s: cannot open the packet ring (%u)", pszPath, orc);
        RBFINFO info{};
        YFILE* pyf = nullptr;
        if (ULONG hrc = RbfGetRingBufferHeader(r, &info, &pyf)) rc = Failure(IO_ERR_STORE, "%s: cannot read the station description (%u)", pszPath, hrc);
        if (rc == 0) rc = CheckChannel(pszPath, pyf, pw);
        // Ensures that MakePacket has at least one bundle to fill. Only the low 16 bits of
        // ulPacketSize are used as the size.
        if (rc == 0 && (info.ulPacketSize & 0xFFFF) < PKT_TIMESTAMP_BYTES + PKT_BUNDLE_BYTES)
            rc = Failure(IO_ERR_STORE, "%s: packets of %u bytes hold no samples", pszPath, info.ulPacketSize & 0xFFFF);
        if (rc == 0) {
            cbPacket = USHORT(info.ulPacketSize);
            ident = info.ulIdent;
            // Numbering continues after the ring's last packet; a new ring starts at 0.
            seq = info.ulLastSequence + 1;
            if (info.ulNewest < info.ulCapacity) {
                std::vector<UCHAR> p(cbPacket);
                if (ULONG grc = RbfGetPacket(r, p.data(), info.ulNewest)) rc = Failure(IO_ERR_STORE, "%s: cannot read the newest packet (%u)", pszPath, grc);
                else rc = CheckAfter(pszPath, PktEndTimeFromBytes(p.data(), PktNumBundles(cbPacket)), pw);
            }
        }
        // The create call comes after r is closed, so it is given yf, not pyf. From here yf must
        // be freed on both the failing and the normal path.
        if (rc == 0 && RbfGetYFileHeader(r, &yf) != 0) rc = Failure(IO_ERR_STORE, "%s: cannot read the station description", pszPath);
        RbfCloseRingBuffer(r);
        if (rc) {
            YflFree(&yf);
            return rc;
        }
        cbFile = 0;  // keeps the file's size and capacity
    } else if (!MakeDescription(pw, pw->aseg[0].dRate, &yf)) {
        YflFree(&yf);
        return Failure(IO_ERR_MEMORY, "out of memory");
    }
    HRBF h = nullptr;
    ULONG crc = RbfCreateRingBuffer(pszPath, cbFile, ident, cbPacket, &yf, &h, fKind43);
    YflFree(&yf);
    if (crc) return Failure(crc == RBF_ERR_OPEN ? IO_ERR_OPEN : IO_ERR_STORE, "%s: cannot open the packet ring for writing (%u)", pszPath, crc);
    RbfSetAppendBuffer(h, 64 * 1024, 4);
    std::vector<UCHAR> p(cbPacket);
    ULONG written = 0;
    for (ULONG sidx = 0; rc == 0 && sidx < pw->cSegments; ++sidx) {
        const IOSEGMENT& seg = pw->aseg[sidx];
        const int code = RateCode(seg.dRate);
        for (size_t i = 0; rc == 0 && i < seg.cSamples;) {
            // Sample 0 of the packet is the sample before its first one.
            const int64_t tick = std::llround((double(seg.rtStart) + (double(i) - 1.0) / seg.dRate) * 10000.0);
            // The packet has 32 bits for whole seconds; a time before second 1 is refused as well.
            if (tick < 10000 || tick / 10000 > 0xFFFFFFFFll) {
                rc = Failure(IO_ERR_ARGUMENT, "%s: a time outside what packets carry", pszPath);
                break;
            }
            // No earlier sample exists at the start of a segment, so 0 is used and the first
            // difference carries the first sample's full value.
            const LONG before = i ? seg.alSamples[i - 1] : 0;
            size_t n = MakePacket(seg.alSamples + i, seg.cSamples - i, before, tick, code, seq++, cbPacket, p.data());
            if (ULONG arc = RbfAddPacket(h, p.data())) rc = Failure(IO_ERR_STORE, "%s: adding a packet failed (%u)", pszPath, arc);
            i += n;
            written += ULONG(n);
        }
    }
    RbfCloseRingBuffer(h);
    if (pcSamples) *pcSamples = written;
    return rc;
}

}  // namespace

}  // namespace qelio

using namespace qelio;

// The checks run before the path is looked at. For an existing store the kind found in the file
// selects the writer; ulKind decides the format only when a new file is made. *pcSamples is 0 on
// every early return.
extern "C" ULONG IoWriteStore(const IOWAVE* pwave, PCSZ pszPath, ULONG ulKind, ULONG cbFile, ULONG* pcSamples)
{
    ClearFailure();
    if (pcSamples) *pcSamples = 0;
    if (!pwave || !pszPath) return Failure(IO_ERR_ARGUMENT, "null wave or path");
    if (ulKind != IO_STORE_XRING && ulKind != IO_STORE_PACKETS) return Failure(IO_ERR_ARGUMENT, "%s: unknown store kind %u", pszPath, ulKind);
    // These are the field widths in the station description. MakeDescription would cut a longer
    // code without any error.
    if (std::strlen(pwave->szStation) > 5 || std::strlen(pwave->szLocation) > 2 || std::strlen(pwave->szChannel) > 3)
        return Failure(IO_ERR_ARGUMENT, "%s: codes %s.%s.%s are longer than a station description holds", pszPath,
                       pwave->szStation, pwave->szLocation, pwave->szChannel);
    bool any = false;
    for (ULONG s = 0; s < pwave->cSegments; ++s) {
        const IOSEGMENT& seg = pwave->aseg[s];
        // Written as !(rate > 0) so that NaN is refused too. Empty segments pass unchecked, and
        // the later code skips them.
        if (seg.cSamples && (!seg.alSamples || !(seg.dRate > 0.0) || !std::isfinite(seg.dRate)))
            return Failure(IO_ERR_ARGUMENT, "%s: segment %u has no rate or no samples", pszPath, s);
        any = any || seg.cSamples;
    }
    // This also guarantees the writers at least one segment, so their use of aseg[0] is valid.
    if (!any) return Failure(IO_ERR_NODATA, "%s: no samples to write", pszPath);
    const StoreKind kind = RecogniseStore(pszPath);
    if (kind == StoreKind::Missing && cbFile == 0) {
        // A new store large enough for all the samples, however badly they compress: 942 to an
        // X-block, 4 to a packet's bundle; never smaller than the store's default.
        uint64_t total = 0;
        for (ULONG s = 0; s < pwave->cSegments; ++s) total += pwave->aseg[s].cSamples;
        // Room is counted in whole units, plus one per segment because each segment can end in a
        // partly filled one. For 1000 samples in one segment that is 2 + 1 + 2 = 5 X-blocks, or 21
        // + 1 + 1 = 23 packets at 48 samples each.
        uint64_t cb = ulKind == IO_STORE_XRING
                          ? ((total + 941) / 942 + pwave->cSegments + 2) * uint64_t(RNG_BLOCK_SIZE + 8)
                          : 2048 + ((total + 4 * kPacketBundles - 1) / (4 * kPacketBundles) + pwave->cSegments + 1) * uint64_t(kPacketSize + 4);
        const uint64_t floor = ulKind == IO_STORE_XRING ? RNG_DEFAULT_SIZE : RBF_DEFAULT_FILESIZE;
        // Tested on the 64-bit value, before the conversion to ULONG could cut it.
        if (cb > 0xFFFF0000ull) return Failure(IO_ERR_ARGUMENT, "%s: %llu samples need a store beyond 4 GiB", pszPath, (unsigned long long)total);
        cbFile = ULONG(cb < floor ? floor : cb);
    }
    switch (kind) {
    case StoreKind::Missing:
        return ulKind == IO_STORE_XRING ? WriteXRing(pwave, pszPath, false, cbFile, pcSamples)
                                        : WritePackets(pwave, pszPath, kind, cbFile, pcSamples);
    case StoreKind::XRing: return WriteXRing(pwave, pszPath, true, cbFile, pcSamples);
    case StoreKind::Packets43:
    case StoreKind::Packets44: return WritePackets(pwave, pszPath, kind, cbFile, pcSamples);
    // A file of another kind is refused here, before any create call could replace it.
    default: return Failure(IO_ERR_OPEN, "%s: exists and is neither an X-block ring nor a packet ring", pszPath);
    }
}
