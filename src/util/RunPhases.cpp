/*
 * Accumulates wall-clock seconds per phase in one thread-local record, to which each timer adds
 * its share on destruction.
 */
#include "util/RunPhases.h"

#include "util/ProcessInfo.h"

namespace util {

RunPhaseTimes& runPhaseTimes() {
    thread_local RunPhaseTimes times;
    return times;
}

const char* runPhaseName(RunPhase p) {
    switch (p) {
        case RunPhase::Tree: return "tree";
        case RunPhase::Analysis: return "analysis";
        case RunPhase::Translation: return "translation";
        case RunPhase::Passes: return "passes";
        case RunPhase::Setup: return "setup";
        case RunPhase::Iterations: return "iterations";
        case RunPhase::Factorisations: return "factorisations";
        case RunPhase::Count: break;
    }
    return "";
}

PhaseTimer::PhaseTimer(RunPhase p) : phase_(p), start_(secondsSinceFirstCall()) {}

// Adds rather than assigns, so several timers of one phase sum up; nested timers of different
// phases both count the time they share.
PhaseTimer::~PhaseTimer() { runPhaseTimes()[phase_] += secondsSinceFirstCall() - start_; }

}  // namespace util
