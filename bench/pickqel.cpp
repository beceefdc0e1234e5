// Pick files at the sizes analysts keep: 10,000 events with 20 picks, 2 solutions and 20
// associations per solution each, and 12,500 to 200,000 unassociated picks. Reports the time per
// record and how writing, reading and appending grow from 12,500 to 200,000 unassociated picks
// (goal: at most 17 times the time for 16 times the picks). A read is timed with the free of the
// graph it built, an append with the rewrite of the file it merges into: each is what a program
// that reads or merges a file pays.
#include "base/common.h"
#include "qelacq.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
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

PICK* Pick(unsigned station, REALTIME t, char phase)  // a one-letter phase
{
    PICK* p = New<PICK>();
    Code(p->PickAStruct.StnLocChn, station);
    p->PickAStruct.ArrivalTime = t;
    std::memset(p->PickAStruct.Phase, 0, sizeof p->PickAStruct.Phase);
    p->PickAStruct.Phase[0] = phase;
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
            picks[k] = Pick(unsigned(k), a.Time + 5 + k, k % 2 ? 'S' : 'P');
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
    for (int i = 0; i < cPicks; ++i) Add(un, Pick(unsigned(i % 50), 1.0e9 + 0.37 * (i / 50) + 0.001 * (i % 7), 'P'));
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
        PikFreeLists(nullptr, nullptr, nullptr, &ev);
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
BENCHMARK(BM_WriteUnassociated)->Arg(12500)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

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
        if (!un || un->ulCount != ULONG(n)) state.SkipWithError("picks lost");
        PikFreeLists(&un, nullptr, nullptr, nullptr);
    }
    PerRecord(state, 2.0 * n);
    std::remove(f.c_str());
}
BENCHMARK(BM_ReadUnassociated)->Arg(12500)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Merging new picks into a file of unassociated picks: every old pick is compared with the new.
// Each round first writes the old file again (the append replaced it), and that is timed too.
void BM_AppendUnassociated(benchmark::State& state)
{
    SetLimits();
    const int n = int(state.range(0));
    const std::string f = TempFile("merge.pik");
    LST* old = Unassociated(n);
    LST* neu = Unassociated(n / 10);
    for (auto _ : state) {
        if (PikWritePickFile(f.c_str(), old, nullptr, nullptr, nullptr) != 0) state.SkipWithError("write failed");
        if (PikAppendPickFile(f.c_str(), neu, nullptr, nullptr, nullptr) != 0) state.SkipWithError("append failed");
    }
    PerRecord(state, 2.0 * n);
    PikFreeLists(&old, nullptr, nullptr, nullptr);
    PikFreeLists(&neu, nullptr, nullptr, nullptr);
    std::remove(f.c_str());
    std::remove((f + ".old").c_str());
}
BENCHMARK(BM_AppendUnassociated)->Arg(12500)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Keeps the median of each benchmark's repetitions (wall-clock time: the file system's work is
// part of the cost), or the time of its single run. Works whether or not the repetitions
// themselves are reported.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration)
                single[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median where there are repetitions, else the single run; 0 when the run failed.
    double Time(const std::string& name) const
    {
        if (auto it = median.find(name); it != median.end()) return it->second;
        if (auto it = single.find(name); it != single.end()) return it->second;
        return 0;
    }

private:
    std::map<std::string, double> median, single;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    std::printf("\nGrowth with the number of unassociated picks (time / time at 12,500; medians of wall-clock time;\n"
                "goal: at most 17x for 16x the picks):\n");
    std::printf("  %-24s %9s %9s %9s   %s\n", "", "12,500", "50,000", "200,000", "per pick at 12,500 / 200,000");
    for (const char* name : {"BM_WriteUnassociated", "BM_ReadUnassociated", "BM_AppendUnassociated"}) {
        const double t0 = rep.Time(std::string(name) + "/12500"), t1 = rep.Time(std::string(name) + "/50000"),
                     t2 = rep.Time(std::string(name) + "/200000");
        if (t0 <= 0 || t2 <= 0) {
            std::printf("  %-24s (not run)\n", name);
            continue;
        }
        char mid[32] = "-";
        if (t1 > 0) std::snprintf(mid, sizeof mid, "%.2fx", t1 / t0);
        const double x = t2 / t0;
        std::printf("  %-24s %9s %9s %8.2fx   %.3f / %.3f us   (%s)\n", name, "1.00x", mid, x, t0 * 1e3 / 12500,
                    t2 * 1e3 / 200000, x <= 17.0 ? "met" : "missed");
    }
    return 0;
}
