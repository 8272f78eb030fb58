// Wall time of the phases of the last solve run, for benchmarks and logs:
// each phase adds what its PhaseTimer measured. A plain process-wide record,
// written by the thread that runs the solve.
#pragma once

#include <chrono>

namespace util {

enum Phase { kTree, kAnalysis, kTranslation, kPasses, kSetUp, kIterations, kPhaseCount };

void resetPhaseTimes();
double phaseSeconds(Phase p);
void addPhaseSeconds(Phase p, double s);

// Adds the time from its construction to its destruction (or to stop()).
class PhaseTimer {
public:
    explicit PhaseTimer(Phase p) : phase_(p), start_(std::chrono::steady_clock::now()) {}
    ~PhaseTimer() { stop(); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;
    void stop() {
        if (running_) addPhaseSeconds(phase_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
        running_ = false;
    }

private:
    Phase phase_;
    std::chrono::steady_clock::time_point start_;
    bool running_ = true;
};

}  // namespace util
