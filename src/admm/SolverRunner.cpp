#include "admm/SolverRunner.h"

#include <algorithm>
#include <memory>
#include <sstream>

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

// The row of the last recorded iteration.
void printLastRow(const SolveRun& run, double seconds) {
    if (run.rowIterations.empty()) return;
    const auto& columns = run.log.columns;
    std::vector<IterationCell> cells(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].values.empty()) continue;
        cells[c].value = columns[c].values.back().first;
        cells[c].marked = columns[c].values.back().second;
    }
    printLine(IterationTable::formatRow(run.rowIterations.back(), columns, cells, seconds) + "\n");
}

}  // namespace

std::string statusNameOrFallback(int status) {
    const char* name = solveStatusNameOf(status);
    if (name && *name) return name;
    return "UNKNOWN(" + std::to_string(status) + ")";
}

void ADMM::runLoop(ADMM& solver, AdmmSettings& settings, const std::vector<IterationColumnSpec>& columns,
                   SolveRun& run) {
    const double tStart = util::secondsSinceFirstCall();
    double tPrint = tStart;
    const int gap = std::max(1, settings.iter_print_iter_gap);
    settings.iter_num_per_print_header = std::max(20 * gap, settings.iter_num_per_print_header);
    const long long headerEvery = std::max(1, settings.iter_num_per_print_header);
    const bool verbose = settings.verbose_level <= 2;
    const int limit = settings.iter_num_limit;
    IterationTable& log = run.log;

    int k = 0;
    long long rows = 0, nextHeader = 0;
    int lastPrinted = -1;
    bool limitReached = false;
    // The log keeps the rows it printed and the newest one: an entry that was
    // not printed is overwritten by the next iteration, its time carried over.
    bool newestPrinted = true;
    double loggedSeconds = 0.0;

    auto printRow = [&] {
        printLastRow(run, loggedSeconds);
        newestPrinted = true;
    };

    if (limit > 0) {
        for (;;) {
            if (verbose && rows == nextHeader) {
                nextHeader += headerEvery;
                std::ostringstream header;
                log.printHeader(header);
                printLine(header.str());
            }
            const int32_t r = solver.iterate();
            if (r != 1) {
                run.status = r;
                break;
            }
            const double step = solver.iterationSeconds;
            loggedSeconds += step;
            const bool overwrite = !newestPrinted && !log.step_seconds.empty();
            if (overwrite) {
                log.step_seconds.back() += step;
                run.rowIterations.back() = k + 1;
            } else {
                log.step_seconds.push_back(step);
                run.rowIterations.push_back(k + 1);
            }
            for (size_t i = 0; i < columns.size() && i < log.columns.size(); ++i) {
                double v = 0.0;
                solver.getAttr(log.columns[i].name, v);  // the request's name, upper-cased
                if (overwrite)
                    log.columns[i].values.back() = {v, false};
                else
                    log.columns[i].values.emplace_back(v, false);
            }
            newestPrinted = false;
            if (verbose) {
                const double now = solver.lastIterationEnd;
                if (settings.print_by_time && !(now > tPrint + settings.min_print_seconds)) {
                    // not yet time for a row
                } else {
                    if (rows % gap == 0) {
                        tPrint = now;
                        printRow();
                        lastPrinted = k;
                    }
                    ++rows;
                }
            }
            if (solver.checkTermination()) {
                run.status = solver.status;
                break;
            }
            // Counted from the start of the run, set-up included.
            if (solver.lastIterationEnd - settings.clock_start > settings.iter_time_limit) {
                run.status = solver.status = SOLVE_MAX_TIME;
                break;
            }
            ++k;
            if (k >= limit) {
                limitReached = true;
                break;
            }
        }
    }
    if (verbose && !(limitReached ? lastPrinted == k - 1 : lastPrinted == k)) printRow();
    if (run.status == SOLVE_MAX_ITER && solver.status == 0) solver.status = SOLVE_MAX_ITER;
}

void ADMM::runLoopScalar(ADMM& solver, AdmmSettings& settings, const std::vector<IterationColumnSpec>& columns,
                         SolveRun& run) {
    runLoop(solver, settings, columns, run);
}

namespace {

using LoopFn = void (*)(ADMM&, AdmmSettings&, const std::vector<IterationColumnSpec>&, SolveRun&);

SolveRun runSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                   const std::vector<IterationColumnSpec>& columns, LoopFn loop) {
    SolveRun run;
    const double t0 = util::secondsSinceFirstCall();
    std::unique_ptr<RawModel> before;
    if (model.needsSummaryCopy())
        if (const auto* raw = dynamic_cast<const RawModel*>(&model)) before = std::make_unique<RawModel>(*raw);

    solver.model = &model;
    solver.settings = settings;
    solver.iteration = 0;

    const int32_t p = solver.presolve();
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
    } catch (...) {
        // The run still returns a record, so the cause travels with it.
        run.status = SOLVE_EXCEPT_ERROR;
        run.log.status = run.status;
        run.failure = std::current_exception();
        return run;
    }

    solver.restoreSolution();
    run.solution = solver.solution;
    if (run.status == SOLVE_OPT_SUCCESS) run.status = solver.status;
    run.log.status = run.status;
    run.seconds = util::secondsSinceFirstCall() - t0;
    run.log.total_seconds = run.seconds;
    if (settings.verbose_level <= 2) solver.printSummary(before.get(), run, run.seconds);
    return run;
}

}  // namespace

SolveRun runAutoBGSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                         const std::vector<IterationColumnSpec>& columns) {
    return runSolver(model, solver, settings, columns, &ADMM::runLoop);
}

SolveRun runScalarProximalSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                                 const std::vector<IterationColumnSpec>& columns) {
    return runSolver(model, solver, settings, columns, &ADMM::runLoopScalar);
}

}  // namespace zq
