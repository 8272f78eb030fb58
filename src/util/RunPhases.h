// Wall-clock seconds spent in each phase of the last solve run on this
// thread: reading the model into trees, analysis, translation into the raw
// model, transformation passes, solver set-up and iterations. Benchmarks and
// logs read it; nothing in the solve depends on it.
#pragma once

#include <array>
#include <cstddef>

namespace util {

// Factorisations counts the dense factorisations of the linear steps, a part
// of the set-up or the iterations in which they happen (a new penalty
// factorises again).
enum class RunPhase : std::size_t { Tree, Analysis, Translation, Passes, Setup, Iterations, Factorisations, Count };

struct RunPhaseTimes {
    std::array<double, static_cast<std::size_t>(RunPhase::Count)> seconds{};
    double& operator[](RunPhase p) { return seconds[static_cast<std::size_t>(p)]; }
    double operator[](RunPhase p) const { return seconds[static_cast<std::size_t>(p)]; }
};

// The record of this thread; a solve run clears it when it starts.
RunPhaseTimes& runPhaseTimes();
const char* runPhaseName(RunPhase p);

// Adds the seconds between construction and destruction to one phase.
class PhaseTimer {
public:
    explicit PhaseTimer(RunPhase p);
    ~PhaseTimer();
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    RunPhase phase_;
    double start_;
};

}  // namespace util
