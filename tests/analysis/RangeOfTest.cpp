// Interval evaluation: worked cases, and a sampling test that every function
// kind's range encloses the values it can take over random boxes.
#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "analysis/FunctionValue.h"
#include "analysis/IntervalRange.h"
// compute() of the reference decompositions links to the library's one compiled copy.
#include "kernel/EigenDecompositions.h"
#include "vars/FunctionNames.h"
#include "matrix/ValueRange.h"

namespace zq::analysistest {
namespace range_of_test {
namespace {

// Stands for an open bound and also for the value of a violated indicator.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Needed for the minimum of x log x, which lies at 1/e and has the value -1/e.
constexpr double kE = 2.718281828459045;

// Keeps one problem per test. Bounds are stored in p under a variable's memory and element index,
// so boxed() has to run before rangeOf() is asked about a tree that uses the variable.
class RangeOfTest : public AnalysisFixture {
protected:
    ASTProblem p;
    void SetUp() override {
        // The base setup comes first because the next line reads mgr. The problem gets a plain
        // pointer and does not own the manager.
        AnalysisFixture::SetUp();
        p.manager = mgr.get();
    }
    // A variable whose elements (storage order) lie in the given boxes.
    ENode* boxed(const std::string& name, std::vector<int> shape, const std::vector<std::pair<double, double>>& box) {
        // An empty shape makes a scalar, which takes a single box.
        ENode* n = var(name, std::move(shape));
        const Memory& m = n->var()->memory();
        // Bounds are set for as many elements as the list has, so a list shorter than the variable
        // leaves the remaining elements without bounds from here. For a matrix the order is column
        // by column.
        for (std::size_t k = 0; k < box.size(); ++k) {
            p.setLowerBound(m, static_cast<int>(k), box[k].first);
            p.setUpperBound(m, static_cast<int>(k), box[k].second);
        }
        return n;
    }
    // The default indices read the single cell of a scalar range.
    std::pair<double, double> at(const ValueRange& r, int i = 0, int j = 0) {
        RangeMatrices m = r.boundsMatrices();
        return {m.lower(i, j), m.upper(i, j)};
    }
};

void expectRange(std::pair<double, double> got, double lo, double hi, const std::string& what) {
    // Equality is tested first because the difference of two equal infinities is NaN, which would
    // fail the tolerance. The 1 + keeps the tolerance from shrinking to nothing when the wanted
    // value is 0.
    auto near = [](double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * (1 + std::fabs(b)); };
    EXPECT_TRUE(near(got.first, lo) && near(got.second, hi))
        << what << ": got [" << got.first << ", " << got.second << "], want [" << lo << ", " << hi << "]";
}

// Walks small trees through rangeOf and separates three outcomes: a range with bounds, an
// unbounded one where nothing can be decided, and an empty one where the condition cannot hold.
TEST_F(RangeOfTest, TreeWalkCases) {
    EXPECT_TRUE(p.rangeOf(num(3)).isConstant(3.0));
    // A dense literal lists its values row by row, so the 2 is at (0,1). The boxes of a variable
    // go column by column instead.
    ValueRange d = p.rangeOf(dense({1, 2, 3, 4}, {2, 2}));
    expectRange(at(d, 0, 1), 2, 2, "dense (0,1)");
    expectRange(at(d, 1, 0), 3, 3, "dense (1,0)");

    ENode* x = boxed("x", {}, {{0, 1}});
    // The two uses of x are bounded independently: 0 - 1 = -1 and 1 - 0 = 1. The range encloses
    // the true value 0 but is not tight.
    expectRange(at(p.rangeOf(op(Subtract, {x, x}))), -1, 1, "x - x");
    // With the flag set the box [0, 1] of x is not used and the result is unbounded.
    EXPECT_TRUE(p.rangeOf(x, true).isUnbounded());
    ENode* y = boxed("y", {}, {{0, 4}});
    expectRange(at(p.rangeOf(op(Divide, {y, num(2)}))), 0, 2, "y / 2");
    // A divisor that may be zero leaves the quotient undecided, not impossible.
    ENode* z = boxed("z", {}, {{-1, 1}});
    ValueRange q = p.rangeOf(op(Divide, {y, z}));
    EXPECT_FALSE(q.isEmpty());
    EXPECT_TRUE(q.isUnbounded());

    // Three boxes for an equality with 0: certainly equal gives 1, possibly equal gives [0, 1],
    // and [1, 2], which cannot reach 0, gives the empty range rather than 0.
    ENode* e0 = boxed("e0", {}, {{0, 0}});
    ENode* e1 = boxed("e1", {}, {{-1, 2}});
    ENode* e2 = boxed("e2", {}, {{1, 2}});
    expectRange(at(p.rangeOf(mgr->newEqual(e0, num(0)))), 1, 1, "0 == 0");
    expectRange(at(p.rangeOf(mgr->newEqual(e1, num(0)))), 0, 1, "[-1,2] == 0");
    EXPECT_TRUE(p.rangeOf(mgr->newEqual(e2, num(0))).isEmpty());
    // The negated box is [-2, -1], so the condition >= 0 cannot be met and the range is empty, as
    // for the impossible equality.
    EXPECT_TRUE(p.rangeOf(mgr->newGeZero(op(Negate, {e2}))).isEmpty());

    // Zero times infinity counts 0.
    ENode* f = boxed("f", {}, {{0, 0}});
    // In floating point 0 times infinity is NaN, which would spoil the bounds. The fixed zero
    // factor must win and give exactly 0.
    ENode* g = var("g");
    p.setLowerBound(g->var()->memory(), 0, -kInf);
    expectRange(at(p.rangeOf(op(ElemProduct, {f, g}))), 0, 0, "0 * free");

    // Column . column is an inner product; a non-conforming product is undecided.
    ENode* u = boxed("u", {3}, {{1, 1}, {2, 2}, {3, 3}});
    // Both operands have shape {3}, yet the product is read as 1*1 + 2*2 + 3*3 = 14.
    ValueRange ip = p.rangeOf(op(MatProduct, {u, u}));
    expectRange(at(ip), 14, 14, "u'u");
    ENode* w = boxed("w", {2}, {{1, 1}, {1, 1}});
    EXPECT_FALSE(p.rangeOf(op(MatProduct, {u, w})).isEmpty());

    ENode* v = boxed("v", {5}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    // The end of the slice is exclusive: 1 to 4 takes elements 1, 2 and 3, hence three rows. Row 0
    // of the result carries the box of v[1] and row 2 that of v[3].
    ValueRange s = p.rangeOf(index(v, treetest::range1(1, 4)));
    ASSERT_EQ(s.shape().rows, 3);
    expectRange(at(s, 0), 1, 2, "v[1]");
    expectRange(at(s, 2), 3, 4, "v[3]");
    // Lower and upper ends add up separately: 0+1+2+3+4 = 10 and 1+2+3+4+5 = 15.
    expectRange(at(p.rangeOf(mgr->newSumOfElements(v))), 10, 15, "sum v");

    // Joined along axis 0, w fills rows 0 and 1 and u rows 2 to 4, so row 4 is the last element of
    // u.
    ValueRange c = p.rangeOf(op(Concat, {w, u}, {0}));
    ASSERT_EQ(c.shape().rows, 5);
    expectRange(at(c, 4), 3, 3, "concat row 4");

    // A shape literal is not a numeric value, so its range is marked invalid, which is a different
    // state from empty or unbounded.
    EXPECT_EQ(p.rangeOf(shapeLit({2})).isValid(), false);
}

TEST_F(RangeOfTest, HelperCases) {
    // The arguments are lower end, upper end and limit. [0, 2] stays below 3 and costs 0, [4, 5]
    // lies above it and costs infinity, and [1, 5] straddles it, so both outcomes remain possible.
    expectRange(at(indicatorLeRange(0, 2, 3)), 0, 0, "le met");
    expectRange(at(indicatorLeRange(4, 5, 3)), kInf, kInf, "le violated");
    expectRange(at(indicatorLeRange(1, 5, 3)), 0, kInf, "le undecided");
    ValueRange r(MatrixShape(2, 1));
    r.setLowerAt(0, 0, 0);
    r.setUpperAt(0, 0, 1);
    r.setLowerAt(1, 0, 3);
    r.setUpperAt(1, 0, 5);
    // The boxes are [0, 1] and [3, 5]. The closest points are 3 - 1 = 2 apart and the farthest 5 -
    // 0 = 5.
    EXPECT_EQ(r.distanceRange(0, 0, 1, 0), (std::pair<double, double>{2, 5}));
    // Raising the upper end to 4 makes the boxes overlap, so the smallest distance falls to 0
    // while the largest stays 5.
    r.setUpperAt(0, 0, 4);
    EXPECT_EQ(r.distanceRange(0, 0, 1, 0), (std::pair<double, double>{0, 5}));
}

// One row: kind, argument box, parameter children, expected range.
struct EntryCase {
    int kind;
    double lo, hi;
    // Appended as constant children after the argument, in this order.
    std::vector<double> params;
    // Not looked at when wantEmpty is set; those rows carry 0, 0 as filler.
    double wantLo, wantHi;
    // Defaults to false so that ordinary rows can leave it out.
    bool wantEmpty = false;
};

// Checks each kind over one box. The ends alone do not suffice where a function turns inside the
// box: abs over [-2, 3] has its minimum 0 at an interior point.
TEST_F(RangeOfTest, EntrywiseKinds) {
    const double l2 = std::log(2.0);
    // Some rows worked out. Huber without a delta uses 1: at -3 it is 3 - 0.5 = 2.5, at 0.5 it is
    // 0.5 * 0.25 = 0.125. Squared hinge is (1 - x)^2 below 1, so -1 gives 4. The bathtub of width
    // 1 gives 3 - 1 = 2 at -3, and the squared one 0.5 * 2^2 = 2. Scalene with slopes -1 and 2
    // gives 1 at -1 and 6 at 3, with its minimum 0 at the kink. An argument box wholly outside the
    // domain gives an empty range.
    const std::vector<EntryCase> cases = {
        {USER_ABS, -2, 3, {}, 0, 3},
        {USER_ABS, -3, -2, {}, 2, 3},
        {USER_EXP, -kInf, 0, {}, 0, 1},
        {USER_POWER, -1, 3, {2}, 0, 9},
        {USER_POWER, -3, -1, {2}, 1, 9},
        {USER_POWER, -2, 1, {3}, -8, 1},
        {USER_POWER, 4, 9, {0.5}, 2, 3},
        {USER_POWER, 1, 2, {-1}, 0.5, 1},  // decreasing power: ends swapped, not an empty range
        {USER_POWER, -1, 2, {-1}, -kInf, kInf},
        {USER_NEG_ROOT, 4, 9, {2}, -3, -2},
        {USER_NEG_ROOT, 0, 4, {2}, -2, 0},  // 0 belongs to the domain
        {USER_NEG_ROOT, -3, -1, {2}, 0, 0, true},
        {USER_HUBER, -3, 2, {}, 0, 2.5},
        {USER_HUBER, 0.5, 2, {}, 0.125, 1.5},
        {USER_SQUARED_HINGE, 2, 3, {}, 0, 0},
        {USER_SQUARED_HINGE, -1, 0.5, {}, 0.25, 4},
        {USER_LOG, 0, 1, {}, -kInf, 0},
        {USER_LOG, -1, 0, {}, 0, 0, true},
        {USER_NEG_LOG, 1, 2, {}, -l2, 0},
        {USER_NEG_ENTROPY, 1, 2, {}, 0, 2 * l2},
        {USER_NEG_ENTROPY, 0.1, 1, {}, -1 / kE, 0},  // interior minimum at 1/e
        {USER_NEG_ENTROPY, -2, -1, {}, 0, 0, true},
        {USER_LOGISTIC, 0, 0, {}, l2, l2},
        {USER_SQUARE, -2, 1, {}, 0, 4},
        {USER_SQRT, -1, 4, {}, 0, 2},  // the domain clips the lower end
        {USER_BATHTUB, -3, 0.5, {1}, 0, 2},
        {USER_SQUARED_BATHTUB, -3, 0.5, {1}, 0, 2},
        {USER_SCALENE, -1, 3, {-1, 2}, 0, 6},  // kink at 0 inside
        {USER_INVERSE, 1, 2, {}, 0.5, 1},
    };
    // Gives each row a variable name of its own.
    int k = 0;
    for (const EntryCase& c : cases) {
        ENode* x = boxed("x" + std::to_string(k++), {}, {{c.lo, c.hi}});
        std::vector<ENode*> ch{x};
        for (double v : c.params) ch.push_back(num(v));
        ValueRange r = p.rangeOf(fun(c.kind, ch));
        std::string what = std::string(funTypeName(c.kind)) + " of [" + std::to_string(c.lo) + ", " + std::to_string(c.hi) + "]";
        // The bounds of an empty range are not compared, so these rows end here.
        if (c.wantEmpty) {
            EXPECT_TRUE(r.isEmpty()) << what;
            continue;
        }
        // A fatal check: an unexpected empty range ends the test before its bounds are read.
        ASSERT_FALSE(r.isEmpty()) << what;
        expectRange(at(r), c.wantLo, c.wantHi, what);
    }
    // KL_div: the interior point y / e is a candidate.
    ENode* xk = boxed("xk", {}, {{0.2, 2}});
    ENode* yk = boxed("yk", {}, {{1, 1}});
    // With y = 1 the function is x log x. Its minimum -1/e lies inside [0.2, 2] and the maximum is
    // 2 log 2 at the upper end.
    expectRange(at(p.rangeOf(fun(USER_KL_DIV, {xk, yk}))), -1 / kE, 2 * std::log(2.0), "KL_div");
    ENode* x0 = boxed("x0", {}, {{0, 2}});
    // Taking 0 into the box changes nothing, since x log x tends to 0 there and 0 lies between the
    // two bounds.
    expectRange(at(p.rangeOf(fun(USER_KL_DIV, {x0, yk}))), -1 / kE, 2 * std::log(2.0), "KL_div from 0");
}

// Parameters: the bathtubs' width and scalene's slopes may be any fixed
// argument, the other kinds' only a scalar constant (else the range is
// unbounded); a missing width or delta is 1.
TEST_F(RangeOfTest, EntrywiseParameters) {
    struct Case {
        const char* what;
        // Builds the tree, and with it the bounds of its variables, when the loop reaches the row.
        std::function<ENode*()> node;
        double lo, hi;
    };
    // Equal lower and upper bounds pin the variable to one value, but it is still a variable node
    // and not a constant. The table depends on this difference.
    const auto fixed = [&](const std::string& name, double v) { return boxed(name, {}, {{v, v}}); };
    // Over [-3, 0.5] a bathtub of width 1 reaches from 0, inside the flat part, to 3 - 1 = 2.
    const auto x = [&](const std::string& name) { return boxed(name, {}, {{-3, 0.5}}); };
    // Huber with delta 2 gives 2 * (3 - 1) = 4 at -3. Logistic with constant c is log(c + e^x), so
    // c = 2 over [0, 1] runs from log 3 to log(e + 2). With c = -1 the sum is 0 at x = 0, where
    // the logarithm has no finite value, and the range is left unbounded.
    const std::vector<Case> cases = {
        {"bathtub, width a fixed variable",
         [&] {
             return fun(USER_BATHTUB, {x("a0"), fixed("w0", 1)});
         },
         0, 2},
        {"squared bathtub, width a fixed variable",
         [&] {
             return fun(USER_SQUARED_BATHTUB, {x("a1"), fixed("w1", 1)});
         },
         0, 2},
        {"bathtub, no width", [&] { return fun(USER_BATHTUB, {x("a2")}); }, 0, 2},
        {"scalene, slopes fixed variables",
         [&] {
             return fun(USER_SCALENE,
                        {boxed("a3", {}, {{-1, 3}}), fixed("s0", -1), fixed("s1", 2)});
         },
         0, 6},
        {"scalene, one slope free",
         [&] {
             return fun(USER_SCALENE, {x("a4"), fixed("s2", -1), boxed("s3", {}, {{1, 2}})});
         },
         -kInf, kInf},
        {"huber, delta a fixed variable",
         [&] {
             return fun(USER_HUBER, {x("a5"), fixed("w2", 1)});
         },
         -kInf, kInf},
        {"huber, delta 2",
         [&] {
             return fun(USER_HUBER, {x("a6"), num(2)});
         },
         0, 4},
        {"power, exponent a fixed variable",
         [&] {
             return fun(USER_POWER, {x("a7"), fixed("w3", 2)});
         },
         -kInf, kInf},
        {"power, no exponent", [&] { return fun(USER_POWER, {x("a8")}); }, -kInf, kInf},
        {"root of order 0",
         [&] {
             return fun(USER_NEG_ROOT, {boxed("a9", {}, {{1, 4}}), num(0)});
         },
         -kInf, kInf},
        {"logistic, c = 2",
         [&] {
             return fun(USER_LOGISTIC, {boxed("a10", {}, {{0, 1}}), num(2)});
         },
         std::log(3.0), std::log(kE + 2)},
        {"logistic, c = -1",
         [&] {
             return fun(USER_LOGISTIC, {boxed("a11", {}, {{0, 1}}), num(-1)});
         },
         -kInf, kInf},
    };
    for (const Case& c : cases) {
        ValueRange r = p.rangeOf(c.node());
        // A parameter that cannot be used must widen the range to unbounded. An empty range would
        // claim that no value exists.
        ASSERT_FALSE(r.isEmpty()) << c.what;
        expectRange(at(r), c.lo, c.hi, c.what);
    }
}

TEST_F(RangeOfTest, ReductionAndMatrixKinds) {
    // The matrix has [1, 2] and [2, 3] in its first row, [3, 4] and [4, 9] in its second. The
    // maximum is at least the largest lower end, 4, and the minimum at most the smallest upper
    // end, 2. The trace adds the diagonal: 1 + 4 = 5 and 2 + 9 = 11.
    ENode* m = boxed("m", {2, 2}, {{1, 2}, {3, 4}, {2, 3}, {4, 9}});  // column-major storage
    expectRange(at(p.rangeOf(fun(USER_MAX, {m}))), 4, 9, "max");
    expectRange(at(p.rangeOf(fun(USER_MIN, {m}))), 1, 2, "min");
    expectRange(at(p.rangeOf(fun(USER_SUM_FOR, {m}))), 10, 18, "sum_for");
    expectRange(at(p.rangeOf(fun(USER_TRACE, {m}))), 5, 11, "trace");

    // The first box contains 0, so its absolute value runs over [0, 2], not [1, 2]. That gives 0 +
    // 3 + 0 = 3 and 2 + 4 + 0 = 6 for the 1-norm, and at most sqrt(4 + 16) for the 2-norm.
    ENode* v = boxed("v", {3}, {{-1, 2}, {3, 4}, {0, 0}});
    expectRange(at(p.rangeOf(fun(USER_NORM, {v}, {1}))), 3, 6, "norm 1");
    expectRange(at(p.rangeOf(fun(USER_NORM, {v}, {2}))), 3, std::sqrt(20.0), "norm 2");
    // With -1 as integer parameter the norm is chosen by the name in strParams, which is set on
    // the node after it is built.
    ENode* ni = fun(USER_NORM, {v}, {-1});
    ni->strParams = {"inf"};
    expectRange(at(p.rangeOf(ni)), 3, 4, "norm inf");

    // Matrix norms as the converters build them: entrywise 1-norm, spectral 2-norm.
    ENode* I = boxed("I", {3, 3}, {{1, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 1}});
    // The spectral norm of the identity is 1. Its range need not be tight here, so the test asks
    // just that 1 is enclosed.
    auto n2 = at(p.rangeOf(fun(USER_NORM, {I}, {2})));
    EXPECT_LE(n2.first, 1.0);
    EXPECT_GE(n2.second, 1.0);
    expectRange(at(p.rangeOf(fun(USER_NORM, {I}, {1}))), 3, 3, "entrywise norm 1 of I");

    ENode* g = boxed("g", {2, 2}, {{1, 1}, {3, 3}, {2, 2}, {4, 4}});
    // The sum of squares: 1 + 9 + 4 + 16 = 30.
    expectRange(at(p.rangeOf(fun(USER_GQUAD, {g}))), 30, 30, "gquad");
    ENode* s = boxed("s", {}, {{1, 2}});
    // The square of [1, 2] is [1, 4]; the factor -1 swaps the ends to [-4, -1].
    expectRange(at(p.rangeOf(fun(USER_GQUAD, {s, num(-1)}))), -4, -1, "gquad Q=-1");

    // The second row is twice the first, and with fixed entries the rank is known exactly.
    ENode* r = boxed("r", {2, 2}, {{1, 1}, {2, 2}, {2, 2}, {4, 4}});
    expectRange(at(p.rangeOf(fun(USER_RANK, {r}))), 1, 1, "rank");
    ENode* d = boxed("d", {2, 2}, {{4, 4}, {0, 0}, {0, 0}, {1, 1}});
    // The value is minus the logarithm of the determinant: the diagonal 4, 1 gives -log 4.
    expectRange(at(p.rangeOf(fun(USER_LOG_DET, {d}))), -std::log(4.0), -std::log(4.0), "log_det");
    ENode* nd = boxed("nd", {2, 2}, {{1, 1}, {0, 0}, {0, 0}, {-1, -1}});
    // Outside the positive definite matrices the value is plus infinity, a range with bounds and
    // not an empty one. The singular matrix below counts the same way.
    expectRange(at(p.rangeOf(fun(USER_LOG_DET, {nd}))), kInf, kInf, "log_det indefinite");
    ENode* sing = boxed("sing", {2, 2}, {{1, 1}, {0, 0}, {0, 0}, {0, 0}});
    expectRange(at(p.rangeOf(fun(USER_LOG_DET, {sing}))), kInf, kInf, "log_det singular");

    ENode* xr = boxed("xr", {}, {{0, 2}});
    // Partly outside the bounds: undecided, not certainly violated.
    expectRange(at(p.rangeOf(fun(USER_IN_RANGE, {xr, num(0), num(1)}))), 0, kInf, "in_range partial");
    ENode* xr2 = boxed("xr2", {}, {{0, 1}});
    expectRange(at(p.rangeOf(fun(USER_IN_RANGE, {xr2, num(0), num(1)}))), 0, 0, "in_range inside");

    // The 2-norm of (3, 4) is 5. A radius of 5 is just met, so the limit is inclusive, while a
    // radius of 4 is violated.
    ENode* b = boxed("b", {2}, {{3, 3}, {4, 4}});
    expectRange(at(p.rangeOf(fun(USER_INDICATOR_NORM, {b, num(5)}, {2}))), 0, 0, "ball met");
    expectRange(at(p.rangeOf(fun(USER_INDICATOR_NORM, {b, num(4)}, {2}))), kInf, kInf, "ball violated");
    // The cone is tested on its border too: the norm 5 equals t.
    ENode* t = boxed("t", {}, {{5, 5}});
    expectRange(at(p.rangeOf(fun(USER_INDICATOR_SOC, {b, t}))), 0, 0, "soc");

    // One row 0, 2, 1: the steps are 2 and 1, together 3.
    ENode* tv = boxed("tv", {1, 3}, {{0, 0}, {2, 2}, {1, 1}});
    expectRange(at(p.rangeOf(fun(USER_TV1D, {tv, num(1)}, {1}))), 3, 3, "TV1D");
    // The rows are 0, 1 and 2, 3. Steps along the rows add 1 + 1 and steps down the columns 2 + 2,
    // which makes 6.
    ENode* tv2 = boxed("tv2", {2, 2}, {{0, 0}, {2, 2}, {1, 1}, {3, 3}});
    expectRange(at(p.rangeOf(fun(USER_TV2D, {tv2}))), 6, 6, "TV2D");

    ENode* in = boxed("in", {1, 4}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}});
    ENode* ker = dense({1, 0, -1}, {1, 3});
    ValueRange cs = p.rangeOf(fun(USER_CONV2D_SAME, {in, ker}));
    // The full convolution of 1, 2, 3, 4 with 1, 0, -1 is 1, 2, 2, 2, -3, -4. The same-size form
    // keeps the middle four values.
    std::vector<double> want{2, 2, 2, -3};
    for (int j = 0; j < 4; ++j) expectRange(at(cs, 0, j), want[j], want[j], "conv2d_same");
    ValueRange cf = p.rangeOf(fun(USER_CORR2D_FULL, {in, ker}));
    // Correlation slides the kernel unflipped, which equals convolving with -1, 0, 1. The full
    // result has 4 + 3 - 1 = 6 columns; the third is 1 - 3 = -2.
    std::vector<double> wantF{-1, -2, -2, -2, 3, 4};
    for (int j = 0; j < 6; ++j) expectRange(at(cf, 0, j), wantF[j], wantF[j], "corr2d_full");
}

// ---- enclosure property ----

struct Sampled {
    // Used in failure messages to tell the kinds apart.
    std::string name;
    std::vector<int> shape;
    // Takes the argument variable and returns the tree whose range is tested. The fixture is
    // passed in so that the entry needs no capture of the running test.
    std::function<ENode*(RangeOfTest&, ENode*)> build;
    // Value of the built node at a point (column-major entries); nullopt off the domain.
    std::function<std::optional<std::vector<double>>(const Eigen::MatrixXd&)> value;
};

// Evaluates a scalar function entry by entry in column-major order, the order in which the boxes
// were given. One entry outside the domain discards the whole point, since the node then has no
// value there.
std::optional<std::vector<double>> entrywise(int kind, const Eigen::MatrixXd& x, double a = 0, double b = 0) {
    std::vector<double> out;
    for (Eigen::Index k = 0; k < x.size(); ++k) {
        auto v = functionValueAt(kind, x.data()[k], a, b);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// Public forwarders to the node builders. The build functions reach the fixture through a
// reference from inside the generated test class, where protected access to a base object would
// not be granted.
class EnclosureTest : public RangeOfTest {
public:
    ENode* numNode(double x) { return num(x); }
    ENode* funNode(int k, std::vector<ENode*> ch, std::vector<int> ip = {}) { return fun(k, std::move(ch), std::move(ip)); }
    ENode* denseNode(std::vector<double> v, std::vector<int> s) { return dense(std::move(v), std::move(s)); }
};

// For each kind it draws 40 boxes, computes the range of the tree once per box and compares it
// with the directly computed value at up to 30 points inside. The expected values do not go
// through rangeOf, so an error in a range rule shows up as a value outside its bounds.
TEST_F(EnclosureTest, EverySampledValueLiesInTheRange) {
    using M = Eigen::MatrixXd;
    // Wraps a scalar result as a list of one, the form the comparison loop expects.
    auto one = [](double v) { return std::optional<std::vector<double>>(std::vector<double>{v}); };
    std::vector<Sampled> kinds;
    // Entrywise kinds with their parameters.
    struct E { int kind; std::vector<double> params; };
    for (E e : std::vector<E>{{USER_ABS, {}}, {USER_EXP, {}}, {USER_POWER, {2}}, {USER_POWER, {3}}, {USER_POWER, {0.5}},
                              {USER_POWER, {-1}}, {USER_POWER, {-2}}, {USER_POWER, {-1.5}}, {USER_NEG_ROOT, {2}},
                              {USER_NEG_ROOT, {-2}}, {USER_HUBER, {1.5}}, {USER_SQUARED_HINGE, {}}, {USER_LOG, {}},
                              {USER_NEG_LOG, {}}, {USER_LOGISTIC, {}}, {USER_NEG_ENTROPY, {}}, {USER_INVERSE, {}},
                              {USER_SQUARE, {}}, {USER_SQRT, {}}, {USER_BATHTUB, {0.5}}, {USER_SQUARED_BATHTUB, {0.5}},
                              {USER_SCALENE, {-1, 2}}}) {
        // The same parameters take two ways: as constant children into the tree and as a and b
        // into the direct evaluation. Both must agree, or the comparison would be between
        // different functions.
        double a = e.params.empty() ? (e.kind == USER_HUBER ? 1.0 : 0.0) : e.params[0];
        double b = e.params.size() > 1 ? e.params[1] : 0.0;
        kinds.push_back({std::string(funTypeName(e.kind)) + (e.params.empty() ? "" : " " + std::to_string(a)), {2, 3},
                         [e](RangeOfTest& t, ENode* x) {
                             // The cast holds because the loop below passes *this, which is an
                             // EnclosureTest here.
                             auto& self = static_cast<EnclosureTest&>(t);
                             std::vector<ENode*> ch{x};
                             for (double v : e.params) ch.push_back(self.numNode(v));
                             return self.funNode(e.kind, ch);
                         },
                         [e, a, b](const M& x) { return entrywise(e.kind, x, a, b); }});
    }
    // Adds a kind with a single argument. The kind, the integer parameters and f are copied into
    // the entry, since they are gone by the time the loop calls it.
    auto simple = [&](const std::string& name, std::vector<int> shape, int kind, std::vector<int> ip,
                      std::function<std::optional<std::vector<double>>(const M&)> f) {
        kinds.push_back({name, shape, [kind, ip](RangeOfTest& t, ENode* x) {
                             return static_cast<EnclosureTest&>(t).funNode(kind, {x}, ip);
                         }, f});
    };
    simple("max", {2, 3}, USER_MAX, {}, [&](const M& x) { return one(x.maxCoeff()); });
    simple("min", {2, 3}, USER_MIN, {}, [&](const M& x) { return one(x.minCoeff()); });
    simple("sum_for", {2, 3}, USER_SUM_FOR, {}, [&](const M& x) { return one(x.sum()); });
    simple("trace", {3, 3}, USER_TRACE, {}, [&](const M& x) { return one(x.trace()); });
    simple("norm1 vector", {4}, USER_NORM, {1}, [&](const M& x) { return one(x.cwiseAbs().sum()); });
    simple("norm1 matrix (entrywise)", {2, 3}, USER_NORM, {1}, [&](const M& x) { return one(x.cwiseAbs().sum()); });
    simple("norm2 vector", {4}, USER_NORM, {2}, [&](const M& x) { return one(x.norm()); });
    simple("norm2 matrix (spectral)", {3, 3}, USER_NORM, {2},
           [&](const M& x) { return one(Eigen::JacobiSVD<M>(x).singularValues()(0)); });
    simple("gquad", {2, 3}, USER_GQUAD, {}, [&](const M& x) { return one(x.squaredNorm()); });
    simple("rank", {2, 3}, USER_RANK, {}, [&](const M& x) {
        Eigen::JacobiSVD<M> s(x);
        // Rounding leaves tiny singular values where the exact ones are 0, so values up to 1e-6
        // are not counted towards the rank.
        return one(static_cast<double>((s.singularValues().array() > 1e-6).count()));
    });
    simple("TV2D", {2, 3}, USER_TV2D, {}, [&](const M& x) {
        double s = 0;
        for (int i = 0; i < x.rows(); ++i)
            for (int j = 1; j < x.cols(); ++j) s += std::fabs(x(i, j) - x(i, j - 1));
        for (int j = 0; j < x.cols(); ++j)
            for (int i = 1; i < x.rows(); ++i) s += std::fabs(x(i, j) - x(i - 1, j));
        return one(s);
    });
    kinds.push_back({"norm nuc", {2, 3}, [](RangeOfTest& t, ENode* x) {
                         // As for the inf norm above, -1 hands the choice to strParams. The
                         // nuclear norm is the sum of the singular values.
                         ENode* n = static_cast<EnclosureTest&>(t).funNode(USER_NORM, {x}, {-1});
                         n->strParams = {"nuc"};
                         return n;
                     },
                     [&](const M& x) { return one(Eigen::JacobiSVD<M>(x).singularValues().sum()); }});
    kinds.push_back({"TV1D column", {4}, [](RangeOfTest& t, ENode* x) {
                         auto& s = static_cast<EnclosureTest&>(t);
                         return s.funNode(USER_TV1D, {x, s.numNode(1)}, {1});
                     },
                     [&](const M& x) {
                         double s = 0;
                         // Starts at 1 because each step looks back at the entry before it; four
                         // entries give three differences.
                         for (Eigen::Index k = 1; k < x.size(); ++k) s += std::fabs(x.data()[k] - x.data()[k - 1]);
                         return one(s);
                     }});
    kinds.push_back({"gquad with Q", {2}, [](RangeOfTest& t, ENode* x) {
                         auto& s = static_cast<EnclosureTest&>(t);
                         // Q has the rows 2, -1 and -1, 1, so x'Qx expands to 2a^2 - 2ab + b^2.
                         // The mixed term makes the bounds depend on both signs.
                         return s.funNode(USER_GQUAD, {x, s.denseNode({2, -1, -1, 1}, {2, 2})});
                     },
                     [&](const M& x) {
                         double a = x(0), b = x(1);
                         return one(2 * a * a - 2 * a * b + b * b);
                     }});
    kinds.push_back({"conv2d_full", {2, 3}, [](RangeOfTest& t, ENode* x) {
                         auto& s = static_cast<EnclosureTest&>(t);
                         return s.funNode(USER_CONV2D_FULL, {x, s.denseNode({1, -2, 0.5, 3}, {2, 2})});
                     },
                     [&](const M& x) {
                         M k(2, 2);
                         k << 1, -2, 0.5, 3;
                         // A full convolution has 2 + 2 - 1 = 3 rows and 3 + 2 - 1 = 4 columns.
                         // The index checks below leave out products that would reach beyond the
                         // input.
                         M out = M::Zero(3, 4);
                         for (int i = 0; i < 3; ++i)
                             for (int j = 0; j < 4; ++j)
                                 for (int a = 0; a < 2; ++a)
                                     for (int b = 0; b < 2; ++b)
                                         if (i - a >= 0 && i - a < 2 && j - b >= 0 && j - b < 3) out(i, j) += x(i - a, j - b) * k(a, b);
                         // Copied out in Eigen's column-major order, which is also how the bounds
                         // are read in the comparison.
                         return std::optional<std::vector<double>>(std::vector<double>(out.data(), out.data() + out.size()));
                     }});
    kinds.push_back({"KL_div", {3}, [](RangeOfTest& t, ENode* x) {
                         auto& s = static_cast<EnclosureTest&>(t);
                         return s.funNode(USER_KL_DIV, {x, s.numNode(1.5)});
                     },
                     [&](const M& x) { return entrywise(USER_KL_DIV, x, 1.5); }});

    // A fixed seed makes a failure repeatable from run to run.
    std::mt19937 rng(12345);
    // Ends are taken from points where the functions change behaviour, such as 0, 1 and 1/e,
    // together with infinite ones. The doubled 0 makes it twice as likely. The index range of pick
    // has to match the 13 entries.
    const double ends[] = {-kInf, -3, -1, -0.5, 0, 0, 0.2, 1 / kE, 0.5, 1, 2, 4, kInf};
    std::uniform_int_distribution<int> pick(0, 12);
    std::uniform_real_distribution<double> unit(0, 1);
    int serial = 0, checked = 0;
    for (const Sampled& s : kinds) {
        for (int box = 0; box < 40; ++box) {
            std::size_t n = 1;
            for (int d : s.shape) n *= static_cast<std::size_t>(d);
            std::vector<std::pair<double, double>> bx(n);
            for (auto& e : bx) {
                // Equal finite ends are kept and make a fixed element. Two equal infinities are
                // drawn again, as such a box would hold no finite point.
                double a = ends[pick(rng)], b = ends[pick(rng)];
                while (a == b && std::isinf(a)) b = ends[pick(rng)];
                if (a > b) std::swap(a, b);
                e = {a, b};
            }
            // The running number gives each box a new variable name, so its bounds are kept apart
            // from those of earlier boxes.
            ENode* x = boxed("p" + std::to_string(serial++), s.shape, bx);
            ENode* node = s.build(*this, x);
            ValueRange r = p.rangeOf(node);
            // A one-dimensional shape is sampled as a column, so the point has as many entries as
            // there are boxes.
            int rows = s.shape.size() == 2 ? s.shape[0] : static_cast<int>(n);
            int cols = s.shape.size() == 2 ? s.shape[1] : 1;
            for (int t = 0; t < 30; ++t) {
                M pt(rows, cols);
                for (std::size_t k = 0; k < n; ++k) {
                    // Infinite ends are cut to 50 in size so that a finite point can be drawn and
                    // exp stays far from overflow.
                    double lo = std::max(bx[k].first, -50.0), hi = std::min(bx[k].second, 50.0);
                    if (lo > hi) lo = hi = std::isinf(bx[k].first) ? bx[k].second : bx[k].first;
                    double u = unit(rng);
                    // Out of five points one takes the lower ends throughout and one the upper
                    // ends, since extremes often lie in a corner. The other three are random: 6, 6
                    // and 18 of the 30.
                    pt.data()[k] = t % 5 == 0 ? lo : t % 5 == 1 ? hi : lo + u * (hi - lo);
                }
                auto v = s.value(pt);
                // A point outside the domain has no value and so says nothing about the range.
                if (!v) continue;
                EXPECT_FALSE(r.isEmpty()) << s.name << ": empty range but a value exists";
                // Without bounds to compare, the remaining points of this box would just repeat
                // the failure.
                if (r.isEmpty()) break;
                RangeMatrices m = r.boundsMatrices();
                // The range may have a single cell that speaks for the whole result; otherwise it
                // needs at least one cell per value.
                ASSERT_EQ(static_cast<std::size_t>(m.lower.size()) >= v->size() || m.lower.size() == 1, true) << s.name;
                for (std::size_t k = 0; k < v->size(); ++k) {
                    // A single cell is applied to each entry, otherwise the bounds are read in the
                    // same column-major order as the values.
                    double lo = m.lower.size() == 1 ? m.lower(0, 0) : m.lower.data()[k];
                    double hi = m.upper.size() == 1 ? m.upper(0, 0) : m.upper.data()[k];
                    double val = (*v)[k];
                    // Allows for rounding in both computations and grows with the size of the
                    // value.
                    double tol = 1e-9 * (1 + std::fabs(val));
                    EXPECT_TRUE((val == lo || val >= lo - tol) && (val == hi || val <= hi + tol))
                        << s.name << " entry " << k << ": " << val << " outside [" << lo << ", " << hi << "]";
                    ++checked;
                }
            }
        }
    }
    // Guards against an empty success: if nearly all points fell outside the domains, the loop
    // would compare almost nothing and still pass.
    EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace range_of_test
}  // namespace zq::analysistest
