// Wall time of the phases of the last solve run, for benchmarks and logs:
// each phase adds what its PhaseTimer measured. A plain process-wide record,
// written by the thread that runs the solve.
#pragma once

#include <chrono>

namespace util {

// kFactorisations counts the factorisations of the linear steps (forming,
// ordering and factoring their systems), a part of the set-up or of the
// iterations in which they happen (a new penalty factorises again);
// kSetUpFactorisations is the part of them within the set-up. kCopy is the
// run's copy of the model with its bindings, kHandBack the solution handed
// back to the model's buffers.
enum Phase {
    kTree,
    kAnalysis,
    kTranslation,
    kPasses,
    kSetUp,
    kIterations,
    kFactorisations,
    kSetUpFactorisations,
    kCopy,
    kHandBack,
    kPhaseCount
};

const char* phaseName(Phase p);

void resetPhaseTimes();
double phaseSeconds(Phase p);
void addPhaseSeconds(Phase p, double s);

// The bookkeeping of running timers: enterPhase says whether the timer is
// the outermost of its phase on the calling thread and whether a set-up
// timer runs (on any thread: the set-up may factorise on the solver's own).
void enterPhase(Phase p, bool& outer, bool& inSetUp);
void leavePhase(Phase p);

// Adds the time from its construction to its destruction (or to stop()). A
// timer inside another of its phase on the same thread adds nothing (the
// outer one covers it); a factorisation timed while the set-up runs also
// adds to kSetUpFactorisations.
class PhaseTimer {
public:
    explicit PhaseTimer(Phase p) : phase_(p) {
        enterPhase(p, outer_, inSetUp_);
        start_ = std::chrono::steady_clock::now();
    }
    ~PhaseTimer() { stop(); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;
    void stop() {
        if (!running_) return;
        running_ = false;
        leavePhase(phase_);
        if (!outer_) return;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        addPhaseSeconds(phase_, s);
        if (inSetUp_) addPhaseSeconds(kSetUpFactorisations, s);
    }

private:
    Phase phase_;
    bool outer_ = true;
    bool inSetUp_ = false;
    std::chrono::steady_clock::time_point start_;
    bool running_ = true;
};

}  // namespace util
