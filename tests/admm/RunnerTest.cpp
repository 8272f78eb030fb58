/*
 * Runs runAutoBGSolver on a scripted solver and checks printed rows and headers, the statuses of
 * run and solver, the stored log and whether a solution is extracted. A RunSetup describes one
 * run; runScripted turns it into settings and into residual and step functions of the iteration
 * count, runs it under a log capture and returns a RunResult. Printed rows are compared after
 * maskTimes has blanked the clock readings. The count the scripts see starts at 0, so row n shows
 * the values of count n - 1.
 */
#include "admm/SolverRunner.h"

#include <gtest/gtest.h>

#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "admm/ScriptedSolver.h"
#include "util/SolveStatus.h"

namespace runner_test {

namespace {

using admmtest::Residuals;
using admmtest::ScriptedSolver;

// The tests fill this by position, as in RunSetup{30, 1, 20, 3, 1000, -1, 0, 5}, so a new field
// belongs at the end; one put in between would shift their values.
struct RunSetup {
    int limit = 3;
    int gap = 1;
    int header = 20;
    int verbosity = 2;
    double timeLimit = 1000;
    int failAt = -1, failStatus = 0;  // iteration count at which the step fails
    int convergeAt = -1;              // residuals vanish from this count on
    int presolveStatus = 0;
    bool stuck = false;  // a primal residual stuck far above tolerance, ALM objective far off
    double spentBefore = 0;  // seconds the run had spent before the runner was called
    double setupSeconds = 0;
};

// Copies of what the tests look at, since solver, settings and log capture end with runScripted.
struct RunResult {
    zq::SolveRun run;
    std::string out;
    int solverStatus = 0;
    bool extracted = false;
    bool setupRan = false;
    int headerInterval = 0;
};

// A pass that ends the presolve with a status.
class FailingPass : public zq::ModelTransfer {
public:
    explicit FailingPass(int status) : status_(status) {}
    const char* name() const override { return "FailingPass"; }
    bool isApplicable(zq::Model&, const AdmmSettings&) override { return true; }
    int apply(zq::Model&, const AdmmSettings&) override { return status_; }
    zq::ZQSolution& recover(zq::ZQSolution& s) override { return s; }

private:
    int status_;
};

std::vector<IterationColumnSpec> logColumns() {
    return makeIterationColumnSpecs({"PRIMAL_OBJ", "PRIMAL_INF", "RHO"});
}

RunResult runScripted(const RunSetup& setup) {
    ScriptedSolver solver;
    zq::RawModel model;
    AdmmSettings settings = admmtest::quietSettings();
    settings.iter_num_limit = setup.limit;
    settings.iter_print_iter_gap = setup.gap;
    settings.iter_num_per_print_header = setup.header;
    settings.verbose_level = setup.verbosity;
    settings.iter_time_limit = setup.timeLimit;
    settings.statistics_info_collect_iter_gap = 1;
    settings.abs_epsilon = settings.rel_epsilon = 1e-6;
    solver.pScale = solver.dScale = 1e3;
    if (setup.presolveStatus) solver.passes.push_back(std::make_unique<FailingPass>(setup.presolveStatus));
    settings.iter_metric_history_store_length = 60;
    // Moving the start of the clock back makes the run look spentBefore seconds old without
    // waiting.
    settings.clock_start -= setup.spentBefore;
    solver.setupSeconds = setup.setupSeconds;
    solver.residuals = [setup](int k) {
        // Alternates between 1.0 and 1.004, about 1000 times the tolerance of 1e-3 but within 0.4%
        // of each other, while the ALM objective of 3e4 stays far from the objective of 1.
        if (setup.stuck) return Residuals{k % 2 ? 1.004 : 1.0, 1e-4, 1, 3e4, 0};
        // Equal objectives close the gap as well; zero residuals alone would not be enough to
        // converge.
        if (setup.convergeAt >= 0 && k >= setup.convergeAt) return Residuals{0, 0, 2, 2, 0};
        // The dual residual of 0.25 stays above the tolerance, so this script does not converge
        // however far the primal residual falls. Count 10 gives 1/11 = 0.09 and an objective of 5,
        // the row of iteration 11.
        return Residuals{1.0 / (k + 1), 0.25, 10 - 0.5 * k, 12 - 0.5 * k, 0};
    };
    // A step status of 1 lets the iteration go on; a failStatus such as 6 ends the run and becomes
    // its status.
    solver.step = [setup](int, int, int k) { return k == setup.failAt ? setup.failStatus : 1; };
    RunResult result;
    {
        // The destructor puts the former log sink back, so the text has to be copied out before
        // the block closes.
        admmtest::CapturedLog log;
        result.run = zq::runAutoBGSolver(model, solver, settings, logColumns());
        result.out = log.out;
    }
    result.solverStatus = solver.status;
    result.extracted = solver.extracted;
    result.setupRan = solver.setupRan;
    // The runner can raise this value in the settings it was given, so it is read after the run.
    result.headerInterval = settings.iter_num_per_print_header;
    return result;
}

// The time column of an iteration row reads the clock, which a loaded machine
// moves past 0.00; the rows are compared with it masked.
std::string maskTimes(const std::string& out) {
    // Only the number after a row's leading iteration count is replaced: in the row of iteration 2
    // the time 0.00 goes and the objective 9.50 stays.
    static const std::regex row(R"((^|\n)(\d+ +)\d+\.\d\d( ))");
    return std::regex_replace(out, row, "$1$2T.TT$3");
}

const char* const kHeader =
    "Iter         Time(s)           PRIMAL_OBJ           PRIMAL_INF                  RHO \n";

TEST(Runner, RowScheduleAndLastRow) {
    struct Case {
        const char* label;
        RunSetup setup;
        std::string out;
        int status, solverStatus;
    };
    // A row is printed when the number of iterations before it is a multiple of the gap, and a
    // last row is added if the final iteration had none. Gap 10 and limit 25 give 1, 11, 21 and
    // 25, the last from count 24: 10 - 12 = -2 and 1/25 = 0.04. A failing second iteration leaves
    // one complete, so that row appears again. Reaching the limit gives the run status 4 while the
    // solver keeps 1; a presolve failure leaves the solver at 0.
    const std::vector<Case> cases = {
        {"limit 3, gap 1: no extra last row", RunSetup{3, 1},
         std::string(kHeader) +
             "1               0.00                   10                    1                    1 \n"
             "2               0.00                 9.50                 0.50                    1 \n"
             "3               0.00                    9                 0.33                    1 \n",
         4, 1},
        {"gap 10 over 25 iterations: rows 1, 11, 21 and a last row", RunSetup{25, 10},
         std::string(kHeader) +
             "1               0.00                   10                    1                    1 \n"
             "11              0.00                    5                 0.09                    1 \n"
             "21              0.00                    0                 0.05                    1 \n"
             "25              0.00                   -2                 0.04                    1 \n",
         4, 1},
        {"second iteration fails: the first row again", RunSetup{3, 1, 20, 2, 1000, 1, 6},
         std::string(kHeader) +
             "1               0.00                   10                    1                    1 \n"
             "1               0.00                   10                    1                    1 \n",
         6, 6},
        {"converged in iteration 4", RunSetup{30, 2, 20, 2, 1000, -1, 0, 3},
         std::string(kHeader) +
             "1               0.00                   10                    1                    1 \n"
             "3               0.00                    9                 0.33                    1 \n"
             "4               0.00                    2                    0                    1 \n",
         1, 1},
        {"limit 0: nothing runs", RunSetup{0, 1}, "", 4, 4},
        {"verbosity 3: silent", RunSetup{25, 10, 20, 3}, "", 4, 1},
        {"presolve failure", RunSetup{3, 1, 20, 2, 1000, -1, 0, -1, 2}, "SOLVE_INFEASIBLE\n", 2, 0},
        {"presolve failure with an unnamed status", RunSetup{3, 1, 20, 2, 1000, -1, 0, -1, 42}, "UNKNOWN(42)\n", 42,
         0},
        {"presolve failure at verbosity 3", RunSetup{3, 1, 20, 3, 1000, -1, 0, -1, 2}, "", 2, 0},
    };
    for (const Case& c : cases) {
        const RunResult r = runScripted(c.setup);
        EXPECT_EQ(maskTimes(r.out), maskTimes(c.out)) << c.label;
        EXPECT_EQ(r.run.status, c.status) << c.label;
        EXPECT_EQ(r.solverStatus, c.solverStatus) << c.label;
    }
}

TEST(Runner, InfeasibilityReportInsideARun) {
    // Either variable, if set in the environment, would make the rule end the test process.
    unsetenv("ADMM_EXIT_ON_INFEASIBLE");
    unsetenv("ADMM_DEBUG_INFEASIBLE_TRAP");
    // The rule fires in iteration 1000, before the limit of 2000. The gap would print next at
    // 1001, so row 1000 is the added last row; its count, 999, is odd, hence the residual of
    // 1.004.
    RunSetup setup{2000, 1000};
    setup.stuck = true;
    const RunResult r = runScripted(setup);
    EXPECT_EQ(r.run.status, zq::SOLVE_INFEASIBLE);
    EXPECT_FALSE(r.extracted);
    EXPECT_EQ(maskTimes(r.out), maskTimes(std::string(kHeader) +
                         "1               0.00                    1                    1                    1 \n"
                         "[DEBUG] infeasibleDetect triggered!\n"
                         "[DEBUG] iter=1000 primal_res=1.004 dual_res=0.0001 BZ_step=0 solve_status=0 rho=1\n"
                         "[DEBUG] primal_obj=1 alm_obj=30000\n"
                         "[DEBUG] primal_stop=0.001 dual_stop=0.001\n"
                         "[DEBUG] last5_primal_min=1 last5_primal_max=1.004 last5_dual_min=0.0001 "
                         "last5_dual_max=0.0001 last5_status_min=0 last5_status_max=0\n"
                         "1000            0.00                    1                 1.00                    1 \n"));
}

TEST(Runner, HeaderEveryTwentyGapsAtLeast) {
    const RunResult r = runScripted(RunSetup{45, 1});
    size_t headers = 0;
    for (size_t at = r.out.find("Iter "); at != std::string::npos; at = r.out.find("Iter ", at + 1)) ++headers;
    EXPECT_EQ(headers, 3u);  // before iterations 1, 21 and 41
    EXPECT_NE(maskTimes(r.out).find("20              T.TT"), std::string::npos);
    EXPECT_EQ(r.out.find(kHeader), 0u);
    const size_t second = r.out.find(kHeader, 1);
    EXPECT_EQ(r.out.substr(second + std::string(kHeader).size(), 2), "21");
    // The interval is raised to at least twenty gaps: 20 x 50 = 1000 replaces 200, while 20 x 1 =
    // 20 leaves 200 alone.
    EXPECT_EQ(runScripted(RunSetup{3, 50, 200}).headerInterval, 1000);
    EXPECT_EQ(runScripted(RunSetup{3, 1, 200}).headerInterval, 200);
}

TEST(Runner, LimitsAndRestore) {
    // A limit of zero still allows one whole iteration, so there is an iterate to extract.
    RunResult timed = runScripted(RunSetup{10, 1, 20, 3, 0.0});
    EXPECT_EQ(timed.run.status, zq::SOLVE_MAX_TIME);
    EXPECT_EQ(timed.solverStatus, zq::SOLVE_MAX_TIME);
    EXPECT_TRUE(timed.extracted);  // 5 carries a solution
    EXPECT_EQ(timed.run.solution.status, zq::SOLVE_MAX_TIME);
    EXPECT_EQ(timed.run.solution.iterations, 1);

    // The residuals vanish from count 5 on, which is the sixth iteration.
    RunResult converged = runScripted(RunSetup{30, 1, 20, 3, 1000, -1, 0, 5});
    EXPECT_EQ(converged.run.status, zq::SOLVE_OPT_SUCCESS);
    EXPECT_EQ(converged.run.solution.iterations, 6);
    EXPECT_GE(converged.run.seconds, 0.0);

    // The step fails at count 2, in the third iteration, so two are complete.
    RunResult failed = runScripted(RunSetup{30, 1, 20, 3, 1000, 2, 6});
    EXPECT_EQ(failed.run.status, 6);
    EXPECT_FALSE(failed.extracted);  // 6 has no solution
    EXPECT_EQ(failed.run.solution.iterations, 2);
}

// The time limit bounds the whole run, from the moment its settings were made:
// what the run spent before the runner, in the passes and in set-up counts.
TEST(Runner, TheTimeLimitCountsFromTheStartOfTheRun) {
    // Spent before the runner: the presolve stops before set-up, and there is
    // no iterate to hand back.
    const RunResult late = runScripted(RunSetup{30, 1, 20, 3, 50, -1, 0, 5, 0, false, 100});
    EXPECT_EQ(late.run.status, zq::SOLVE_MAX_TIME);
    EXPECT_FALSE(late.setupRan);
    EXPECT_FALSE(late.extracted);
    EXPECT_EQ(late.run.solution.iterations, 0);
    // A set-up that takes longer than the limit: one iteration, then the
    // time-limit status with the iterate restored.
    const RunResult slow = runScripted(RunSetup{30, 1, 20, 3, 0.05, -1, 0, 5, 0, false, 0, 0.1});
    EXPECT_EQ(slow.run.status, zq::SOLVE_MAX_TIME);
    EXPECT_TRUE(slow.extracted);
    EXPECT_EQ(slow.run.solution.status, zq::SOLVE_MAX_TIME);
    EXPECT_EQ(slow.run.solution.iterations, 1);
    // Within the limit the same run converges.
    const RunResult inTime = runScripted(RunSetup{30, 1, 20, 3, 1000, -1, 0, 5, 0, false, 100, 0.1});
    EXPECT_EQ(inTime.run.status, zq::SOLVE_OPT_SUCCESS);
}

TEST(Runner, TheLogKeepsOnlyWhatItPrints) {
    // Verbosity 3 prints nothing, yet the row of the last iteration is still recorded.
    const RunResult quiet = runScripted(RunSetup{5000, 1000, 20, 3});
    EXPECT_EQ(quiet.run.rowIterations, std::vector<int32_t>{5000});
    ASSERT_EQ(quiet.run.log.columns.size(), 3u);
    EXPECT_EQ(quiet.run.log.columns[0].values.size(), 1u);
    // The log stores the number itself, not its rounded text, so it can be compared exactly: count
    // 4999 gives -2489.5.
    EXPECT_EQ(quiet.run.log.columns[0].values.back().first, 10 - 0.5 * 4999);

    const RunResult printed = runScripted(RunSetup{5000, 1000});
    // Row iterations, step times and the values of each column keep the same length, one entry per
    // printed row.
    EXPECT_EQ(printed.run.rowIterations, (std::vector<int32_t>{1, 1001, 2001, 3001, 4001, 5000}));
    EXPECT_EQ(printed.run.log.step_seconds.size(), 6u);
    for (const auto& column : printed.run.log.columns) EXPECT_EQ(column.values.size(), 6u);
}

}  // namespace

}  // namespace runner_test
