/*
 * Drives the outer iterations of a staged solver. presolve trims the strategies, runs the model
 * passes, calls the concrete setup and cuts the stages into pool tasks; after that each
 * runIteration updates parameters, runs the stages in order and closes the bookkeeping. The stages
 * leave their members' codes in the shared status, which startIteration resets to 0. In either
 * order a stage reports the first answer other than Done in member order, but the parallel one has
 * run the stage's other members by then. The iteration count moves only after a successful pass.
 */
#include "admm/DecomposeSolver.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "util/PhaseTimes.h"
#include "util/Log.h"
#include "util/OptionTable.h"
#include "util/ProcessInfo.h"
#include "util/ParallelFor.h"
#include "util/SolveStatus.h"
#include "util/ThreadPool.h"

namespace zq {

namespace {

constexpr const char kStrategyCategory[] = "ParameterStrategy";
constexpr const char kPassCategory[] = "ModelTransfer";

// A missing option counts as on; only an explicit false switches a strategy or pass off.
bool switchedOff(const AdmmSettings& settings, const char* category, const char* key) {
    return settings.hasBool(category, key) && !settings.getBoolValue(category, key);
}

}  // namespace

StepStatus SubSolver::run() {
    // The coarse clock: an iteration runs one member per block, and the fine
    // clock's read costs a visible share of a small block's step.
    const double start = util::coarseMonotonicSeconds();
    // If solve() throws, status and seconds both keep the previous run's values.
    status = solve();
    seconds = util::coarseMonotonicSeconds() - start;
    return status;
}

bool SubSolver::getAttrOrReport(const std::string& key, double& value) {
    if (getAttr(key, value)) return true;
    util::logErr("Can not find key %s\n", key.c_str());
    return false;
}

bool SubSolver::setAttrOrReport(const std::string& key, double value) {
    if (setAttr(key, value)) return true;
    util::logErr("Can not find key %s\n", key.c_str());
    return false;
}

FunctionSolver::FunctionSolver(void* o, int32_t a, SubSolverStep s) : step(s) {
    owner = o;
    argument = a;
}

namespace {

// The global options exist once the table is defined.
AdmmSettings globalSettings() {
    defineAdmmOptions();
    return AdmmSettings::fromGlobalOptions();
}

}  // namespace

DecomposeSolver::DecomposeSolver() : settings(globalSettings()) {}

DecomposeSolver::DecomposeSolver(const AdmmSettings& runSettings) : settings(runSettings) {}

DecomposeSolver::~DecomposeSolver() = default;

void DecomposeSolver::addSubSolver(int stage, int32_t argument, SubSolverStep step) {
    // The owner is stored as a DecomposeSolver pointer turned into void*, so a step function must
    // cast it back to DecomposeSolver* before going down to its own solver class.
    addSubSolver(stage, std::make_unique<FunctionSolver>(this, argument, step));
}

void DecomposeSolver::addSubSolver(int stage, std::unique_ptr<SubSolver> solver) {
    addSharedSubSolver(stage, std::shared_ptr<SubSolver>(std::move(solver)));
}

void DecomposeSolver::addSharedSubSolver(int stage, std::shared_ptr<SubSolver> solver) {
    // A negative stage lands in stage 0. Adding to stage 3 of an empty list creates stages 0 to 3
    // and leaves the first three empty.
    if (stage < 0) stage = 0;
    if (static_cast<size_t>(stage) >= stages.size()) stages.resize(static_cast<size_t>(stage) + 1);
    stages[static_cast<size_t>(stage)].push_back(std::move(solver));
}

void DecomposeSolver::addStrategy(const std::string& key, std::unique_ptr<ParameterStrategy> strategy) {
    StrategyList& list = strategies[key];
    list.push_back(std::move(strategy));
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->priority > b->priority; });
}

int32_t DecomposeSolver::presolve() {
    iterationSeconds = 0.0;
    iteration = 0;
    for (auto& [key, list] : strategies) {
        // Removal is lasting: a strategy dropped here stays out of a later presolve even if its
        // option is switched on again.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const auto& s) { return switchedOff(settings, kStrategyCategory, s->name()); }),
                   list.end());
    }
    util::PhaseTimer passTime(util::kPasses);
    for (auto& pass : passes) {
        // The time limit bounds the whole run, the passes included.
        if (settings.timeLimitReachedBeforeIterating()) return SOLVE_MAX_TIME;
        if (switchedOff(settings, kPassCategory, pass->name())) continue;
        // The model pointer is dereferenced here, so it must be set before presolve when a pass is
        // going to run.
        const int result = pass->run(*model, settings);
        if (result != 0) return result;
    }
    passTime.stop();
    if (settings.timeLimitReachedBeforeIterating()) return SOLVE_MAX_TIME;
    util::PhaseTimer setUpTime(util::kSetUp);
    lanes = threadpool::solverThreadCount();
    // Task ranges from an earlier presolve must not outlive it, since setup may build different
    // stages.
    stageTasks_.clear();
    const int32_t s = setup();
    if (s == 0) planParallelStages();
    return s;
}

double DecomposeSolver::startIteration() {
    status = 0;
    return util::secondsSinceFirstCall();
}

void DecomposeSolver::finishIteration(double start) {
    ++iteration;
    lastIterationEnd = util::secondsSinceFirstCall();
    iterationSeconds = lastIterationEnd - start;
}

bool DecomposeSolver::onStatisticsInterval() const {
    const int32_t n = settings.statistics_info_collect_iter_gap;
    // The first test also keeps a gap of 0 out of the modulo. With a gap of 10, endIteration runs
    // in the passes that start at count 0, 10, 20, and the terminal test follows the passes that
    // bring the count to 10, 20, 30.
    return n <= 1 || iteration % n == 0;
}

IterationOutcome DecomposeSolver::runIteration(const std::function<void()>* recordRow) {
    const double start = startIteration();
    updateParameters();
    const StepStatus r = solveSubProblem();
    // A failed step skips the residuals, the count, the times and the log row, so lastIterationEnd
    // still belongs to the last finished pass.
    if (r != StepStatus::Done) return {r, false};
    if (onStatisticsInterval()) endIteration();
    finishIteration(start);
    if (!recordRow) return {r, false};
    (*recordRow)();
    return {r, checkTermination()};
}

StepStatus DecomposeSolver::iterate() {
    return runIteration(nullptr).step;
}

bool DecomposeSolver::checkTermination() {
    return onStatisticsInterval() && checkTerminal();
}

StepStatus DecomposeSolver::solveSubProblem() {
    for (size_t k = 0; k < stages.size(); ++k) {
        const StepStatus r = runStage(k);
        if (r != StepStatus::Done) return r;
    }
    return StepStatus::Done;
}

StepStatus DecomposeSolver::runStage(size_t k) {
    if (k >= stages.size()) return StepStatus::Done;
    switch (settings.iter_sub_solve_method) {
        case 0:
            return runStageSequential(k);
        case 1:
            return runStageParallel(k);
        default:
            return StepStatus::Done;
    }
}

StepStatus DecomposeSolver::runStageSequential(size_t k) {
    for (auto& sub : stages[k]) {
        const StepStatus s = sub->run();
        status = stepCode(s);
        if (s != StepStatus::Done) return s;
    }
    stageDone(k);
    return StepStatus::Done;
}

void DecomposeSolver::planParallelStages() {
    // Below this much work a pool hand-off costs more than it saves.
    constexpr double kTaskWork = 32768.0;
    stageTasks_.assign(stages.size(), {});
    for (size_t k = 0; k < stages.size(); ++k) {
        const auto& stage = stages[k];
        const size_t n = stage.size();
        if (n == 0) continue;
        auto work = [&](size_t j) { return stage[j]->work > 0.0 ? stage[j]->work : kTaskWork; };
        double total = 0.0;
        for (size_t j = 0; j < n; ++j) total += work(j);
        // At least one task, and no more than there are members, lanes or whole units of
        // kTaskWork. Four members of 32768 on two lanes give min(4, 2, 4) = 2 tasks.
        const size_t tasks = std::min<size_t>({n, static_cast<size_t>(std::max(lanes, 1)),
                                               static_cast<size_t>(std::max(1.0, std::floor(total / kTaskWork)))});
        // Neighbouring members, about total / tasks of work per task.
        size_t first = 0;
        double done = 0.0;
        for (size_t t = 1; t <= tasks && first < n; ++t) {
            const double until = total * static_cast<double>(t) / static_cast<double>(tasks);
            size_t last = first;
            // Each range takes at least one member, however large, and the last task takes all
            // that remain, so rounding in the limit cannot drop one. Works of 1000, 1000 and
            // 100000 with three tasks give a first limit of 34000 and the ranges [0, 2) and [2,
            // 3): fewer ranges than tasks are possible.
            do {
                done += work(last++);
            } while (last < n && (t == tasks || done + work(last) <= until));
            stageTasks_[k].emplace_back(first, last);
            first = last;
        }
    }
}

StepStatus DecomposeSolver::runStageParallel(size_t k) {
    // Only the number of stages is compared, so adding a member to an already planned stage calls
    // for a new planParallelStages.
    if (stageTasks_.size() != stages.size()) planParallelStages();
    auto& stage = stages[k];
    if (stage.empty()) return StepStatus::Done;
    const auto& tasks = stageTasks_[k];
    // A member that never answers reads SOLVE_UN_KNOWN.
    std::vector<StepStatus> results(stage.size(), stepFromCode(SOLVE_UN_KNOWN));
    // An exception in a task is carried back to this thread, so it ends the
    // run exactly as one raised here would.
    std::vector<std::exception_ptr> errors(stage.size());
    // Each member writes only its own slots of results and errors, so the tasks need no lock.
    // Catching per member lets the rest of the range run after one throws.
    auto runMembers = [&stage, &results, &errors](size_t first, size_t last) {
        for (size_t j = first; j < last; ++j) {
            try {
                results[j] = stage[j]->run();
            } catch (...) {
                errors[j] = std::current_exception();
            }
        }
    };
    if (tasks.size() <= 1) {
        runMembers(0, stage.size());
    } else {
        threadpool::SimpleThreadPool& pool = threadpool::sharedThreadPool();
        if (pool.threadCount() < static_cast<int>(tasks.size())) pool.enlargeThreadNum(static_cast<int>(tasks.size()));
        for (const auto& [first, last] : tasks) {
            // Copies, because the range's names end with this loop pass while the task may still
            // be waiting.
            const size_t f = first, l = last;
            pool.schedule([&runMembers, f, l] { runMembers(f, l); }, false);
        }
        // The tasks refer to runMembers, results and errors on this stack frame, so the function
        // must not go on before they finish.
        pool.waitAll();
    }
    // Exceptions come before step answers, and the lowest member index wins, whichever thread
    // failed first.
    for (auto& error : errors)
        if (error) std::rethrow_exception(error);
    for (StepStatus s : results) {
        status = stepCode(s);
        if (s != StepStatus::Done) return s;
    }
    stageDone(k);
    return StepStatus::Done;
}

}  // namespace zq
