// SAC binary in: evenly sampled time series of header version 6, in either byte order, the
// order told by the header's version word.
#include "io/wave.h"

#include "base/common.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 632;
constexpr int32_t kUndefI = -12345;
constexpr int32_t kVersion = 6;

// Word positions of the header, as the writer lays them out.
enum : size_t { fDelta = 0, fB = 5 };
enum : size_t { iNzyear = 0, iNzjday = 1, iNzhour = 2, iNzmin = 3, iNzsec = 4, iNzmsec = 5, iNvhdr = 6, iNpts = 9,
                iIftype = 15, iLeven = 35 };
enum : size_t { sKstnm = 440, sKhole = 464, sKcmpnm = 600, sKnetwk = 608 };

// A view on the caller's bytes that owns nothing. It does no bounds checks, so the buffer must
// hold the full 632 bytes before any field is read.
struct Header {
    const UCHAR* h;
    bool big;
    // All numeric reads pass through here, so changing big switches every field at once.
    uint32_t Word(size_t off) const { return big ? qel::LoadBE32(h + off) : qel::LoadLE32(h + off); }
    float F(size_t i) const { return qel::FloatFromBits(Word(4 * i)); }
    int32_t I(size_t i) const { return int32_t(Word(280 + 4 * i)); }
    // A string field without its padding; SAC's undefined value is an empty code.
    void Code(size_t off, char* dst, size_t cb) const
    {
        qelio::SetCode(dst, cb, reinterpret_cast<const char*>(h + off), 8);
        if (std::strcmp(dst, "-12345") == 0) dst[0] = '\0';
    }
};

}  // namespace

using namespace qelio;

// On success the caller owns the wave and releases it with IoFreeWave; on failure *ppwave stays
// null. The checks run from the header size to the version and then the counts, each making the
// next read meaningful.
extern "C" ULONG IoReadSac(const void* pb, ULONG cb, PCSZ pszName, IOWAVE** ppwave)
{
    ClearFailure();
    if (ppwave) *ppwave = nullptr;
    if (!pb || !ppwave) return Failure(IO_ERR_ARGUMENT, "SAC: null buffer or result pointer");
    const char* name = pszName ? pszName : "SAC";
    if (cb < kHeaderBytes) return Failure(IO_ERR_FORMAT, "%s: truncated header, %u of %zu bytes", name, cb, kHeaderBytes);
    Header hd{static_cast<const UCHAR*>(pb), false};
    // Little-endian is tried first. A 6 in the other order reads as 100663296, so the two orders
    // cannot be confused.
    if (hd.I(iNvhdr) != kVersion) {
        hd.big = true;
        if (hd.I(iNvhdr) != kVersion)
            return Failure(IO_ERR_FORMAT, "%s: not a SAC file of header version 6 in either byte order", name);
    }
    const int32_t npts = hd.I(iNpts);
    const double delta = hd.F(fDelta);
    if (hd.I(iIftype) != 1 || hd.I(iLeven) != 1)
        return Failure(IO_ERR_FORMAT, "%s: not an evenly sampled time series (iftype %d, leven %d)", name,
                       hd.I(iIftype), hd.I(iLeven));
    // The negated comparison refuses NaN along with zero and negative values. The last test limits
    // the rate to a million samples per second.
    if (!(delta > 0.0) || !std::isfinite(delta) || 1.0 / delta > 1e6)
        return Failure(IO_ERR_FORMAT, "%s: bad sample interval %g", name, delta);
    if (npts < 0) return Failure(IO_ERR_FORMAT, "%s: bad sample count %d", name, npts);
    // Done in 64 bits because npts * 4 can exceed 32 bits. A negative count must be refused before
    // this, or the cast would make it huge. Bytes after the last sample are ignored.
    if (uint64_t(cb - kHeaderBytes) < uint64_t(npts) * 4)
        return Failure(IO_ERR_FORMAT, "%s: truncated, %u bytes of samples for %d samples", name,
                       unsigned(cb - kHeaderBytes), npts);
    if (npts == 0) return Failure(IO_ERR_NODATA, "%s: no samples", name);
    // The reference time; the first sample lies b seconds after it.
    const int32_t y = hd.I(iNzyear), jd = hd.I(iNzjday), hh = hd.I(iNzhour), mi = hd.I(iNzmin), ss = hd.I(iNzsec),
                  ms = hd.I(iNzmsec);
    const double b = hd.F(fB);
    // Second 60 is let through for leap seconds. An undefined year fails here, so a file without a
    // reference time is refused rather than given a made-up start.
    if (y == kUndefI || y < 1970 || y > 2105 || jd < 1 || jd > 366 || hh < 0 || hh > 23 || mi < 0 || mi > 59 || ss < 0 ||
        ss > 60 || ms < 0 || ms > 999 || !std::isfinite(b) || std::fabs(b) > 1e9)
        return Failure(IO_ERR_FORMAT, "%s: no valid reference time (%d %d %d:%d:%d.%d, b %g)", name, y, jd, hh, mi, ss,
                       ms, b);
    TMS tms{};
    tms.year = y;
    tms.month = 1;
    tms.day = 1;
    // The time structure is set to January 1 and the day of the year is added in seconds: day 32
    // adds 31 * 86400 = 2678400, which is February 1.
    const double t0 = double(TmeStructToRealTime(&tms)) + (jd - 1) * 86400.0 + hh * 3600.0 + mi * 60.0 + ss +
                      ms / 1000.0 + b;
    IOWAVE* pw = NewWave(1);
    if (!pw) return Failure(IO_ERR_MEMORY, "%s: out of memory", name);
    hd.Code(sKnetwk, pw->szNetwork, sizeof pw->szNetwork);
    hd.Code(sKstnm, pw->szStation, sizeof pw->szStation);
    hd.Code(sKhole, pw->szLocation, sizeof pw->szLocation);
    hd.Code(sKcmpnm, pw->szChannel, sizeof pw->szChannel);
    IOSEGMENT& seg = pw->aseg[0];
    seg.rtStart = REALTIME(t0);
    seg.dRate = 1.0 / delta;
    // From here on pw is owned by this function, so each failure path frees it before returning.
    if (!AllocSamples(&seg, ULONG(npts))) {
        IoFreeWave(pw);
        return Failure(IO_ERR_MEMORY, "%s: out of memory for %d samples", name, npts);
    }
    const UCHAR* p = hd.h + kHeaderBytes;
    for (int32_t i = 0; i < npts; ++i) {
        const float v = qel::FloatFromBits(hd.big ? qel::LoadBE32(p + 4 * size_t(i)) : qel::LoadLE32(p + 4 * size_t(i)));
        // The bound is the largest float below 2^31, so what passes fits a 32-bit integer after
        // rounding. NaN and infinity are refused as well.
        if (!std::isfinite(v) || std::fabs(v) >= 2147483520.0f) {
            IoFreeWave(pw);
            return Failure(IO_ERR_FORMAT, "%s: sample %d (%g) is not an integer count", name, i, double(v));
        }
        // Fractions are rounded to the nearest count, halves away from zero: 2.5 becomes 3 and
        // -2.5 becomes -3.
        seg.alSamples[i] = LONG(std::lround(v));
    }
    *ppwave = pw;
    return 0;
}

// Loads the whole file into memory and hands it to IoReadSac, with the path as the name used in
// messages. The buffer is dropped on return, as the samples have been copied into the wave.
extern "C" ULONG IoReadSacFile(PCSZ pszPath, IOWAVE** ppwave)
{
    ClearFailure();
    if (ppwave) *ppwave = nullptr;
    if (!pszPath || !ppwave) return Failure(IO_ERR_ARGUMENT, "SAC: null path or result pointer");
    qel::File file(pszPath, "rb");
    if (!file) return Failure(IO_ERR_OPEN, "%s: cannot open: %s", pszPath, std::strerror(errno));
    std::vector<UCHAR> data;
    try {
        UCHAR buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file.get())) > 0) {
            // IoReadSac takes the length as a ULONG, so the size is checked before each block is
            // added.
            if (data.size() + n > 0xFFFFFFFFu) return Failure(IO_ERR_MEMORY, "%s: larger than 4 GiB", pszPath);
            data.insert(data.end(), buf, buf + n);
        }
    } catch (const std::bad_alloc&) {
        return Failure(IO_ERR_MEMORY, "%s: out of memory", pszPath);
    }
    // fread returns 0 both at the end of the file and on an error; only this test tells them
    // apart, and it must come before the data is parsed.
    if (std::ferror(file.get())) return Failure(IO_ERR_READ, "%s: read failed: %s", pszPath, std::strerror(errno));
    return IoReadSac(data.data(), ULONG(data.size()), pszPath, ppwave);
}
