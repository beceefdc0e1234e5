// Digitiser data packets: the wire form, the unpacked form, field accessors, sample counts and
// sample times.
#include "base/common.h"
#include "qelacq.h"

#include <array>

namespace {

// Samples per second by rate code. Codes 15 and 16 came later and break the order.
constexpr USHORT ausSampleRate[32] = {1,   1,   2,   5,   10,  20, 40,  50, 80, 100, 125,
                                      200, 250, 500, 1000, 25, 120, 1,  1,  1,  1,   1,
                                      1,   1,   1,   1,   1,   1,  1,   1,  1,  1};

// Samples in a bundle by its descriptor byte: 0, 4, 2 or 1 per 2-bit code.
constexpr std::array<USHORT, 256> MakeSamplesPerMiniX()
{
    // Indexed by the 2-bit code: code 0 adds no samples, 1 adds four, 2 adds two and 3 adds one.
    constexpr USHORT perCode[4] = {0, 4, 2, 1};
    std::array<USHORT, 256> a{};
    // Sums the four codes of each possible descriptor, lowest bits first: 9 is 00 00 10 01, so 4 +
    // 2 = 6 samples.
    for (unsigned d = 0; d < 256; ++d)
        a[d] = USHORT(perCode[d & 3] + perCode[(d >> 2) & 3] + perCode[(d >> 4) & 3] + perCode[d >> 6]);
    return a;
}
constexpr std::array<USHORT, 256> ausSamplesPerMiniX = MakeSamplesPerMiniX();
static_assert(ausSamplesPerMiniX[0] == 0 && ausSamplesPerMiniX[1] == 4 && ausSamplesPerMiniX[9] == 6 &&
              ausSamplesPerMiniX[85] == 16 && ausSamplesPerMiniX[170] == 8 && ausSamplesPerMiniX[255] == 4);

constexpr size_t kTimeStamp = PKT_TIMESTAMP_BYTES;
constexpr size_t kBundle = PKT_BUNDLE_BYTES;

void PktUnpackTimeStamp(PKTTIMESTAMP* pts, const void* pWire)
{
    // Fields are loaded byte by byte because the wire form is packed: the 32-bit words start at
    // offsets 1 and 9, which are not aligned.
    const uint8_t* b = static_cast<const uint8_t*>(pWire);
    pts->ucType = b[0];
    pts->ulLongTime = qel::LoadLE32(b + 1);
    pts->usTimeFrac = qel::LoadLE16(b + 5);
    pts->usInstrumentId = qel::LoadLE16(b + 7);
    pts->ulSequence = qel::LoadLE32(b + 9);
    pts->ucRateChannel = b[13];
    pts->abFirstSample[0] = b[14];
    pts->abFirstSample[1] = b[15];
    pts->abFirstSample[2] = b[16];
}

// The shift leaves a code of 0 to 31, so the lookup cannot leave the 32-entry table. Each entry is
// at least 1, which SampleTimeOf relies on when it divides.
USHORT RateOf(const PKTTIMESTAMP& ts) { return ausSampleRate[ts.ucRateChannel >> 3]; }

REALTIME PacketTimeOf(const PKTTIMESTAMP& ts)
{
    // The fraction counts ten-thousandths of a second: 2500 adds 0.25.
    return double(ts.ulLongTime) + double(ts.usTimeFrac) * 0.0001;
}

REALTIME SampleTimeOf(const PKTTIMESTAMP& ts, unsigned k)
{
    // A zero long time means the packet has no time, so the result is 0 whatever k and the
    // fraction are.
    if (ts.ulLongTime == 0) return 0.0;
    return PacketTimeOf(ts) + double(k) / double(RateOf(ts));
}

USHORT PktNumSamplesFromBytes(const void* pWire, USHORT cBundles)
{
    if (!pWire) return 0;
    const uint8_t* b = static_cast<const uint8_t*>(pWire);
    unsigned n = 0;
    // Counts from 1 to step over the time stamp. This finds the same descriptors as
    // PktUnpackDataPacket only while kTimeStamp equals kBundle.
    for (unsigned k = 1; k <= cBundles; ++k) {
        uint8_t d = b[kBundle * k];
        if (d == PKT_DESCRIPTOR_END) break;
        n += ausSamplesPerMiniX[d];
    }
    return USHORT(n);
}

REALTIME PktSampleTimeFromBytes(const void* pWire, USHORT usSample)
{
    PKTTIMESTAMP ts;
    PktUnpackTimeStamp(&ts, pWire);
    return SampleTimeOf(ts, usSample);
}

}  // namespace

extern "C" {

QEL_API UCHAR PktType(const DATAPACKET* p) { return UCHAR(reinterpret_cast<const UCHAR*>(p)[0] & 0x1F); }
// Gives 0x20, not 1, when the flag is set; test it against zero.
QEL_API UCHAR PktIsReTx(const DATAPACKET* p) { return UCHAR(reinterpret_cast<const UCHAR*>(p)[0] & 0x20); }
QEL_API ULONG PktLongTime(const DATAPACKET* p) { return p->ts.ulLongTime; }
QEL_API USHORT PktTimeFrac(const DATAPACKET* p) { return p->ts.usTimeFrac; }
QEL_API USHORT PktInstrumentId(const DATAPACKET* p) { return p->ts.usInstrumentId; }
QEL_API ULONG PktSequence(const DATAPACKET* p) { return p->ts.ulSequence; }
// The byte shares channel (low three bits) and rate code (high five): 0x4B is channel 3 with code
// 9, 100 samples per second.
QEL_API USHORT PktChannelNumber(const DATAPACKET* p) { return USHORT(p->ts.ucRateChannel & 7); }
QEL_API USHORT PktSampleRate(const DATAPACKET* p) { return RateOf(p->ts); }

QEL_API LONG PktDataSample(const DATAPACKET* p)
{
    const UCHAR* b = p->ts.abFirstSample;
    uint32_t u = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16);
    // For example, 0xFFFFFF becomes 0x7FFFFF after the xor and -1 after the subtraction.
    return LONG(u ^ 0x800000u) - 0x800000;  // sign-extend bit 23
}

QEL_API USHORT PktNumBundles(USHORT cb)
{
    // The comparison keeps the unsigned subtraction from wrapping on short input; a partial bundle
    // at the end is not counted.
    return cb < kTimeStamp ? 0 : USHORT((cb - kTimeStamp) / kBundle);
}

QEL_API USHORT PktNumSamples(const DATAPACKET* p, USHORT cBundles)
{
    if (!p) return 0;
    unsigned n = 0;
    for (unsigned k = 0; k < cBundles; ++k) {
        UCHAR d = p->abndl[k].ucDescriptor;
        if (d == PKT_DESCRIPTOR_END) break;
        n += ausSamplesPerMiniX[d];
    }
    return USHORT(n);
}

QEL_API REALTIME PktPacketTime(const DATAPACKET* p) { return PacketTimeOf(p->ts); }
QEL_API REALTIME PktSampleTime(const DATAPACKET* p, USHORT usSample) { return SampleTimeOf(p->ts, usSample); }
// Samples count from 1, so the first lies one sample interval after the packet time.
QEL_API REALTIME PktStartTime(const DATAPACKET* p) { return SampleTimeOf(p->ts, 1); }

QEL_API REALTIME PktEndTime(const DATAPACKET* p, USHORT cBundles)
{
    // With no samples this is the packet time itself, one interval before PktStartTime.
    return SampleTimeOf(p->ts, PktNumSamples(p, cBundles));
}

QEL_API REALTIME PktStartTimeFromBytes(const void* pWire)
{
    // The mask drops the retransmission bit, so a resent data packet is still timed as data.
    const bool data = (static_cast<const uint8_t*>(pWire)[0] & 0x1F) == PKT_TYPE_DATA;
    return PktSampleTimeFromBytes(pWire, data ? 1 : 0);
}

QEL_API REALTIME PktEndTimeFromBytes(const void* pWire, USHORT cBundles)
{
    if ((static_cast<const uint8_t*>(pWire)[0] & 0x1F) == PKT_TYPE_DATA)
        return PktSampleTimeFromBytes(pWire, PktNumSamplesFromBytes(pWire, cBundles));
    // Packets of other types have no samples to count and are taken to last one second.
    return PktSampleTimeFromBytes(pWire, 0) + 1.0;
}

QEL_API USHORT PktUnpackDataPacket(DATAPACKET* pdp, const void* pWire, USHORT cb)
{
    if (!pdp || !pWire) return 0;
    // pdp must have room for this many bundles; nothing here checks it.
    const USHORT n = PktNumBundles(cb);
    PktUnpackTimeStamp(&pdp->ts, pWire);
    const uint8_t* b = static_cast<const uint8_t*>(pWire) + kTimeStamp;
    for (unsigned k = 0; k < n; ++k, b += kBundle) {
        PKTBUNDLE& bndl = pdp->abndl[k];
        bndl.ucDescriptor = b[0];
        // The data words keep their wire byte order, unlike the time stamp fields.
        std::memcpy(bndl.aulData, b + 1, sizeof bndl.aulData);
    }
    return n;
}

}  // extern "C"
