// Tracked allocation against the system allocator: each iteration frees one of 10,000 live blocks
// per thread and allocates a zeroed block of a random size from 16 to 700 bytes in its place.
//
// Time per pair over all threads = 1 / items_per_second; live_MiB is what the tracked allocator
// counts as live at the end of a run (headers and guards included). On a shared machine single
// runs vary; medians of interleaved repetitions compare the two fairly:
//   bench_memory --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true Before the runs, the growth
// of the resident size for 10,000 such blocks is printed for both allocators, each fresh.
#include "qelbase.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kLive = 10000;
constexpr size_t kSteps = 1 << 16;

double RssMiB()
{
    long pages = 0, resident = 0;
    FILE* pf = std::fopen("/proc/self/statm", "r");
    if (pf) {
        if (std::fscanf(pf, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(pf);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Plan {
    std::vector<uint32_t> slot, size;
    explicit Plan(unsigned seed) : slot(kSteps), size(kSteps)
    {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < kSteps; ++i) {
            slot[i] = uint32_t(rng() % kLive);
            size[i] = 16 + uint32_t(rng() % 685);
        }
    }
};

struct Tracked {
    static void* Alloc(uint32_t cb) { return MemAllocMem_(cb, __LINE__, __FILE__); }
    static void Free(void* p) { MemFreeMem_(p); }
};

struct System {
    static void* Alloc(uint32_t cb)
    {
        void* p = std::malloc(cb);
        if (p) std::memset(p, 0, cb);
        return p;
    }
    static void Free(void* p) { std::free(p); }
};

template <class A>
double FillCostMiB()
{
    Plan plan(1);
    std::vector<void*> live(kLive);
    const double before = RssMiB();
    for (size_t i = 0; i < kLive; ++i) std::memset(live[i] = A::Alloc(plan.size[i]), 1, plan.size[i]);
    const double after = RssMiB();
    for (void* p : live) A::Free(p);
    return after - before;
}

template <class A>
void BM_AllocFree(benchmark::State& state)
{
    Plan plan(1000 + unsigned(state.thread_index()));
    std::vector<void*> live(kLive);
    for (size_t i = 0; i < kLive; ++i) live[i] = A::Alloc(plan.size[i]);
    size_t k = 0;
    for (auto _ : state) {
        const uint32_t s = plan.slot[k];
        A::Free(live[s]);
        live[s] = A::Alloc(plan.size[k]);
        benchmark::DoNotOptimize(live[s]);
        k = (k + 1) & (kSteps - 1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (state.thread_index() == 0) {
        state.counters["live_MiB"] = double(MemQueryMemoryAllocated()) / (1024.0 * 1024.0);
    }
    for (void* p : live) A::Free(p);
}

BENCHMARK_TEMPLATE(BM_AllocFree, Tracked)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_AllocFree, System)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    BaseInit();
    MemSetLimits(0xFFFFFFFFu, 0xFFFFFFFFu, TRUE);  // 40,000 live blocks exceed the default limits
    const double tracked = FillCostMiB<Tracked>();
    const double system = FillCostMiB<System>();
    std::printf("resident growth for %zu live blocks of 16..700 bytes (%.2f MiB requested): "
                "tracked %.2f MiB, malloc %.2f MiB\n",
                kLive, double(kLive) * (16 + 700) / 2 / (1024.0 * 1024.0), tracked, system);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
