/*
 * Decides whether an ADMM run should stop, from the solver's residuals, objectives and their
 * recent history. Each rule returns 0 to go on or a solve status to end with, and is wrapped in a
 * checker object with a name and a priority. The two detection rules first wait for enough
 * iterations and a full window of history, then go through their conditions and leave at the first
 * that fails. Only the infeasibility rule has effects beyond its answer: it logs, and on request
 * it traps or exits.
 */
#include "admm/TerminalRules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "admm/ADMM.h"
#include "rawmodel/RawModel.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

// A model that is not a RawModel counts as having none, so the detection rules stay active for it.
bool modelHasMatrixFunction(const ADMM& solver) {
    const auto* raw = dynamic_cast<const RawModel*>(solver.model);
    return raw && raw->hasMatrixFunction();
}

// Largest magnitude of the iterate.
double iterateSize(const ADMM& solver) {
    // An empty iterate gives 0. A NaN entry is passed over, because std::max keeps its first
    // argument when the comparison fails.
    const auto [x, z] = solver.getXZ();
    double m = 0.0;
    for (double v : x) m = std::max(m, std::fabs(v));
    for (double v : z) m = std::max(m, std::fabs(v));
    return m;
}

}  // namespace

TerminalCheckerFun::TerminalCheckerFun(std::string name, int32_t p, Rule fn)
    : name_(std::move(name)), fn_(std::move(fn)) {
    // Set in the body because priority belongs to the base class and cannot stand in this
    // initializer list.
    priority = p;
}

TerminalCheckerList makeDefaultTerminalCheckers() {
    TerminalCheckerList list;
    list.push_back(std::make_unique<TerminalCheckerFun>("unboundedDetect", 100, &unboundedDetect));
    list.push_back(std::make_unique<TerminalCheckerFun>("optCheck", 99, &optCheck));
    list.push_back(std::make_unique<TerminalCheckerFun>("infeasibleDetect", 95, &infeasibleDetect));
    // Highest priority first; checkers of equal priority would keep the order in which they were
    // added.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->priority > b->priority; });
    return list;
}

bool isConverged(const ADMM& solver) {
    // Written as a negated <= so that a NaN residual counts as not converged; the gap test below
    // does the same.
    if (!(solver.primalResidual <= solver.primalTolerance())) return false;
    if (!(solver.dualResidual <= solver.dualTolerance())) return false;
    const double p = solver.attrValue(SolverAttr::PrimalObj);
    const double a = solver.attrValue(SolverAttr::AlmObj);
    // Relative for large objectives, absolute for small ones: 100 and 99.9 give about 0.0005,
    // while 0.1 and 0.2 are divided by 1.0 and give 0.1.
    const double gap = std::fabs(p - a) / std::max(std::fabs(p) + std::fabs(a) + 1e-6, 1.0);
    if (!(gap < solver.settings.sub_opt_gap)) return false;
    // A stop must be a real fixed point, not steps lost in rounding.
    return solver.residualsResolved();
}

int optCheck(const ADMM& solver) {
    return solver.hasConverged() ? SOLVE_OPT_SUCCESS : 0;
}

int unboundedDetect(const ADMM& solver) {
    constexpr int kWindow = 20;
    if (solver.iteration < 300) return 0;
    if (modelHasMatrixFunction(solver)) return 0;
    const HistoryRing& obj = solver.objectiveHistory;
    const HistoryRing& pres = solver.primalResidualHistory;
    if (obj.count() < kWindow || pres.count() < kWindow) return 0;
    // The tests are pure, so the cheap one goes first.
    if (!(obj.recent(0) <= -1e6)) return 0;
    // Far out along a ray the residual carries the rounding of an iterate of
    // that size, which no absolute tolerance covers.
    const double rounding = 64.0 * DBL_EPSILON * std::sqrt(std::max(1.0, static_cast<double>(solver.primalDimension())));
    // With 10000 primal dimensions and an iterate of size 1e9 the rounding part is about 1.4e-3,
    // which then replaces a tighter tolerance.
    const double tolP = std::max(solver.primalTolerance(), rounding * iterateSize(solver));
    // valueRange gives the largest value first, so all of the last 20 residuals must be within the
    // tolerance.
    if (pres.valueRange(kWindow).first > tolP) return 0;
    // Oldest to newest: all far below zero and never rising by more than 1e-8.
    for (int i = kWindow - 1; i >= 0; --i) {
        const double v = obj.recent(i);
        if (!(v <= -1e6)) return 0;
        // recent(0) is the newest value, so i + 1 is the one just before; the oldest of the window
        // has no partner inside it and is skipped.
        if (i < kWindow - 1 && v > obj.recent(i + 1) + 1e-8) return 0;
    }
    return SOLVE_UNBOUNDED;
}

int infeasibleDetect(const ADMM& solver) {
    constexpr int kWindow = kInfeasibleWindow;
    if (solver.iteration < 1000) return 0;
    if (modelHasMatrixFunction(solver)) return 0;
    const HistoryRing& pres = solver.primalResidualHistory;
    const HistoryRing& dres = solver.dualResidualHistory;
    if (pres.count() < kWindow || dres.count() < kWindow) return 0;
    // The tests are pure, so the cheap ones go first.
    const double p = solver.attrValue(SolverAttr::PrimalObj);
    const double a = solver.attrValue(SolverAttr::AlmObj);
    // The augmented objective must dwarf the primal one: for a primal objective of 2 it has to
    // reach 30000 in magnitude.
    if (!(std::fabs(a) >= 10000 * (std::fabs(p) + 1))) return 0;
    const double tolP = solver.primalTolerance();
    const double tolD = solver.dualTolerance();
    if (dres.valueRange(kWindow).first > tolD) return 0;
    const auto [pmax, pmin] = pres.valueRange(kWindow);
    // The smallest residual of the window counts, so with a tolerance of 1e-4 none of the 50 may
    // be below 0.1.
    if (!(pmin >= 1000 * tolP)) return 0;
    // The residual must also have stalled, its spread at most 0.5 percent of the midpoint: 1.000
    // to 1.002 passes, 1.00 to 1.01 does not. The 1e-12 keeps the divisor from being zero.
    if (!((pmax - pmin) / ((pmax + pmin) * 0.5 + 1e-12) <= 0.005)) return 0;

    auto line = [](const std::ostringstream& text) { util::logText(util::LogLevel::Info, text.str() + "\n"); };
    {
        std::ostringstream out;
        out << "[DEBUG] " << "infeasibleDetect" << " triggered!";
        line(out);
    }
    {
        std::ostringstream out;
        // The figure printed as solve_status is computeMetric1(), not a status code; the
        // last5_status pair further down comes from metricRatioHistory.
        out << "[DEBUG] iter=" << solver.iteration << " primal_res=" << solver.primalResidual
            << " dual_res=" << solver.dualResidual << " BZ_step=" << solver.zStepImageNorm()
            << " solve_status=" << solver.computeMetric1() << " rho=" << solver.rho;
        line(out);
    }
    {
        std::ostringstream out;
        out << "[DEBUG] primal_obj=" << solver.attrValue(SolverAttr::PrimalObj) << " alm_obj=" << a;
        line(out);
    }
    infeasibleDebugTrap();
    {
        std::ostringstream out;
        out << "[DEBUG] primal_stop=" << tolP << " dual_stop=" << tolD;
        line(out);
    }
    {
        const auto [p5max, p5min] = pres.valueRange(5);
        const auto [d5max, d5min] = dres.valueRange(5);
        const auto [m5max, m5min] = solver.metricRatioHistory.valueRange(5);
        std::ostringstream out;
        out << "[DEBUG] last5_primal_min=" << p5min << " last5_primal_max=" << p5max << " last5_dual_min=" << d5min
            << " last5_dual_max=" << d5max << " last5_status_min=" << m5min << " last5_status_max=" << m5max;
        line(out);
    }
    // Comes last so that the whole diagnostic block is logged before the process may end.
    infeasibleDebugExit();
    return SOLVE_INFEASIBLE;
}

void infeasibleDebugTrap() {
    // Being set is enough, even to an empty value.
    if (!std::getenv("ADMM_DEBUG_INFEASIBLE_TRAP")) return;
    // Without a debugger SIGTRAP ends the process by default, and log lines still buffered would
    // be lost.
    util::logFlush();
    std::raise(SIGTRAP);
}

void infeasibleDebugExit() {
    if (!std::getenv("ADMM_EXIT_ON_INFEASIBLE")) return;
    util::logText(util::LogLevel::Info, "[DEBUG] exiting due to infeasible rule\n");
    util::logFlush();
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(88);
}

}  // namespace zq
