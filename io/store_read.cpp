// The samples of a time window from the stores, through their public reader calls: packet
// ring-buffer files (packets unpacked and their bundles decoded here), X-block ring buffers
// (XblDecompressXBlock) and Y-files (integer samples, or Steim records decoded by libmseed).
#include "io/store.h"
#include "io/wave.h"

#include "base/common.h"

#include <libmseed.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace qelio {

// Recognises the kind of a store and turns the samples of a time window into one wave. IoReadStore
// checks its arguments and picks a reader by the kind found here. Each reader opens its store,
// takes the codes from the station description, and works out a start time and rate for each run
// of samples. AddWindowed cuts the runs to the window and adds them to a WaveBuilder, whose Finish
// makes the result. A window without samples is a failure of its own, and the result pointer is
// filled only at the very end.
StoreKind RecogniseStore(PCSZ pszPath)
{
    qel::File f(pszPath, "rb");
    // Covers any failure to open. IoReadStore reports errno afterwards, so nothing that could
    // change it may come between.
    if (!f) return StoreKind::Missing;
    TAG t1{}, t2{};
    if (TagReadTag(f.get(), &t1) != 0) return StoreKind::Unknown;
    switch (t1.usType) {
    case RBF_TAG_HEADER_43: return StoreKind::Packets43;
    case RBF_TAG_HEADER_44: return StoreKind::Packets44;
    case YFL_TAG_HEADER_INT: return StoreKind::YFileInt;
    case YFL_TAG_HEADER_STEIM: return StoreKind::YFileSteim;
    case YFL_TAG_HEADER_HEADERLESS:
        // The X-block ring's header tag has the type of a headerless part; its information
        // record follows at once.
        if (TagReadTag(f.get(), &t2) == 0 && t2.usType == RBF_TAG_INFO) return StoreKind::XRing;
        return StoreKind::Unknown;
    default: return StoreKind::Unknown;
    }
}

void CodesFromYFile(const YFILE* pyf, PCSZ pszNetwork, WaveBuilder& wb)
{
    std::string net, sta, loc, cha;
    auto text = [](const char* p, size_t cb) {
        // The fields have a fixed width and may lack a terminator, so the length is bounded by the
        // field. Blanks at both ends are then removed.
        std::string s(p, strnlen(p, cb));
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        size_t b = s.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b);
    };
    if (pyf && pyf->StnInfo) {
        const STNINFO* si = pyf->StnInfo;
        sta = text(si->StnLocChn.Station, sizeof si->StnLocChn.Station);
        loc = text(si->StnLocChn.Location, sizeof si->StnLocChn.Location);
        cha = text(si->StnLocChn.Channel, sizeof si->StnLocChn.Channel);
        net = text(si->NetworkId, sizeof si->NetworkId);
        // A network field that is not an FDSN code (a name, a sentence) does not count.
        if (net.size() > 8 || net.find(' ') != std::string::npos) net.clear();
    }
    // The caller's network counts only when the description holds no usable one. Without a
    // description the station, location and channel stay empty.
    if (net.empty()) net = pszNetwork && *pszNetwork ? pszNetwork : "XX";
    wb.SetCodes(net, sta, loc, cha);
}

double RateFromYFile(const YFILE* pyf)
{
    // A rate that is zero, negative or not finite gives 0, which makes the callers derive one from
    // times and sample count where they can.
    if (pyf && pyf->StnParameters && pyf->StnParameters->SampleRate > 0.0f &&
        std::isfinite(pyf->StnParameters->SampleRate))
        return double(pyf->StnParameters->SampleRate);
    return 0.0;
}

// Decodes the bundles of a wire packet of cb bytes: sample 0 is the first-sample field, each
// data word adds its differences (little-endian; word i takes the code in bits 2i and 2i+1 of
// the descriptor), a descriptor of 9 ends the samples. Appends samples 1..n to out.
void DecodePacket(const UCHAR* p, size_t cb, std::vector<LONG>& out)
{
    // Counts whole bundles only; bytes left over at the end are ignored. The time stamp is
    // unpacked whatever cb says, so p must hold at least PKT_TIMESTAMP_BYTES.
    const size_t bundles = cb < PKT_TIMESTAMP_BYTES ? 0 : (cb - PKT_TIMESTAMP_BYTES) / PKT_BUNDLE_BYTES;
    DATAPACKET ts;
    PktUnpackDataPacket(&ts, p, PKT_TIMESTAMP_BYTES);
    // Summed unsigned, so that an overflow wraps around; in signed arithmetic it would be
    // undefined.
    uint32_t value = uint32_t(PktDataSample(&ts));
    for (size_t b = 0; b < bundles; ++b) {
        const UCHAR* bundle = p + PKT_TIMESTAMP_BYTES + b * PKT_BUNDLE_BYTES;
        const UCHAR d = bundle[0];
        // Must be tested before the codes are looked at: taken as codes, 9 would mean one word of
        // 8-bit and one of 16-bit differences.
        if (d == PKT_DESCRIPTOR_END) break;
        for (int w = 0; w < 4; ++w) {
            const UCHAR* word = bundle + 1 + 4 * w;
            // A descriptor of 0x39 holds, from the low bits up, the codes 1, 2, 3 and 0: four
            // 8-bit differences, two 16-bit ones, one 32-bit one and an unused word, so seven
            // samples.
            switch ((d >> (2 * w)) & 3) {
            case 1:
                // The casts extend the sign. From a value of 100 the bytes 01 FF 02 00 give 101,
                // 100, 102 and 102.
                for (int k = 0; k < 4; ++k) out.push_back(LONG(value += uint32_t(int32_t(int8_t(word[k])))));
                break;
            case 2:
                for (int k = 0; k < 2; ++k) out.push_back(LONG(value += uint32_t(int32_t(int16_t(qel::LoadLE16(word + 2 * k))))));
                break;
            // A full 32-bit difference needs no sign extension, as the addition wraps.
            case 3: out.push_back(LONG(value += qel::LoadLE32(word))); break;
            default: break;
            }
        }
    }
}

}  // namespace qelio

using namespace qelio;

namespace {

struct Window {
    int64_t t0, t1;  // microseconds
};

void AddWindowed(WaveBuilder& wb, double t, double rate, const LONG* s, size_t n, const Window& w, bool* pfMem)
{
    size_t first = 0, count = 0;
    WindowOf(t, rate, n, w.t0, w.t1, &first, &count);
    if (count && !wb.Add(t + double(first) / rate, rate, s + first, count)) *pfMem = true;
}

ULONG ReadPackets(PCSZ pszPath, BOOL fKind43, REALTIME rtStart, REALTIME rtEnd, PCSZ pszNetwork, IOWAVE** ppwave)
{
    HRBF h = nullptr;
    if (ULONG rc = RbfOpenRingBuffer(pszPath, &h, fKind43))
        return Failure(rc == RBF_ERR_OPEN ? IO_ERR_OPEN : IO_ERR_STORE, "%s: cannot open the packet ring (%u)", pszPath, rc);
    ULONG rc = 0;
    WaveBuilder wb;
    RBFINFO info{};
    YFILE* pyf = nullptr;
    if (ULONG hrc = RbfGetRingBufferHeader(h, &info, &pyf)) {
        RbfCloseRingBuffer(h);
        return Failure(IO_ERR_STORE, "%s: cannot read the station description (%u)", pszPath, hrc);
    }
    CodesFromYFile(pyf, pszNetwork, wb);
    const ULONG cb = RbfGetPacketSize(h);
    const Window w{MicrosFromTime(rtStart), MicrosFromTime(rtEnd)};
    // Never smaller than a time stamp, because unpacking reads that many bytes even when the ring
    // reports a smaller packet size.
    std::vector<UCHAR> packet(cb < PKT_TIMESTAMP_BYTES ? PKT_TIMESTAMP_BYTES : cb);
    std::vector<LONG> samples;
    bool fMem = false;
    // Whole seconds around the window: the reader's search works in index seconds.
    const double s0 = std::floor(double(rtStart)), s1 = std::ceil(double(rtEnd));
    // Clamped first, since converting a double outside the range of the integer is undefined. A
    // window from 1000.4 to 1010.2 searches the seconds 1000 to 1011, and AddWindowed then cuts
    // exactly.
    const ULONG ulStart = s0 <= 0 ? 0 : s0 >= 4294967295.0 ? 0xFFFFFFFFu : ULONG(s0);
    const ULONG ulEnd = s1 <= 0 ? 0 : s1 >= 4294967295.0 ? 0xFFFFFFFFu : ULONG(s1);
    ULONG xrc = RbfExtractFirstPacket(h, packet.data(), ulStart, ulEnd);
    for (; xrc == 0 && !fMem; xrc = RbfExtractNextPacket(h, packet.data(), ulStart, ulEnd)) {
        // The ring can hold packets of other types. Skipping one still fetches the next, as that
        // happens in the loop header.
        if (PktType(reinterpret_cast<const DATAPACKET*>(packet.data())) != PKT_TYPE_DATA) continue;
        if (qel::LoadLE32(&packet[1]) == 0) continue;  // a packet without time
        // DecodePacket appends, so the samples of the previous packet have to go first.
        samples.clear();
        try {
            DecodePacket(packet.data(), cb, samples);
        } catch (const std::bad_alloc&) {
            // Caught here so that the ring is still closed below.
            fMem = true;
            break;
        }
        DATAPACKET ts;
        PktUnpackDataPacket(&ts, packet.data(), PKT_TIMESTAMP_BYTES);
        const double rate = PktSampleRate(&ts);
        // The decoded samples are samples 1..n of the packet.
        const double t1 = PktSampleTime(&ts, 1);
        AddWindowed(wb, t1, rate, samples.data(), samples.size(), w, &fMem);
    }
    // Memory comes first: after the break xrc is still 0, which the next test would take for a
    // read error. RBF_ERR_NOPACKET is the regular end of the search.
    if (fMem) rc = Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
    else if (xrc != RBF_ERR_NOPACKET) rc = Failure(IO_ERR_STORE, "%s: reading the packets failed (%u)", pszPath, xrc);
    RbfCloseRingBuffer(h);
    if (rc == 0 && wb.Samples() == 0) rc = Failure(IO_ERR_NODATA, "%s: no sample in the window", pszPath);
    if (rc == 0 && !(*ppwave = wb.Finish())) rc = Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
    return rc;
}

ULONG ReadXRing(PCSZ pszPath, REALTIME rtStart, REALTIME rtEnd, PCSZ pszNetwork, IOWAVE** ppwave)
{
    HRNG h = nullptr;
    if (ULONG rc = RngOpenRingBuffer(pszPath, &h))
        return Failure(rc == RNG_ERR_OPEN ? IO_ERR_OPEN : IO_ERR_STORE, "%s: cannot open the X-block ring (%u)", pszPath, rc);
    RNGINFO info{};
    YFILE* pyf = nullptr;
    if (ULONG hrc = RngGetRingBufferHeaderInfo(h, &info, &pyf)) {
        RngCloseRingBuffer(h);
        return Failure(IO_ERR_STORE, "%s: cannot read the station description (%u)", pszPath, hrc);
    }
    WaveBuilder wb;
    CodesFromYFile(pyf, pszNetwork, wb);
    // Zero when the description gives no rate; each block then supplies its own.
    const double rateDescribed = RateFromYFile(pyf);
    const Window w{MicrosFromTime(rtStart), MicrosFromTime(rtEnd)};
    std::vector<UCHAR> b(XBL_BLOCK_BYTES);
    std::vector<LONG> s(XBL_MAX_SAMPLES);
    ULONG rc = 0;
    bool fMem = false;
    // This reader takes the window times as they are, so they are not rounded to whole seconds as
    // for the packet ring.
    ULONG xrc = RngExtractXBlockFirst(h, rtStart, rtEnd, b.data());
    for (; xrc == 0 && !fMem; xrc = RngExtractXBlockNext(h, rtStart, rtEnd, b.data())) {
        ULONG n = 0;
        // The header times are big-endian doubles, t0 for the first sample and t1 for the last.
        // They are taken before decompression so that a failure message can name the block.
        const double t0 = qel::DoubleFromBits(qel::LoadBE64(&b[24]));
        const double t1 = qel::DoubleFromBits(qel::LoadBE64(&b[56]));
        if (XblDecompressXBlock(b.data(), &n, s.data()) != 0) {
            rc = Failure(IO_ERR_FORMAT, "%s: the block at %.6f fails its last-sample check", pszPath, t0);
            break;
        }
        if (n == 0) continue;
        double rate = rateDescribed;
        // n samples span n - 1 intervals: 101 samples from 10.0 to 12.0 give 50 a second. A single
        // sample or times that do not advance give no rate.
        if (!(rate > 0.0)) rate = n > 1 && t1 > t0 ? double(n - 1) / (t1 - t0) : 0.0;
        if (!(rate > 0.0) || !std::isfinite(t0)) {
            rc = Failure(IO_ERR_FORMAT, "%s: the block at %.6f gives no sample rate", pszPath, t0);
            break;
        }
        AddWindowed(wb, t0, rate, s.data(), n, w, &fMem);
    }
    // After a bad block rc is already set, and its message must not be replaced by one about xrc.
    if (rc == 0) {
        if (fMem) rc = Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
        else if (xrc != RNG_ERR_NOBLOCK) rc = Failure(IO_ERR_STORE, "%s: reading the blocks failed (%u)", pszPath, xrc);
    }
    RngCloseRingBuffer(h);
    if (rc == 0 && wb.Samples() == 0) rc = Failure(IO_ERR_NODATA, "%s: no sample in the window", pszPath);
    if (rc == 0 && !(*ppwave = wb.Finish())) rc = Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
    return rc;
}

ULONG ReadYFile(PCSZ pszPath, bool fSteim, REALTIME rtStart, REALTIME rtEnd, PCSZ pszNetwork, IOWAVE** ppwave)
{
    YFILE yf{};
    // Asks for the samples along with the header records, in the form that RecogniseStore found.
    const ULONG fl = fSteim ? (YFL_STEIM | YFL_STEIMDATA) : (YFL_INT | YFL_INTDATA);
    if (ULONG yrc = YflOpenReadFilePart(pszPath, &yf, fl, 0, 0))
        return Failure(yrc == YFL_ERR_OPEN ? IO_ERR_OPEN : IO_ERR_STORE, "%s: cannot read the Y-file (%u)", pszPath, yrc);
    WaveBuilder wb;
    CodesFromYFile(&yf, pszNetwork, wb);
    const Window w{MicrosFromTime(rtStart), MicrosFromTime(rtEnd)};
    ULONG rc = 0;
    bool fMem = false;
    const ULONG cbData = yf.Data ? MemQueryBlockSize(yf.Data) : 0;
    if (!fSteim) {
        const SERIESINFO* sr = yf.SeriesInfo;
        size_t n = cbData / sizeof(LONG);
        // The smaller of the stored size and the declared count is used, so a series that declares
        // too many samples is not read past its block.
        if (sr && sr->NumberSamples < n) n = sr->NumberSamples;
        double rate = RateFromYFile(&yf);
        if (!(rate > 0.0) && sr && n > 1 && sr->EndTime > sr->StartTime) rate = double(n - 1) / (sr->EndTime - sr->StartTime);
        // Without a series record there is no start time. An empty series is not refused here but
        // ends as a window without samples below.
        if (n && (!sr || !(rate > 0.0)))
            rc = Failure(IO_ERR_FORMAT, "%s: the series has no start time or sample rate", pszPath);
        else if (n)
            AddWindowed(wb, sr->StartTime, rate, static_cast<const LONG*>(yf.Data.get()), n, w, &fMem);
    } else {
        // Each 4096-byte Steim record is a miniSEED record of its own.
        MSRecord* msr = nullptr;
        char* data = static_cast<char*>(yf.Data.get());
        // The division drops an incomplete record at the end.
        for (ULONG r = 0; r < cbData / YFL_STEIM_RECORD; ++r) {
            // libmseed allocates the record on the first call and uses it again on later ones, so
            // a single msr_free after the loop is enough. The 1 asks for the samples to be
            // unpacked.
            int urc = msr_unpack(data + size_t(r) * YFL_STEIM_RECORD, YFL_STEIM_RECORD, &msr, 1, 0);
            // The status is tested first, so msr is not looked at after a failure. Type 'i' means
            // 32-bit integers, which the cast below depends on.
            if (urc != MS_NOERROR || msr->sampletype != 'i' || !(msr->samprate > 0.0)) {
                rc = Failure(IO_ERR_FORMAT, "%s: Steim record %u does not decode", pszPath, r + 1);
                break;
            }
            // libmseed counts time in microseconds, hence the division.
            AddWindowed(wb, double(msr->starttime) / 1e6, msr->samprate, static_cast<const LONG*>(msr->datasamples),
                        size_t(msr->numsamples), w, &fMem);
        }
        msr_free(&msr);
    }
    // Failures above only set rc, so each path after a successful open comes through here. The
    // first failure is kept, as the checks below act only while rc is 0.
    YflFree(&yf);
    if (rc == 0 && fMem) rc = Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
    if (rc == 0 && wb.Samples() == 0) rc = Failure(IO_ERR_NODATA, "%s: no sample in the window", pszPath);
    if (rc == 0 && !(*ppwave = wb.Finish())) rc = Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
    return rc;
}

}  // namespace

extern "C" ULONG IoReadStore(PCSZ pszPath, REALTIME rtStart, REALTIME rtEnd, PCSZ pszNetwork, IOWAVE** ppwave)
{
    ClearFailure();
    // Cleared before the other checks, so a caller finds null after any failure.
    if (ppwave) *ppwave = nullptr;
    if (!pszPath || !ppwave) return Failure(IO_ERR_ARGUMENT, "null path or result pointer");
    // Written as a negation so that a NaN time is refused as well. A window whose start equals its
    // end is allowed.
    if (!(rtEnd >= rtStart)) return Failure(IO_ERR_ARGUMENT, "%s: the window ends before it starts", pszPath);
    switch (RecogniseStore(pszPath)) {
    case StoreKind::Missing: return Failure(IO_ERR_OPEN, "%s: cannot open: %s", pszPath, std::strerror(errno));
    case StoreKind::Unknown:
        return Failure(IO_ERR_OPEN, "%s: not a packet ring, X-block ring or Y-file", pszPath);
    case StoreKind::Packets43: return ReadPackets(pszPath, TRUE, rtStart, rtEnd, pszNetwork, ppwave);
    case StoreKind::Packets44: return ReadPackets(pszPath, FALSE, rtStart, rtEnd, pszNetwork, ppwave);
    case StoreKind::XRing: return ReadXRing(pszPath, rtStart, rtEnd, pszNetwork, ppwave);
    case StoreKind::YFileInt: return ReadYFile(pszPath, false, rtStart, rtEnd, pszNetwork, ppwave);
    case StoreKind::YFileSteim: return ReadYFile(pszPath, true, rtStart, rtEnd, pszNetwork, ppwave);
    }
    return IO_ERR_OPEN;
}
