/*
 * Checks parameter strategies one at a time, then the way the solver picks among them. Each table
 * case puts a fresh scripted solver into a state, builds one strategy on it and asks whether it is
 * active and what it proposes. Strategies judge from the solver's current fields and the histories
 * that push fills, so the state has to be complete before they are asked. The last test registers
 * the default strategies and lets proposeRho choose.
 */
#include "admm/ParameterStrategies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "admm/ScriptedSolver.h"

namespace strategies_test {

namespace {

using admmtest::ScriptedSolver;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The defaults describe a stalled, balanced run: equal residuals of 1, a thousand times the
// tolerance, and an unmoving objective. Cases fill it by position, so {11, 1, 5, 5} is a primal
// residual of 11 against a dual of 1, pushed ten times.
struct History {
    double primal = 1, dual = 1, objective = 5, alm = 5;
    int pushes = 10;
};

// The last values pushed also stay in the solver's fields, so current state and history agree.
void push(ScriptedSolver& s, const History& h) {
    for (int i = 0; i < h.pushes; ++i) {
        s.primalResidual = h.primal;
        s.dualResidual = h.dual;
        s.primalObjective = h.objective;
        s.almObjective = h.alm;
        s.pushHistory();
    }
}

struct Case {
    std::string label;
    std::function<std::unique_ptr<zq::ParameterStrategy>(zq::ADMM*)> make;
    std::function<void(ScriptedSolver&)> state;
    bool active;
    double next;  // when active
};

// Wraps the constructor of T so that strategies of different types fit one table column. The
// strategy is given the solver's address, so the solver must outlive it.
template <typename T>
std::function<std::unique_ptr<zq::ParameterStrategy>(zq::ADMM*)> maker() {
    return [](zq::ADMM* s) { return std::make_unique<T>(s, 0); };
}

// Where its condition holds, a rule moves rho by a set step: slow takes 2 to 5, increase 2 to 4,
// reduce 2 to 1, nonconvex 1 to 0.3, and balance goes up or down by 1.5, from 2 to 3 and from 3 to
// 2. Cases on both sides of an iteration bound, 9 and 10 for nonconvex, 20 and 21 for balance, fix
// where a rule starts.
TEST(ParameterStrategies, ConditionsAndProposals) {
    using namespace zq;
    // SRARho acts at iterations 6 and 301 but not at 302, and at 8 once the gap is 1. A tiny dual
    // step divides rho by 10 (2 to 0.2), a tiny z step multiplies it by 10 (2 to 20), two small
    // steps keep it, NaN gives 1, and 1e3 / 1e-3 = 1e6 is cut to a max_rho of 1e5.
    const std::vector<Case> cases = {
        {"bounder above", maker<RhoBounderStrategy>(), [](ScriptedSolver& s) { s.rho = 2e6; }, true, 1e6},
        {"bounder below", maker<RhoBounderStrategy>(), [](ScriptedSolver& s) { s.rho = 1e-7; }, true, 1e-6},
        {"bounder inside", maker<RhoBounderStrategy>(), [](ScriptedSolver& s) { s.rho = 3; }, false, 0},
        {"sra off the gap", maker<SRARhoStrategy>(), [](ScriptedSolver& s) { s.iteration = 302; }, false, 0},
        {"sra dual step tiny", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 301; s.rho = 2; s.dualStepNorm = 1e-9; s.zStepNorm = 1e-3; }, true,
         0.2},
        {"sra z step tiny", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 301; s.rho = 2; s.dualStepNorm = 1e-3; s.zStepNorm = 1e-9; }, true,
         20},
        {"sra both small", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 6; s.rho = 2; s.dualStepNorm = 1e-5; s.zStepNorm = 1e-5; }, true, 2},
        {"sra huge", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 6; s.rho = 2; s.dualStepNorm = 2e30; s.zStepNorm = 1; }, true, 2},
        {"sra ratio", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 6; s.rho = 2; s.dualStepNorm = 0.5; s.zStepNorm = 0.25; }, true, 2},
        {"sra NaN becomes 1", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 6; s.rho = 2; s.dualStepNorm = kNaN; s.zStepNorm = kNaN; }, true, 1},
        {"sra clamped", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 6; s.dualStepNorm = 1e3; s.zStepNorm = 1e-3; s.settings.max_rho = 1e5; },
         true, 1e5},
        {"sra every call with gap 1", maker<SRARhoStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 8; s.settings.spectral_iter_gap = 1; s.rho = 3; }, true, 3},
        {"slow", maker<ConvergenceSlowStrategy>(), [](ScriptedSolver& s) { s.rho = 2; push(s, {}); }, true, 5},
        {"slow unbalanced", maker<ConvergenceSlowStrategy>(),
         [](ScriptedSolver& s) { push(s, {1, 6, 5, 5}); }, false, 0},
        {"increase", maker<RhoIncreaseStrategy>(), [](ScriptedSolver& s) { s.rho = 2; push(s, {11, 1, 5, 5}); },
         true, 4},
        {"increase stalled above tolerance", maker<RhoIncreaseStrategy>(),
         [](ScriptedSolver& s) { s.rho = 2; push(s, {2, 1, 5, 5}); }, true, 4},
        {"increase balanced", maker<RhoIncreaseStrategy>(), [](ScriptedSolver& s) { push(s, {1, 1, 5, 5}); }, false,
         0},
        {"reduce", maker<RhoReduceStrategy>(), [](ScriptedSolver& s) { s.rho = 2; push(s, {1, 11, 5, 5}); }, true, 1},
        {"reduce far from tolerance", maker<RhoReduceStrategy>(),
         [](ScriptedSolver& s) { s.rho = 2; push(s, {2, 2, 5, 5}); }, true, 1},
        {"reduce near tolerance", maker<RhoReduceStrategy>(),
         [](ScriptedSolver& s) { push(s, {1e-4, 1e-4, 5, 5}); }, false, 0},
        {"nonconvex", maker<NonConvexRhoReduceStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 10; s.nonConvex = true; s.rho = 1; push(s, {1e-3, 1e-3, 5, 5}); },
         true, 0.3},
        {"nonconvex convex model", maker<NonConvexRhoReduceStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 10; s.rho = 1; push(s, {1e-3, 1e-3, 5, 5}); }, false, 0},
        {"nonconvex too early", maker<NonConvexRhoReduceStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 9; s.nonConvex = true; push(s, {1e-3, 1e-3, 5, 5}); }, false, 0},
        {"balance up", maker<DefaultRhoUpdateStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 21; s.rho = 2; push(s, {1, 1e-4, 5, 5}); }, true, 3},
        {"balance down", maker<DefaultRhoUpdateStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 21; s.rho = 3; push(s, {1e-4, 1, 5, 5}); }, true, 2},
        {"balance too early", maker<DefaultRhoUpdateStrategy>(),
         [](ScriptedSolver& s) { s.iteration = 20; push(s, {1, 1e-4, 5, 5}); }, false, 0},
        {"rho strategies off", maker<RhoBounderStrategy>(),
         [](ScriptedSolver& s) { s.rho = 2e6; s.settings.adjust_constr_penalty_para = false; }, false, 0},
        {"alpha off by default", maker<DefaultAlphaStrategy>(), [](ScriptedSolver& s) { push(s, {}); }, false, 0},
        {"alpha stalled", maker<DefaultAlphaStrategy>(),
         [](ScriptedSolver& s) { s.settings.using_over_relaxation = true; s.settings.min_alpha = 1.2; push(s, {}); },
         true, 1.2},
        {"alpha moving far from tolerance", maker<DefaultAlphaStrategy>(),
         [](ScriptedSolver& s) {
             s.settings.using_over_relaxation = true;
             // One push a turn, so the objectives differ from entry to entry, 0 to 9 against 0 to
             // 18, and nothing has stalled.
             for (int i = 0; i < 10; ++i) push(s, {1, 1, double(i), double(2 * i), 1});
         },
         false, 0},
    };
    for (const Case& c : cases) {
        ScriptedSolver s;
        s.settings = admmtest::quietSettings();
        s.settings.abs_epsilon = s.settings.rel_epsilon = 1e-6;
        // Sizes the histories from the settings, so it comes after them and before the pushes in
        // state.
        s.resetHistory();
        s.pScale = s.dScale = 1e3;  // tolerances 1e-3
        // Runs after the common set-up so that a case can override settings such as max_rho.
        c.state(s);
        const auto strategy = c.make(&s);
        EXPECT_EQ(strategy->isActive(), c.active) << c.label;
        if (c.active) EXPECT_DOUBLE_EQ(strategy->nextValue(), c.next) << c.label;
    }
}

TEST(ParameterStrategies, AnUnchangedProposalGivesTheNextStrategyItsTurn) {
    ScriptedSolver s;
    s.settings = admmtest::quietSettings();
    s.resetHistory();
    zq::registerDefaultStrategies(s);
    s.rho = 2;
    s.iteration = 301;
    s.dualStepNorm = s.zStepNorm = 1e-5;  // SRARho proposes rho unchanged
    s.pScale = s.dScale = 1e3;
    push(s, {11, 1, 5, 5});               // RhoIncrease wants 2 x rho; ConvergenceSlow is unbalanced
    double v = 0;
    const char* by = nullptr;
    // Stops the test on failure, because v and by are read below and are filled only by a
    // proposal.
    ASSERT_TRUE(s.proposeRho(s.rho, v, by));
    EXPECT_EQ(v, 4);
    EXPECT_STREQ(by, "RhoIncreaseStrategy");
}

}  // namespace

}  // namespace strategies_test
