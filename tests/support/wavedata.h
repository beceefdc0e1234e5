// Synthetic waveform stores for the tests of the waveform pictures: a sine of known period and
// amplitude written into a store through libqelio, with an optional gap.
#pragma once

#include "base/common.h"
#include "qelio.h"

#include <cmath>
#include <string>
#include <vector>

namespace qeltest {

// 2024-01-01 00:00:00 UTC: a round time, so that the first sample sits on a tick.
constexpr double kWaveT0 = 1704067200.0;

struct SineShape {
    double rate = 100, period = 10, amplitude = 1000, offset = 0;
    double seconds = 120;
    double gapFrom = 0, gapTo = 0;  // no samples in [gapFrom, gapTo) seconds after the start
    double spikeAt = -1, spike = 0; // one sample of this value at spikeAt seconds
    const char* station = "SINE";
    const char* channel = "HHZ";
};

inline double SineAt(const SineShape& s, double t)
{
    if (s.spikeAt >= 0 && std::fabs(t - s.spikeAt) < 0.5 / s.rate) return s.spike;
    return s.offset + s.amplitude * std::sin(2 * M_PI * t / s.period);
}

// Writes the sine into a store of the kind (IO_STORE_XRING or IO_STORE_PACKETS), one call per
// run of samples, from kWaveT0 + tFirst; returns what IoWriteStore said first.
inline ULONG WriteSine(const std::string& path, const SineShape& s, ULONG kind, double tFirst = 0)
{
    auto write = [&](double a, double b) -> ULONG {
        std::vector<LONG> v;
        const size_t i0 = size_t(std::llround(a * s.rate)), i1 = size_t(std::llround(b * s.rate));
        for (size_t i = i0; i < i1; ++i) v.push_back(LONG(std::lround(SineAt(s, double(i) / s.rate))));
        if (v.empty()) return 0;
        IOSEGMENT seg{REALTIME(kWaveT0 + double(i0) / s.rate), s.rate, ULONG(v.size()), v.data()};
        IOWAVE w{};
        qel::CopyBounded(w.szNetwork, 9, "XX");
        qel::CopyBounded(w.szStation, 9, s.station);
        qel::CopyBounded(w.szLocation, 9, "00");
        qel::CopyBounded(w.szChannel, 9, s.channel);
        w.chQuality = 'D';
        w.cSegments = 1;
        w.aseg = &seg;
        return IoWriteStore(&w, path.c_str(), kind, 4u << 20, nullptr);
    };
    if (s.gapTo > s.gapFrom) {
        if (ULONG rc = write(tFirst, s.gapFrom)) return rc;
        return write(s.gapTo, s.seconds);
    }
    return write(tFirst, s.seconds);
}

}  // namespace qeltest
