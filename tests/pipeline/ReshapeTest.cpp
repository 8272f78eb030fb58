// Reshapes through the C interface keep the row-major order of the entries
// (last axis fastest), for variables and expressions at every rank. Each
// model is solved end to end; the reported objective is the C interface's own
// evaluation of the objective at the solution, so it checks that the solved
// model means what the interface evaluates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"

namespace reshape_test {

namespace {

using namespace e2e;

// Targets in row-major order.
const std::vector<double> k32 = {6, -1, 2, 5, 0, 3};
const std::vector<double> k123 = {1, 2, 3, 4, 5, 6};

const std::vector<Row>& rows() {
    static const std::vector<Row> kRows = {
        // reshape(X, 3x2) = C row-major means X's flat entries are C's; X <= 4 clips two.
        {"MatrixToThreeByTwo",
         [](Model& m) {
             int x = m.var({2, 3}, "X");
             m.constr(x, V, ADMM_LE, m.num(4), D);
             m.objective(m.halfDist2(m.reshape(x, V, {3, 2}), E, {3, 2}, k32));
             return Expect{{{x, {4, -1, 2, 4, 0, 3}}}, 0.5 * (4 + 1)};
         }},
        // The reshaped variable in a constraint against a matrix bound.
        {"MatrixBoundOnAReshapedMatrix",
         [](Model& m) {
             int x = m.var({2, 3}, "X");
             m.constr(m.reshape(x, V, {3, 2}), E, ADMM_GE, m.dense({3, 2}, {0, 1, 2, 3, 4, 5}), D);
             m.objective(m.halfDist2(x, V, {2, 3}, std::vector<double>(6, 0)));
             return Expect{{{x, {0, 1, 2, 3, 4, 5}}}, 0.5 * (1 + 4 + 9 + 16 + 25)};
         }},
        // X >= L bounds reshape(X) below by L's flat entries, which leave
        // reshape(X) >= M binding at flat entries 1 and 2: the presolve must
        // not read the bound in another order and drop the constraint.
        {"BoundAndReshapedBoundTogether",
         [](Model& m) {
             int x = m.var({2, 3}, "X");
             m.constr(x, V, ADMM_GE, m.dense({2, 3}, {0, 0, 0, 5, 5, 5}), D);
             m.constr(m.reshape(x, V, {3, 2}), E, ADMM_GE, m.dense({3, 2}, {0, 3, 3, 0, 0, 3}), D);
             m.objective(m.halfDist2(x, V, {2, 3}, std::vector<double>(6, 0)));
             return Expect{{{x, {0, 3, 3, 5, 5, 5}}}, 0.5 * (9 + 9 + 75)};
         }},
        {"MatrixToVector",
         [](Model& m) {
             int x = m.var({2, 3}, "X");
             m.constr(x, V, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(m.reshape(x, V, {6}), E, {6}, {1, -2, 3, -4, 5, -6}));
             return Expect{{{x, {1, 0, 3, 0, 5, 0}}}, 0.5 * (4 + 16 + 36)};
         }},
        {"VectorToMatrix",
         [](Model& m) {
             int x = m.var({6}, "x");
             m.constr(x, V, ADMM_LE, m.num(5), D);
             m.objective(m.halfDist2(m.reshape(x, V, {2, 3}), E, {2, 3}, k123));
             return Expect{{{x, {1, 2, 3, 4, 5, 5}}}, 0.5};
         }},
        {"RowToThreeByTwo",
         [](Model& m) {
             int x = m.var({1, 6}, "X");
             m.constr(x, V, ADMM_GE, m.num(0), D);
             m.objective(m.halfDist2(m.reshape(x, V, {3, 2}), E, {3, 2}, k32));
             return Expect{{{x, {6, 0, 2, 5, 0, 3}}}, 0.5};
         }},
        // A = [I; 2I]: reshape(A x, 2x3) has rows x and 2x; against the rows
        // c and 0 the least-squares fit is x = c / 5, leaving 0.8 |c|^2 / 2.
        {"ReshapedProduct",
         [](Model& m) {
             int x = m.var({3}, "x");
             int a = m.dense({6, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0, 0, 2, 0, 0, 0, 2});
             m.objective(m.halfDist2(m.reshape(m.matmul(a, D, x, V), E, {2, 3}), E, {2, 3}, {1, 2, 3, 0, 0, 0}));
             return Expect{{{x, {0.2, 0.4, 0.6}}}, 0.5 * 0.8 * 14};
         }},
        // A x = (x1 + x2, x1 - x2, x1, x2) read row-major as [[2, 0], [1, 1]]: x = (1, 1).
        {"ReshapedDenseProduct",
         [](Model& m) {
             int x = m.var({2}, "x");
             int a = m.dense({4, 2}, {1, 1, 1, -1, 1, 0, 0, 1});
             m.objective(m.halfDist2(m.reshape(m.matmul(a, D, x, V), E, {2, 2}), E, {2, 2}, {2, 0, 1, 1}));
             return Expect{{{x, {1, 1}}}, 0};
         }},
        // An expression of rank 3 reshaped: X + C = T entry by entry in flat order.
        {"ReshapedCubeExpression",
         [](Model& m) {
             int x = m.var({2, 2, 2}, "X");
             const std::vector<double> c = {1, 2, 3, 4, 5, 6, 7, 8}, t = {3, -2, 0.5, 1, -4, 2, 0, 1.5};
             m.objective(m.halfDist2(m.reshape(m.add(x, V, m.dense({2, 2, 2}, c), D), E, {2, 4}), E, {2, 4}, t));
             std::vector<double> want(8);
             for (std::size_t i = 0; i < 8; ++i) want[i] = t[i] - c[i];
             return Expect{{{x, want}}, 0};
         }},
        // X.T read row-major is X00, X10, X01, X11, X02, X12.
        {"ReshapedTranspose",
         [](Model& m) {
             int x = m.var({2, 3}, "X");
             m.objective(m.halfDist2(m.reshape(m.trans(x, V), E, {2, 3}), E, {2, 3}, k123));
             return Expect{{{x, {1, 3, 5, 2, 4, 6}}}, 0};
         }},
        // Rows 1 and 2 of column 0 of reshape(X, 3x2) are X's flat entries 2 and 4.
        {"SliceOfAReshapedMatrix",
         [](Model& m) {
             int x = m.var({2, 3}, "X");
             m.constr(m.slice(m.reshape(x, V, {3, 2}), E, {1, 0}, {3, 1}, {1, 1}), E, ADMM_LE, m.num(0), D);
             m.objective(m.halfDist2(x, V, {2, 3}, k123));
             return Expect{{{x, {1, 2, 0, 4, 0, 6}}}, 0.5 * (9 + 25)};
         }},
        {"CubeToFourByThree",
         [](Model& m) {
             int x = m.var({2, 2, 3}, "X");
             m.constr(x, V, ADMM_LE, m.num(8), D);
             std::vector<double> t(12);
             for (int i = 0; i < 12; ++i) t[static_cast<std::size_t>(i)] = i + 1;
             m.objective(m.halfDist2(m.reshape(x, V, {4, 3}), E, {4, 3}, t));
             return Expect{{{x, {1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 8}}}, 0.5 * (1 + 4 + 9 + 16)};
         }},
        // reshape(X, 4x2) == B fixes the cube at B's flat entries.
        {"EqualityOnAReshapedCube",
         [](Model& m) {
             int x = m.var({2, 2, 2}, "X");
             m.constr(m.reshape(x, V, {4, 2}), E, ADMM_EQ, m.dense({4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), D);
             m.objective(m.halfDist2(x, V, {2, 2, 2}, std::vector<double>(8, 0)));
             return Expect{{{x, {1, 2, 3, 4, 5, 6, 7, 8}}}, 0.5 * 204};
         }},
    };
    return kRows;
}

class ReshapeSolved : public ::testing::TestWithParam<Row> {};

TEST_P(ReshapeSolved, ReachesTheHandCheckedOptimum) {
    const Row& row = GetParam();
    Model m("reshape-e2e");
    const Expect want = row.build(m);
    e2e::expectKnownOptimum(m, want, e2e::Entries::All);
}

INSTANTIATE_TEST_SUITE_P(Models, ReshapeSolved, ::testing::ValuesIn(rows()), e2e::rowName);

// The interface's own reshape of a constant: values keep their flat order.
TEST(ReshapeOfConstants, KeepTheRowMajorOrder) {
    SdkTensor* t = nullptr;
    const int from[] = {2, 3}, to[] = {3, 2};
    ASSERT_EQ(admm_create_dense(&t, 2, from, k123.data()), ADMM_OKAY);
    ASSERT_EQ(admm_tensor_reshape_op(t, 2, to), ADMM_OKAY);
    std::vector<double> out(6);
    ASSERT_EQ(admm_tensor_get_dense(t, out.data()), ADMM_OKAY);
    EXPECT_EQ(out, k123);  // row 1 of the 3x2 result is (3, 4)
    admm_destroy_tensor(t);
}

}  // namespace

}  // namespace reshape_test
