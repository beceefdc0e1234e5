// Pick files at the sizes analysts keep: 10,000 events with 20 picks, 2 solutions and 20
// associations per solution each, and up to 100,000 unassociated picks. Reports the time per
// record and how reading scales from 25,000 to 100,000 unassociated picks (goal: at most 5 times
// the time for 4 times the picks).
#include "base/common.h"
#include "qelacq.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

template <class T>
T* New()
{
    return static_cast<T*>(MemAllocMem_(sizeof(T), __LINE__, __FILE__));
}

void Add(Ptr32<LST>& list, void* p)
{
    if (!list) list = LstNewList(0);
    LstInsert(list, p, LST_AT_END);
}
void Add(LST*& list, void* p)
{
    if (!list) list = LstNewList(0);
    LstInsert(list, p, LST_AT_END);
}

void Code(STNID& id, unsigned n)
{
    char sta[8];
    std::snprintf(sta, sizeof sta, "S%03u", n % 1000);
    qel::CopyField(id.Station, 5, sta);
    qel::CopyField(id.Location, 2, "00");
    qel::CopyField(id.Channel, 3, "BHZ");
}

PICK* Pick(unsigned station, REALTIME t, const char* phase)
{
    PICK* p = New<PICK>();
    Code(p->PickAStruct.StnLocChn, station);
    p->PickAStruct.ArrivalTime = t;
    qel::CopyField(p->PickAStruct.Phase, sizeof p->PickAStruct.Phase, phase);
    return p;
}

constexpr int kPicksPerEvent = 20;
constexpr int kSolutionsPerEvent = 2;
// Tags per event: EVENTA, EVENTB, two per pick, and per solution its own and one per association.
constexpr int kRecordsPerEvent = 2 + 2 * kPicksPerEvent + kSolutionsPerEvent * (1 + kPicksPerEvent);

LST* Events(int cEvents)
{
    LST* ev = nullptr;
    for (int i = 0; i < cEvents; ++i) {
        EVENT* e = New<EVENT>();
        EVENTA& a = e->EventAStruct;
        std::snprintf(a.Name, sizeof a.Name, "Event %06d", i);
        a.Time = 1.0e9 + 600.0 * i;
        PICK* picks[kPicksPerEvent];
        for (int k = 0; k < kPicksPerEvent; ++k) {
            picks[k] = Pick(unsigned(k), a.Time + 5 + k, k % 2 ? "S" : "P");
            Add(a.Pick, picks[k]);
        }
        for (int s = 0; s < kSolutionsPerEvent; ++s) {
            SOLUTION* so = New<SOLUTION>();
            so->EventPtr = e;
            for (PICK* p : picks) {
                ASSOCIATION* as = New<ASSOCIATION>();
                as->SolutionPtr = so;
                as->PickPtr = MemRefFromPtr(p);
                p->PickAStruct.AssociationPtr = as;
                Add(so->Association, as);
            }
            Add(a.Solution, so);
            a.PreferredSolution = MemRefFromPtr(so);
        }
        Add(ev, e);
    }
    return ev;
}

// Unassociated picks of 50 stations, a third of a second apart on each.
LST* Unassociated(int cPicks)
{
    LST* un = nullptr;
    for (int i = 0; i < cPicks; ++i) Add(un, Pick(unsigned(i % 50), 1.0e9 + 0.37 * (i / 50) + 0.001 * (i % 7), "P"));
    return un;
}

std::string TempFile(const char* name) { return "/tmp/qelbench-" + std::to_string(getpid()) + "-" + name; }

void SetLimits() { MemSetLimits(0xF0000000u, 0xFFFFFFFFu, FALSE); }

void PerRecord(benchmark::State& state, double cRecords)
{
    state.counters["records"] = cRecords;
    state.counters["time_per_record"] =
        benchmark::Counter(cRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WriteEvents(benchmark::State& state)
{
    SetLimits();
    const int n = int(state.range(0));
    LST* ev = Events(n);
    const std::string f = TempFile("events.pik");
    for (auto _ : state)
        if (PikWritePickFile(f.c_str(), nullptr, nullptr, nullptr, ev) != 0) state.SkipWithError("write failed");
    PerRecord(state, double(n) * kRecordsPerEvent);
    PikFreeLists(nullptr, nullptr, nullptr, &ev);
    std::remove(f.c_str());
}
BENCHMARK(BM_WriteEvents)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadEvents(benchmark::State& state)
{
    SetLimits();
    const int n = int(state.range(0));
    const std::string f = TempFile("events.pik");
    {
        LST* ev = Events(n);
        PikWritePickFile(f.c_str(), nullptr, nullptr, nullptr, ev);
        PikFreeLists(nullptr, nullptr, nullptr, &ev);
    }
    for (auto _ : state) {
        LST* ev = nullptr;
        if (PikReadPickFile(f.c_str(), nullptr, nullptr, nullptr, &ev, nullptr) != 0) state.SkipWithError("read failed");
        state.PauseTiming();
        PikFreeLists(nullptr, nullptr, nullptr, &ev);
        state.ResumeTiming();
    }
    PerRecord(state, double(n) * kRecordsPerEvent);
    std::remove(f.c_str());
}
BENCHMARK(BM_ReadEvents)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_WriteUnassociated(benchmark::State& state)
{
    SetLimits();
    const int n = int(state.range(0));
    LST* un = Unassociated(n);
    const std::string f = TempFile("picks.pik");
    for (auto _ : state)
        if (PikWritePickFile(f.c_str(), un, nullptr, nullptr, nullptr) != 0) state.SkipWithError("write failed");
    PerRecord(state, 2.0 * n);
    PikFreeLists(&un, nullptr, nullptr, nullptr);
    std::remove(f.c_str());
}
BENCHMARK(BM_WriteUnassociated)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadUnassociated(benchmark::State& state)
{
    SetLimits();
    const int n = int(state.range(0));
    const std::string f = TempFile("picks.pik");
    {
        LST* un = Unassociated(n);
        PikWritePickFile(f.c_str(), un, nullptr, nullptr, nullptr);
        PikFreeLists(&un, nullptr, nullptr, nullptr);
    }
    for (auto _ : state) {
        LST* un = nullptr;
        if (PikReadPickFile(f.c_str(), &un, nullptr, nullptr, nullptr, nullptr) != 0) state.SkipWithError("read failed");
        state.PauseTiming();
        if (!un || un->ulCount != ULONG(n)) state.SkipWithError("picks lost");
        PikFreeLists(&un, nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    PerRecord(state, 2.0 * n);
    std::remove(f.c_str());
}
BENCHMARK(BM_ReadUnassociated)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Merging new picks into a file of unassociated picks: every old pick is compared with the new.
void BM_AppendUnassociated(benchmark::State& state)
{
    SetLimits();
    const int n = int(state.range(0));
    const std::string f = TempFile("merge.pik");
    LST* old = Unassociated(n);
    LST* neu = Unassociated(n / 10);
    for (auto _ : state) {
        state.PauseTiming();
        PikWritePickFile(f.c_str(), old, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        if (PikAppendPickFile(f.c_str(), neu, nullptr, nullptr, nullptr) != 0) state.SkipWithError("append failed");
    }
    PerRecord(state, 2.0 * n);
    PikFreeLists(&old, nullptr, nullptr, nullptr);
    PikFreeLists(&neu, nullptr, nullptr, nullptr);
    std::remove(f.c_str());
    std::remove((f + ".old").c_str());
}
BENCHMARK(BM_AppendUnassociated)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) t[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> t;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    std::printf("\nScaling from 25,000 to 100,000 unassociated picks (goal: at most 5x for 4x the picks):\n");
    for (const char* name : {"BM_WriteUnassociated", "BM_ReadUnassociated", "BM_AppendUnassociated"}) {
        auto a = rep.t.find(std::string(name) + "/25000"), b = rep.t.find(std::string(name) + "/100000");
        if (a == rep.t.end() || b == rep.t.end() || a->second <= 0) continue;
        const double x = b->second / a->second;
        std::printf("  %-24s %6.2fx  (%s)\n", name, x, x <= 5.0 ? "met" : "missed");
    }
    return 0;
}
