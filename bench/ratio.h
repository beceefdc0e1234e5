// Runs the registered benchmarks with the console reporter and then prints speed ratios
// between pairs of them, so one run shows how the qel code compares with the reference
// libraries on the same data.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qelbench {

struct Ratio {
    std::string ours;    // benchmark name
    std::string theirs;  // benchmark name
    double goal;         // wanted speed-up of ours over theirs; 0 for none
    // What the pair was measured on (input, compression ratios), printed beside the ratio.
    std::function<std::string()> note = nullptr;
};

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The median of the repetitions where there are several, else the single run.
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_[r.run_name.str()] = r.GetAdjustedCPUTime();
            else if (r.run_type == Run::RT_Iteration)
                cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
        }
        for (const auto& [name, t] : median_) cpu_[name] = t;
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& Times() const { return cpu_; }

private:
    std::map<std::string, double> cpu_, median_;
};

// Call from main: runs everything, then prints one line per ratio and the extra lines.
inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                         const std::vector<std::string>& (*extra)())
{
    // The machine may be shared: unless told otherwise, repeat each benchmark and compare
    // medians.
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) repetitions = true;
    static char repArg[] = "--benchmark_repetitions=5", aggArg[] = "--benchmark_report_aggregates_only=true";
    if (!repetitions) {
        args.push_back(repArg);
        args.push_back(aggArg);
    }
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    std::printf("\nSpeed ratios (CPU time of the reference / CPU time of qel, medians):\n");
    for (const Ratio& r : ratios) {
        auto a = rep.Times().find(r.ours), b = rep.Times().find(r.theirs);
        if (a == rep.Times().end() || b == rep.Times().end() || a->second <= 0) continue;
        const double x = b->second / a->second;
        std::string goal;
        if (r.goal > 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "  (goal %.1fx: %s)", r.goal, x >= r.goal ? "met" : "missed");
            goal = buf;
        }
        std::string note;
        if (r.note) note.append("  [").append(r.note()).append("]");
        std::printf("  %-34s vs %-30s %6.2fx%s%s\n", r.ours.c_str(), r.theirs.c_str(), x, goal.c_str(), note.c_str());
    }
    if (extra)
        for (const std::string& line : extra()) std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace qelbench
