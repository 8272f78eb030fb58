// The builders: elementwise kinds, gquad and trace, norms and extreme values.
#include <cmath>

#include "ConvertTestUtil.h"
#include "expr/Value.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/precomp/PreCompInstances.h"
#include "prox/vector/VarBoundIndicator.h"
#include "prox/vector/VecVarNorms.h"
#include "support/ExpectThrow.h"

namespace zq::converttest {
namespace builder_test {
namespace {

using BuilderTest = ConvertFixture;

// Converts function nodes and checks what comes out: the proximal functions, the constant beside
// them, and the variables and constraints added to the model. A converted expression equals the
// sum of its functions plus the constant, so the tests check the pieces or that sum. The model and
// nextId live as long as the fixture and grow with each conversion, so cases compare against sizes
// and ids taken just before they run. valueOf passes a bare pointer without a length, so the point
// must hold as many elements as the function reads.
double valueOf(const ProximalFunction& f, const std::vector<double>& p) { return f.getDVecFun()(p.data()); }

// With no terms left, the constraint depends on no variable and its truth is fixed. The tests take
// the form with constant 0 as the one that cannot be met.
bool isConstantFalse(const Constraint& c) { return c.body.terms.empty() && c.body.constant == 0.0; }

// Elementwise kinds: how many functions, which constant, and whether the
// problem was made infeasible by a constant outside the domain.
TEST_F(BuilderTest, ElementwiseEdgeCases) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* x4 = var("x4", {4});
    // The constant rows reduce C to one number: abs gives 1 + 2 + 3 + 4 = 10, square(2, C) gives 4
    // + 1 + 4 + 9 + 16 = 34, and sum_for gives 1 - 2 + 3 - 4 = -2.
    ENode* C = dense({1, -2, 3, -4}, {2, 2});
    // A constant argument leaves no function and goes wholly into the constant. Scalars spread
    // over the elements of x: sum_for(2x + 1) leaves 1 * 3 = 3, and abs(0 x + 2) drops the
    // variable and leaves 2 * 3 = 6. An argument outside the domain still converts, but with
    // constant 0 and one extra constraint.
    struct Case {
        const char* what;
        ENode* node;
        std::size_t functions;
        double constant;
        bool infeasible = false;
    } cases[] = {
        {"abs(-3)", fn(USER_ABS, {num(-3)}), 0, 3.0},
        {"abs(C) over all entries", fn(USER_ABS, {C}), 0, 10.0},
        {"exp(0)", fn(USER_EXP, {num(0)}), 0, 1.0},
        {"-log(0)", fn(USER_NEG_LOG, {num(0)}), 0, 0.0, true},
        {"-log(e)", fn(USER_NEG_LOG, {num(std::exp(1.0))}), 0, -1.0},
        {"log(-1)", fn(USER_LOG, {num(-1)}), 0, 0.0, true},
        {"log(e^2)", fn(USER_LOG, {num(std::exp(2.0))}), 0, 2.0},
        {"1/0", fn(USER_INVERSE, {num(0)}), 0, 0.0, true},
        {"1/(-2)", fn(USER_INVERSE, {num(-2)}), 0, 0.0, true},
        {"1/4", fn(USER_INVERSE, {num(4)}), 0, 0.25},
        {"negEntropy(-1)", fn(USER_NEG_ENTROPY, {num(-1)}), 0, 0.0, true},
        {"negEntropy(0)", fn(USER_NEG_ENTROPY, {num(0)}), 0, 0.0},
        {"square(x, 3, y)", fn(USER_SQUARE, {x, num(3), y}), 2, 9.0},
        {"square(2, C)", fn(USER_SQUARE, {num(2), C}), 0, 34.0},
        {"logistic(x, 1)", fn(USER_LOGISTIC, {x, num(1)}), 1, 0.0},
        {"logistic(x4, 2)", fn(USER_LOGISTIC, {x4, num(2)}), 1, 4 * std::log(2.0)},
        {"logistic(0, 1)", fn(USER_LOGISTIC, {num(0), num(1)}), 0, std::log(2.0)},
        {"maximum(x, 0)", fn(USER_MAXIMUM, {x, num(0)}), 1, 0.0},
        {"maximum(2, C)", fn(USER_MAXIMUM, {num(2), C}), 0, 2 + 2 + 3 + 2},
        {"sum_for(2x + 1)", fn(USER_SUM_FOR, {add(emul(num(2), x), num(1))}), 1, 3.0},
        {"sum_for(C)", fn(USER_SUM_FOR, {C}), 0, -2.0},
        {"in_range(2, 1, 3)", fn(USER_IN_RANGE, {num(2), num(1), num(3)}), 0, 0.0},
        {"in_range(4, 1, 3)", fn(USER_IN_RANGE, {num(4), num(1), num(3)}), 0, 0.0, true},
        {"0", fn(USER_ZERO, {}), 1, 0.0},
        {"abs(0 x + 2)", fn(USER_ABS, {add(emul(num(0), x), num(2))}), 0, 6.0},
    };
    for (const Case& c : cases) {
        // The model is shared by all the rows, so only the growth during this conversion counts.
        const std::size_t cons = model.constraints.size();
        bool ok = false;
        auto conv = run(c.node, &ok);
        ASSERT_TRUE(ok) << c.what << ": " << conv->failure;
        EXPECT_EQ(conv->results.size(), c.functions) << c.what;
        EXPECT_NEAR(conv->constant, c.constant, 1e-12) << c.what;
        EXPECT_EQ(model.constraints.size(), cons + (c.infeasible ? 1 : 0)) << c.what;
        // The size is tested again because a failed EXPECT does not stop the row, and back() needs
        // a constraint added by this one.
        if (c.infeasible && model.constraints.size() > cons) EXPECT_TRUE(isConstantFalse(model.constraints.back()));
    }
    // The constant-false constraint makes the model infeasible.
    EXPECT_EQ(model.normalize(), 2);
}

TEST_F(BuilderTest, ElementwiseParameters) {
    ENode* x = var("x", {3});
    ENode* x5 = var("x5", {5});
    // log(x) is carried as -1 times the negative logarithm, hence the kind PFUN_NEG_LOG with c =
    // -1.
    auto lg = only<BasicPFun>(fn(USER_LOG, {x}));
    ASSERT_TRUE(lg);
    EXPECT_EQ(lg->kind, PFUN_NEG_LOG);
    EXPECT_EQ(at(lg->c), -1.0);

    // The stored form is |a x - b|, so the offset 3 appears as b = -3. At (1, -1.5, 0) the terms
    // are |2 + 3| = 5, |-3 + 3| = 0 and |0 + 3| = 3.
    auto ab = only<BasicPFun>(fn(USER_ABS, {add(emul(num(2), x), num(3))}));
    ASSERT_TRUE(ab);
    EXPECT_EQ(ab->kind, PFUN_ABS);
    EXPECT_EQ(at(ab->a), 2.0);
    EXPECT_EQ(at(ab->b), -3.0);
    EXPECT_DOUBLE_EQ(valueOf(*ab, {1, -1.5, 0}), 5 + 0 + 3);

    // log(2 + e^x) = log 2 + log(1 + e^(x - log 2)). The shift log 2 becomes b, and the leading
    // log 2 per element goes to the constant, which is why the table above expects 4 log 2 for
    // four elements.
    auto l2 = only<BasicPFun>(fn(USER_LOGISTIC, {var("x4", {4}), num(2)}));
    ASSERT_TRUE(l2);
    EXPECT_EQ(l2->kind, PFUN_LOGISTIC);
    EXPECT_DOUBLE_EQ(at(l2->b), std::log(2.0));

    // maximum(x, 3) = 3 + max(0, x - 3) per element.
    auto mx = only<BasicPFun>(fn(USER_MAXIMUM, {x5, num(3)}));
    ASSERT_TRUE(mx);
    EXPECT_EQ(mx->kind, PFUN_MAX_POS0);
    EXPECT_EQ(at(mx->b), 3.0);
    bool ok = false;
    // With a scale per element, the constant 3 is weighted by each of them: 3 * (1 + 2 + 3 + 4 +
    // 5) = 45. Multiplying by the element count alone would give 15.
    auto withScale = run(fn(USER_MAXIMUM, {x5, num(3)}), &ok, 1.0, dm(5, 1, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(withScale->constant, 45.0);

    // Only the factor 2 stays in the function. The offset 1 moves to the constant, so b must
    // remain 0 or it would be counted twice.
    auto sf = only<BasicPFun>(fn(USER_SUM_FOR, {add(emul(num(2), x), num(1))}));
    ASSERT_TRUE(sf);
    EXPECT_EQ(sf->kind, PFUN_IDENTITY);
    EXPECT_EQ(at(sf->a), 2.0);
    EXPECT_EQ(at(sf->b), 0.0);

    auto sq = run(fn(USER_SQUARE, {x, num(3), var("y", {3})}), &ok);
    ASSERT_TRUE(ok);
    // x and y each get a function of their own, while the 3 shows up only in the constant. c is 2
    // because the square carries a factor c / 2.
    for (const auto& f : sq->results) {
        auto b = std::dynamic_pointer_cast<BasicPFun>(f);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->kind, PFUN_SQUARE);
        EXPECT_EQ(at(b->c), 2.0);
    }

    auto z = only<BasicPFun>(fn(USER_ZERO, {}));
    ASSERT_TRUE(z);
    EXPECT_EQ(z->kind, PFUN_ZERO);
}

TEST_F(BuilderTest, InRangeBounds) {
    ENode* x = var("x", {3});
    // The rows with 1e30 accept points as far out as 1e20, while the bound on the other side still
    // holds: 2.5 is refused by the upper bound 2, and -2 by the lower bound -1.
    struct Case {
        double lo, hi;
        std::vector<double> inside, outside;
    } cases[] = {
        {-1, 2, {0, 0, 0}, {3, 0, 0}},
        {-1e30, 2, {-1e20, 0, 1}, {0, 2.5, 0}},
        {-1, 1e30, {-1, 1e20, 0}, {-2, 0, 0}},
    };
    for (const Case& c : cases) {
        auto f = only<VarBoundIndicator>(fn(USER_IN_RANGE, {x, num(c.lo), num(c.hi)}));
        ASSERT_TRUE(f);
        EXPECT_EQ(valueOf(*f, c.inside), 0.0) << c.lo << " " << c.hi;
        // An indicator is 0 inside the range; outside, only a positive value is required, not a
        // particular one.
        EXPECT_GT(valueOf(*f, c.outside), 0.0) << c.lo << " " << c.hi;
    }
    // in_range(2x + 1, -1, 3): -1 <= x <= 1.
    auto f = only<VarBoundIndicator>(fn(USER_IN_RANGE, {add(emul(num(2), x), num(1)), num(-1), num(3)}));
    ASSERT_TRUE(f);
    EXPECT_EQ(valueOf(*f, {-1, 0, 1}), 0.0);
    // 2 * 1.1 + 1 = 3.2 lies above 3, so one element out of range is enough.
    EXPECT_GT(valueOf(*f, {0, 1.1, 0}), 0.0);
}

TEST_F(BuilderTest, LogisticRefusesNonPositiveSecondArgument) {
    ENode* x = var("x", {2});
    // The rewriting of log(s + e^x) takes log s, so each element of s must be positive; a single 0
    // or -1 in a vector refuses the whole argument.
    for (ENode* s : {num(0), num(-1), dense({1, 0}, {2}), dense({2, -1}, {2})}) {
        // Starts as true, so the conversion itself has to report the failure.
        bool ok = true;
        auto c = run(fn(USER_LOGISTIC, {x, s}), &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(c->results.empty());
    }
    // A positive vector s: sum_i log(s_i + e^x_i) at x = 0 is log 2 + log 3.
    bool ok = false;
    auto c = run(fn(USER_LOGISTIC, {x, dense({1, 2}, {2})}), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(c->results.size(), 1u);
    // Only the sum of function and constant is compared, so the test does not depend on how the
    // two share the value.
    EXPECT_NEAR(valueOf(*c->results[0], {0, 0}) + c->constant, std::log(2.0) + std::log(3.0), 1e-12);
}

TEST_F(BuilderTest, GQuadAndTrace) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* A = dense({1, 2, 3, 4, 5, 6}, {2, 3});
    ENode* P = dense({2, 1, 0, 1, 3, 0, 0, 0, 1}, {3, 3});
    ENode* w = dense({1, 2, 3}, {3});

    // c = 2 stands for the plain sum of squares: at (1, 2, 3) the value is 1 + 4 + 9 = 14.
    auto g = only<BasicPFun>(fn(USER_GQUAD, {x}));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind, PFUN_SQUARE);
    EXPECT_EQ(at(g->c), 2.0);
    EXPECT_DOUBLE_EQ(valueOf(*g, {1, 2, 3}), 14.0);

    // A scalar factor is squared into c and needs no new variable: (3x)'(3x) = 9 x'x, so c = 2 * 9
    // = 18.
    auto g3 = only<BasicPFun>(fn(USER_GQUAD, {emul(num(3), x)}));
    ASSERT_TRUE(g3);
    EXPECT_EQ(at(g3->c), 18.0);

    // gquad(A x) = x' A'A x.
    auto q = only<QuadPFun>(fn(USER_GQUAD, {mul(A, x)}));
    ASSERT_TRUE(q);
    const std::vector<double> p{1, -1, 2};
    // Dense constants are given row by row.
    const double ax0 = 1 * 1 + 2 * -1 + 3 * 2;
    const double ax1 = 4 * 1 + 5 * -1 + 6 * 2;
    // At p = (1, -1, 2) the rows give 1 - 2 + 6 = 5 and 4 - 5 + 12 = 11, so the value is 25 + 121
    // = 146.
    EXPECT_NEAR(valueOf(*q, p), ax0 * ax0 + ax1 * ax1, 1e-12);

    // gquad(x, P) = x' P x.
    auto qp = only<QuadPFun>(fn(USER_GQUAD, {x, P}));
    ASSERT_TRUE(qp);
    // The off-diagonal 1 of P counts twice, once from each side: 2 - 2 + 3 + 4 = 7 at p.
    EXPECT_NEAR(valueOf(*qp, p), 2 * 1 + 2 * 1 * -1 + 3 * 1 + 1 * 4, 1e-12);

    // Arguments with an offset, several variables or an elementwise factor
    // go through a new variable u: u'u.
    for (ENode* arg : {add(x, num(1)), add(x, y)}) {
        // The id is read before the conversion because the new variable is named after the value
        // nextId had then. One variable and one constraint tying it to the argument are expected
        // for each argument.
        const int id = nextId;
        const std::size_t cons = model.constraints.size();
        auto f = only<BasicPFun>(fn(USER_GQUAD, {arg}));
        ASSERT_TRUE(f) << arg->label();
        EXPECT_EQ(nextId, id + 1);
        EXPECT_EQ(model.constraints.size(), cons + 1);
        EXPECT_EQ(f->vars[0].memory().name(), "new_var" + std::to_string(id));
        EXPECT_EQ(at(f->c), 2.0);
    }
    // gquad(w .* x) = sum_i w_i^2 x_i^2, whichever form carries it.
    {
        bool ok = false;
        auto c = run(fn(USER_GQUAD, {emul(w, x)}), &ok);
        ASSERT_TRUE(ok) << c->failure;
        ASSERT_EQ(c->results.size(), 1u);
        const auto& f = c->results[0];
        // rfind with start position 0 can match only at the front, so this is a prefix test. The
        // point depends on the form: a substituted u is evaluated at w .* p = (1, -2, 6), the
        // direct form at p itself, and both must give 1 + 4 + 36 = 41.
        if (f->vars[0].memory().name().rfind("new_var", 0) == 0) {
            // u = w .* x through the tie constraint: u'u.
            EXPECT_DOUBLE_EQ(valueOf(*f, {1 * 1.0, 2 * -1.0, 3 * 2.0}), 1 + 4 + 36);
        } else {
            EXPECT_DOUBLE_EQ(valueOf(*f, p), 1 * 1 + 4 * 1 + 9 * 4);
        }
    }

    // gquad(x + 1, P) substitutes, then 2P on u.
    auto qu = only<QuadPFun>(fn(USER_GQUAD, {add(x, num(1)), P}));
    ASSERT_TRUE(qu);
    // Searching from position 0 gives either 0 or npos, so this too asks whether the name begins
    // with the prefix.
    EXPECT_NE(qu->vars[0].memory().name().rfind("new_var", 0), std::string::npos);

    // A constant argument gives its value.
    bool ok = false;
    auto cst = run(fn(USER_GQUAD, {dense({1, 2, 2}, {3})}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(cst->results.empty());
    EXPECT_EQ(cst->constant, 9.0);

    // The node is put together by hand with three arguments and given straight to a converter, to
    // reach the error for a wrong argument count. The matching quadratic forms above take one
    // argument or an argument with a matrix.
    ENode* three = mgr->newNode(Function);
    three->funType = USER_GQUAD;
    three->children = {x, P, y};
    auto conv = makeENodeConverter(USER_GQUAD);
    support::expectThrowAt<CPythonGetError>(
        [&] { conv->convert(true, 1.0, nullptr, three, {}, model, nextId); }, "ENodeConverter", 1373);

    ENode* X = var("X", {3, 3});
    auto tr = run(fn(USER_TRACE, {X}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(tr->constant, 0.0);
    ASSERT_FALSE(tr->results.empty());
    // Nine distinct values, whose diagonal is 1, 5, 9 whether the storage runs by rows or by
    // columns.
    std::vector<double> m{1, 2, 3, 4, 5, 6, 7, 8, 9};
    double sum = 0.0;
    // Each piece reads its own elements of X's storage.
    for (const auto& f : tr->results) {
        std::vector<double> point;
        for (long i : f->vars[0].flatIndices()) point.push_back(m[i]);
        sum += valueOf(*f, point);
    }
    EXPECT_DOUBLE_EQ(sum, 1 + 5 + 9);
    // The 2 is added to every entry, but only the three diagonal ones count: 3 * 2 = 6.
    auto tr2 = run(fn(USER_TRACE, {add(X, num(2))}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(tr2->constant, 6.0);
}

// The pointer form of dynamic_cast gives null on a mismatch instead of throwing. It also accepts
// derived types, so a norm inside a PreComp wrapper still counts as that norm.
template <class T>
bool is(const std::shared_ptr<ProximalFunction>& f) {
    return dynamic_cast<const T*>(f.get()) != nullptr;
}

TEST_F(BuilderTest, NormRows) {
    ENode* X = var("X", {2, 2});
    ENode* x = var("x", {3});
    // Written row by row here, while the shifts expected below are in column order: 1, 3, 2, 4.
    ENode* B = dense({1, 2, 3, 4}, {2, 2});
    // A pure factor leaves a norm through its absolute value and becomes the weight, as -0.5
    // becomes 0.5. With an offset this is not possible, so the function is wrapped: weight 1, the
    // signed factor in t and the offset in shift. The elementwise case (1, 0) keeps its factor
    // inside the function instead.
    struct Case {
        const char* what;
        ENode* arg;
        std::vector<int> ints;
        std::vector<std::string> strs;
        const char* cls;  // "L2", "Nuc", "L1", "Linf", "Fro", "VecL2", "Abs"
        double weight;
        bool wrapped;
        double t = 1.0;
        std::vector<double> shift = {};
    } cases[] = {
        {"norm(3X), 2", emul(num(3), X), {2}, {""}, "L2", 3.0, false},
        {"norm(-0.5X), nuc", emul(num(-0.5), X), {-1}, {"nuc"}, "Nuc", 0.5, false},
        {"norm(-2X + B), 1", add(emul(num(-2), X), B), {1}, {""}, "L1", 1.0, true, -2.0, {1, 3, 2, 4}},
        {"norm(X), 1", X, {1}, {""}, "L1", 1.0, false},
        {"norm(X + B), 1", add(X, B), {1}, {""}, "L1", 1.0, true, 1.0, {1, 3, 2, 4}},
        {"norm(X), inf", X, {-1}, {"inf"}, "Linf", 1.0, false},
        {"norm(X), fro", X, {-1}, {"fro"}, "Fro", 1.0, false},
        {"norm(2X), default", emul(num(2), X), {-1}, {"default"}, "Fro", 2.0, false},
        {"norm(2x), (2, 0)", emul(num(2), x), {2, 0}, {}, "VecL2", 2.0, false},
        {"norm(2x + 1), (2, 0)", add(emul(num(2), x), num(1)), {2, 0}, {}, "VecL2", 1.0, true, 2.0, {1, 1, 1}},
        {"norm(2x), (1, 0)", emul(num(2), x), {1, 0}, {}, "Abs", 1.0, false},
    };
    for (const Case& c : cases) {
        bool ok = false;
        auto conv = run(fn(USER_NORM, {c.arg}, c.ints, c.strs), &ok);
        ASSERT_TRUE(ok) << c.what << ": " << conv->failure;
        ASSERT_EQ(conv->results.size(), 1u) << c.what;
        const auto& f = conv->results[0];
        const std::string cls = c.cls;
        if (cls == "L2") {
            EXPECT_TRUE(is<L2Norm>(f)) << c.what;
            if (auto* n = dynamic_cast<L2Norm*>(f.get())) EXPECT_EQ(n->axis, -1);
        } else if (cls == "Nuc") {
            EXPECT_TRUE(is<NuclearNorm>(f)) << c.what;
        } else if (cls == "L1") {
            EXPECT_TRUE(is<L1Norm>(f)) << c.what;
        } else if (cls == "Linf") {
            EXPECT_TRUE(is<Linf>(f)) << c.what;
        } else if (cls == "Fro") {
            EXPECT_TRUE(is<FroNorm>(f)) << c.what;
        } else if (cls == "VecL2") {
            EXPECT_TRUE(is<VecVarL2Norm>(f)) << c.what;
        } else if (cls == "Abs") {
            auto* b = dynamic_cast<BasicPFun*>(f.get());
            ASSERT_TRUE(b) << c.what;
            EXPECT_EQ(b->kind, PFUN_ABS);
            // The factor 2 sits in a, and the weight checked below stays 1; having it in both
            // places would count it twice.
            EXPECT_EQ(at(b->a), 2.0);
        }
        EXPECT_EQ(f->weight, c.weight) << c.what;
        // These defaults are what the table expects of an unwrapped function, so the comparisons
        // below need no special case.
        double t = 1.0;
        std::vector<double> b;
        bool wrapped = false;
        // Each wrapped base class is a type of its own and needs its own probe. A new wrapped row
        // for another norm would be reported as unwrapped until a probe is added here.
        if (auto* p = dynamic_cast<PreComp<L1Norm, double, Var>*>(f.get()))
            wrapped = true, t = p->scale(), b = p->offset();
        if (auto* p = dynamic_cast<PreComp<VecVarL2Norm, double, Var>*>(f.get()))
            wrapped = true, t = p->scale(), b = p->offset();
        EXPECT_EQ(wrapped, c.wrapped) << c.what;
        EXPECT_EQ(t, c.t) << c.what;
        EXPECT_EQ(b, c.shift) << c.what;
    }
}

TEST_F(BuilderTest, NormConstantsAndFailures) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* b = dense({3, 4, 0}, {3});
    // A zero factor removes the variable, leaving the norm of b: sqrt(9 + 16) = 5, or 3 + 4 = 7
    // for order 1. Several constants are treated as one long vector, so norm(3, b) is sqrt(9 + 9 +
    // 16) = sqrt(34), or 3 + 7 = 10.
    struct Case {
        const char* what;
        std::vector<ENode*> args;
        std::vector<int> ints;
        std::vector<std::string> strs;
        bool ok;
        double constant = 0.0;
    } cases[] = {
        {"norm(x), 3", {x}, {3}, {""}, false},
        {"norm(x), -1 \"bad\"", {x}, {-1}, {"bad"}, false},
        {"norm(x, y), 3", {x, y}, {3}, {""}, false},
        {"norm(0x + b), 2", {add(emul(num(0), x), b)}, {2}, {""}, true, 5.0},
        {"norm(0x + b), 1", {add(emul(num(0), x), b)}, {1}, {""}, true, 7.0},
        {"norm(b), 2", {b}, {2}, {""}, true, 5.0},
        {"norm(-3), 2", {num(-3)}, {2}, {""}, true, 3.0},
        {"norm(3, b), 2", {num(3), b}, {2}, {""}, true, std::sqrt(34.0)},
        {"norm(3, b), 1", {num(3), b}, {1}, {""}, true, 10.0},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so the conversion must set it for the row
        // to pass.
        bool ok = !c.ok;
        auto conv = run(fn(USER_NORM, c.args, c.ints, c.strs), &ok);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_NE(conv->failure.find("\"norm\""), std::string::npos) << c.what;
            continue;
        }
        EXPECT_TRUE(conv->results.empty()) << c.what;
        EXPECT_NEAR(conv->constant, c.constant, 1e-12) << c.what;
    }
}

TEST_F(BuilderTest, MultiArgumentNorm) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    // Constant arguments are folded into c0, squared for order 2 and as absolute values for order
    // 1: the 3 gives 9 or 3. Arguments that are plain variables are used directly, while one with
    // an offset or factor costs a new variable.
    struct Case {
        const char* what;
        std::vector<ENode*> args;
        int ord;
        double c0;
        int newVars;
    } cases[] = {
        {"norm(x, y, 3), 2", {x, y, num(3)}, 2, 9.0, 0},
        {"norm(x, y, 3), 1", {x, y, num(3)}, 1, 3.0, 0},
        {"norm(x, y, 0), 2", {x, y, num(0)}, 2, 0.0, 0},
        {"norm(x + 1, y), 2", {add(x, num(1)), y}, 2, 0.0, 1},
        {"norm(2x, y), 2", {emul(num(2), x), y}, 2, 0.0, 1},
    };
    for (const Case& c : cases) {
        const int id = nextId;
        bool ok = false;
        // Declared outside the try block because the checks after it still need the converter.
        std::shared_ptr<ENodeConverterAble> conv;
        try {
            conv = run(fn(USER_NORM, c.args, {c.ord}, {""}), &ok);
        } catch (const util::MyException& e) {
            FAIL() << c.what << ": " << e.location();
        }
        ASSERT_TRUE(ok) << c.what << ": " << conv->failure;
        ASSERT_EQ(conv->results.size(), 1u);
        const auto& f = conv->results[0];
        EXPECT_EQ(nextId, id + c.newVars) << c.what;
        if (c.ord == 2) {
            auto* n = dynamic_cast<VecVarL2Norm*>(f.get());
            ASSERT_TRUE(n) << c.what;
            EXPECT_EQ(n->c0, c.c0) << c.what;
            EXPECT_FALSE(n->singleVar);
            ASSERT_EQ(n->vars.size(), 2u);
            // The new variable takes the place of the argument it replaces, here the first.
            if (c.newVars == 1) EXPECT_EQ(n->vars[0].memory().name(), "new_var" + std::to_string(id)) << c.what;
        } else {
            auto* n = dynamic_cast<VecVarL1Norm*>(f.get());
            ASSERT_TRUE(n) << c.what;
            EXPECT_EQ(n->c0, c.c0) << c.what;
            EXPECT_FALSE(n->singleVar);
        }
    }
    // norm(2x, y): the new variable carries the 2 (u = 2x).
    const Constraint& tie = model.constraints.back();
    bool two = false;
    for (const LinTerm& t : tie.body.terms) two |= t.coef == 2.0;
    EXPECT_TRUE(two);
}

TEST_F(BuilderTest, ExtremeValues) {
    ENode* X = var("X", {2, 2});
    // Unlike the norms, a factor is never moved to the weight here: any factor or offset leads to
    // a wrapper, and the weight stays 1. A negative factor keeps its sign in t, and max stays max
    // instead of turning into min.
    struct Case {
        const char* what;
        ENode* arg;
        std::vector<int> ints;
        bool wrapped;
        double t;
        std::vector<double> shift;
        int axis;
    } cases[] = {
        {"(X)", X, {}, false, 1.0, {}, -1},
        {"(X), axis 0", X, {0}, false, 1.0, {}, 0},
        {"(2X)", emul(num(2), X), {}, true, 2.0, {}, -1},
        {"(X + 1)", add(X, num(1)), {}, true, 1.0, {1, 1, 1, 1}, -1},
        {"(-X), axis 1", emul(num(-1), X), {1}, true, -1.0, {}, 1},
    };
    for (int kind : {USER_MAX, USER_MIN}) {
        for (const Case& c : cases) {
            bool ok = false;
            auto conv = run(fn(kind, {c.arg}, c.ints), &ok);
            ASSERT_TRUE(ok) << c.what << ": " << conv->failure;
            ASSERT_EQ(conv->results.size(), 1u);
            const auto& f = conv->results[0];
            EXPECT_EQ(f->weight, 1.0);
            double t = 1.0;
            std::vector<double> b;
            bool wrapped = false;
            // No row expects -2, so an axis that was never read cannot pass by chance.
            int axis = -2;
            if (kind == USER_MAX) {
                auto* m = dynamic_cast<Max*>(f.get());
                ASSERT_TRUE(m) << c.what;
                axis = m->axis;
                // The wrapper comes in two types, one with an extra int parameter. Both are
                // probed, and the test does not fix which of them a row gets.
                if (auto* p = dynamic_cast<PreComp<Max, double, Var>*>(f.get()))
                    wrapped = true, t = p->scale(), b = p->offset();
                if (auto* p = dynamic_cast<PreComp<Max, double, Var, int>*>(f.get()))
                    wrapped = true, t = p->scale(), b = p->offset();
            } else {
                auto* m = dynamic_cast<Min*>(f.get());
                ASSERT_TRUE(m) << c.what;
                axis = m->axis;
                if (auto* p = dynamic_cast<PreComp<Min, double, Var>*>(f.get()))
                    wrapped = true, t = p->scale(), b = p->offset();
                if (auto* p = dynamic_cast<PreComp<Min, double, Var, int>*>(f.get()))
                    wrapped = true, t = p->scale(), b = p->offset();
            }
            EXPECT_EQ(wrapped, c.wrapped) << c.what;
            EXPECT_EQ(t, c.t) << c.what;
            EXPECT_EQ(b, c.shift) << c.what;
            EXPECT_EQ(axis, c.axis) << c.what;
        }
    }
    // Without a variable, or with a zero scale: the value at the constant.
    ENode* C = dense({1, -2, 5, 0}, {2, 2});
    // A zero factor cancels X, so 0 X + C gives the same extremes as C alone, 5 and -2, and 0 X +
    // 3 gives 3. No function may remain, since the whole value is in the constant.
    struct Const {
        int kind;
        ENode* arg;
        double value;
    } consts[] = {
        {USER_MAX, C, 5.0},
        {USER_MIN, C, -2.0},
        {USER_MAX, add(emul(num(0), X), C), 5.0},
        {USER_MIN, add(emul(num(0), X), num(3)), 3.0},
    };
    for (const Const& c : consts) {
        bool ok = false;
        auto conv = run(fn(c.kind, {c.arg}), &ok);
        ASSERT_TRUE(ok) << conv->failure;
        EXPECT_TRUE(conv->results.empty());
        EXPECT_EQ(conv->constant, c.value);
    }
}

}  // namespace
}  // namespace builder_test
}  // namespace zq::converttest
