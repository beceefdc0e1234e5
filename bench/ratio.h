// Runs the registered benchmarks with the console reporter and then prints speed ratios
// between pairs of them, so one run shows how the qel code compares with the reference
// libraries on the same data.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qelbench {

struct Ratio {
    std::string ours;    // benchmark name
    std::string theirs;  // benchmark name
    double goal;         // wanted speed-up of ours over theirs; 0 for none
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& Times() const { return cpu_; }

private:
    std::map<std::string, double> cpu_;
};

// Call from main: runs everything, then prints one line per ratio and the extra lines.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                         const std::vector<std::string>& (*extra)())
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    std::printf("\nSpeed ratios (CPU time of the reference / CPU time of qel):\n");
    for (const Ratio& r : ratios) {
        auto a = rep.Times().find(r.ours), b = rep.Times().find(r.theirs);
        if (a == rep.Times().end() || b == rep.Times().end() || a->second <= 0) continue;
        const double x = b->second / a->second;
        if (r.goal > 0)
            std::printf("  %-40s vs %-32s %6.2fx  (goal %.1fx: %s)\n", r.ours.c_str(), r.theirs.c_str(), x,
                        r.goal, x >= r.goal ? "met" : "missed");
        else
            std::printf("  %-40s vs %-32s %6.2fx\n", r.ours.c_str(), r.theirs.c_str(), x);
    }
    if (extra)
        for (const std::string& line : extra()) std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace qelbench
