// SAC binary out: one segment of one channel per file, little-endian, header version 6.
#include "io/wave.h"

#include "base/common.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 632;
constexpr float kUndefF = -12345.0f;
constexpr int32_t kUndefI = -12345;

// Word positions of the header: 70 floats, 40 integers, then the strings.
enum : size_t { fDelta = 0, fDepmin = 1, fDepmax = 2, fB = 5, fE = 6, fDepmen = 56 };
// These positions count from the first integer, not from the start of the header; PutI adds the
// offset.
enum : size_t {
    iNzyear = 0, iNzjday = 1, iNzhour = 2, iNzmin = 3, iNzsec = 4, iNzmsec = 5, iNvhdr = 6, iNpts = 9,
    iIftype = 15, iIdep = 16, iIztype = 17, iLeven = 35, iLpspol = 36, iLovrok = 37, iLcalda = 38
};
// Unlike the numbers, the strings are addressed by byte offset from the start of the header.
enum : size_t { sKstnm = 440, sKevnm = 448, sKhole = 464, sKcmpnm = 600, sKnetwk = 608, sEnd = 632 };

void PutF(UCHAR* h, size_t i, float v) { qel::StoreLE32(h + 4 * i, qel::BitsFromFloat(v)); }
// The integers start after 70 floats of 4 bytes, hence 280; iNpts at 9 lands on byte 316.
void PutI(UCHAR* h, size_t i, int32_t v) { qel::StoreLE32(h + 280 + 4 * i, uint32_t(v)); }
// Pads with blanks and writes no terminator: "ABC" in 8 bytes is followed by five blanks. Longer
// text is cut at cb.
void PutS(UCHAR* h, size_t off, size_t cb, const char* s)
{
    std::memset(h + off, ' ', cb);
    std::memcpy(h + off, s, strnlen(s, cb));
}

}  // namespace

using namespace qelio;

// Writes at the current position of pf and leaves it open. After a write failure the file may hold
// part of the output.
extern "C" ULONG IoWriteSac(const IOWAVE* pwave, ULONG iSegment, FILE* pf)
{
    ClearFailure();
    if (!pwave || !pf) return Failure(IO_ERR_ARGUMENT, "SAC: null wave or file");
    if (iSegment >= pwave->cSegments) return Failure(IO_ERR_ARGUMENT, "SAC: no segment %u (%u segments)", iSegment, pwave->cSegments);
    const IOSEGMENT& seg = pwave->aseg[iSegment];
    // The negated test also refuses a NaN rate. A null sample pointer is accepted only for an
    // empty segment.
    if (!(seg.dRate > 0.0) || (seg.cSamples && !seg.alSamples)) return Failure(IO_ERR_ARGUMENT, "SAC: segment without rate or samples");
    UCHAR h[kHeaderBytes];
    // Every field starts as undefined, so those not set further down read as absent rather than as
    // zero.
    for (size_t i = 0; i < 70; ++i) PutF(h, i, kUndefF);
    for (size_t i = 0; i < 40; ++i) PutI(h, i, kUndefI);
    for (size_t off = sKstnm; off < sEnd; off += 8) PutS(h, off, 8, "-12345");
    // The event name is one 16-byte field, which the loop above filled as two of 8 bytes.
    PutS(h, sKevnm, 16, "-12345");
    // The reference time is the first sample's, to the millisecond; b holds the rest.
    const int64_t us = MicrosFromTime(seg.rtStart);
    const Civil c = CivilOf(us);
    const double delta = 1.0 / seg.dRate;
    // With 123456 microseconds, iNzmsec gets 123 and b gets 0.000456 seconds.
    const float b = float(double(c.micro % 1000) / 1e6);
    PutF(h, fDelta, float(delta));
    PutF(h, fB, b);
    // The time of the last sample, not one interval past it: 101 samples at 100 per second end 1
    // second after b. An empty segment ends at b.
    PutF(h, fE, float(double(b) + double(seg.cSamples ? seg.cSamples - 1 : 0) * delta));
    double lo = 0, hi = 0, sum = 0;
    for (ULONG i = 0; i < seg.cSamples; ++i) {
        double v = seg.alSamples[i];
        // The first sample sets both limits, so a trace wholly above or below zero is not widened
        // to include 0.
        if (i == 0 || v < lo) lo = v;
        if (i == 0 || v > hi) hi = v;
        sum += v;
    }
    PutF(h, fDepmin, float(lo));
    PutF(h, fDepmax, float(hi));
    PutF(h, fDepmen, float(seg.cSamples ? sum / seg.cSamples : 0.0));
    PutI(h, iNzyear, c.year);
    PutI(h, iNzjday, c.jday);
    PutI(h, iNzhour, c.hour);
    PutI(h, iNzmin, c.minute);
    PutI(h, iNzsec, c.second);
    PutI(h, iNzmsec, c.micro / 1000);
    PutI(h, iNvhdr, 6);
    PutI(h, iNpts, int32_t(seg.cSamples));
    PutI(h, iIftype, 1);  // ITIME
    PutI(h, iIdep, 5);    // IUNKN
    PutI(h, iIztype, 9);  // IB: the reference time is the start
    PutI(h, iLeven, 1);
    PutI(h, iLpspol, 0);
    PutI(h, iLovrok, 1);
    PutI(h, iLcalda, 0);
    PutS(h, sKstnm, 8, pwave->szStation);
    PutS(h, sKhole, 8, pwave->szLocation);
    PutS(h, sKcmpnm, 8, pwave->szChannel);
    PutS(h, sKnetwk, 8, pwave->szNetwork);
    if (std::fwrite(h, 1, sizeof h, pf) != sizeof h) return Failure(IO_ERR_WRITE, "SAC: header write failed");
    std::vector<UCHAR> buf(4 * 4096);
    for (ULONG i = 0; i < seg.cSamples;) {
        ULONG n = 0;
        // The inner loop moves i as well as n, so 5000 samples go out as 4096 and then 904.
        // Samples are stored as 32-bit floats, exact for counts up to 16777216.
        for (; n < 4096 && i < seg.cSamples; ++n, ++i) qel::StoreLE32(&buf[4 * n], qel::BitsFromFloat(float(seg.alSamples[i])));
        if (std::fwrite(buf.data(), 4, n, pf) != n) return Failure(IO_ERR_WRITE, "SAC: sample write failed");
    }
    return 0;
}
