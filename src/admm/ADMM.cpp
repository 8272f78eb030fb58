/*
 * Carries the bookkeeping that ADMM solvers share: fixed-length histories, attributes by name,
 * changes to rho and alpha, the end-of-iteration step, the terminal scan and the final solution
 * record. A derived solver supplies the residuals and the dual rescaling, and this code calls them
 * in a fixed order. Each iteration's measures go into rings that are sized from the settings and
 * emptied whenever they are resized. Both routes to a new rho, strategies and callback, call
 * rescaleDual while the old value is still stored. When the run ends, restoreSolution turns the
 * status and the iterate into the reported solution.
 */
#include "admm/ADMM.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "admm/PrimalContinueOK.h"
#include "admm/TerminalRules.h"
#include "rawmodel/Model.h"
#include "util/HyperParam.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

// Serves twice in restoreSolution: as the threshold for declaring a run unbounded and as the
// objective value then reported.
constexpr double kUnboundedObjective = 1e30;

}  // namespace

// ---- history rings ------------------------------------------------------------------

void HistoryRing::reset(int32_t length) {
    // One slot always stays free, so head == tail can only mean empty. A length of 3 gives 4
    // slots, and a length of 0 gives a single slot that stores nothing.
    capacity = std::max(length, 0) + 1;
    values.assign(static_cast<size_t>(capacity), 0.0);
    head = tail = 0;
}

void HistoryRing::push(double v) {
    const int32_t next = (head + 1) % capacity;
    // The ring is full when the next write position meets the tail, so the oldest value is given
    // up. With capacity 3, head 2 and tail 0, next is 0 and the tail moves to 1, leaving two
    // values.
    if (next == tail) {
        tail = (next + 1) % capacity;
        if (next == tail) return;  // capacity 1 holds nothing
    }
    values[static_cast<size_t>(head)] = v;
    head = next;
}

int32_t HistoryRing::count() const {
    // Adding capacity keeps the left side of % from going negative once head has wrapped: head 0,
    // tail 1 and capacity 3 give 2.
    return (head - tail + capacity) % capacity;
}

double HistoryRing::recent(int32_t i) const {
    // Nothing here checks i against count(); a larger i reads the free slot or wraps round to
    // newer values.
    int32_t slot = head - 1 - i;
    while (slot < 0) slot += capacity;
    return values[static_cast<size_t>(slot)];
}

namespace {

// Max and min of the n slots before the write position, newest first.
std::pair<double, double> rangeBack(const std::vector<double>& values, int32_t head, int32_t capacity, int32_t n) {
    int32_t slot = head - 1;
    while (slot < 0) slot += capacity;
    // The newest slot is read whatever n is, so a caller must rule out an empty ring itself if
    // that matters. A NaN in this slot stays the result, while a NaN in an older slot is passed
    // over, because every comparison with it is false.
    double hi = values[static_cast<size_t>(slot)], lo = hi;
    for (int32_t i = 1; i < n; ++i) {
        if (--slot < 0) slot = capacity - 1;
        const double v = values[static_cast<size_t>(slot)];
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    return {hi, lo};
}

}  // namespace

double HistoryRing::meanOfLast(int32_t n) const {
    const int32_t k = std::min(count(), n);
    if (k <= 0) return 0.0;
    double sum = 0.0;
    for (int32_t i = 0; i < k; ++i) sum += recent(i);
    // Divides by the number of values found, not by n, so a short history is not pulled towards
    // zero.
    return sum / k;
}

std::pair<double, double> HistoryRing::slotRange(int32_t n) const {
    // Counts slots that were never written, which hold 0 after reset. After a single push of 5
    // into a ring of capacity 4, slotRange(3) gives {5, 0} where valueRange(3) gives {5, 5}.
    return rangeBack(values, head, capacity, std::max(n, 1));
}

std::pair<double, double> HistoryRing::valueRange(int32_t n) const {
    const int32_t k = std::min(count(), n);
    if (k <= 0) return {0.0, 0.0};
    return rangeBack(values, head, capacity, k);
}

// ---- attribute names ------------------------------------------------------------------

SolverAttr solverAttrOf(const std::string& name) {
    // The loop reads its columns by name after every iteration: the first
    // letter picks the one or two candidates.
    const char* s = name.c_str();
    const size_t length = name.size();
    auto is = [s, length](const char* candidate) {
        const size_t n = std::strlen(candidate);
        // The length test must come first, since it keeps memcmp inside both strings. The exact
        // comparison settles the usual spelling before the slower one that ignores case.
        return length == n && (std::memcmp(s, candidate, n) == 0 || strcasecmp(s, candidate) == 0);
    };
    // An empty name yields the terminating zero here and falls through to Unknown.
    switch (s[0]) {
        case 'T': case 't': return is("TIME") ? SolverAttr::Time : SolverAttr::Unknown;
        case 'I': case 'i': return is("ITER_NUM") ? SolverAttr::IterNum : SolverAttr::Unknown;
        case 'P': case 'p':
            if (is("PRIMAL_OBJ")) return SolverAttr::PrimalObj;
            return is("PRIMAL_INF") ? SolverAttr::PrimalInf : SolverAttr::Unknown;
        case 'A': case 'a':
            if (is("ALM_OBJ")) return SolverAttr::AlmObj;
            return is("ALPHA") ? SolverAttr::Alpha : SolverAttr::Unknown;
        case 'D': case 'd': return is("DUAL_INF") ? SolverAttr::DualInf : SolverAttr::Unknown;
        case 'R': case 'r': return is("RHO") ? SolverAttr::Rho : SolverAttr::Unknown;
        // Settings-style names lead to the same attributes as RHO and ALPHA, so records under
        // either name reach one value.
        case 'C': case 'c': return is("constr_penalty") ? SolverAttr::Rho : SolverAttr::Unknown;
        case 'O': case 'o': return is("over_relaxation_alpha") ? SolverAttr::Alpha : SolverAttr::Unknown;
        case 'M': case 'm': return is("METRIC1") ? SolverAttr::Metric1 : SolverAttr::Unknown;
        default: return SolverAttr::Unknown;
    }
}

// ---- construction ----------------------------------------------------------------------

ADMM::ADMM() { startFramework(); }

// The base class must hold the settings before startFramework runs, because the ring lengths, rho
// and alpha are read from them.
ADMM::ADMM(const AdmmSettings& runSettings) : DecomposeSolver(runSettings) { startFramework(); }

void ADMM::startFramework() {
    resizeRings();
    rho = settings.init_constr_penalty;
    alpha = settings.init_over_relaxation_alpha;
    // List order matters: checkTerminalRules stops at the first checker that reports a nonzero
    // status.
    terminalCheckers = makeDefaultTerminalCheckers();
    accelerators.push_back(std::make_unique<PrimalContinueOK>());
}

ADMM::~ADMM() = default;

int32_t ADMM::historyLength() const {
    return std::max(settings.iter_metric_history_store_length, 0);
}

void ADMM::resizeRings() {
    const int32_t h = historyLength();
    // reset also discards what the rings held, so resizing in the middle of a run loses the
    // history.
    for (HistoryRing* ring : {&objectiveHistory, &almObjectiveHistory, &rhoHistory, &metricRatioHistory}) ring->reset(h);
    // The infeasibility rule reads a longer window of the residuals than the
    // default length keeps; a length of 0 still switches the histories off.
    const int32_t residuals = h > 0 ? std::max(h, kInfeasibleWindow) : h;
    primalResidualHistory.reset(residuals);
    dualResidualHistory.reset(residuals);
}

// ---- attributes ------------------------------------------------------------------------

double ADMM::attrValue(SolverAttr attr) const {
    // The stored objectives leave the model's constant out; it is added only when they are
    // reported, and counts as 0 without a model.
    auto constant = [this] { return model ? model->objectiveConstant() : 0.0; };
    switch (attr) {
        case SolverAttr::Time: return iterationSeconds;
        case SolverAttr::IterNum: return iteration;
        case SolverAttr::PrimalObj: return primalObjective + constant();
        case SolverAttr::AlmObj: return modelAlmObjective() + constant();
        case SolverAttr::PrimalInf: return modelPrimalResidual();
        case SolverAttr::DualInf: return dualResidual;
        case SolverAttr::Rho: return rho;
        case SolverAttr::Alpha: return alpha;
        case SolverAttr::Metric1: return modelMetric1();
        case SolverAttr::Unknown: break;
    }
    return 0.0;
}

bool ADMM::getAttr(const std::string& name, double& value) const {
    const SolverAttr attr = solverAttrOf(name);
    // An unknown name leaves value untouched. updateByUserCallback relies on the false result to
    // pass over records that are not solver attributes.
    if (attr == SolverAttr::Unknown) return false;
    value = attrValue(attr);
    return true;
}

bool ADMM::setAttr(const std::string& name, double value) {
    switch (solverAttrOf(name)) {
        case SolverAttr::Rho:
            // The dual must be rescaled while both the old and the new rho are at hand. No range
            // is checked here and an equal value still counts as an update, so callers filter
            // first.
            rescaleDual(rho, value);
            ++rhoUpdateCount;
            rho = value;
            lastRhoUpdateIteration = iteration;
            return true;
        case SolverAttr::Alpha:
            ++alphaUpdateCount;
            lastAlphaUpdateIteration = iteration;
            alpha = value;
            return true;
        default:
            return false;
    }
}

int32_t ADMM::primalDimension() const {
    return model ? static_cast<int32_t>(model->numConstraints()) : 0;
}

int32_t ADMM::dualDimension() const {
    return model ? static_cast<int32_t>(model->numVars()) : 0;
}

double ADMM::primalTolerance() const {
    // With 100 constraints and an absolute tolerance of 1e-4, the first term is 10 * 1e-4 = 1e-3.
    // Without a model the dimension is 0 and only the relative term remains.
    return std::sqrt(static_cast<double>(primalDimension())) * settings.abs_epsilon +
           settings.rel_epsilon * primalResidualScale();
}

double ADMM::dualTolerance() const {
    return std::sqrt(static_cast<double>(dualDimension())) * settings.abs_epsilon +
           settings.rel_epsilon * dualResidualScale();
}

bool ADMM::hasConverged() const { return isConverged(*this); }

// ---- parameter update --------------------------------------------------------------------

void ADMM::updateParameters() {
    // The callback replaces the strategies entirely, and its route applies none of the
    // update-count, separation or minimum-iteration gates of updateRhoAlpha.
    if (settings.hyper_callback)
        updateByUserCallback();
    else
        updateRhoAlpha();
}

bool ADMM::mayUpdateParameters() const {
    // A history length of 50 holds changes back until iteration 50, and a length of 0 leaves the
    // floor of 20. The residual rings may be longer than historyLength(), so strategies cannot
    // assume that those are full.
    return iteration >= 20 && iteration >= historyLength();
}

namespace {

bool proposeFrom(const std::map<std::string, StrategyList>& strategies, const std::string& key, double current,
                 double& value, const char*& strategyName) {
    if (strategies.empty()) return false;
    auto it = strategies.find(key);
    if (it == strategies.end()) return false;
    for (const auto& strategy : it->second) {
        if (!strategy->isActive()) continue;
        const double v = strategy->nextValue();
        // A strategy that proposes the current value passes the turn to the next one in the list.
        // The outputs are written only when true is returned.
        if (v != current) {  // NaN differs from everything
            value = v;
            strategyName = strategy->name();
            return true;
        }
    }
    return false;
}

}  // namespace

bool ADMM::proposeRho(double current, double& value, const char*& strategyName) const {
    static const std::string key = "rho";
    return proposeFrom(strategies, key, current, value, strategyName);
}

bool ADMM::proposeAlpha(double current, double& value, const char*& strategyName) const {
    static const std::string key = "alpha";
    return proposeFrom(strategies, key, current, value, strategyName);
}

void ADMM::updateRhoAlpha() {
    // The separation test is strict: after a change at iteration 40 with a separation of 10, the
    // next is possible at 51.
    if (settings.adjust_constr_penalty_para && rhoUpdateCount < settings.constr_penalty_update_count_bound &&
        iteration - lastRhoUpdateIteration > settings.min_update_iter_sep && mayUpdateParameters()) {
        double v = rho;
        const char* by = nullptr;
        if (proposeRho(rho, v, by)) {
            rescaleDual(rho, v);
            ++rhoUpdateCount;
            rho = v;
            lastRhoUpdateIteration = iteration;
        }
    }
    // Alpha has its own counter and last-update iteration, so both parameters can change in one
    // iteration. Unlike rho, it needs no call to rescaleDual.
    if (settings.using_over_relaxation && alphaUpdateCount < settings.Ax_relaxation_update_count_bound &&
        iteration - lastAlphaUpdateIteration > settings.min_update_iter_sep && mayUpdateParameters()) {
        double v = alpha;
        const char* by = nullptr;
        if (proposeAlpha(alpha, v, by)) {
            ++alphaUpdateCount;
            lastAlphaUpdateIteration = iteration;
            alpha = v;
        }
    }
}

void ADMM::updateByUserCallback() {
    // Both calls must precede the reads below, since they put the records into the registries.
    defineHyperOptionRecords();
    registerADMMAttributes();
    const HyperParamRegistry& writable = writableHyperParams();
    const HyperParamRegistry& readOnly = readOnlyHyperParams();

    struct Entry {
        // Points into the registry's own list, so no record may be added until the answers have
        // been applied.
        const HyperParamRecord* record;
        bool writable;
    };
    std::vector<Entry> intEntries, realEntries;
    std::vector<int> intFlags, intValues;
    std::vector<double> realFlags, realValues;
    auto collect = [&](const std::vector<HyperParamRecord>& list, bool isWritable, bool isInteger) {
        for (const HyperParamRecord& r : list) {
            double v = 0.0;
            // Skipped records take no place in the arrays, so an index seen by the callback is not
            // an index into the registry.
            if (!getAttr(r.name, v)) continue;
            if (isInteger) {
                intEntries.push_back({&r, isWritable});
                intFlags.push_back(isWritable ? 1 : 0);
                intValues.push_back(static_cast<int>(std::trunc(v)));
            } else {
                realEntries.push_back({&r, isWritable});
                realFlags.push_back(isWritable ? 1.0 : 0.0);
                realValues.push_back(v);
            }
        }
    };
    // This order fixes the layout the callback sees: integers and reals in separate arrays,
    // writable entries ahead of read-only ones in each.
    collect(writable.ints, true, true);
    collect(readOnly.ints, false, true);
    collect(writable.reals, true, false);
    collect(readOnly.reals, false, false);

    // The callback overwrites the value arrays in place, so copies are needed to tell which
    // entries it changed.
    const std::vector<int> intBefore = intValues;
    const std::vector<double> realBefore = realValues;
    settings.hyper_callback(settings.hyper_callback_data, intFlags.data(), realFlags.data(), intValues.data(),
                            realValues.data());

    for (size_t j = 0; j < intEntries.size(); ++j) {
        // The callback can decline a change by clearing the flag, but raising the flag of a
        // read-only entry has no effect, because Entry keeps its own record of writability.
        if (!intEntries[j].writable || intFlags[j] == 0) continue;
        if (intValues[j] != intBefore[j]) setAttr(intEntries[j].record->name, intValues[j]);
    }
    for (size_t j = 0; j < realEntries.size(); ++j) {
        if (!realEntries[j].writable || realFlags[j] == 0.0) continue;
        const double v = realValues[j];
        // Passing an unchanged value on would rescale the dual and use up an update for nothing.
        // NaN equals nothing, so it gets past this test and is stopped by the next one.
        if (v == realBefore[j]) continue;  // unchanged
        // A penalty or relaxation factor must be a positive number: NaN, zero
        // and negative answers are ignored, the rest kept within the bounds.
        if (!(v > 0.0)) continue;
        const HyperParamRecord& r = *realEntries[j].record;
        // With bounds of 0.1 and 10, an answer of 50 is stored as 10, and so is infinity.
        setAttr(r.name, std::clamp(v, r.min, r.max));
    }
}

// ---- end of iteration ------------------------------------------------------------------

void ADMM::endIteration() {
    // Residuals come first so that the accelerators can judge by them; the histories come last so
    // that they record whatever the accelerators left behind.
    computeResiduals();
    applyAccelerators();
    pushHistory();
}

void ADMM::applyAccelerators() {
    // Check and apply alternate, so a later accelerator decides on the state the earlier ones
    // produced.
    for (auto& accelerator : accelerators)
        if (accelerator->check(*this)) accelerator->apply(*this);
}

void ADMM::pushHistory() {
    // Every ring gets one value per call, which keeps recent(i) on the same iteration across all
    // of them. These are the iteration's own measures, not the model-scaled ones that getAttr
    // reports.
    primalResidualHistory.push(primalResidual);
    dualResidualHistory.push(dualResidual);
    objectiveHistory.push(primalObjective);
    almObjectiveHistory.push(almObjective);
    rhoHistory.push(rho);
    // The added 1 keeps the ratio finite when the z step vanishes: a metric of 6 gives 6 for a
    // step of 0 and 2 for a step of 2.
    metricRatioHistory.push(metric1 / (zStepNorm + 1.0));
}

void ADMM::resetHistory() {
    rho = settings.init_constr_penalty;
    alpha = settings.init_over_relaxation_alpha;
    resizeRings();
    // A print gap of 5 lowers a collection interval of 20 to 5; a gap of 0 or less gives 1.
    if (settings.iter_print_iter_gap < settings.statistics_info_collect_iter_gap)
        settings.statistics_info_collect_iter_gap = std::max(1, settings.iter_print_iter_gap);
}

bool ADMM::checkTerminalRules() {
    for (const auto& checker : terminalCheckers) {
        const int s = checker->check(*this);
        // Zero means the rule did not fire; status is overwritten only by the first rule that
        // does.
        if (s == 0) continue;
        if (settings.verbose_level == 0) util::logText(util::LogLevel::Info, "Use terminal rule: " + checker->name() + "\n");
        status = s;
        return true;
    }
    return false;
}

// ---- solution restore ----------------------------------------------------------------------

double ADMM::restoreSolution() {
    const bool maximise = model && model->sense() == 1;
    // `status` is the run's outcome, except after the iteration limit, where it
    // still holds the last finished step's code 1: that run carries a solution
    // too, and the runner reports it by its own status.
    if (statusHasSolution(status)) {
        extractSolution();
        // Passes are undone last to first, since each recover expects the solution of the model
        // that its own pass produced.
        for (auto it = passes.rbegin(); it != passes.rend(); ++it) {
            if (!(*it)->applied) continue;
            ZQSolution& result = (*it)->recover(solution);
            // recover may hand back the very object it was given, in which case there is nothing
            // to copy.
            if (&result != &solution) solution = result;
        }
        const double scale = model ? model->objectiveScale() : 1.0;
        // Scaling precedes the unboundedness test, so the limit applies to the objective as
        // reported: 2e25 with a scale of 1e5 counts as 2e30.
        solution.primalObjective *= scale;
        solution.dualObjective *= scale;
    }
    // Unbounded in the direction of the objective's sense only: a minimisation
    // that ends at +1e30 or beyond is far from optimal, not unbounded below.
    if (status == SOLVE_OPT_SUCCESS) {
        const double p = solution.primalObjective;
        if (maximise ? p >= kUnboundedObjective : p <= -kUnboundedObjective) status = SOLVE_UNBOUNDED;
    }
    // Also reached by runs that ended as unbounded on their own, so both cases report the same
    // signed bound.
    if (status == SOLVE_UNBOUNDED) {
        const double bound = maximise ? kUnboundedObjective : -kUnboundedObjective;
        solution.primalObjective = bound;
        solution.dualObjective = bound;
    }
    // Copied only now because the test above may have changed the status.
    solution.status = status;
    solution.iterations = iteration;
    solution.solveTime = iterationSeconds;
    return iterationSeconds;
}

}  // namespace zq
