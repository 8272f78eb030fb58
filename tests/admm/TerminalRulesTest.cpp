/*
 * Checks the rules that end a solve: convergence, unboundedness and infeasibility, called directly
 * on a scripted solver and, for their order, through checkTerminalRules. prepare sets tolerances
 * and history length, a fill function pushes the residuals and objectives a rule looks for, and
 * single conditions are then changed to make it refuse. A rule answers 0 for no decision, or the
 * status that ends the solve. Infeasibility also prints a report, and two environment variables
 * make it end the process, which the death tests observe in a child.
 */
#include "admm/TerminalRules.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admm/ScriptedSolver.h"
#include "util/SolveStatus.h"

namespace terminal_rules_test {

namespace {

using admmtest::ScriptedSolver;

// Tolerances tolP = tolD = 1e-3 (no constraints or variables, scales 1e3).
void prepare(ScriptedSolver& s, zq::RawModel& model) {
    s.settings = admmtest::quietSettings();
    s.settings.abs_epsilon = 1e-6;
    s.settings.rel_epsilon = 1e-6;
    s.settings.sub_opt_gap = 1e-6;
    s.settings.iter_metric_history_store_length = 60;
    // The histories take their length from the settings, so those come first; a later change of
    // the length needs another reset.
    s.resetHistory();
    s.pScale = s.dScale = 1e3;
    s.model = &model;
}

// A falling objective with small residuals can satisfy convergence as well, so unboundedness has
// to stand ahead of it.
TEST(TerminalRules, DefaultListOrderAndPriorities) {
    const auto list = zq::makeDefaultTerminalCheckers();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->name(), "unboundedDetect");
    EXPECT_EQ(list[0]->priority, 100);
    EXPECT_EQ(list[1]->name(), "optCheck");
    EXPECT_EQ(list[1]->priority, 99);
    EXPECT_EQ(list[2]->name(), "infeasibleDetect");
    EXPECT_EQ(list[2]->priority, 95);
}

// The gap in the table is |p - a| / (1 + |p| + |a|), held against sub_opt_gap: 5 / 2e7 is under
// 1e-6, 5 / 2006 is not.
TEST(TerminalRules, ConvergenceThresholds) {
    struct Case {
        double pres, dres, p, a;
        bool converged;
    };
    const std::vector<Case> cases = {
        {1e-4, 1e-4, 0, 0, true},           // gap 0 / 1
        {1e-3, 1e-3, 0, 0, true},           // residuals at the tolerance
        {2e-3, 1e-4, 0, 0, false},
        {1e-4, 2e-3, 0, 0, false},
        {1e-4, 1e-4, 1e7, 1e7 + 5, true},   // gap about 2.5e-7
        {1e-4, 1e-4, 1e3, 1e3 + 5, false},  // gap about 2.5e-3
    };
    for (const Case& c : cases) {
        ScriptedSolver s;
        zq::RawModel model;
        prepare(s, model);
        s.primalResidual = c.pres;
        s.dualResidual = c.dres;
        s.primalObjective = c.p;
        s.almObjective = c.a;
        EXPECT_EQ(zq::isConverged(s), c.converged) << c.pres << " " << c.dres << " " << c.a;
        EXPECT_EQ(zq::optCheck(s), c.converged ? 1 : 0);
    }
}

// Twenty pushes of a falling objective with small residuals.
void fillUnbounded(ScriptedSolver& s, double start, double riseAt = -1) {
    for (int i = 0; i < 20; ++i) {
        s.primalResidual = 1e-4;
        s.dualResidual = 1e-4;
        // At riseAt the extra 1 cancels this step's fall and leaves the value 1e-7 above the one
        // before. The default of -1 matches no i, so the objective then falls throughout.
        s.primalObjective = start - i + (i == riseAt ? 1.0 + 1e-7 : 0.0);
        s.almObjective = s.primalObjective;
        s.pushHistory();
    }
}

TEST(TerminalRules, UnboundednessNeedsIterationsHistoryAndAFallingObjective) {
    struct Case {
        int iteration;
        double start;
        int riseAt;
        int expected;
    };
    // One accepted case, then each condition broken alone: one iteration short of 300, an
    // objective that gets only to about -5e5, and a single rise at push 10.
    const std::vector<Case> cases = {
        {300, -2e6, -1, 3}, {299, -2e6, -1, 0}, {300, -5e5, -1, 0}, {300, -2e6, 10, 0},
    };
    for (const Case& c : cases) {
        ScriptedSolver s;
        zq::RawModel model;
        prepare(s, model);
        s.iteration = c.iteration;
        fillUnbounded(s, c.start, c.riseAt);
        EXPECT_EQ(zq::unboundedDetect(s), c.expected) << c.iteration << " " << c.start << " " << c.riseAt;
    }
    // Nineteen values are too few.
    ScriptedSolver s;
    zq::RawModel model;
    prepare(s, model);
    s.iteration = 300;
    fillUnbounded(s, -2e6);
    // The reset drops the first fill and applies the shorter length, so only nineteen of the
    // twenty new objectives remain.
    s.settings.iter_metric_history_store_length = 19;
    s.resetHistory();
    fillUnbounded(s, -2e6);
    EXPECT_EQ(zq::unboundedDetect(s), 0);
}

TEST(TerminalRules, UnboundednessIsAskedBeforeConvergence) {
    ScriptedSolver s;
    zq::RawModel model;
    prepare(s, model);
    // Level 0 lets through the line naming the rule, which the last check compares.
    s.settings.verbose_level = 0;
    s.iteration = 300;
    fillUnbounded(s, -2e6);
    s.almObjective = s.primalObjective;  // optCheck would accept too
    admmtest::CapturedLog log;
    EXPECT_TRUE(s.checkTerminalRules());
    EXPECT_EQ(s.status, zq::SOLVE_UNBOUNDED);
    EXPECT_EQ(log.out, "Use terminal rule: unboundedDetect\n");
}

// Fifty checks of a primal residual stuck at 1000-1004 x tolP with small dual
// residuals, objective 1 and ALM objective `alm`.
void fillInfeasible(ScriptedSolver& s, double alm) {
    s.iteration = 1000;
    s.metric1 = 0.5;
    for (int i = 0; i < 50; ++i) {
        // A swing of 0.4% still counts as stuck. The last push, i = 49, leaves 1.004 as the
        // current residual, the primal_res of the report.
        s.primalResidual = i % 2 ? 1.004 : 1.0;
        s.dualResidual = 1e-4;
        s.primalObjective = 1;
        s.almObjective = alm;
        s.pushHistory();
    }
}

const char* const kInfeasibleReport =
    "[DEBUG] infeasibleDetect triggered!\n"
    "[DEBUG] iter=1000 primal_res=1.004 dual_res=0.0001 BZ_step=0 solve_status=0 rho=1\n"
    "[DEBUG] primal_obj=1 alm_obj=30000\n"
    "[DEBUG] primal_stop=0.001 dual_stop=0.001\n"
    "[DEBUG] last5_primal_min=1 last5_primal_max=1.004 last5_dual_min=0.0001 last5_dual_max=0.0001 "
    "last5_status_min=0.5 last5_status_max=0.5\n";

TEST(TerminalRules, InfeasibilityReportAndThresholds) {
    // With either variable set, the rule would end this process instead of returning.
    unsetenv("ADMM_EXIT_ON_INFEASIBLE");
    unsetenv("ADMM_DEBUG_INFEASIBLE_TRAP");
    {
        ScriptedSolver s;
        zq::RawModel model;
        prepare(s, model);
        fillInfeasible(s, 3e4);
        admmtest::CapturedLog log;
        EXPECT_EQ(zq::infeasibleDetect(s), zq::SOLVE_INFEASIBLE);
        EXPECT_EQ(log.out, kInfeasibleReport);
        EXPECT_EQ(log.err, "");
    }
    struct Case {
        double alm;
        int iteration;
    };
    // An ALM objective of 1.9e4 is too close to the objective of 1 for the rule, and iteration 999
    // is one too early.
    for (const Case c : {Case{1.9e4, 1000}, Case{3e4, 999}}) {
        ScriptedSolver s;
        zq::RawModel model;
        prepare(s, model);
        fillInfeasible(s, c.alm);
        // Comes after the fill, which sets the iteration to 1000 itself.
        s.iteration = c.iteration;
        admmtest::CapturedLog log;
        EXPECT_EQ(zq::infeasibleDetect(s), 0) << c.alm;
        EXPECT_EQ(log.out, "");
    }
    // A residual spread over more than 0.5% is not stuck.
    ScriptedSolver s;
    zq::RawModel model;
    prepare(s, model);
    fillInfeasible(s, 3e4);
    // One outlier in the window is enough: 1.2 against 1.0 is a spread of 20%.
    s.primalResidual = 1.2;
    s.pushHistory();
    EXPECT_EQ(zq::infeasibleDetect(s), 0);
}

// The rule reads 50 residuals; at the default history length of 30 the
// residual histories still hold them (the other histories keep 30).
TEST(TerminalRules, InfeasibilityRuleSeesItsWindowAtTheDefaultHistoryLength) {
    unsetenv("ADMM_EXIT_ON_INFEASIBLE");
    unsetenv("ADMM_DEBUG_INFEASIBLE_TRAP");
    ScriptedSolver s;
    zq::RawModel model;
    prepare(s, model);
    s.settings.iter_metric_history_store_length = admmtest::quietSettings().iter_metric_history_store_length;
    // Keeps the test meaningful: if the default length reached the window, the residual histories
    // would need no extra room.
    ASSERT_LT(s.settings.iter_metric_history_store_length, zq::kInfeasibleWindow);
    s.resetHistory();
    fillInfeasible(s, 3e4);
    EXPECT_EQ(s.objectiveHistory.capacity, s.settings.iter_metric_history_store_length + 1);
    admmtest::CapturedLog log;
    EXPECT_EQ(zq::infeasibleDetect(s), zq::SOLVE_INFEASIBLE);
    EXPECT_EQ(log.out, kInfeasibleReport);
}

// Far out along a ray the residual carries the rounding of the iterate's
// size: at 1e13 a residual of 0.01 is rounding, at 1e9 it is not.
TEST(TerminalRules, UnboundednessForgivesTheRoundingOfAFarIterate) {
    // Doubles have a relative precision of about 2.2e-16, so 1e13 carries an error near 2e-3,
    // close to the residual's order, while 1e9 carries only about 2e-7.
    for (const double size : {1e13, 1e9}) {
        ScriptedSolver s;
        zq::RawModel model;
        prepare(s, model);
        s.iteration = 300;
        for (int i = 0; i < 20; ++i) {
            // Ten times the tolerance of 1e-3, so without the allowance for rounding neither size
            // would pass.
            s.primalResidual = 0.01;
            s.dualResidual = 1e-4;
            s.primalObjective = -1e12 - 1e9 * i;
            s.pushHistory();
        }
        s.point = {size, -size};
        EXPECT_EQ(zq::unboundedDetect(s), size > 1e12 ? zq::SOLVE_UNBOUNDED : 0) << size;
    }
}

// Runs the rule in the child with the variable set; the log goes to stderr
// there, so the exit message can be matched.
void infeasibleInChild(const char* variable) {
    // Set only in the child process, so the other tests keep their environment.
    setenv(variable, "1", 1);
    util::setLogSink([](util::LogLevel, std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        // The text must be out before the exit or the signal ends the process, or there is nothing
        // to match.
        std::fflush(stderr);
    });
    ScriptedSolver s;
    zq::RawModel model;
    prepare(s, model);
    fillInfeasible(s, 3e4);
    // Not expected to return here: a child that gets past this call fails the death test.
    zq::infeasibleDetect(s);
}

TEST(TerminalRulesDeathTest, ExitVariableEndsTheProcessWith88) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern spans lines, so it also holds the order: the last line of the report first, then
    // the exit message.
    EXPECT_EXIT(infeasibleInChild("ADMM_EXIT_ON_INFEASIBLE"), ::testing::ExitedWithCode(88),
                "last5_primal_min=1(.|\n)*\\[DEBUG\\] exiting due to infeasible rule");
}

TEST(TerminalRulesDeathTest, TrapVariableRaisesSigtrapAfterTheObjectiveLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(infeasibleInChild("ADMM_DEBUG_INFEASIBLE_TRAP"), ::testing::KilledBySignal(SIGTRAP),
                "alm_obj=30000");
}

}  // namespace

}  // namespace terminal_rules_test
