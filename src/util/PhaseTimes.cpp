/*
 * Keeps the seconds of each phase in process-wide atomics, and counts running timers per thread,
 * with a separate process-wide count for the set-up. A PhaseTimer calls enterPhase, then
 * leavePhase when it stops, and only the outermost one on its thread adds seconds.
 */
#include "util/PhaseTimes.h"

#include <atomic>

namespace util {

namespace {
// Relaxed atomics: a run from a worker thread must not race a reader.
std::atomic<double> gSeconds[kPhaseCount];
}  // namespace

const char* phaseName(Phase p) {
    static const char* const names[kPhaseCount] = {
        "tree",           "analysis",   "translation",         "passes",   "set-up", "iterations",
        "factorisations", "set-up factorisations", "copy", "hand-back"};
    return p >= 0 && p < kPhaseCount ? names[p] : "";
}

namespace {
std::atomic<int> gSetUpTimers{0};

int& threadTimers(Phase p) {
    thread_local int running[kPhaseCount] = {};
    return running[p >= 0 && p < kPhaseCount ? p : 0];
}
}  // namespace

void enterPhase(Phase p, bool& outer, bool& inSetUp) {
    // The count before the increment decides: the first timer sees 0 and is outermost, one nested
    // inside it sees 1.
    outer = threadTimers(p)++ == 0;
    if (p == kSetUp) gSetUpTimers.fetch_add(1, std::memory_order_relaxed);
    inSetUp = p == kFactorisations && gSetUpTimers.load(std::memory_order_relaxed) > 0;
}

void leavePhase(Phase p) {
    --threadTimers(p);
    if (p == kSetUp) gSetUpTimers.fetch_sub(1, std::memory_order_relaxed);
}

void resetPhaseTimes() {
    for (auto& s : gSeconds) s.store(0.0, std::memory_order_relaxed);
}

double phaseSeconds(Phase p) { return p >= 0 && p < kPhaseCount ? gSeconds[p].load(std::memory_order_relaxed) : 0.0; }

void addPhaseSeconds(Phase p, double s) {
    if (p < 0 || p >= kPhaseCount) return;
    double old = gSeconds[p].load(std::memory_order_relaxed);
    // A failed exchange reloads old with the current total, so the retry adds s to that and no
    // concurrent addition is lost.
    while (!gSeconds[p].compare_exchange_weak(old, old + s, std::memory_order_relaxed)) {
    }
}

}  // namespace util
