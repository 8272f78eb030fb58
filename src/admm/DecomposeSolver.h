// The outer-iteration driver every iterative solver runs in: a grid of
// sub-solvers in stages (run in order, or each stage's members at once on the
// worker pool), the presolve that applies the transformation passes and the
// concrete setup, and the iteration and termination schedule.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admm/SolverInterfaces.h"
#include "rawmodel/ZQSolution.h"
#include "util/SolveStatus.h"
#include "transfer/ModelTransfer.h"
#include "util/AdmmSettings.h"
#include "util/IterationTable.h"

namespace zq {

class Model;

// One unit of work of a stage: a block step or the dual update.
class SubSolver {
public:
    virtual ~SubSolver() = default;
    virtual bool getAttr(const std::string& key, double& value) { return false; }
    virtual bool setAttr(const std::string& key, double value) { return false; }
    // Done, or the outcome that ends the run.
    virtual StepStatus solve() = 0;
    // Matrix and vector entries one solve touches, for sharing a parallel
    // stage out; 0 when unknown (then the member counts as large).
    double work = 0.0;

    // Times solve() and keeps its answer.
    StepStatus run();
    // getAttr / setAttr reporting an unknown key on the error stream.
    bool getAttrOrReport(const std::string& key, double& value);
    bool setAttrOrReport(const std::string& key, double value);

    // The last run's answer; code 0 before the first.
    StepStatus status{};
    int32_t argument = 0;
    void* owner = nullptr;
    double seconds = 0.0;
};

using SubSolverStep = StepStatus (*)(void* owner, int32_t argument);

// A sub-solver that forwards to a plain function of (owner, argument).
class FunctionSolver : public SubSolver {
public:
    FunctionSolver(void* owner, int32_t argument, SubSolverStep step);
    StepStatus solve() override { return step(owner, argument); }

    SubSolverStep step = nullptr;
};

// What one solver run produces. The log keeps the rows it printed and the
// last recorded one; `rowIterations` numbers the kept rows.
struct SolveRun {
    IterationTable log;
    std::vector<int32_t> rowIterations;
    int32_t status = 0;
    double seconds = 0.0;
    ZQSolution solution;
    // What ended the run when an exception did; null otherwise.
    std::exception_ptr failure;
};

// How one pass of the run ended: the iteration's step answer (Done, or
// the outcome of the step that failed) and whether a terminal rule
// stopped the run.
struct IterationOutcome {
    StepStatus step{};
    bool stopped = false;
};

class DecomposeSolver {
public:
    // With the global options' settings, or the given ones (a run's own,
    // which need no second reading of the global options).
    DecomposeSolver();
    explicit DecomposeSolver(const AdmmSettings& runSettings);
    virtual ~DecomposeSolver();
    DecomposeSolver(const DecomposeSolver&) = delete;
    DecomposeSolver& operator=(const DecomposeSolver&) = delete;

    // Slot order of the framework.
    virtual void endIteration() { computeResiduals(); }
    virtual void printSummary(const Model* modelBeforePresolve, const SolveRun& run, double totalSeconds) {}
    virtual void saveState() {}
    virtual void restoreState() {}
    virtual void updateParameters() {}
    virtual bool getAttr(const std::string& name, double& value) const { return false; }
    virtual bool setAttr(const std::string& name, double value) { return false; }
    virtual int32_t setup() = 0;
    virtual void computeResiduals() = 0;
    virtual bool checkTerminal() = 0;
    virtual void extractSolution() {}
    // Runs the stages by the settings' sub-problem order.
    virtual StepStatus solveSubProblem();
    // Called after every member of the stage answered Done, before the next
    // stage starts.
    virtual void stageDone(size_t stage) {}

    // Appends a function sub-solver to the stage (growing the stage list).
    void addSubSolver(int stage, int32_t argument, SubSolverStep step);
    void addSubSolver(int stage, std::unique_ptr<SubSolver> solver);
    // A sub-solver the caller keeps a handle on too.
    void addSharedSubSolver(int stage, std::shared_ptr<SubSolver> solver);
    // Appends to the key's list, then orders the list by priority, highest
    // first, equal priorities in registration order.
    void addStrategy(const std::string& key, std::unique_ptr<ParameterStrategy> strategy);

    // Drops switched-off strategies, runs the passes in order (the first
    // nonzero status ends it), then setup.
    int32_t presolve();
    // One outer iteration: parameters, stages, residuals at the statistics
    // interval; the caller records and tests it (checkTermination).
    // Done, or the outcome of the step that failed.
    StepStatus iterate();
    // The terminal test, at the statistics interval only.
    bool checkTermination();
    // One pass of the runner's loop: the iteration, then `recordRow` (the
    // runner's log row), then the terminal test. Without a recorder it stops
    // after the iteration, as iterate() does. A solver that overrides it
    // names its own steps; this one runs the slots in their order.
    virtual IterationOutcome runIteration(const std::function<void()>* recordRow);

    ZQSolution solution;
    int32_t iteration = 0;
    double iterationSeconds = 0.0;
    Model* model = nullptr;
    // The run's outcome. The stages also leave each step's code here (1 after
    // a finished step, which is no optimum); a terminal rule, the loop or the
    // restore decides what the run ended with.
    int32_t status = 0;
    AdmmSettings settings;
    std::vector<std::vector<std::shared_ptr<SubSolver>>> stages;
    std::map<std::string, StrategyList> strategies;
    std::vector<std::unique_ptr<ModelTransfer>> passes;
    // Clock reading at the end of the last successful iteration.
    double lastIterationEnd = 0.0;
    // Threads the solver may use; setup reads it once.
    int lanes = 1;

    // Cuts each stage into runs of neighbouring members, one pool task per
    // run, from the members' work: a stage whose work is small runs on the
    // calling thread. Setup calls it once the stages are complete.
    void planParallelStages();

protected:
    // Runs stage k by the sub-problem order (in order, or its members at
    // once), then stageDone(k); the first answer other than Done ends it.
    StepStatus runStage(size_t k);
    // The bookkeeping around an iteration: the clock and status at its
    // start, the count and times at its end.
    double startIteration();
    void finishIteration(double start);
    // Whether the iteration count lies on the statistics interval (the
    // residuals before the count moves, the terminal test after).
    bool onStatisticsInterval() const;

private:
    // Member ranges [first, last) of each stage's tasks in the parallel order.
    std::vector<std::vector<std::pair<size_t, size_t>>> stageTasks_;
    StepStatus runStageSequential(size_t k);
    StepStatus runStageParallel(size_t k);
};

}  // namespace zq
