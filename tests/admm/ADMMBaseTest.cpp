/*
 * Checks the ADMM base class without a real solve: attribute records and access by name, the
 * history ring, and the rules under which rho and alpha may change. The solver tests set a
 * ScriptedSolver's public fields by hand instead of running iterations, then read them back. Each
 * rho update it carries out is logged in rescales as a pair of old and new value. Tests that
 * depend on the settings call resetHistory first, since it copies the initial rho and alpha into
 * the solver.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "admm/ScriptedSolver.h"
#include "util/HyperParam.h"

namespace admm_base_test {

namespace {

using admmtest::ScriptedSolver;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SolverAttributes, NineRecordsVerbatimRegisteredOnce) {
    registerADMMAttributes();
    registerADMMAttributes();
    const HyperParamRegistry& r = readOnlyHyperParams();
    struct Row {
        int index;
        const char* name;
        bool integer;
        const char* zh;
        const char* en;
        double def, min, max;
    };
    const std::vector<Row> rows = {
        {0, "TIME", false, "求解时间(秒)", "Solving time(s)", 0, 0, 1e8},
        {1, "ITER_NUM", true, "迭代次数", "Iteration number", 0, 0, 1e6},
        {2, "PRIMAL_OBJ", false, "原始目标值", "Primal objective value", 0, -1e30, 1e30},
        {3, "ALM_OBJ", false, "增强拉格朗日乘子函数值", "Argument lagrange multipliers value", 0, -1e30, 1e30},
        {4, "PRIMAL_INF", false, "原始残差", "Primal residual", 1e30, 0, 1e30},
        {5, "DUAL_INF", false, "对偶残差", "Dual residual", 1e30, 0, 1e30},
        {6, "RHO", false, "约束惩罚因子", "Constraint penalty multiplier", 1, 1e-6, 1e6},
        {7, "ALPHA", false, "过松弛因子", "Over-relaxation alpha", 1, 0.1, 1.618},
        {8, "METRIC1", false, "一个solve 对偶指标 (|1/rho y - Bz|_inf)",
         "One metric for dual during solving (|1/rho y - Bz|_inf)", 0, 0, 1e30},
    };
    // Registering twice must leave nine records, not eighteen. Only ITER_NUM is an integer, so the
    // other eight are looked up among the reals.
    ASSERT_EQ(r.size(), 9u);
    ASSERT_EQ(r.ints.size(), 1u);
    for (const Row& row : rows) {
        const std::vector<HyperParamRecord>& list = row.integer ? r.ints : r.reals;
        const HyperParamRecord* found = nullptr;
        for (const auto& rec : list)
            if (rec.name == row.name) found = &rec;
        ASSERT_NE(found, nullptr) << row.name;
        EXPECT_EQ(found->index, row.index) << row.name;
        EXPECT_EQ(found->text_zh, row.zh) << row.name;
        EXPECT_EQ(found->text_en, row.en) << row.name;
        EXPECT_EQ(found->value, row.def) << row.name;
        EXPECT_EQ(found->min, row.min) << row.name;
        EXPECT_EQ(found->max, row.max) << row.name;
    }
}

TEST(ADMMBase, AttributesByNameWithoutRegardToCase) {
    zq::RawModel model;
    model.objConstant = 2;
    ScriptedSolver s;
    s.model = &model;
    s.iteration = 17;
    s.iterationSeconds = 0.5;
    s.primalObjective = 10;
    s.almObjective = 11;
    s.primalResidual = 0.1;
    s.dualResidual = 0.2;
    s.rho = 3;
    s.alpha = 1.5;
    s.metric1 = 0.7;
    // Both objectives are reported with the model's constant added: 10 + 2 = 12 for the primal one
    // and 11 + 2 = 13 for ALM_OBJ. Constr_Penalty and over_relaxation_alpha are second names for
    // RHO and ALPHA.
    const std::vector<std::pair<std::string, double>> cases = {
        {"TIME", 0.5},       {"iter_num", 17},  {"Primal_Obj", 12},       {"ALM_OBJ", 13},
        {"primal_inf", 0.1}, {"DUAL_INF", 0.2}, {"rho", 3},               {"Constr_Penalty", 3},
        {"ALPHA", 1.5},      {"over_relaxation_alpha", 1.5},              {"metric1", 0.7},
    };
    for (const auto& [name, expected] : cases) {
        // -1 matches none of the expected values, so a getter that returns true without writing v
        // is caught.
        double v = -1;
        EXPECT_TRUE(s.getAttr(name, v)) << name;
        EXPECT_EQ(v, expected) << name;
    }
    double untouched = 42;
    EXPECT_FALSE(s.getAttr("RHOS", untouched));
    EXPECT_EQ(untouched, 42);
}

TEST(ADMMBase, SetAttrAlwaysCountsAndRescales) {
    ScriptedSolver s;
    s.rho = 2;
    s.iteration = 9;
    // Rho is already 2, yet the call still records a rescale, raises the count and stamps the
    // current iteration. The callback path tested further down differs: there an unchanged value
    // causes no rescale.
    EXPECT_TRUE(s.setAttr("RHO", 2.0));
    EXPECT_EQ(s.rescales, (std::vector<std::pair<double, double>>{{2, 2}}));
    EXPECT_EQ(s.rhoUpdateCount, 1);
    EXPECT_EQ(s.lastRhoUpdateIteration, 9);
    EXPECT_TRUE(s.setAttr("constr_penalty", 5));
    EXPECT_EQ(s.rho, 5);
    EXPECT_TRUE(s.setAttr("Alpha", 1.2));
    EXPECT_EQ(s.alphaUpdateCount, 1);
    EXPECT_EQ(s.alpha, 1.2);
    EXPECT_FALSE(s.setAttr("ITER_NUM", 3));
}

TEST(HistoryRing, HoldsTheLastHValues) {
    zq::HistoryRing ring;
    ring.reset(30);
    // Forty pushes into 30 slots keep the values 11 to 40. recent counts back from the newest, and
    // the last five average (36 + ... + 40) / 5 = 38. A request for the range of 50 values is cut
    // to the 30 held; the maximum comes first in the pair.
    for (int i = 1; i <= 40; ++i) ring.push(i);
    EXPECT_EQ(ring.count(), 30);
    EXPECT_EQ(ring.recent(0), 40);
    EXPECT_EQ(ring.recent(29), 11);
    EXPECT_EQ(ring.meanOfLast(5), 38);
    EXPECT_EQ(ring.valueRange(50), (std::pair<double, double>{40, 11}));

    zq::HistoryRing fresh;
    fresh.reset(30);
    fresh.push(5);
    fresh.push(7);
    // Unwritten slots take part in the slot range.
    EXPECT_EQ(fresh.slotRange(10), (std::pair<double, double>{7, 0}));
    // The mean divides by the two values held, (5 + 7) / 2 = 6, not by the ten asked for.
    EXPECT_EQ(fresh.meanOfLast(10), 6);

    for (int length : {0, -5}) {  // a negative length is taken as 0
        zq::HistoryRing none;
        // One slot is still allocated, but the ring counts nothing: the push leaves the count at
        // 0, and the mean of no values is 0 rather than 0 / 0.
        none.reset(length);
        EXPECT_EQ(none.capacity, 1);
        none.push(3);
        EXPECT_EQ(none.count(), 0);
        EXPECT_EQ(none.meanOfLast(5), 0.0);
    }
}

TEST(ADMMBase, ResetHistoryFollowsTheSettings) {
    struct Case {
        int printGap, interval, expected;
    };
    // The collecting interval becomes the smaller of the two gaps, but at least 1: min(10, 5) = 5,
    // min(3, 5) = 3, min(1000, 10) = 10, and min(0, 5) = 0 is raised to 1.
    for (const Case c : {Case{10, 5, 5}, Case{3, 5, 3}, Case{1000, 10, 10}, Case{0, 5, 1}}) {
        ScriptedSolver s;
        s.settings.iter_print_iter_gap = c.printGap;
        s.settings.statistics_info_collect_iter_gap = c.interval;
        s.settings.init_constr_penalty = 4;
        s.settings.init_over_relaxation_alpha = 1.2;
        s.settings.iter_metric_history_store_length = -3;
        s.rho = 9;
        s.resetHistory();
        EXPECT_EQ(s.settings.statistics_info_collect_iter_gap, c.expected) << c.printGap;
        EXPECT_EQ(s.rho, 4);
        EXPECT_EQ(s.alpha, 1.2);
        EXPECT_EQ(s.objectiveHistory.capacity, 1);
    }
}

// A strategy that always acts and proposes a fixed factor of rho.
class Factor : public zq::ParameterStrategy {
public:
    Factor(zq::ADMM* s, int p, double f, const char* n) : ParameterStrategy(s, p), f(f), n(n) {}
    const char* name() const override { return n; }
    bool isActive() const override { return true; }
    // Reads rho at the time of the call, so updates compound: a factor of 2 proposes 2, then 4,
    // then 8 from a start of 1.
    double nextValue() const override { return f * solver->rho; }
    bool condition() const override { return true; }
    double proposedValue() const override { return nextValue(); }
    double f;
    const char* n;
};

TEST(ADMMBase, RhoUpdatesAreGatedBySpacingCountAndHistory) {
    ScriptedSolver s;
    s.settings = admmtest::quietSettings();
    s.resetHistory();
    s.addStrategy("rho", std::make_unique<Factor>(&s, 5, 1.0, "same"));   // proposes the current rho
    s.addStrategy("rho", std::make_unique<Factor>(&s, 1, 2.0, "double"));
    std::vector<int> changes;
    for (int k = 0; k <= 10000; ++k) {
        s.iteration = k;
        const double before = s.rho;
        s.updateRhoAlpha();
        if (s.rho != before) changes.push_back(k);
    }
    // The spacing alone would allow 33 changes by iteration 10000 (33 * 301 = 9933), so a count of
    // 20 means that a further limit stops them after 20 * 301 = 6020. The proposal equal to the
    // current rho must not count as an update, or rescales would hold more than 20 entries.
    ASSERT_EQ(changes.size(), 20u);
    EXPECT_EQ(changes.front(), 301);
    for (size_t i = 1; i < changes.size(); ++i) EXPECT_EQ(changes[i] - changes[i - 1], 301);
    EXPECT_EQ(s.rescales.size(), 20u);
    EXPECT_EQ(s.rescales.front(), (std::pair<double, double>{1, 2}));
    EXPECT_EQ(s.alpha, s.settings.init_over_relaxation_alpha);  // over-relaxation is off
}

struct CallbackScript {
    std::vector<int> intFlags;
    std::vector<double> realFlags;
    double rhoAnswer = 0, alphaAnswer = 0;
    bool answer = false;
    int calls = 0;
};

void scriptedCallback(void* data, int* intFlags, double* realFlags, int* intValues, double* realValues) {
    auto* script = static_cast<CallbackScript*>(data);
    ++script->calls;
    // Copied so that the test can compare the flags after the call. There is one integer entry and
    // ten real ones; a flag of 1 marks the two that may be written, rho and alpha.
    script->intFlags.assign(intFlags, intFlags + 1);
    script->realFlags.assign(realFlags, realFlags + 10);
    intValues[0] = 12345;  // a read-only entry: ignored
    realValues[2] = 99;    // TIME, read-only: ignored
    if (!script->answer) return;
    realValues[0] = script->rhoAnswer;
    realValues[1] = script->alphaAnswer;
}

TEST(ADMMBase, CallbackValuesAreCheckedBeforeUse) {
    struct Case {
        bool answer;
        double rho, alpha;
        double expectRho, expectAlpha;
        size_t rescales;
    };
    // The last column counts rescales, which follow rho alone. Out-of-range answers move to the
    // nearest bound: 1e9 falls to 1e6 and 0.01 rises to 0.1. In the first row rho stays 1 although
    // the doubling strategy would propose 2.
    const std::vector<Case> cases = {
        {false, 0, 0, 1, 1.6, 0},
        {true, 1, 1.6, 1, 1.6, 0},          // unchanged: no update
        {true, 2, 1.2, 2, 1.2, 1},
        {true, kNaN, kNaN, 1, 1.6, 0},      // NaN ignored
        {true, 0, -1, 1, 1.6, 0},           // zero and negative ignored
        {true, 1e9, 5, 1e6, 1.618, 1},      // clamped to the bounds
        {true, 1e-9, 0.01, 1e-6, 0.1, 1},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        ScriptedSolver s;
        s.settings = admmtest::quietSettings();
        s.settings.init_constr_penalty = 1;
        s.settings.init_over_relaxation_alpha = 1.6;
        s.resetHistory();
        s.addStrategy("rho", std::make_unique<Factor>(&s, 1, 2.0, "double"));
        s.iteration = 5000;  // the strategies would act here; the callback replaces them
        CallbackScript script{{}, {}, c.rho, c.alpha, c.answer, 0};
        s.settings.hyper_callback = &scriptedCallback;
        s.settings.hyper_callback_data = &script;
        s.updateParameters();
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(script.intFlags, std::vector<int>{0});
        EXPECT_EQ(script.realFlags, (std::vector<double>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(s.rho, c.expectRho) << n;
        EXPECT_EQ(s.alpha, c.expectAlpha) << n;
        EXPECT_EQ(s.rescales.size(), c.rescales) << n;
        EXPECT_EQ(s.iteration, 5000);
    }
}

}  // namespace

}  // namespace admm_base_test
