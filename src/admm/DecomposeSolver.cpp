#include "admm/DecomposeSolver.h"

#include <algorithm>
#include <exception>

#include "util/PhaseTimes.h"
#include "util/Log.h"
#include "util/OptionTable.h"
#include "util/ProcessInfo.h"
#include "util/SolveStatus.h"
#include "util/ThreadPool.h"

namespace zq {

namespace {

constexpr const char kStrategyCategory[] = "ParameterStrategy";
constexpr const char kPassCategory[] = "ModelTransfer";

bool switchedOff(const AdmmSettings& settings, const char* category, const char* key) {
    return settings.hasBool(category, key) && !settings.getBoolValue(category, key);
}

}  // namespace

int32_t SubSolver::run() {
    const double start = util::secondsSinceFirstCall();
    status = solve();
    seconds = util::secondsSinceFirstCall() - start;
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

DecomposeSolver::~DecomposeSolver() = default;

void DecomposeSolver::addSubSolver(int stage, int32_t argument, SubSolverStep step) {
    addSubSolver(stage, std::make_unique<FunctionSolver>(this, argument, step));
}

void DecomposeSolver::addSubSolver(int stage, std::unique_ptr<SubSolver> solver) {
    addSharedSubSolver(stage, std::shared_ptr<SubSolver>(std::move(solver)));
}

void DecomposeSolver::addSharedSubSolver(int stage, std::shared_ptr<SubSolver> solver) {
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
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const auto& s) { return switchedOff(settings, kStrategyCategory, s->name()); }),
                   list.end());
    }
    util::PhaseTimer passTime(util::kPasses);
    for (auto& pass : passes) {
        // The time limit bounds the whole run, the passes included.
        if (settings.timeLimitReachedBeforeIterating()) return SOLVE_MAX_TIME;
        if (switchedOff(settings, kPassCategory, pass->name())) continue;
        const int result = pass->run(*model, settings);
        if (result != 0) return result;
    }
    passTime.stop();
    if (settings.timeLimitReachedBeforeIterating()) return SOLVE_MAX_TIME;
    util::PhaseTimer setUpTime(util::kSetUp);
    return setup();
}

int32_t DecomposeSolver::iterate() {
    status = 0;
    const double start = util::secondsSinceFirstCall();
    updateParameters();
    const int32_t r = solveSubProblem();
    if (r != 1) return r;
    const int32_t n = settings.statistics_info_collect_iter_gap;
    if (n <= 1 || iteration % n == 0) endIteration();
    ++iteration;
    lastIterationEnd = util::secondsSinceFirstCall();
    iterationSeconds = lastIterationEnd - start;
    return r;
}

bool DecomposeSolver::checkTermination() {
    const int32_t n = settings.statistics_info_collect_iter_gap;
    if (n > 1 && iteration % n != 0) return false;
    return checkTerminal();
}

int32_t DecomposeSolver::solveSubProblem() {
    switch (settings.iter_sub_solve_method) {
        case 0:
            return runStagesSequential();
        case 1:
            return runStagesParallel();
        default:
            return 1;
    }
}

int32_t DecomposeSolver::runStagesSequential() {
    for (auto& stage : stages) {
        for (auto& sub : stage) {
            const int32_t s = sub->run();
            status = s;
            if (s != 1) return s;
        }
    }
    return 1;
}

int32_t DecomposeSolver::runStagesParallel() {
    for (auto& stage : stages) {
        if (stage.empty()) continue;
        if (stage.size() == 1) {
            const int32_t s = stage.front()->run();
            status = s;
            if (s != 1) return s;
            continue;
        }
        std::vector<int32_t> results(stage.size(), 0);
        // An exception in a task is carried back to this thread, so it ends the
        // run exactly as one raised here would.
        std::vector<std::exception_ptr> errors(stage.size());
        threadpool::SimpleThreadPool& pool = threadpool::sharedThreadPool();
        for (size_t j = 0; j < stage.size(); ++j) {
            SubSolver* sub = stage[j].get();
            int32_t* slot = &results[j];
            std::exception_ptr* error = &errors[j];
            pool.schedule(
                [sub, slot, error] {
                    try {
                        *slot = sub->run();
                    } catch (...) {
                        *error = std::current_exception();
                    }
                },
                false);
        }
        pool.waitAll();
        for (auto& error : errors)
            if (error) std::rethrow_exception(error);
        for (int32_t s : results) {
            status = s;
            if (s != 1) return s;
        }
    }
    return 1;
}

}  // namespace zq
