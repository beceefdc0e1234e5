// The waveform records of libqelio: IOWAVE chains in tracked memory, the failure text of each
// thread, and the builder that readers of the stores collect samples with.
#include "io/wave.h"

#include "base/common.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace qelio {

namespace {
// Builds, measures and frees waveform records, and keeps the text of the last failure for each
// thread. WaveBuilder collects pieces of samples through Add, joining those that continue each
// other, and Finish copies them into an IOWAVE made by NewWave and AllocSamples. The caller then
// owns that record and gives it back to IoFreeWave. WindowOf and IsoText work on whole
// microseconds, so that time comparisons do not depend on floating-point remainders.
thread_local char szFailure[512];
}

// Returns rc unchanged, so a caller can record the text and leave in one statement. Each call
// replaces the thread's previous text, and anything beyond 511 characters is cut.
ULONG Failure(ULONG rc, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(szFailure, sizeof szFailure, fmt, ap);
    va_end(ap);
    return rc;
}

void ClearFailure() { szFailure[0] = '\0'; }

IOWAVE* NewWave(ULONG cSegments)
{
    auto* pw = static_cast<IOWAVE*>(MemAllocMem_(sizeof(IOWAVE), __LINE__, __FILE__));
    if (!pw) return nullptr;
    pw->chQuality = 'D';
    if (cSegments) {
        // Keeps the byte count within 32 bits. The segment count is stored only once the array
        // exists, and a failure frees the record itself.
        if (cSegments > 0xFFFFFFFFu / sizeof(IOSEGMENT) ||
            !(pw->aseg = static_cast<IOSEGMENT*>(MemAllocMem_(ULONG(cSegments * sizeof(IOSEGMENT)), __LINE__, __FILE__)))) {
            MemFreeMem_(pw);
            return nullptr;
        }
        pw->cSegments = cSegments;
    }
    return pw;
}

// The fields are reset first, so after a failure the segment has count 0 and a null array, which
// IoFreeWave skips. Zero samples count as success.
bool AllocSamples(IOSEGMENT* pseg, ULONG cSamples)
{
    pseg->cSamples = 0;
    pseg->alSamples = nullptr;
    if (cSamples == 0) return true;
    if (cSamples > 0xFFFFFFFFu / sizeof(LONG)) return false;
    pseg->alSamples = static_cast<LONG*>(MemAllocMem_(ULONG(cSamples * sizeof(LONG)), __LINE__, __FILE__));
    if (!pseg->alSamples) return false;
    pseg->cSamples = cSamples;
    return true;
}

// Trailing spaces go before the length is limited: "BHZ  " becomes "BHZ", or "BH" when cb is 3. cb
// must be at least 1 for the terminator.
void SetCode(char* dst, size_t cb, const char* src, size_t cbSrc)
{
    size_t n = src ? strnlen(src, cbSrc) : 0;
    while (n > 0 && src[n - 1] == ' ') --n;
    if (n >= cb) n = cb - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Estimates each bound from the rate, then steps until at() agrees exactly, which corrects
// rounding in the estimate. last is exclusive. With start 0, 100 samples per second, n = 10 and a
// window of 25000 to 60000, first is 3, last is 7 and the count is 4.
void WindowOf(double tStart, double rate, size_t n, int64_t t0, int64_t t1, size_t* pFirst, size_t* pCount)
{
    // The first sample at or after t0 and the last at or before t1, by the microsecond.
    const int64_t us0 = MicrosFromTime(tStart);
    auto at = [&](size_t i) { return us0 + int64_t(std::llround(double(i) * 1e6 / rate)); };
    size_t first = 0, last = n;
    if (n && at(0) < t0) {
        double k = std::ceil(double(t0 - us0) * rate / 1e6);
        first = k >= double(n) ? n : size_t(k < 0 ? 0 : k);
        while (first > 0 && at(first - 1) >= t0) --first;
        while (first < n && at(first) < t0) ++first;
    }
    if (n && at(n - 1) > t1) {
        double k = std::floor(double(t1 - us0) * rate / 1e6) + 1;
        last = k <= 0 ? 0 : (k >= double(n) ? n : size_t(k));
        while (last < n && at(last) <= t1) ++last;
        while (last > 0 && at(last - 1) > t1) --last;
    }
    *pFirst = first;
    *pCount = last > first ? last - first : 0;
}

void WaveBuilder::SetCodes(const std::string& net, const std::string& sta, const std::string& loc, const std::string& cha)
{
    net_ = net;
    sta_ = sta;
    loc_ = loc;
    cha_ = cha;
}

// A changed rate or a time that Continues rejects starts a new segment. Empty input returns early
// and so opens none. False means that memory ran out.
bool WaveBuilder::Add(double t, double rate, const LONG* p, size_t n)
{
    if (n == 0) return true;
    try {
        if (segs_.empty() || segs_.back().rate != rate ||
            !Continues(segs_.back().t, segs_.back().s.size(), rate, segs_.back().lastEnd, t))
            segs_.push_back(Seg{t, rate, t, {}});
        segs_.back().s.insert(segs_.back().s.end(), p, p + n);
        // The time at which the next sample is due: 200 samples at 100 per second from 50.0 give
        // 52.0.
        segs_.back().lastEnd = t + double(n) / rate;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

size_t WaveBuilder::Samples() const
{
    size_t n = 0;
    for (const Seg& s : segs_) n += s.s.size();
    return n;
}

// Empties the builder's segments whether it succeeds or not, so a failed call cannot be repeated;
// the codes remain. With nothing collected the result is a wave without segments, while null means
// failure.
IOWAVE* WaveBuilder::Finish()
{
    IOWAVE* pw = segs_.size() <= 0xFFFFFFFFu ? NewWave(ULONG(segs_.size())) : nullptr;
    if (pw) {
        qel::CopyBounded(pw->szNetwork, sizeof pw->szNetwork, net_.c_str());
        qel::CopyBounded(pw->szStation, sizeof pw->szStation, sta_.c_str());
        qel::CopyBounded(pw->szLocation, sizeof pw->szLocation, loc_.c_str());
        qel::CopyBounded(pw->szChannel, sizeof pw->szChannel, cha_.c_str());
        for (size_t i = 0; i < segs_.size(); ++i) {
            IOSEGMENT& seg = pw->aseg[i];
            seg.rtStart = segs_[i].t;
            seg.dRate = segs_[i].rate;
            if (segs_[i].s.size() > 0xFFFFFFFFu || !AllocSamples(&seg, ULONG(segs_[i].s.size()))) {
                IoFreeWave(pw);
                pw = nullptr;
                break;
            }
            std::memcpy(seg.alSamples, segs_[i].s.data(), segs_[i].s.size() * sizeof(LONG));
        }
    }
    segs_.clear();
    return pw;
}

Civil CivilOf(int64_t us)
{
    // Rounds down for negative times too, which keeps micro in 0 to 999999: us = -1 gives sec = -1
    // and micro = 999999.
    int64_t sec = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    Civil c{};
    c.micro = int(us - sec * 1000000);
    TMS tms{};
    TmeRealTimeToStruct(REALTIME(double(sec)), &tms);
    c.year = int(tms.year);
    c.month = int(tms.month);
    c.day = int(tms.day);
    c.jday = int(tms.dayofyear);
    c.hour = int(tms.hour);
    c.minute = int(tms.minute);
    c.second = int(tms.second);
    return c;
}

void IsoText(int64_t us, char (&sz)[32])
{
    Civil c = CivilOf(us);
    qel::FormatBounded(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", c.year, c.month, c.day, c.hour, c.minute,
                       c.second, c.micro);
}

}  // namespace qelio

// Frees the whole chain, not just the first record, and accepts null. pNext is read before its
// record is released.
extern "C" void IoFreeWave(IOWAVE* pwave)
{
    while (pwave) {
        IOWAVE* next = pwave->pNext;
        for (ULONG i = 0; i < pwave->cSegments; ++i)
            if (pwave->aseg[i].alSamples) MemFreeMem_(pwave->aseg[i].alSamples);
        if (pwave->aseg) MemFreeMem_(pwave->aseg);
        MemFreeMem_(pwave);
        pwave = next;
    }
}

// The pointer refers to the calling thread's own buffer, whose text changes with that thread's
// next Failure or ClearFailure.
extern "C" PCSZ IoGetErrorText(void) { return qelio::szFailure; }
