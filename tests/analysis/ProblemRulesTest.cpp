// Problem-level rules, one row per case: the constraints and objective left,
// the infeasible flag and the bound records after one or two rounds of
// simplifyAll and applyProblemRules (as the pass pipeline runs them).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "analysis/ProblemRules.h"
#include "vars/FunctionNames.h"

namespace zq::analysistest {
namespace problem_rules_test {
namespace {

// Marks the sides that a rule must leave open; the expected vectors are compared exactly, so these
// have to be true infinities and not merely large numbers.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both vectors span the whole storage, not just a view of it, because they replace or are compared
// with the record's vectors as a whole.
struct Record {
    Memory m;
    std::vector<double> lower, upper;
};

struct Bounds {
    std::vector<Record> preset;  // written after the variables are collected
    std::vector<Record> expect;
};

// The inequality helpers bring their constraints into the form "expression >= 0", moving the right
// side over with Subtract; eq keeps its two sides apart.
class ProblemRulesTest : public AnalysisFixture {
protected:
    ENode* ge(ENode* a, double b) { return mgr->newGeZero(op(Subtract, {a, num(b)})); }
    ENode* ge(ENode* a, ENode* b) { return mgr->newGeZero(op(Subtract, {a, b})); }
    // Written as b - a >= 0, so the variable ends up with a negative coefficient. This is how the
    // cases reach the branch where dividing by the coefficient turns a lower bound into an upper
    // one.
    ENode* le(ENode* a, double b) { return mgr->newGeZero(op(Subtract, {num(b), a})); }
    ENode* eq(ENode* a, double b) { return mgr->newEqual(a, num(b)); }
    ENode* times(double c, ENode* x) { return op(ElemProduct, {num(c), x}); }
    ENode* times(std::vector<double> c, ENode* x) {
        return op(ElemProduct, {dense(c, {static_cast<int>(c.size())}), x});
    }
    // The cases call this while they are being built. After the rules have run, the leaf of a
    // fixed variable may have become a constant with no storage to ask for.
    static Memory mem(const ENode* leaf) { return leaf->var()->memory(); }
};

// With rounds at 0 the bound rules run once by themselves, without simplification, so that a rule
// can be tested on a tree that simplifyAll might already have changed.
struct RuleCase {
    std::string name;
    std::function<Bounds(ASTProblem&)> build;
    int rounds;  // simplifyAll + applyProblemRules
    std::vector<std::string> constraints;
    std::string objective;  // "" when not checked
    bool infeasible;
};

std::vector<double> all(std::size_t n, double v) { return std::vector<double>(n, v); }

TEST_F(ProblemRulesTest, RuleTable) {
    std::vector<RuleCase> cases = {
        {"3 >= 0 is dropped",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = x;
             // The first constraint is a true statement about constants and goes. The second has
             // two variables, so it is no simple bound and stays in the list, merely rewritten as
             // a sum.
             p.constraints = {mgr->newGeZero(num(3)), ge(x, var("y"))};
             return Bounds{};
         },
         1, {"(sum(x, (-1 .* y)) >= 0)"}, "", false},
        {"-1 >= 0 is dropped and infeasible",
         [this](ASTProblem& p) {
             p.objective = var("x");
             // Dropping the constraint leaves an empty list, which looks the same as a problem
             // without restrictions. The flag is the only trace of the contradiction.
             p.constraints = {mgr->newGeZero(num(-1))};
             return Bounds{};
         },
         1, {}, "", true},
        {"a nested constant-false comparison drops its constraint",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = x;
             // The false comparison -1 >= 0 sits inside a sum inside the constraint, so it has to
             // be found by searching the tree and not just by looking at its root.
             p.constraints = {mgr->newGeZero(op(Add, {x, op(SumElements, {mgr->newGeZero(num(-1))})}))};
             return Bounds{};
         },
         0, {}, "", true},
        {"a semidefinite constraint of a constant is not judged entry by entry",
         [this](ASTProblem& p) {
             p.objective = var("x");
             // The matrix has eigenvalues 1 and 3 and is thus positive semidefinite, although two
             // entries are -1. Testing entry by entry would call the problem infeasible.
             ENode* c = mgr->newGeZero(dense({2, -1, -1, 2}, {2, 2}));
             c->property = PSD;
             p.constraints = {c};
             return Bounds{};
         },
         0, {"([2, -1, -1, 2] >=psd 0)"}, "", false},
        {"2x - 4 >= 0 gives lower 2",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = x;
             // Dividing by the coefficient gives 4 / 2 = 2 as the lower bound, and the constraint
             // leaves the list because the record now expresses it.
             p.constraints = {ge(times(2, x), 4)};
             return Bounds{{}, {{mem(x), {2}, {kInf}}}};
         },
         1, {}, "x", false},
        {"-2x + 4 >= 0 gives upper 2",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = x;
             p.constraints = {le(times(2, x), 4)};
             return Bounds{{}, {{mem(x), {-kInf}, {2}}}};
         },
         1, {}, "", false},
        {"a weaker later bound leaves lower 2",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = x;
             // The second constraint means x >= 1. Bounds are tightened and not overwritten, so
             // the 2 from the first one stays.
             p.constraints = {ge(times(2, x), 4), ge(times(2, x), 2)};
             return Bounds{{}, {{mem(x), {2}, {kInf}}}};
         },
         1, {}, "", false},
        {"x >= 5 against upper 2 is infeasible and keeps both bounds",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = x;
             // The constraint means x >= 5, above the preset upper bound 2. The conflicting value
             // is not stored, so the record does not end up crossed.
             p.constraints = {ge(times(2, x), 10)};
             return Bounds{{{mem(x), {-kInf}, {2}}}, {{mem(x), {-kInf}, {2}}}};
         },
         1, {}, "", true},
        {"a view of storage elements 3..5 bounds those three only",
         [this](ASTProblem& p) {
             Memory m("s", 10);
             ENode* v = view(m, "v", 3, 6);
             p.objective = mgr->newSumOfElements(v);
             p.constraints = {ge(v, 1)};
             std::vector<double> lo(10, -kInf);
             // The view begins at storage element 3, so its own elements 0 to 2 map to 3 to 5.
             // Using the position within the view as the index would wrongly bound elements 0 to
             // 2.
             lo[3] = lo[4] = lo[5] = 1;
             return Bounds{{}, {{m, lo, all(10, kInf)}}};
         },
         1, {}, "", false},
        {"per-element coefficients follow the view's elements",
         [this](ASTProblem& p) {
             Memory m("s", 10);
             ENode* v = view(m, "v", 3, 6);
             p.objective = mgr->newSumOfElements(v);
             // Element by element this gives 2 / 1 = 2 and 2 / 2 = 1 as lower bounds, and 2 / -4 =
             // -0.5 as an upper bound, since the negative coefficient turns the inequality round.
             p.constraints = {ge(times({1, 2, -4}, v), 2)};
             std::vector<double> lo(10, -kInf), up(10, kInf);
             lo[3] = 2;
             lo[4] = 1;
             up[5] = -0.5;
             return Bounds{{}, {{m, lo, up}}};
         },
         1, {}, "", false},
        {"[1, 0, 2] .* x >= 1 is infeasible (0 >= 1 cannot hold)",
         [this](ASTProblem& p) {
             ENode* x = var("x", {3});
             p.objective = mgr->newSumOfElements(x);
             // The middle row reads 0 >= 1 and fails whatever x is. It must be judged without
             // dividing by 0, and the bounds of the other two elements, 1 / 1 and 1 / 2, are still
             // recorded.
             p.constraints = {ge(times({1, 0, 2}, x), 1)};
             return Bounds{{}, {{mem(x), {1, -kInf, 0.5}, all(3, kInf)}}};
         },
         1, {}, "", true},
        {"[1, 0, 2] .* x >= -1 holds at the zero coefficient",
         [this](ASTProblem& p) {
             ENode* x = var("x", {3});
             p.objective = mgr->newSumOfElements(x);
             // Here the middle row reads 0 >= -1, which holds and puts no limit on x[1]. The
             // others give -1 / 1 = -1 and -1 / 2 = -0.5.
             p.constraints = {ge(times({1, 0, 2}, x), -1)};
             return Bounds{{}, {{mem(x), {-1, -kInf, -0.5}, all(3, kInf)}}};
         },
         1, {}, "", false},
        {"2x == 6 fixes every element at 3",
         [this](ASTProblem& p) {
             ENode* x = var("x", {2});
             p.objective = mgr->newSumOfElements(op(ElemProduct, {x, var("y", {2})}));
             // 6 / 2 = 3 is written to both sides of the record for both elements, and in the
             // objective x is then replaced by its values.
             p.constraints = {eq(times(2, x), 6)};
             return Bounds{{}, {{mem(x), all(2, 3), all(2, 3)}}};
         },
         1, {}, "sumOfElements(([3, 3] .* y))", false},
        {"2x == 6 against upper 2 is infeasible and dropped",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = op(Add, {x, var("y")});
             // The fixing would put x at 3, above the preset upper bound 2. It is dropped without
             // touching the record, in the same way as the conflicting inequality above.
             p.constraints = {eq(times(2, x), 6)};
             return Bounds{{{mem(x), {-kInf}, {2}}}, {{mem(x), {-kInf}, {2}}}};
         },
         1, {}, "", true},
        {"x == 0.3 and 3x == 0.9 agree within rounding",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = op(Add, {x, var("y")});
             // In double arithmetic 3 * 0.3 is not exactly 0.9, so an exact comparison of the two
             // statements could report a conflict that is mere rounding.
             p.constraints = {eq(x, 0.3), eq(times(3, x), 0.9)};
             return Bounds{{}, {{mem(x), {0.3}, {0.3}}}};
         },
         1, {}, "", false},
        {"3x >= 0.9 and x <= 0.3 meet within rounding",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             p.objective = op(Add, {x, var("y")});
             // The two bounds meet at one point, which must count as a fixed value and not as a
             // crossing. Both sides are expected as the quotient 0.9 / 3, since the vectors are
             // compared exactly.
             p.constraints = {ge(times(3, x), 0.9), le(x, 0.3)};
             return Bounds{{}, {{mem(x), {0.9 / 3}, {0.9 / 3}}}};
         },
         1, {}, "", false},
        {"a fixed variable becomes a number and its constraint a bound next round",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             ENode* y = var("y");
             p.objective = y;
             // The first round fixes x at 3. In the second, x + y - 5 >= 0 has become 3 + y - 5 >=
             // 0, which is the simple bound y >= 2.
             p.constraints = {eq(x, 3), ge(op(Add, {x, y}), 5)};
             return Bounds{{}, {{mem(x), {3}, {3}}, {mem(y), {2}, {kInf}}}};
         },
         2, {}, "y", false},
        {"a vector fixed by its bounds becomes a dense constant",
         [this](ASTProblem& p) {
             ENode* x = var("x", {2});
             ENode* y = var("y", {2});
             p.objective = mgr->newSumOfElements(y);
             // No constraint fixes x here; equal bounds in the preset do. Once x has become [1,
             // 2], the second round can read y >= [1, 2] as a bound per element.
             p.constraints = {ge(y, x)};
             return Bounds{{{mem(x), {1, 2}, {1, 2}}}, {{mem(y), {1, 2}, all(2, kInf)}}};
         },
         2, {}, "", false},
        {"a fixed matrix keeps the positions of its values",
         [this](ASTProblem& p) {
             // Storage is column by column: X(0, 1) is storage element 2.
             ENode* X = var("X", {2, 2});
             ENode* Y = var("Y", {2, 2});
             p.objective = mgr->newSumOfElements(Y);
             // The storage holds 1, 2, 3, 4 column by column, while the printed constant runs row
             // by row and must read 1, 3, 2, 4. The product with w keeps the constraint from
             // becoming a bound, so the constant remains visible in the text.
             p.constraints = {mgr->newGeZero(op(Add, {Y, op(ElemProduct, {X, var("w", {2, 2})})}))};
             return Bounds{{{mem(X), {1, 2, 3, 4}, {1, 2, 3, 4}}}, {}};
         },
         1, {"(sum(Y, ([1, 3, 2, 4] .* w)) >= 0)"}, "", false},
        {"with every objective variable fixed the rewrite rules are skipped",
         [this](ASTProblem& p) {
             ENode* x = var("x");
             ENode* y = var("y");
             p.objective = x;
             // Fixing x settles the whole objective. The fixing still moves into the bound record,
             // but x keeps its name in both the remaining constraint and the objective, where a
             // substitution would have put 3.
             p.constraints = {eq(x, 3), mgr->newGeZero(op(Add, {x, times(-1, op(Add, {y, var("w")}))}))};
             return Bounds{{}, {{mem(x), {3}, {3}}}};
         },
         1, {"(sum(x, (-1 .* y), (-1 .* w)) >= 0)"}, "x", false},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASTProblem p;
        p.manager = mgr.get();
        Bounds s = c.build(p);
        p.collectVariables();
        // Presets go in after collectVariables because at() throws for a storage without a record,
        // and before the rules so that these meet them as existing bounds.
        for (const Record& r : s.preset) {
            p.varBounds.at(r.m).lower = r.lower;
            p.varBounds.at(r.m).upper = r.upper;
        }
        if (c.rounds == 0) p.applyBoundRules();
        for (int k = 0; k < c.rounds; ++k) {
            p.simplifyAll();
            p.applyProblemRules();
        }
        std::vector<std::string> got;
        for (const ENode* n : p.constraints) got.push_back(treeText(n));
        // The remaining constraints are compared as text and in order, so both a rule that fails
        // to drop one and a rule that reorders them would show.
        EXPECT_EQ(got, c.constraints);
        if (!c.objective.empty()) {
            EXPECT_EQ(treeText(p.objective), c.objective);
        }
        EXPECT_EQ(p.infeasible, c.infeasible);
        for (const Record& r : s.expect) {
            EXPECT_EQ(p.varBounds.at(r.m).lower, r.lower) << r.m.name();
            EXPECT_EQ(p.varBounds.at(r.m).upper, r.upper) << r.m.name();
        }
    }
}

TEST_F(ProblemRulesTest, HuberOfANormGetsAnEpigraphVariable) {
    struct Row {
        std::string name;
        bool inObjective;
        std::function<ENode*(ENode* x)> term;
        bool rewritten;
    };
    // The rewrite looks for a norm as the direct argument of huber. An abs in that place, or a
    // norm with 1 added to it, leaves the term as it is.
    std::vector<Row> rows = {
        {"huber(norm(x), 2) in the objective", true,
         [&](ENode* x) { return fun(USER_HUBER, {mgr->newNorm(x, 2), num(2)}); }, true},
        {"huber(norm(x), 2) in a constraint", false,
         [&](ENode* x) { return fun(USER_HUBER, {mgr->newNorm(x, 2), num(2)}); }, true},
        {"huber(abs(x))", true, [&](ENode* x) { return fun(USER_HUBER, {fun(USER_ABS, {x})}); }, false},
        {"huber of a sum", true,
         [&](ENode* x) { return fun(USER_HUBER, {op(Add, {mgr->newNorm(x, 2), num(1)})}); }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ENode* x = var("x", {3});
        ENode* y = var("y");
        ASTProblem p;
        p.manager = mgr.get();
        ENode* term = r.term(x);
        if (r.inObjective) {
            p.objective = term;
        } else {
            p.objective = y;
            // A Huber term bounded from above, 5 - term >= 0, puts the rewrite to the test inside
            // a constraint, while the plain variable y serves as the objective.
            p.constraints = {mgr->newGeZero(op(Subtract, {num(5), term}))};
        }
        p.collectVariables();
        const std::size_t before = p.constraints.size();
        std::uint64_t maxId = 0;
        // The id of a storage sits above the low ten bits of its key word. The new variable is
        // named after the next free id, so the largest one must be read before the rules run.
        for (const Var& v : p.collectVarSet()) maxId = std::max(maxId, v.memory().keyWord() >> 10);
        const std::string name = "z_huber_norm_" + std::to_string(maxId + 1);
        // simplifyAll is left out here, so the texts below show what this one step does by itself.
        p.applyProblemRules();
        std::string text = treeText(r.inObjective ? p.objective : p.constraints[0]);
        if (!r.rewritten) {
            // Besides the text, the number of constraints must be unchanged, as an epigraph
            // constraint added without a rewrite would not appear in the term.
            EXPECT_EQ(p.constraints.size(), before);
            EXPECT_EQ(text.find("z_huber_norm_"), std::string::npos) << text;
            continue;
        }
        // One epigraph constraint at the end, not revisited in the same step.
        ASSERT_EQ(p.constraints.size(), before + 1);
        // Just the beginning of the call is matched, so the check proves that the norm was
        // replaced by the new variable without depending on how the threshold is printed.
        EXPECT_NE(text.find("huber(" + name), std::string::npos) << text;
        // Made while the objective is rewritten, the epigraph constraint is
        // simplified with the constraints (and so becomes a cone); made in a
        // constraint, it is not.
        EXPECT_EQ(treeText(p.constraints.back()),
                  r.inObjective ? "indicator_SOC(x, " + name + ")" : "((" + name + " - norm(x; 2)) >= 0)");
        // The new variable is made inside the rule and the test holds no node for it, so its
        // record is found by name.
        auto it = std::find_if(p.varBounds.begin(), p.varBounds.end(),
                               [&](const auto& e) { return e.first.name() == name; });
        ASSERT_NE(it, p.varBounds.end());
        // The record is made together with the variable, after collectVariables has run, and
        // already carries a small positive lower bound with the upper side open.
        EXPECT_EQ(it->second.lower, std::vector<double>{1e-6});
        EXPECT_EQ(it->second.upper, std::vector<double>{kInf});
    }
}

// The two soundness cases through every pass: a zero coefficient's element
// constraint still has to hold, and fixings that differ by rounding agree.
TEST_F(ProblemRulesTest, DecisionsThroughThePipeline) {
    struct Row {
        std::string name;
        std::function<void(ASTProblem&)> build;
        bool infeasible;
    } rows[] = {
        {"[1, 0, 2] .* x >= 1",
         [&](ASTProblem& p) {
             ENode* x = var("x", {3});
             p.objective = mgr->newSumOfElements(x);
             // Same constraint as in the rule table, but followed through all passes: the flag set
             // by an early pass must still be there at the end.
             p.constraints = {ge(times({1, 0, 2}, x), 1)};
         },
         true},
        {"x == 0.3 and 3x == 0.9",
         [&](ASTProblem& p) {
             ENode* x = var("x");
             // The term |y| keeps an unfixed variable in the objective. With x alone, fixing it
             // would settle the objective and the rewrite rules would be skipped.
             p.objective = op(Add, {x, fun(USER_ABS, {var("y")})});
             p.constraints = {eq(x, 0.3), eq(times(3, x), 0.9)};
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASTProblem p;
        p.manager = mgr.get();
        r.build(p);
        // analyze collects the variables as its first pass, so unlike the tests above nothing has
        // to be prepared by hand.
        p.analyze();
        EXPECT_EQ(p.infeasible, r.infeasible);
        // The list is empty in both rows, the infeasible one included. An empty list therefore
        // says nothing about feasibility, and a caller has to read the flag.
        EXPECT_TRUE(p.constraints.empty());
    }
}

}  // namespace
}  // namespace problem_rules_test
}  // namespace zq::analysistest
