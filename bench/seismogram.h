// Deterministic test signals for the benchmarks: the smooth signal the benchmarks began with
// (a few sines plus a little noise) and a realistic broadband seismogram at 100 samples per
// second: ocean microseism, local (cultural) noise, digitiser noise and a few earthquakes of
// 1e4 to 1e6 counts. Both are built from std::mt19937, whose sequence the standard fixes, and
// arithmetic of their own (no std::normal_distribution, which differs between libraries), so
// every build benchmarks the same samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qelbench {

class Gauss {
public:
    explicit Gauss(uint32_t seed) : rng_(seed) {}
    double operator()()  // standard normal, Box-Muller
    {
        if (have_) {
            have_ = false;
            return spare_;
        }
        const double u = (double(rng_()) + 1.0) / 4294967297.0, v = double(rng_()) / 4294967296.0;
        const double r = std::sqrt(-2.0 * std::log(u));
        spare_ = r * std::sin(6.283185307179586 * v);
        have_ = true;
        return r * std::cos(6.283185307179586 * v);
    }
    uint32_t Raw() { return rng_(); }

private:
    std::mt19937 rng_;
    double spare_ = 0;
    bool have_ = false;
};

// n samples of 3000 sin(0.7 t) + 800 sin(5.3 t) sin(0.05 t) plus noise of sigma counts.
inline std::vector<int32_t> SmoothSignal(size_t n, double sigma = 25.0, uint32_t seed = 12345)
{
    Gauss g(seed);
    std::vector<int32_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) * 0.01;
        s[i] = int32_t(std::lround(3000 * std::sin(t * 0.7) + 800 * std::sin(t * 5.3) * std::sin(t * 0.05) + sigma * g()));
    }
    return s;
}

// n samples of a broadband station's vertical channel (counts, 100 samples per second). The
// quiet parts code mostly in 8-bit and 16-bit differences, the earthquakes in 16-bit and 32-bit
// ones: with the default scale, greedy Steim-1 coding gives about half 8-bit, 45% 16-bit and 4-5%
// 32-bit data words over 640,000 samples.
inline std::vector<int32_t> Seismogram(size_t n, uint32_t seed = 2024)
{
    Gauss g(seed);
    std::vector<int32_t> s(n);
    const double dt = 0.01;
    // Microseism: the secondary peak near 0.15-0.25 Hz, its amplitude wandering slowly.
    const double fm[] = {0.14, 0.18, 0.21, 0.26}, am[] = {3500, 5000, 4000, 2000};
    double pm[4];
    for (double& p : pm) p = 6.283185307179586 * double(g.Raw()) / 4294967296.0;
    // Local noise: white noise through two poles near 3 Hz (traffic, wind), bursty.
    const double r = 0.93, w = 6.283185307179586 * 3.0 * dt;
    const double a1 = 2 * r * std::cos(w), a2 = -r * r;
    double y1 = 0, y2 = 0, burst = 1.0;
    // Earthquakes: onset time (s), peak amplitude (counts), dominant frequency (Hz), decay (s).
    struct Quake {
        double t0, amp, f, tau;
    };
    const Quake quakes[] = {{700, 1.2e4, 6.0, 8},  {1900, 1.0e6, 6.0, 85}, {3300, 8.0e4, 4.0, 15},
                            {4600, 4.0e5, 7.0, 45}, {5600, 2.5e4, 5.0, 10}};
    double q1 = 0, q2 = 0;  // the earthquakes' own band-limited noise
    const double rq = 0.97;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) * dt;
        double v = 0;
        const double env = 1.0 + 0.5 * std::sin(6.283185307179586 * t / 900.0);
        for (int k = 0; k < 4; ++k) v += am[k] * env * std::sin(6.283185307179586 * fm[k] * t + pm[k]);
        if ((g.Raw() & 4095) == 0) burst = 2.0 + 4.0 * double(g.Raw() & 255) / 255.0;  // a passing truck
        burst = 1.0 + (burst - 1.0) * 0.9995;
        const double y = a1 * y1 + a2 * y2 + 14.0 * burst * g();
        y2 = y1;
        y1 = y;
        v += y;
        v += 3.0 * g();  // digitiser
        for (const Quake& q : quakes) {
            const double u = t - q.t0;
            if (u < 0 || u > 12 * q.tau) continue;
            const double wq = 6.283185307179586 * q.f * dt;
            const double e = q.amp * (1.0 - std::exp(-u / 0.8)) * std::exp(-u / q.tau);
            const double x = 2 * rq * std::cos(wq) * q1 - rq * rq * q2 + g();
            q2 = q1;
            q1 = x;
            v += e * x * 0.04;
        }
        s[i] = int32_t(std::lround(v));
    }
    return s;
}

}  // namespace qelbench
