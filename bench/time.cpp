// Time text conversion against the C library: REALTIME to the main text form and back.
#include "qelbase.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Times spread over the range, with fractions.
std::vector<REALTIME> Samples()
{
    std::vector<REALTIME> v;
    // For i below 4096 neither remainder takes effect: the products stay under 2^32, the last time
    // being 4293906435.4095. Successive samples lie about 12 days apart.
    for (uint64_t i = 0; i < 4096; ++i) v.push_back(double((i * 1048573ull) % 4294967296ull) + (i % 10000) * 0.0001);
    return v;
}

std::vector<std::string> Texts()
{
    std::vector<std::string> v;
    char b[TME_STRING_SIZE];
    // Each string takes its own copy of the text, as b is overwritten on the next pass.
    for (REALTIME t : Samples()) v.emplace_back(TmeRealTimeToString(t, b));
    return v;
}

void BM_TmeRealTimeToString(benchmark::State& state)
{
    auto v = Samples();
    char b[TME_STRING_SIZE];
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index over the 4096 samples, so their number must remain a power of
        // two.
        benchmark::DoNotOptimize(TmeRealTimeToString(v[i++ & 4095], b));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TmeRealTimeToString);

void BM_GmtimeSnprintf(benchmark::State& state)
{
    auto v = Samples();
    char b[64];
    size_t i = 0;
    for (auto _ : state) {
        REALTIME t = v[i++ & 4095];
        time_t s = time_t(t);
        struct tm tm;
        gmtime_r(&s, &tm);
        // Rounds to the nearest ten-thousandth; the samples' fractions end at 0.4095, so the
        // result fits the four digits of %04u.
        unsigned frac = unsigned(0.5 + (t - double(s)) * 10000.0);
        std::snprintf(b, sizeof b, "%4d-%02d-%02d_%02d:%02d:%02d.%04u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GmtimeSnprintf);

void BM_TmeStringToRealTime(benchmark::State& state)
{
    auto v = Texts();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(TmeStringToRealTime(v[i++ & 4095].c_str()));
}
BENCHMARK(BM_TmeStringToRealTime);

void BM_SscanfTimegm(benchmark::State& state)
{
    auto v = Texts();
    size_t i = 0;
    for (auto _ : state) {
        // Zeroed because sscanf fills only six of the fields that timegm gets.
        struct tm tm = {};
        unsigned frac = 0;
        std::sscanf(v[i++ & 4095].c_str(), "%d-%d-%d_%d:%d:%d.%u", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &frac);
        // struct tm counts years from 1900 and months from 0, so 1970-01 becomes 70 and 0.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        // timegm takes the fields as UTC, matching gmtime_r above; a frac of 4095 adds 0.4095 s.
        benchmark::DoNotOptimize(double(timegm(&tm)) + frac * 0.0001);
    }
}
BENCHMARK(BM_SscanfTimegm);

}  // namespace

BENCHMARK_MAIN();
