// Reading and writing maps in both forms, and repeated gain queries of one channel.
#include "qelacq.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

namespace {

// Times loading and saving a generated map as text and in compiled form, then a station lookup
// that works on files of its own. The map files are made once, on first use: random text is
// written, read back through the library and saved in compiled form, so both read cases load the
// same features. Throughput is counted in points, 2000 * 50 = 100,000 for each pass.
const int kFeatures = 2000;
const int kPointsPerFeature = 50;

std::string TempName(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("qelbench.") + std::to_string(getpid()) + "." + name)).string();
}

// Passes the old map to MapNewMap and frees the map that comes back, its view box first because it
// is reached through the map. The caller must not use pmap afterwards.
void Release(MAP* pmap)
{
    MAP* pmapFresh = MapNewMap(pmap);
    MemFreeMem_(pmapFresh->pcobView);
    MemFreeMem_(pmapFresh);
}

// Writes a map of kFeatures coastlines of kPointsPerFeature points in both forms, once.
struct Files {
    std::string ascii = TempName("map.txt"), compiled = TempName("map.bin");
    Files()
    {
        MemSetLimits(0xC0000000u, 0x7FFFFFFFu, TRUE);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> lat(-80, 80), lon(-170, 170);
        FILE* pf = std::fopen(ascii.c_str(), "w");
        for (int i = 0; i < kFeatures; ++i) {
            std::fprintf(pf, "M 1 %d 0 %d %d \"coast %d\"\n  ", 1 + i % 4, i % 16, kPointsPerFeature, i);
            for (int j = 0; j < kPointsPerFeature; ++j) {
                std::fprintf(pf, "%8.3f %8.3f", double(lat(rng)), double(lon(rng)));
                // Four points go on a line, so 50 points make twelve full lines and one of two.
                if ((j + 1) % 4 == 0) std::fputs("\n  ", pf);
            }
            std::fputc('\n', pf);
        }
        // Closing flushes the text, which has to be complete before MapReadFile opens it.
        std::fclose(pf);
        MAP* pmap = MapNewMap(nullptr);
        MapReadFile(pmap, ascii.c_str());
        MapWriteFile(pmap, compiled.c_str(), FALSE);
        Release(pmap);
    }
    ~Files()
    {
        std::remove(ascii.c_str());
        std::remove(compiled.c_str());
    }
};

Files& TheFiles()
{
    // Callers reach this before their timed loop, so building the files is not measured. The
    // destructor removes them at normal exit.
    static Files files;
    return files;
}

void BM_MapRead(benchmark::State& state, bool fAscii)
{
    const std::string& file = fAscii ? TheFiles().ascii : TheFiles().compiled;
    for (auto _ : state) {
        MAP* pmap = MapNewMap(nullptr);
        if (MapReadFile(pmap, file.c_str()) != 0) state.SkipWithError("read failed");
        Release(pmap);
    }
    state.SetItemsProcessed(state.iterations() * kFeatures * kPointsPerFeature);
}
BENCHMARK_CAPTURE(BM_MapRead, ascii, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapRead, compiled, false)->Unit(benchmark::kMillisecond);

void BM_MapWrite(benchmark::State& state, bool fAscii)
{
    MAP* pmap = MapNewMap(nullptr);
    // Both write cases start from the compiled file, so they differ only in the form they write.
    MapReadFile(pmap, TheFiles().compiled.c_str());
    std::string out = TempName("out");
    for (auto _ : state)
        if (MapWriteFile(pmap, out.c_str(), fAscii) != 0) state.SkipWithError("write failed");
    std::remove(out.c_str());
    Release(pmap);
    state.SetItemsProcessed(state.iterations() * kFeatures * kPointsPerFeature);
}
BENCHMARK_CAPTURE(BM_MapWrite, ascii, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MapWrite, compiled, false)->Unit(benchmark::kMillisecond);

// A gain query whose response file is cached: only the station file is read.
void BM_StationResponseCached(benchmark::State& state)
{
    std::string dir = TempName("stn");
    std::filesystem::create_directory(dir);
    std::string stations = dir + "/stations", rsp = dir + "/flat.rsp";
    FILE* pf = std::fopen(stations.c_str(), "w");
    for (int i = 0; i < 200; ++i) {
        std::string line(127, ' ');
        char code[16];
        // Number 199 gives S019900BHZ, ten characters that fill columns 0 to 9. It is the last
        // line of the file and the one queried below.
        std::snprintf(code, sizeof code, "S%04d00BHZ", i);
        line.replace(0, 10, code);
        line.replace(38, 4, "flat");
        line.replace(47, 3, "1.0");
        std::fprintf(pf, "%s\n", line.c_str());
    }
    std::fclose(pf);
    pf = std::fopen(rsp.c_str(), "w");
    for (int i = 0; i < 40; ++i) std::fprintf(pf, "%d\n", 100 + i);
    std::fclose(pf);
    std::string cwd = std::filesystem::current_path().string();
    // The query names the station file without a path, so the working directory has to be the one
    // that holds it.
    std::filesystem::current_path(dir);
    float f = 0;
    for (auto _ : state) {
        if (StnGetStationResponse("S019900BHZ", 3.0f, 0.0, "stations", &f) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(f);
    }
    // The old directory is restored before the temporary one is deleted, so the process is not
    // left in a directory that no longer exists.
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StationResponseCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
