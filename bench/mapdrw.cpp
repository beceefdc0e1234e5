// Drawing a map of 200,000 points: a repaint of an unchanged window replays the cached screen
// runs; a new window size lays every feature out again (projection and clipping). With an X
// server the features go to a real window; the "layout" cases draw into no presentation space
// and so measure the library's own work alone.
#include "qelacq.h"
#include "qelpm.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr ULONG kFeatures = 400;
constexpr ULONG kPointsPerFeature = 500;  // 200,000 points in all

// Coastline-like random walks all over the world, half of them leaving a 60 x 120 degree view.
MAP* BuildMap()
{
    MemSetLimits(0xC0000000u, 0x7FFFFFFFu, TRUE);
    MAP* pmap = MapNewMap(nullptr);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> lat(-70, 70), lon(-170, 170), step(-0.4f, 0.4f);
    MAPFEATURE* pmfLast = nullptr;
    for (ULONG f = 0; f < kFeatures; ++f) {
        MAPFEATURE* pmf = static_cast<MAPFEATURE*>(MemAllocMem(sizeof(MAPFEATURE)));
        pmf->ulType = 1;
        pmf->ulLevel = 1;
        pmf->ulColour = 1 + f % 14;
        pmf->ulPoints = kPointsPerFeature;
        pmf->pszName = MemAllocString("coast");
        MAPPOINT* amp = static_cast<MAPPOINT*>(MemAllocMem(kPointsPerFeature * sizeof(MAPPOINT)));
        float y = lat(rng), x = lon(rng);
        for (ULONG i = 0; i < kPointsPerFeature; ++i) {
            amp[i] = MAPPOINT{x, y};
            x = std::clamp(x + step(rng), -180.0f, 180.0f);
            y = std::clamp(y + step(rng), -89.0f, 89.0f);
        }
        pmf->pmpPoints = amp;
        pmf->pptlScreen = static_cast<POINTL*>(MemAllocMem(2 * kPointsPerFeature * sizeof(POINTL)));
        pmf->pulRuns = static_cast<ULONG*>(MemAllocMem(2 * kPointsPerFeature * sizeof(ULONG)));
        if (pmfLast) pmfLast->pmfNext = pmf;
        else pmap->pmfFirst = pmf;
        pmfLast = pmf;
    }
    pmap->pmfLast = pmfLast;
    COORDBOX* pcob = pmap->pcobView;
    *pcob = COORDBOX{60, 0, 60, -60, nullptr, nullptr};
    return pmap;
}

MAP* TheMap()
{
    static MAP* pmap = BuildMap();
    return pmap;
}

// A window to draw into, or 0 when there is no X server.
HPS ThePS()
{
    static HPS hps = [] {
        if (!WinInitialize(0)) return (HPS)0;
        WinCreateMsgQueue(1, 0);
        WinRegisterClass(1, "BenchMap", WinDefWindowProc, 0, 0);
        ULONG fl = 0;
        HWND client = 0;
        HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "BenchMap", "", 0, 0, 0, &client);
        WinSetWindowPos(frame, HWND_TOP, 0, 0, 1000, 800, SWP_MOVE | SWP_SIZE | SWP_SHOW);
        EmuProcessEvents(100);
        return WinGetPS(client);
    }();
    return hps;
}

ULONG StoredPoints(const MAP* pmap)
{
    ULONG n = 0;
    for (const MAPFEATURE* pmf = pmap->pmfFirst; pmf; pmf = pmf->pmfNext)
        for (ULONG r = 0; pmf->pulRuns[r]; ++r) n += pmf->pulRuns[r];
    return n;
}

void Redraw(benchmark::State& state, bool fWindow, bool fResize)
{
    const HPS hps = fWindow ? ThePS() : 0;
    if (fWindow && !hps) {
        state.SkipWithError("no X server");
        return;
    }
    const ULONG flSaved = flVerbosity;
    flVerbosity = 0;  // without a presentation space the colour calls fail quietly
    MAP* pmap = TheMap();
    MAPTARGET t{hps, 0, 0, 1000, 800, FALSE};
    MapCalculateScale(&t, pmap);
    MapDrawMap(&t, pmap);
    LONG w = 1000;
    for (auto _ : state) {
        if (fResize) {
            w = w == 1000 ? 999 : 1000;
            t.lWidth = w;
            MapCalculateScale(&t, pmap);
        }
        MapDrawMap(&t, pmap);
        if (fWindow) EmuProcessEvents(0);  // hand the drawing to the server
    }
    flVerbosity = flSaved;
    state.counters["screen_points"] = StoredPoints(pmap);
    state.SetItemsProcessed(state.iterations() * kFeatures * kPointsPerFeature);
}

BENCHMARK_CAPTURE(Redraw, layout_cached, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Redraw, layout_resized, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Redraw, window_cached, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Redraw, window_resized, true, true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
