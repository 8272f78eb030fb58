// Norm balls, cones, square-root bounds and recognised functions solved end
// to end through the C interface alone: one row per model with its known
// optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"

namespace norm_rules_end_to_end_test {

namespace {

using namespace e2e;

constexpr int kAbs = 101, kExp = 102, kNorm1 = 103, kNorm2 = 104, kLog = 107, kSquare = 109, kSqrt = 110,
              kSum = 111, kNormInf = 116, kNormDefault = 117, kMaximum = 201, kPower = 203;

const std::vector<Row>& rows() {
    static const std::vector<Row> kRows = {
        // Soft threshold of D at 1 leaves magnitudes 2 + 1 = 3 on the l1 ball.
        {"L1BallOfAMatrix",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(m.fun1(kNorm1, x, V), E, ADMM_LE, m.num(3), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {3, 1, 2, 0}));
             return Expect{{{x, {2, 0, 1, 0}}}, 1.5};
         }},
        // 2 ||x|| <= 6 + 4 y with y <= 1: the radius reaches 5 at y = 1.
        {"ConeWithScaledAffineBound",
         [](Model& m) {
             int x = m.var({2}, "x"), y = m.var({}, "y");
             int lhs = m.mul(m.num(2), D, m.fun1(kNorm2, x, V), E);
             m.constr(lhs, E, ADMM_LE, m.add(m.num(6), D, m.mul(m.num(4), D, y, V), E), E);
             m.constr(y, V, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {2}, {6, 8}));
             return Expect{{{x, {3, 4}}, {y, {1}}}, 12.5};
         }},
        // ||x - (1, 1)|| <= t with u = x - (1, 1): min t + 1/2 ||u - (3, 4)||^2.
        {"ConeOfAShiftedArgument",
         [](Model& m) {
             int x = m.var({2}, "x"), t = m.var({}, "t");
             m.constr(m.fun1(kNorm2, m.sub(x, V, m.dense({2}, {1, 1}), D), E), E, ADMM_LE, t, V);
             m.objective(m.add(t, V, m.halfDist2(x, V, {2}, {4, 5}), E));
             return Expect{{{x, {3.4, 4.2}}, {t, {4}}}, 4.5};
         }},
        {"AbsSumBound",
         [](Model& m) {
             int x = m.var({}, "x"), y = m.var({}, "y");
             m.constr(m.add(m.fun1(kAbs, x, V), E, m.fun1(kAbs, y, V), E), E, ADMM_LE, m.num(2), D);
             m.objective(m.add(m.halfDist2(x, V, {}, {3}), E, m.halfDist2(y, V, {}, {1}), E));
             return Expect{{{x, {2}}, {y, {0}}}, 1.0};
         }},
        {"AbsSumWithConstantBound",
         [](Model& m) {
             int x = m.var({}, "x"), y = m.var({}, "y");
             int lhs = m.add(m.add(m.fun1(kAbs, x, V), E, m.fun1(kAbs, y, V), E), E, m.num(1), D);
             m.constr(lhs, E, ADMM_LE, m.num(3), D);
             m.objective(m.add(m.halfDist2(x, V, {}, {3}), E, m.halfDist2(y, V, {}, {1}), E));
             return Expect{{{x, {2}}, {y, {0}}}, 1.0};
         }},
        // sum(|x| + |y|) with a scalar y counts |y| once per entry of x:
        // ||x||_1 + 3 |y|, so y is shrunk by 3.
        {"BroadcastAbsSumInTheObjective",
         [](Model& m) {
             int x = m.var({3}, "x"), y = m.var({}, "y");
             int l1 = m.sum(m.add(m.fun1(kAbs, x, V), E, m.fun1(kAbs, y, V), E), E);
             int fit = m.add(m.halfDist2(x, V, {3}, {3, 0.5, -2}), E, m.halfDist2(y, V, {}, {4}), E);
             m.objective(m.add(l1, E, fit, E));
             return Expect{{{x, {2, 0, -1}}, {y, {1}}}, 11.625};
         }},
        // The infinity norm of a matrix is its largest row sum: the first row
        // goes onto the l1 ball of radius 2, the second is inside already
        // (clipping entries to [-2, 2] would leave (2, 1) and objective 0.5).
        {"InfinityNormBallOfAMatrixBoundsItsRowSums",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(m.fun1(kNormInf, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {3, 1, 0.5, 0}));
             return Expect{{{x, {2, 0, 0.5, 0}}}, 1.0};
         }},
        // Of a vector it is the largest magnitude.
        {"InfinityNormBallOfAVector",
         [](Model& m) {
             int x = m.var({3}, "x");
             m.constr(m.fun1(kNormInf, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {3}, {3, 1, -5}));
             return Expect{{{x, {2, 1, -2}}}, 5.0};
         }},
        // The 2-norm of a matrix is its largest singular value.
        {"SpectralBallOfAMatrix",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(m.fun1(kNorm2, x, V), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {2, 0, 0, 2}));
             return Expect{{{x, {1, 0, 0, 1}}}, 1.0};
         }},
        // A norm without an order is the Frobenius norm, for a ball ...
        {"DefaultNormBallOfAMatrix",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(m.fun1(kNormDefault, x, V), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {2, 0, 0, 2}));
             const double r = std::sqrt(0.5);
             return Expect{{{x, {r, 0, 0, r}}}, (2 - r) * (2 - r)};
         }},
        // ... and for a cone.
        {"DefaultNormCone",
         [](Model& m) {
             int x = m.var({2}, "x"), t = m.var({}, "t");
             m.constr(m.fun1(kNormDefault, x, V), E, ADMM_LE, t, V);
             m.objective(m.add(t, V, m.halfDist2(x, V, {2}, {3, 4}), E));
             return Expect{{{x, {2.4, 3.2}}, {t, {4}}}, 4.5};
         }},
        // |x_i| <= 1 entry by entry, a box and not an l1 ball.
        {"EntrywiseAbsBound",
         [](Model& m) {
             int x = m.var({3}, "x");
             m.constr(m.fun1(kAbs, x, V), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {3}, {3, -0.5, -2}));
             return Expect{{{x, {1, -0.5, -1}}}, 2.5};
         }},
        // A bound on an entrywise square bounds every entry: |x_i| <= 1.
        {"EntrywiseSquareBound",
         [](Model& m) {
             int x = m.var({3}, "x");
             m.constr(m.fun1(kSquare, x, V), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {3}, {3, 0.5, -2}));
             return Expect{{{x, {1, 0.5, -1}}}, 2.5};
         }},
        {"EntrywisePowerBound",
         [](Model& m) {
             int x = m.var({3}, "x");
             m.constr(m.fun2(kPower, x, V, m.num(2), D), E, ADMM_LE, m.num(4), D);
             m.objective(m.halfDist2(x, V, {3}, {3, 0.5, -2.5}));
             return Expect{{{x, {2, 0.5, -2}}}, 0.625};
         }},
        {"EntrywisePowerOperatorBound",
         [](Model& m) {
             int x = m.var({3}, "x");
             m.constr(m.binary(admm_add_expr_pow, x, V, m.num(2), D), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {3}, {3, 0.5, -2}));
             return Expect{{{x, {1, 0.5, -1}}}, 2.5};
         }},
        // 2 X .* X <= 8 on a matrix: |X_ij| <= 2.
        {"EntrywiseProductBoundOfAMatrix",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             m.constr(m.mul(m.num(2), D, m.mul(x, V, x, V), E), E, ADMM_LE, m.num(8), D);
             m.objective(m.halfDist2(x, V, {2, 2}, {3, 1, -5, 0}));
             return Expect{{{x, {2, 1, -2, 0}}}, 5.0};
         }},
        // (x - (1, 1))^2 <= 1 entry by entry: x in [0, 2] x [0, 2].
        {"EntrywiseSquareBoundOfAShiftedArgument",
         [](Model& m) {
             int x = m.var({2}, "x");
             m.constr(m.fun1(kSquare, m.sub(x, V, m.dense({2}, {1, 1}), D), E), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {2}, {4, 1.5}));
             return Expect{{{x, {2, 1.5}}}, 2.0};
         }},
        {"SquareBoundOfAScalar",
         [](Model& m) {
             int x = m.var({}, "x");
             m.constr(m.fun1(kSquare, x, V), E, ADMM_LE, m.num(4), D);
             m.objective(m.halfDist2(x, V, {}, {-3}));
             return Expect{{{x, {-2}}}, 0.5};
         }},
        {"SumOfSquaresBound",
         [](Model& m) {
             int x = m.var({2}, "x");
             m.constr(m.sum(m.fun1(kSquare, x, V), E), E, ADMM_LE, m.num(9), D);
             m.objective(m.halfDist2(x, V, {2}, {6, 8}));
             return Expect{{{x, {1.8, 2.4}}}, 24.5};
         }},
        // sqrt(x) <= 2 means 0 <= x <= 4: the root's domain stays.
        {"SqrtBoundKeepsDomain",
         [](Model& m) {
             int x = m.var({}, "x");
             m.constr(m.fun1(kSqrt, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {}, {-3}));
             return Expect{{{x, {0}}}, 4.5};
         }},
        {"SqrtBoundFromAbove",
         [](Model& m) {
             int x = m.var({}, "x");
             m.constr(m.fun1(kSqrt, x, V), E, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, {}, {9}));
             return Expect{{{x, {4}}}, 12.5};
         }},
        // x + sigmoid(x) = 0 per entry.
        {"LogisticWrittenOut",
         [](Model& m) {
             int x = m.var({2}, "x");
             int lg = m.fun1(kLog, m.add(m.num(1), D, m.fun1(kExp, x, V), E), E);
             m.objective(m.add(m.sum(lg, E), E, m.halfDist2(x, V, {2}, {0, 0}), E));
             const double xs = -0.401058137541547;
             return Expect{{{x, {xs, xs}}}, 2 * 0.5930145580865888};
         }},
        {"ShiftedLogisticWrittenOut",
         [](Model& m) {
             int x = m.var({}, "x");
             int lg = m.fun1(kLog, m.add(m.num(2), D, m.fun1(kExp, x, V), E), E);
             m.objective(m.add(lg, E, m.halfDist2(x, V, {}, {1}), E));
             return Expect{{{x, {0.538568022435678}}}, 1.4184483875247864};
         }},
        {"EntropyWrittenOutOnTheSimplex",
         [](Model& m) {
             int x = m.var({4}, "x");
             m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);
             m.objective(m.sum(m.mul(x, V, m.fun1(kLog, x, V), E), E));
             return Expect{{{x, {0.25, 0.25, 0.25, 0.25}}}, -std::log(4.0)};
         }},
        // Least where x = y / 2 entry by entry: sum x log 1/2.
        {"RelativeEntropyOfTwoVariablesWrittenOut",
         [](Model& m) {
             int x = m.var({3}, "x"), y = m.var({3}, "y");
             m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);
             m.constr(m.sum(y, V), E, ADMM_EQ, m.num(2), D);
             int lg = m.fun1(kLog, m.binary(admm_add_expr_div, x, V, y, V), E);
             m.objective(m.sum(m.mul(x, V, lg, E), E));
             return Expect{{}, -std::log(2.0)};
         }},
        // (1 - y)^2 + y^2 / 2 is least at y = 2/3; the second entry is past the hinge.
        {"SquaredHingeWrittenOut",
         [](Model& m) {
             int y = m.var({2}, "y");
             int hinge = m.fun2(kMaximum, m.num(0), D, m.sub(m.num(1), D, y, V), E);
             m.objective(m.add(m.sum(m.fun1(kSquare, hinge, E), E), E, m.halfDist2(y, V, {2}, {0, 3}), E));
             return Expect{{{y, {2.0 / 3.0, 3}}}, 1.0 / 3.0};
         }},
        // (3 - 2y)^2 + y^2 / 2 is least at y = 4/3 with value 1.
        {"ScaledSquaredHingeWrittenOut",
         [](Model& m) {
             int y = m.var({}, "y");
             int hinge = m.fun2(kMaximum, m.sub(m.num(3), D, m.mul(m.num(2), D, y, V), E), E, m.num(0), D);
             m.objective(m.add(m.fun1(kSquare, hinge, E), E, m.halfDist2(y, V, {}, {0}), E));
             return Expect{{{y, {4.0 / 3.0}}}, 1.0};
         }},
    };
    return kRows;
}

class NormRulesEndToEnd : public ::testing::TestWithParam<Row> {};

TEST_P(NormRulesEndToEnd, ReachesTheKnownOptimum) {
    const Row& row = GetParam();
    Model m("norm-e2e");
    const Expect want = row.build(m);
    e2e::expectKnownOptimum(m, want, e2e::Entries::Leading);
}

INSTANTIATE_TEST_SUITE_P(Models, NormRulesEndToEnd, ::testing::ValuesIn(rows()), e2e::rowName);

}  // namespace

}  // namespace norm_rules_end_to_end_test
