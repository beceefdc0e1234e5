// Private helpers of the waveform half of libqelio: the failure text of the thread, building
// IOWAVEs in tracked memory, times as integer microseconds, and the contiguity rule.
#pragma once

#include "include/qelio.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qelio {

// Sets the thread's failure text (printf form) and returns rc, so that a failing path reads
// `return Failure(IO_ERR_FORMAT, "%s: record %u: ...", ...)`.
ULONG Failure(ULONG rc, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ClearFailure();

// Times in integer microseconds since 1970, as miniSEED 2 and libmseed keep them.
inline int64_t MicrosFromTime(REALTIME rt) { return int64_t(std::llround(double(rt) * 1e6)); }
inline REALTIME TimeFromMicros(int64_t us) { return REALTIME(double(us) / 1e6); }

// True when a run that starts at tNext continues one of cPrev samples from tStart at dRate:
// the difference to the expected time is at most half a sample period, both from the
// segment's start and from the end of the run before (tLastEnd, the time after its last
// sample), so that small steps in one direction do not add up to a drift.
inline bool Continues(double tStart, uint64_t cPrev, double dRate, double tLastEnd, double tNext)
{
    const double expected = tStart + double(cPrev) / dRate;
    return std::fabs(tNext - expected) <= 0.5 / dRate && std::fabs(tNext - tLastEnd) <= 0.5 / dRate;
}

// One channel's samples while a reader collects them; Finish() moves them into an IOWAVE of
// tracked memory. Samples go into the open segment, or a new one when Add's run does not
// continue it.
class WaveBuilder {
public:
    WaveBuilder() = default;
    void SetCodes(const std::string& net, const std::string& sta, const std::string& loc, const std::string& cha);
    // A run of samples from time t at rate; false when memory runs out.
    bool Add(double t, double rate, const LONG* p, size_t n);
    size_t Segments() const { return segs_.size(); }
    size_t Samples() const;
    // The IOWAVE (null when out of memory); the builder is empty afterwards.
    IOWAVE* Finish();

private:
    struct Seg {
        double t;
        double rate;
        double lastEnd;  // the time after the last run's last sample
        std::vector<LONG> s;
    };
    std::string net_, sta_, loc_, cha_;
    std::vector<Seg> segs_;
};

// A new IOWAVE with room for cSegments segments (zeroed), or null when out of memory.
IOWAVE* NewWave(ULONG cSegments);
// Allocates a segment's samples; false when out of memory.
bool AllocSamples(IOSEGMENT* pseg, ULONG cSamples);

// Copies a code into an IOWAVE field: trailing blanks and NULs dropped.
void SetCode(char* dst, size_t cb, const char* src, size_t cbSrc);

// The samples of a segment at [first, first + n) that fall into [t0, t1] (microseconds).
void WindowOf(double tStart, double rate, size_t n, int64_t t0, int64_t t1, size_t* pFirst, size_t* pCount);

}  // namespace qelio

namespace qelio {

// A time in microseconds broken down (UTC, no leap seconds).
struct Civil {
    int year, month, day, jday, hour, minute, second, micro;
};
Civil CivilOf(int64_t us);
// "2024-01-01T00:00:00.000000" (26 characters and the terminator).
void IsoText(int64_t us, char (&sz)[32]);

}  // namespace qelio
