// The table editor on 10,000 picks: building the model (a table of every pick's fields, with
// the update flags set and the nested tables made) and painting one screen of the grid with
// its header panes, which must stay interactive however long the list is.
#include "qelacq.h"
#include "qelpm.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kPicks = getenv("QEL_BENCH_PICKS") ? atoi(getenv("QEL_BENCH_PICKS")) : 10000;

LST* MakePicks()
{
    // every cell's text is a block of its own: half a million blocks for the table
    MemSetLimits(0x7FFFFFFFu, 8000000u, FALSE);
    LST* plst = LstNewList(0);
    for (int i = 0; i < kPicks; ++i) {
        PICK* p = static_cast<PICK*>(MemAllocMem_(sizeof(PICK), __LINE__, __FILE__));
        PICKA& a = p->PickAStruct;
        a.ArrivalTime = 1.7e9 + 0.25 * i;
        a.PeriodLength = 0.5f + (float)(i % 7);
        a.MaxAmplitude = 1000 + i;
        snprintf(a.Phase, sizeof a.Phase, "%s", i % 2 ? "S" : "P");
        memcpy(&a.StnLocChn, "ST000", 5);
        memcpy(reinterpret_cast<char*>(&a.StnLocChn) + 5, "00BHZ", 5);
        LstInsert(plst, p, LST_AT_END);
    }
    return plst;
}

void BM_BuildPickTable(benchmark::State& state)
{
    LST* plst = MakePicks();
    for (auto _ : state) {
        TEDTABLE* pted = nullptr;
        if (TedCreateTable(&pted, plst, &fdscPICK, plst->ulCount, 0) != 0) state.SkipWithError("table not built");
        benchmark::DoNotOptimize(pted);
        TedDestroyTable(pted);
    }
    state.counters["picks"] = kPicks;
    state.counters["cells/s"] = benchmark::Counter((double)kPicks * (CountFields(&sdscPICK) + 1),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    LstDeleteAllBoth(plst);
    LstFreeList_(plst);
}
BENCHMARK(BM_BuildPickTable)->Unit(benchmark::kMillisecond);

// One screen: the grid, the record numbers and the field names of a 1024 x 768 window.
void BM_PaintOneScreen(benchmark::State& state)
{
    if (!WinInitialize(0)) {
        state.SkipWithError("no X server (DISPLAY)");
        return;
    }
    WinCreateMsgQueue(1, 0);
    TedInit(1);
    LST* plst = MakePicks();
    TEDTABLE* pted = nullptr;
    TedCreateTable(&pted, plst, &fdscPICK, plst->ulCount, 0);
    TedDisplayTable(HWND_DESKTOP, pted, nullptr, nullptr, nullptr, nullptr);
    WinSetWindowPos(pted->hwndFrame, HWND_TOP, 0, 0, 1024, 768, SWP_MOVE | SWP_SIZE);
    EmuProcessEvents(200);
    // scroll into the middle so the painting starts far from the first record
    WinSendMsg(pted->paneTable.hwnd, WM_SBR_HSCROLL, MPFROM2SHORT(TED_ID_HSCROLL, 1),
               MPFROM2SHORT(kPicks / 2, SB_SLIDERPOSITION));
    EmuProcessEvents(50);
    Display* d = static_cast<Display*>(EmuGetDisplay());
    const HWND panes[3] = {pted->paneTable.hwnd, pted->paneRow0.hwnd, pted->paneCol0.hwnd};
    for (auto _ : state) {
        for (HWND h : panes) {
            WinInvalidateRegion(h, 0, FALSE);
            WinUpdateWindow(h);
        }
        XSync(d, False);
    }
    state.counters["first record"] = (double)pted->ulFirstRecord;
    WinPostMsg(pted->hwndClient, WM_CLOSE, MPVOID, MPVOID);
    EmuProcessEvents(100);
    LstDeleteAllBoth(plst);
    LstFreeList_(plst);
}
BENCHMARK(BM_PaintOneScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
