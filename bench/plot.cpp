// The trace view on a day of one 100 Hz channel (8.64 million samples) at 1920 pixels wide,
// from an X-block ring: reading and drawing the picture against decoding the same samples
// (IoReadStore alone). Drawing takes min/max per pixel column, so it should cost less than the
// decoding it needs: the goal is the whole picture in under twice the decoding time.
#include "bench/ratio.h"
#include "include/qelio.h"
#include "tools/common/waveplot.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr ULONG kDay = 100 * 86400;
constexpr double kT0 = 1704067200.0;

// A day in a ring of its own, made once: microseism-like sines, a slow drift and noise.
const std::string& Ring()
{
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / ("bench_plot_" + std::to_string(getpid()) + ".xr")).string();
        std::vector<LONG> v(kDay);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 40.0);
        for (ULONG i = 0; i < kDay; ++i) {
            const double t = i / 100.0;
            v[i] = LONG(std::lround(2000 * std::sin(t * 0.9) + 700 * std::sin(t * 6.1) * std::sin(t * 0.01) + 0.002 * i + noise(rng)));
        }
        IOSEGMENT seg{kT0, 100.0, kDay, v.data()};
        IOWAVE w{};
        std::strcpy(w.szNetwork, "XX");
        std::strcpy(w.szStation, "DEMO");
        std::strcpy(w.szLocation, "00");
        std::strcpy(w.szChannel, "HHZ");
        w.chQuality = 'D';
        w.cSegments = 1;
        w.aseg = &seg;
        std::remove(p.c_str());
        if (IoWriteStore(&w, p.c_str(), IO_STORE_XRING, 0, nullptr) != 0) std::fprintf(stderr, "ring: %s\n", IoGetErrorText());
        return p;
    }();
    return path;
}

void BM_DecodeDay(benchmark::State& state)
{
    const std::string& ring = Ring();
    for (auto _ : state) {
        IOWAVE* pw = nullptr;
        if (IoReadStore(ring.c_str(), REALTIME(kT0), REALTIME(kT0 + 86400), nullptr, &pw) != 0) {
            state.SkipWithError(IoGetErrorText());
            break;
        }
        benchmark::DoNotOptimize(pw->aseg[0].alSamples[kDay - 1]);
        IoFreeWave(pw);
    }
}

void BM_DrawDay1920(benchmark::State& state)
{
    const std::string& ring = Ring();
    std::string err;
    for (auto _ : state) {
        std::vector<qelplot::Trace> traces;
        if (!qelplot::ReadTraces(ring, kT0, kT0 + 86400, &traces, &err)) {
            state.SkipWithError(err.c_str());
            break;
        }
        auto c = qelplot::OpenFileCanvas("unwritten.png", 1920, 300, &err);  // drawn, never saved
        qelplot::WaveOptions o;
        o.t0 = kT0;
        o.t1 = kT0 + 86400;
        qelplot::DrawWave(*c, traces, {}, o);
        benchmark::DoNotOptimize(c.get());
    }
}

BENCHMARK(BM_DecodeDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawDay1920)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE);  // a day of samples is beyond the default 10 MB
    // Goal: the picture in at most twice the decoding time, a ratio of at least 1/2.
    int rc = qelbench::RunWithRatios(argc, argv, {{"BM_DrawDay1920", "BM_DecodeDay", 0.5}}, nullptr);
    std::remove(Ring().c_str());
    return rc;
}
