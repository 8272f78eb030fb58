// Console reporter that also prints, for the benchmarks of one family over
// growing sizes, the growth of the fastest time per doubling of the size
// (sizes need not be powers of two apart: (t2 / t1)^(log 2 / log(n2 / n1))).
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchutil {

class DoublingReporter : public benchmark::ConsoleReporter {
public:
    // Runs whose name starts with one of `families` enter that family's
    // doubling table.
    explicit DoublingReporter(std::vector<std::string> families)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), families_(std::move(families)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) continue;
            for (const std::string& f : families_)
                if (r.benchmark_name().rfind(f, 0) == 0)
                    best_[f][r.complexity_n].add(r.GetAdjustedRealTime(), r.GetAdjustedCPUTime());
            observe(r);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [family, sizes] : best_) {
            const Best* previous = nullptr;
            long long previousN = 0;
            for (const auto& [n, best] : sizes) {
                if (previous && n > previousN) {
                    const double e =
                        std::log(2.0) / std::log(static_cast<double>(n) / static_cast<double>(previousN));
                    std::printf("%s n %lld -> %lld: real %.1f -> %.1f ms x%.2f per doubling, cpu %.1f -> %.1f ms "
                                "x%.2f per doubling (bound 2.50)\n",
                                family.c_str(), previousN, n, previous->real(), best.real(),
                                std::pow(best.real() / previous->real(), e), previous->cpu(), best.cpu(),
                                std::pow(best.cpu() / previous->cpu(), e));
                }
                previous = &best;
                previousN = n;
            }
        }
        finish();
    }

protected:
    // The fastest of the repetitions: on a shared machine the slower ones
    // measure the other load.
    struct Best {
        double realBest = 0.0, cpuBest = 0.0;
        int count = 0;
        void add(double r, double c) {
            realBest = count ? std::min(realBest, r) : r;
            cpuBest = count ? std::min(cpuBest, c) : c;
            ++count;
        }
        double real() const { return realBest; }
        double cpu() const { return cpuBest; }
    };
    // Every successful run, for reporters that print more.
    virtual void observe(const Run&) {}
    virtual void finish() {}

private:
    std::vector<std::string> families_;
    std::map<std::string, std::map<long long, Best>> best_;
};

// Runs the benchmarks with the repetitions of the sizes interleaved, so a
// burst of other load on a shared machine does not land on one size alone;
// a flag given on the command line still decides.
inline int runInterleaved(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchutil
