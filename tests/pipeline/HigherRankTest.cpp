// Models over tensors of rank 3 solved end to end through the C interface
// alone: constraints, products, slices, reshapes and functions of a 2x2x2
// variable reach their known optimum, and models the solver cannot take fail
// with a clear code and message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"

namespace higher_rank_test {

namespace {

using namespace e2e;

constexpr int kAbs = 101, kExp = 102, kLog = 107, kSquare = 109, kSum = 111, kTrace = 114, kMaximum = 201,
              kHuber = 205;

const std::vector<int> kCube = {2, 2, 2};

// Entries in row-major order (last axis fastest), as the C interface stores them.
const std::vector<double> kTarget = {3, -2, 0.5, 1, -4, 2, 0, 1.5};

// The target projected onto the ball of radius r about 0.
Expect ballProjection(int x, double r) {
    double n2 = 0;
    for (double c : kTarget) n2 += c * c;
    const double n = std::sqrt(n2);
    std::vector<double> xs;
    for (double c : kTarget) xs.push_back(c * r / n);
    return Expect{{{x, xs}}, 0.5 * (n - r) * (n - r)};
}

// w e^x + x = 0 has the root x = -W0(w); Newton from 0 on the convex
// g(x) = w e^x + x. At the root w e^x = -x, so the term is -x + x^2 / 2.
Expect weightedExpOptimum(int x, const std::vector<double>& w) {
    Expect e;
    std::vector<double> xs;
    for (double wi : w) {
        double t = 0;
        for (int k = 0; k < 60; ++k) t -= (wi * std::exp(t) + t) / (wi * std::exp(t) + 1);
        xs.push_back(t);
        e.obj += -t + 0.5 * t * t;
    }
    e.vars = {{x, xs}};
    return e;
}

std::vector<double> clipped(const std::vector<double>& c, double lo, double hi) {
    std::vector<double> x(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) x[i] = std::clamp(c[i], lo, hi);
    return x;
}

double halfDist2(const std::vector<double>& x, const std::vector<double>& c) {
    double s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) s += 0.5 * (x[i] - c[i]) * (x[i] - c[i]);
    return s;
}

const std::vector<Row>& solvedRows() {
    static const std::vector<Row> kRows = {
        // The projection of the target onto X >= 1 clips it entrywise.
        {"LowerBoundOnACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(x, V, ADMM_GE, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 1, 1e300);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // Both bounds: the second constraint is read with the first as a variable bound.
        {"BoxOnACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(x, V, ADMM_GE, m.num(1), D);
             m.constr(x, V, ADMM_LE, m.num(2), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 1, 2);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // X >= 1 makes sum(X) >= 8 hold; sum(X) <= 20 holds at the optimum.
        {"BoundAndSumOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(x, V, ADMM_GE, m.num(1), D);
             m.constr(m.sum(x, V), E, ADMM_GE, m.num(8), D);
             m.constr(m.sum(x, V), E, ADMM_LE, m.num(20), D);
             m.constr(m.sub(x, V, m.dense(kCube, std::vector<double>(8, 1)), D), E, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 1, 1e300);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // X + Y >= B over two cubes: entries below B move both by half the gap.
        {"SumOfTwoCubesBoundByACube",
         [](Model& m) {
             int x = m.var(kCube, "X"), y = m.var(kCube, "Y");
             m.constr(m.add(x, V, y, V), E, ADMM_GE, m.dense(kCube, {4, 0, 1, 3, 0, 0, 2, 0}), D);
             m.objective(m.add(m.halfDist2(x, V, kCube, kTarget), E, m.halfDist2(y, V, kCube, std::vector<double>(8, 0)),
                               E));
             return Expect{{{x, {3.5, -1, 0.75, 2, -2, 2, 1, 1.5}}, {y, {0.5, 1, 0.25, 1, 2, 0, 1, 0}}}, 7.3125};
         }},
        // X >= B and X <= B fix the cube at B; the fixed values keep their places.
        {"CubeFixedByTwoBounds",
         [](Model& m) {
             int x = m.var(kCube, "X");
             const std::vector<double> b = {1, 2, 3, 4, 5, 6, 7, 8};
             m.constr(x, V, ADMM_GE, m.dense(kCube, b), D);
             m.constr(x, V, ADMM_LE, m.dense(kCube, b), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             return Expect{{{x, b}}, halfDist2(b, kTarget)};
         }},
        // X == B with a cube constant B: an equality of many entries.
        {"CubeEqualToACube",
         [](Model& m) {
             int x = m.var(kCube, "X"), y = m.var(kCube, "Y");
             const std::vector<double> b = {1, 2, 3, 4, 5, 6, 7, 8};
             m.constr(m.add(x, V, y, V), E, ADMM_EQ, m.dense(kCube, b), D);
             m.objective(m.add(m.halfDist2(x, V, kCube, std::vector<double>(8, 0)), E,
                               m.halfDist2(y, V, kCube, std::vector<double>(8, 0)), E));
             std::vector<double> half;
             for (double v : b) half.push_back(v / 2);
             return Expect{{{x, half}, {y, half}}, 2 * halfDist2(half, std::vector<double>(8, 0))};
         }},
        // A matrix broadcast over the cube's blocks: X + M >= 0, i.e. X >= -M
        // in every block.
        {"BoundByABroadcastMatrix",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.add(x, V, m.dense({2, 2}, {-1, 0, 0, 2}), D), E, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> lo = {1, 0, 0, -2, 1, 0, 0, -2};
             std::vector<double> want(8);
             for (std::size_t i = 0; i < 8; ++i) want[i] = std::max(lo[i], kTarget[i]);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // X[:, :, 0] >= 0: a slice over the last axis (entries 0, 2, 4 and 6).
        {"BoundOnALastAxisSliceOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.slice(x, V, {0, 0, 0}, {2, 2, 1}, {1, 1, 1}), E, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = {3, -2, 0.5, 1, 0, 2, 0, 1.5};
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // A X >= 1 with A = [[1, 0], [1, 1]] applied to each block: X0 >= 1 in
        // the first row and X0 + X1 >= 1 down each column.
        {"MatrixTimesACubeBound",
         [](Model& m) {
             int x = m.var(kCube, "X");
             int ax = 0;
             EXPECT_EQ(admm_add_expr_matmul(m.h, m.dense({2, 2}, {1, 0, 1, 1}), D, x, V, &ax), ADMM_OKAY);
             m.constr(ax, E, ADMM_GE, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, std::vector<double>(8, 0)));
             // Per block and column: x0 = 1, x1 = 0 satisfies both at least cost.
             const std::vector<double> want = {1, 1, 0, 0, 1, 1, 0, 0};
             return Expect{{{x, want}}, 2.0};
         }},
        // The weighted distance 1/2 ||D .* X - T||^2 with a cube weight D:
        // X = T ./ D entry by entry, objective 0.
        {"ElementwiseProductInTheObjective",
         [](Model& m) {
             int x = m.var(kCube, "X");
             const std::vector<double> d = {1, 2, 4, 1, 2, 4, 1, 2};
             m.objective(m.halfDist2(m.mul(m.dense(kCube, d), D, x, V), E, kCube, kTarget));
             std::vector<double> want(8);
             for (std::size_t i = 0; i < 8; ++i) want[i] = kTarget[i] / d[i];
             return Expect{{{x, want}}, 0};
         }},
        // vstack(X, Y) >= B over a 4x2x2 stack: X >= B[0:2], Y >= B[2:4].
        {"BoundOnAStackOfCubes",
         [](Model& m) {
             int x = m.var(kCube, "X"), y = m.var(kCube, "Y");
             const int args[2] = {x, y}, kinds[2] = {V, V};
             int st = -1;
             EXPECT_EQ(admm_add_variadic_fun(m.h, 902, 2, args, kinds, &st), ADMM_OKAY);
             std::vector<double> b = {1, 1, 1, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 3};
             m.constr(st, E, ADMM_GE, m.dense({4, 2, 2}, b), D);
             m.objective(m.add(m.halfDist2(x, V, kCube, kTarget), E, m.halfDist2(y, V, kCube, std::vector<double>(8, 0)),
                               E));
             std::vector<double> wx(8), wy(8);
             for (std::size_t i = 0; i < 8; ++i) {
                 wx[i] = std::max(kTarget[i], b[i]);
                 wy[i] = std::max(0.0, b[8 + i]);
             }
             return Expect{{{x, wx}, {y, wy}}, halfDist2(wx, kTarget) + halfDist2(wy, std::vector<double>(8, 0))};
         }},
        // vstack(X, X) >= 1 is X >= 1.
        {"BoundOnACubeStackedOnItself",
         [](Model& m) {
             int x = m.var(kCube, "X");
             const int args[2] = {x, x}, kinds[2] = {V, V};
             int st = -1;
             EXPECT_EQ(admm_add_variadic_fun(m.h, 902, 2, args, kinds, &st), ADMM_OKAY);
             m.constr(st, E, ADMM_GE, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 1, 1e300);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // The same with a dense bound of the cube's shape on the right-hand side.
        {"UpperBoundByACubeConstant",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(x, V, ADMM_LE, m.dense(kCube, {1, 1, 1, 1, 0, 0, 0, 0}), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = {1, -2, 0.5, 1, -4, 0, 0, 0};
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // 2 X <= 2 and -X <= 1 together: the box [-1, 1].
        {"ScaledAndNegatedBounds",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.mul(m.num(2), D, x, V), E, ADMM_LE, m.num(2), D);
             m.constr(m.neg(x, V), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, -1, 1);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // sum(X) = 4: the target shifted by (4 - sum(c)) / 8 = (4 - 2) / 8.
        {"SumOfACubeFixed",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.sum(x, V), E, ADMM_EQ, m.num(4), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             std::vector<double> want = kTarget;
             for (double& w : want) w += 0.25;
             return Expect{{{x, want}}, 8 * 0.5 * 0.25 * 0.25};
         }},
        // sum(W .* |X|) with a positive weight cube: X soft-thresholded by W.
        // X = (2, -1, 0, 0, -2, 0, 0, 0), 1/2 ||X - C||^2 = 6.75, sum W|X| = 7.
        {"WeightedAbsoluteSumOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             int w = m.dense(kCube, {1, 1, 1, 1, 2, 2, 2, 2});
             int pen = m.sum(m.mul(w, D, m.fun1(kAbs, x, V), E), E);
             m.objective(m.add(m.halfDist2(x, V, kCube, kTarget), E, pen, E));
             return Expect{{{x, {2, -1, 0, 0, -2, 0, 0, 0}}}, 13.75};
         }},
        // sum(W .* exp(X)) + 1/2 ||X||^2: each entry solves w e^x + x = 0,
        // x = -W0(w) (Lambert W); the weight reaches its own entry.
        {"WeightedExponentialOfAMatrix",
         [](Model& m) {
             int x = m.var({2, 2}, "X");
             const std::vector<double> w = {1, 2, 1, 1};
             int pen = m.sum(m.mul(m.dense({2, 2}, w), D, m.fun1(kExp, x, V), E), E);
             m.objective(m.add(m.halfDist2(x, V, {2, 2}, std::vector<double>(4, 0)), E, pen, E));
             return weightedExpOptimum(x, w);
         }},
        {"WeightedExponentialOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             const std::vector<double> w = {1, 1, 2, 1, 2, 1, 1, 2};
             int pen = m.sum(m.mul(m.dense(kCube, w), D, m.fun1(kExp, x, V), E), E);
             m.objective(m.add(m.halfDist2(x, V, kCube, std::vector<double>(8, 0)), E, pen, E));
             return weightedExpOptimum(x, w);
         }},
        // sum(X .^ 2) <= 4: the target scaled onto the ball of radius 2.
        {"BallConstraintOnACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.sum(m.fun1(kSquare, x, V), E), E, ADMM_LE, m.num(4), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             return ballProjection(x, 2);
         }},
        // X .^ 2 <= 4 entrywise: the box [-2, 2].
        {"EntrywiseSquareBoundOnACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.fun1(kSquare, x, V), E, ADMM_LE, m.num(4), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, -2, 2);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // |X - 1| <= 1 entrywise: the box [0, 2].
        {"AbsoluteBoundOnACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.fun1(kAbs, m.sub(x, V, m.num(1), D), E), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 0, 2);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // maximum(X, 0) summed: the positive part penalised by 1 per unit.
        {"PositivePartOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             int pen = m.sum(m.fun2(kMaximum, x, V, m.num(0), D), E);
             m.objective(m.add(pen, E, m.halfDist2(x, V, kCube, kTarget), E));
             // Entries above 1 move down by 1, those in [0, 1] go to 0.
             const std::vector<double> want = {2, -2, 0, 0, -4, 1, 0, 0.5};
             return Expect{{{x, want}}, halfDist2(want, kTarget) + 2 + 1 + 0.5};
         }},
        // sum(X - log(X)) is least at X = 1 (its domain X > 0 is implied).
        {"LogarithmOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.objective(m.sub(m.sum(x, V), E, m.sum(m.fun1(kLog, x, V), E), E));
             return Expect{{{x, std::vector<double>(8, 1)}}, 8};
         }},
        // huber(X, 1) + 1/2 ||X - C||^2: X = C / 2 where |C| <= 2, else C - sign(C).
        {"HuberOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             int h = m.sum(m.fun2(kHuber, x, V, m.num(1), D), E);
             m.objective(m.add(h, E, m.halfDist2(x, V, kCube, kTarget), E));
             return Expect{{{x, {2, -1, 0.25, 0.5, -3, 1, 0, 0.75}}}, 7.875};
         }},
        // sum(|X|) over a cube: X soft-thresholded by 1.
        // X = (2, -1, 0, 0, -3, 1, 0, 0.5): 1/2 (6 * 1 + 0.25) + 7.5.
        {"AbsoluteSumOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             int pen = m.sum(m.fun1(kAbs, x, V), E);
             m.objective(m.add(m.halfDist2(x, V, kCube, kTarget), E, pen, E));
             return Expect{{{x, {2, -1, 0, 0, -3, 1, 0, 0.5}}}, 3.125 + 7.5};
         }},
        // The same with the weight 2 outside the sum and sum(|X|) written twice.
        {"ScaledAbsoluteSumsOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             int a = m.sum(m.fun1(kAbs, x, V), E), b = m.sum(m.fun1(kAbs, x, V), E);
             int pen = m.mul(m.num(0.5), D, m.add(a, E, b, E), E);
             m.objective(m.add(m.halfDist2(x, V, kCube, kTarget), E, pen, E));
             return Expect{{{x, {2, -1, 0, 0, -3, 1, 0, 0.5}}}, 3.125 + 7.5};
         }},
        // X' >= 0 holds exactly where X >= 0, whatever the axes' order.
        {"BoundOnATransposedCube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             int t = -1;
             EXPECT_EQ(admm_add_expr_trans(m.h, x, V, &t), ADMM_OKAY);
             m.constr(t, E, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 0, 1e300);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // X[0] >= 1 on the first 2x2 block only; the second block is free.
        {"BoundOnASliceOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.slice(x, V, {0}, {1}, {1}), E, ADMM_GE, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = {3, 1, 1, 1, -4, 2, 0, 1.5};
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // X[:, 1, :] <= 0: entries 2, 3, 6 and 7 in row-major order.
        {"BoundOnAMiddleSliceOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.slice(x, V, {0, 1}, {2, 2}, {1, 1}), E, ADMM_LE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = {3, -2, 0, 0, -4, 2, 0, 0};
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // A 4x2 reshape of the cube keeps the row-major entries: reshape(X) >= 0.
        {"BoundOnAReshapedCube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.reshape(x, V, {4, 2}), E, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 0, 1e300);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // Reshapes read entries row-major, so the fit recovers the target's
        // flat order in X.
        {"ReshapedMatrixInTheObjective",
         [](Model& m) {
             int x = m.var({2, 3}, "X");
             m.objective(m.halfDist2(m.reshape(x, V, {3, 2}), E, {3, 2}, {1, 2, 3, 4, 5, 6}));
             return Expect{{{x, {1, 2, 3, 4, 5, 6}}}, 0};
         }},
        // A reshaped cube against a matrix target: the same projection as a matrix.
        {"ReshapedCubeInTheObjective",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(x, V, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(m.reshape(x, V, {2, 4}), E, {2, 4}, kTarget));
             const std::vector<double> want = clipped(kTarget, -1e300, 1);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // X / 2 >= 0.5 is X >= 1.
        {"QuotientBoundOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.div(x, V, m.num(2), D), E, ADMM_GE, m.num(0.5), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, 1, 1e300);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // Elementwise product with a cube constant: D .* X <= 0 with D > 0
        // everywhere is X <= 0.
        {"ElementwiseProductBoundOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.mul(m.dense(kCube, {1, 2, 3, 4, 5, 6, 7, 8}), D, x, V), E, ADMM_LE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
             const std::vector<double> want = clipped(kTarget, -1e300, 0);
             return Expect{{{x, want}}, halfDist2(want, kTarget)};
         }},
        // sum(exp(X)) + 1/2 ||X||^2: every entry solves e^x + x = 0.
        {"ExponentialOfACube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.objective(m.add(m.sum(m.fun1(kExp, x, V), E), E, m.halfDist2(x, V, kCube, std::vector<double>(8, 0)),
                               E));
             const double w = -0.5671432904097838;  // e^w = -w
             return Expect{{{x, std::vector<double>(8, w)}}, 8 * (std::exp(w) + 0.5 * w * w)};
         }},
        // Bounds on a cube of a cube-shaped sum: X + C >= 0, i.e. X >= -C.
        {"BoundOnASumWithACubeConstant",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.add(x, V, m.dense(kCube, kTarget), D), E, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, std::vector<double>(8, -1)));
             std::vector<double> want(8);
             for (std::size_t i = 0; i < 8; ++i) want[i] = std::max(-1.0, -kTarget[i]);
             return Expect{{{x, want}}, halfDist2(want, std::vector<double>(8, -1))};
         }},
    };
    return kRows;
}

class HigherRankSolved : public ::testing::TestWithParam<Row> {};

TEST_P(HigherRankSolved, ReachesTheKnownOptimum) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    Model m("rank3-e2e");
    const Expect want = row.build(m);
    e2e::expectKnownOptimum(m, want, e2e::Entries::All);
}

INSTANTIATE_TEST_SUITE_P(Models, HigherRankSolved, ::testing::ValuesIn(solvedRows()), e2e::rowName);


// Models the solver cannot take: the run fails with a message naming the
// cause, never a bare library text, a crash or a silently dropped constraint.
struct FailingRow {
    const char* name;
    std::function<void(Model&)> build;
    const char* message;  // a part of the text handed back
};

const std::vector<FailingRow>& failingRows() {
    static const std::vector<FailingRow> kRows = {
        {"SquareEqualsOne",
         [](Model& m) {
             int x = m.var({}, "x");
             m.constr(m.fun1(kSquare, x, V), E, ADMM_EQ, m.num(1), D);
             m.objective(m.halfDist2(x, V, {}, {3}));
         },
         "non-linear equality"},
        {"ExponentialEqualsTwo",
         [](Model& m) {
             int x = m.var({}, "x");
             m.constr(m.fun1(kExp, x, V), E, ADMM_EQ, m.num(2), D);
             m.objective(m.halfDist2(x, V, {}, {3}));
         },
         "non-linear equality"},
        {"SquareOfACubeEqualsOne",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.fun1(kSquare, x, V), E, ADMM_EQ, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
         },
         "non-linear equality"},
        {"SumOfExponentialsOfACubeEqualsTwo",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.sum(m.fun1(kExp, x, V), E), E, ADMM_EQ, m.num(2), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
         },
         "non-linear equality"},
        // Matrix functions of a stack map block by block; linear forms of them are not built.
        {"TraceOfACubeBounded",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(m.fun1(kTrace, x, V), E, ADMM_GE, m.num(1), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
         },
         "trace of a stack of matrices"},
        {"SemidefiniteCube",
         [](Model& m) {
             int x = m.var(kCube, "X");
             m.constr(x, V, ADMM_PSD, m.num(0), D);
             m.objective(m.halfDist2(x, V, kCube, kTarget));
         },
         // The cone takes matrices: the whole cube is refused when it is read.
         "more than one matrix block"},
    };
    return kRows;
}

void PrintTo(const FailingRow& row, std::ostream* os) { *os << row.name; }

class HigherRankFailing : public ::testing::TestWithParam<FailingRow> {};

TEST_P(HigherRankFailing, FailsWithAClearMessage) {
    const FailingRow& row = GetParam();
    Model m("rank3-e2e");
    row.build(m);
    const char* msg = nullptr;
    EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::string(msg).find(row.message), std::string::npos) << msg;
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 8);
}

INSTANTIATE_TEST_SUITE_P(Models, HigherRankFailing, ::testing::ValuesIn(failingRows()),
                         [](const ::testing::TestParamInfo<FailingRow>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace higher_rank_test
