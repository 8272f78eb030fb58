// Quadratic objectives that fall without end along a free variable are
// decided before any solve (status 3, objective -inf): a concave square of a
// free scalar however it is written, a concave part of a sum of squares, a
// convex square plus a free linear direction. Bounded ones are not: their
// optimum (closed form) or, over a box, any status but unbounded.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"

namespace unbounded_quadratic_test {

namespace {

using namespace e2e;

struct Case {
    const char* name;
    std::function<void(Model&)> build;
    int status;
    double objective;  // checked for status 1
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

int square(Model& m, int x, int kind) { return m.fun1(109, x, kind); }

std::vector<Case> cases() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    return {
        {"NegatedSquare",
         [](Model& m) {
             const int x = m.var({}, "x");
             m.objective(m.neg(square(m, x, V), E));
         },
         3, -kInf},
        {"MinusOneTimesPower",
         [](Model& m) {
             const int x = m.var({}, "x");
             int p = -1;
             EXPECT_EQ(admm_add_expr_pow(m.h, x, V, m.num(2.0), D, &p), ADMM_OKAY);
             m.objective(m.mul(m.num(-1.0), D, p, E));
         },
         3, -kInf},
        {"ConstantMinusSquare",
         [](Model& m) {
             const int x = m.var({}, "x");
             m.objective(m.sub(m.num(4.0), D, square(m, x, V), E));
         },
         3, -kInf},
        {"SquaresOfYMinusSquaresOfX",
         [](Model& m) {
             const int x = m.var({3}, "x"), y = m.var({2}, "y");
             m.objective(m.sub(m.sum(square(m, y, V), E), E, m.sum(square(m, x, V), E), E));
         },
         3, -kInf},
        {"ConcaveInXOnlyAlongAConstrainedY",
         [](Model& m) {
             // y is held by a constraint; x alone makes the objective fall.
             const int x = m.var({}, "x"), y = m.var({}, "y");
             m.objective(m.sub(square(m, y, V), E, square(m, x, V), E));
             m.constr(y, V, ADMM_GE, m.num(1.0), D);
         },
         3, -kInf},
        {"SquarePlusFreeLinearDirection",
         [](Model& m) {
             const int x = m.var({}, "x"), y = m.var({}, "y");
             m.objective(m.sub(square(m, x, V), E, y, V));
         },
         3, -kInf},
        {"NegatedSquareOfNonnegative",
         [](Model& m) {
             const int x = m.var({}, "x", ADMM_ATTR_NONNEG);
             m.objective(m.neg(square(m, x, V), E));
         },
         3, -kInf},
        // x^2 - 2x is least at x = 1: -1.
        {"ConvexSquareIsBounded",
         [](Model& m) {
             const int x = m.var({}, "x");
             m.objective(m.sub(square(m, x, V), E, m.mul(m.num(2.0), D, x, V), E));
         },
         1, -1.0},
        // sum((x - 1)^2) - sum(x) over 3 entries: x = 3/2 each, value 3 (1/4 - 3/2).
        {"SumOfSquaresMinusLinearIsBounded",
         [](Model& m) {
             const int x = m.var({3}, "x");
             const int d = m.sub(x, V, m.dense({3}, {1, 1, 1}), D);
             m.objective(m.sub(m.sum(square(m, d, E), E), E, m.sum(x, V), E));
         },
         1, 3 * (0.25 - 1.5)},
    };
}

class UnboundedQuadratic : public ::testing::TestWithParam<Case> {};

TEST_P(UnboundedQuadratic, IsDecidedBeforeTheSolve) {
    const Case& c = GetParam();
    Model m("concave");
    c.build(m);
    const char* msg = nullptr;
    {
        zq::support::QuietLog quiet;
        ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    }
    int status = -1, iterations = -1;
    ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
    ASSERT_EQ(admm_get_int_attr(m.h, "numiters", &iterations), ADMM_OKAY);
    EXPECT_EQ(status, c.status);
    double obj = 0;
    ASSERT_EQ(admm_get_double_attr(m.h, "objval", &obj), ADMM_OKAY);
    if (c.status == 3) {
        EXPECT_LE(obj, -1e30);
        EXPECT_EQ(iterations, 0) << "decided by the presolve, without a solve";
    } else {
        EXPECT_NEAR(obj, c.objective, 1e-4 * std::max(1.0, std::fabs(c.objective)));
    }
}

INSTANTIATE_TEST_SUITE_P(Objectives, UnboundedQuadratic, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A concave square over a box has its minimum at a corner: not unbounded,
// whatever the solver makes of it.
TEST(UnboundedQuadraticBox, ConcaveSquareOverABoxIsNotUnbounded) {
    Model m("box");
    const int x = m.var({}, "x");
    m.objective(m.neg(square(m, x, V), E));
    m.constr(x, V, ADMM_GE, m.num(-1.0), D);
    m.constr(x, V, ADMM_LE, m.num(2.0), D);
    const char* msg = nullptr;
    {
        zq::support::QuietLog quiet;
        admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
    }
    int status = -1;
    if (admm_get_int_attr(m.h, "status", &status) == ADMM_OKAY) {
        EXPECT_NE(status, 3);
    }
}

}  // namespace

}  // namespace unbounded_quadratic_test
