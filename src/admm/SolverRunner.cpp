/*
 * Takes a model through presolve, the iteration loop, the restore and the summary, and hands back
 * one SolveRun with status, log, solution and time. Both public entries go through runSolver and
 * differ in the loop function they pass and in whether the caller can supply an unchanged model.
 * The loop leaves its result in run.status and in the log, which runSolver then completes. A
 * failed presolve or an exception returns early, with only part of the record filled.
 */
#include "admm/SolverRunner.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "rawmodel/RawModel.h"
#include "util/PhaseTimes.h"
#include "util/Log.h"
#include "util/ProcessInfo.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

void printLine(const std::string& text) {
    util::logText(util::LogLevel::Info, text);
}

}  // namespace

std::string statusNameOrFallback(int status) {
    const char* name = solveStatusNameOf(status);
    if (name && *name) return name;
    return "UNKNOWN(" + std::to_string(status) + ")";
}

void ADMM::runLoop(ADMM& solver, AdmmSettings& settings, const std::vector<IterationColumnSpec>& columns,
                   SolveRun& run) {
    double tPrint = util::secondsSinceFirstCall();
    // At least 1, because the row counter is later taken modulo this gap and a zero would divide
    // by zero.
    const int gap = std::max(1, settings.iter_print_iter_gap);
    // A header interval covers at least 20 printed rows: with a gap of 10, an interval of 50
    // becomes 200.
    settings.iter_num_per_print_header = std::max(20 * gap, settings.iter_num_per_print_header);
    const long long headerEvery = std::max(1, settings.iter_num_per_print_header);
    const bool verbose = settings.verbose_level <= 2;
    const int limit = settings.iter_num_limit;
    IterationTable& log = run.log;

    // Each column's attribute is looked up once; a name the solver does not
    // know reads 0.
    const size_t width = std::min(columns.size(), log.columns.size());
    std::vector<SolverAttr> attrs(width);
    for (size_t i = 0; i < width; ++i) attrs[i] = solverAttrOf(log.columns[i].name);
    // Sized by the log's columns, not by width, since record gets the bare pointer; columns beyond
    // width stay 0.
    std::vector<double> values(log.columns.size(), 0.0);

    int k = 0;
    long long rows = 0, nextHeader = 0;
    int lastPrinted = -1;
    bool limitReached = false;
    auto printRow = [&] {
        const std::string row = log.takeNewestRow();
        if (!row.empty()) printLine(row + "\n");
    };

    // The log row of an iteration, recorded (and printed) after its
    // residuals and before its terminal test.
    const std::function<void()> recordRow = [&] {
        // The row is numbered k + 1 because k still counts the iterations finished before this
        // one.
        for (size_t i = 0; i < width; ++i) values[i] = solver.attrValue(attrs[i]);
        log.record(k + 1, solver.iterationSeconds, values.data());
        if (verbose) {
            const double now = solver.lastIterationEnd;
            if (!settings.print_by_time || now > tPrint + settings.min_print_seconds) {
                // Only rows that pass the time test are counted, so with a gap of 10 the 1st, 11th
                // and 21st of those are printed.
                if (rows % gap == 0) {
                    tPrint = now;
                    printRow();
                    lastPrinted = k;
                }
                ++rows;
            }
        }
    };

    while (k < limit) {
        if (verbose && rows == nextHeader) {
            nextHeader += headerEvery;
            printLine(log.headerText() + "\n");
        }
        const IterationOutcome outcome = solver.runIteration(&recordRow);
        // A step that did not finish sets only run.status here; solver.status is left as the step
        // left it.
        if (outcome.step != StepStatus::Done) {
            run.status = outcomeOf(outcome.step);
            break;
        }
        if (outcome.stopped) {
            run.status = solver.status;
            break;
        }
        // Counted from the start of the run, set-up included.
        if (solver.lastIterationEnd - settings.clock_start > settings.iter_time_limit) {
            run.status = solver.status = SOLVE_MAX_TIME;
            break;
        }
        // At the limit k has moved one past the last iteration, while every break leaves k on the
        // iteration that ended the loop; the test below needs to know which case holds.
        if (++k >= limit) limitReached = true;
    }
    // Prints the final row unless the gap already did. With a limit of 100 and a gap of 10, k ends
    // at 100 and lastPrinted is 90, not 99, so the last row is still due.
    if (verbose && !(limitReached ? lastPrinted == k - 1 : lastPrinted == k)) printRow();
    // Running out of iterations leaves run.status as the log set it; the solver takes the limit
    // status only if it holds none of its own.
    if (run.status == SOLVE_MAX_ITER && solver.status == 0) solver.status = SOLVE_MAX_ITER;
}

// Reached from runScalarProximalSolver only.
void ADMM::runLoopScalar(ADMM& solver, AdmmSettings& settings, const std::vector<IterationColumnSpec>& columns,
                         SolveRun& run) {
    runLoop(solver, settings, columns, run);
}

namespace {

using LoopFn = void (*)(ADMM&, AdmmSettings&, const std::vector<IterationColumnSpec>&, SolveRun&);

SolveRun runSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                   const std::vector<IterationColumnSpec>& columns, LoopFn loop, const Model* unchanged) {
    SolveRun run;
    const double t0 = util::secondsSinceFirstCall();
    // Must be taken before presolve works on the model, and must live until printSummary has read
    // it. For a model that is no RawModel or needs no copy, the summary gets a null pointer.
    std::unique_ptr<RawModel> copy;
    if (!unchanged && model.needsSummaryCopy())
        if (const auto* raw = dynamic_cast<const RawModel*>(&model)) copy = std::make_unique<RawModel>(*raw);
    const Model* before = unchanged ? unchanged : copy.get();

    solver.model = &model;
    solver.modelAsGiven = before;
    solver.settings = settings;
    solver.iteration = 0;

    const int32_t p = solver.presolve();
    // The presolve code becomes the run's status as it stands; the log is not set up and no
    // solution is restored.
    if (p != 0) {
        run.status = p;
        if (settings.verbose_level < 3) printLine(statusNameOrFallback(p) + "\n");
        return run;
    }

    run.log.setup(settings, columns);
    run.status = run.log.status;
    try {
        util::PhaseTimer iterationTime(util::kIterations);
        loop(solver, settings, columns, run);
        run.rowIterations = run.log.row_iterations;
    } catch (...) {
        // The run still returns a record, so the cause travels with it.
        run.rowIterations = run.log.row_iterations;
        // Rows logged so far are kept, but solution, seconds and summary are skipped.
        run.status = SOLVE_EXCEPT_ERROR;
        run.log.status = run.status;
        run.failure = std::current_exception();
        return run;
    }

    {
        const util::PhaseTimer handBackTime(util::kHandBack);
        // The solution is taken from the solver only after the restore, which may also change
        // solver.status.
        solver.restoreSolution();
        run.solution = solver.solution;
    }
    // A finished step never ends the loop, so a run status of 1 here is a
    // terminal rule's optimum, which the restore may have found unbounded.
    if (run.status == SOLVE_OPT_SUCCESS) run.status = solver.status;
    // The log gets the status again because the loop and the restore may have changed it since
    // setup, and the summary comes next.
    run.log.status = run.status;
    run.seconds = util::secondsSinceFirstCall() - t0;
    run.log.total_seconds = run.seconds;
    if (settings.verbose_level <= 2) solver.printSummary(before, run, run.seconds);
    return run;
}

}  // namespace

SolveRun runAutoBGSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                         const std::vector<IterationColumnSpec>& columns, const Model* unchanged) {
    return runSolver(model, solver, settings, columns, &ADMM::runLoop, unchanged);
}

SolveRun runScalarProximalSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                                 const std::vector<IterationColumnSpec>& columns) {
    return runSolver(model, solver, settings, columns, &ADMM::runLoopScalar, nullptr);
}

}  // namespace zq
