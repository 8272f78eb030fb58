// Constant folding: results after simplify, domain failures as the
// constant-false constraint, and operands left unfolded when they do not
// pair up.
#include <cmath>
#include <limits>

#include "AnalysisTestUtil.h"
#include "analysis/ConstantFolding.h"
#include "analysis/FunctionValue.h"

namespace zq::analysistest {
namespace folding_test {
namespace {

using FoldingTest = AnalysisFixture;

// A value outside a function's domain turns the expression into the constraint -1 >= 0, which no
// point satisfies.
const std::string kFalse = "(-1 >= 0)";

// Two kinds of failure are kept apart. Outside its domain a function folds to the false
// constraint, and one bad entry is enough for the whole tensor, as in log of [1, 0]. in_range and
// KL_div instead have infinity as a regular value, entry by entry: in_range of (-1, 0, 0.5, 2)
// over [0, 1] is [inf, 0, 0, inf].
TEST_F(FoldingTest, EdgeCases) {
    // The constants come from functions because simplify works in place: each row gets a node of
    // its own. The variables s and X are shared by the rows.
    auto A23 = [&] { return dense({1, 2, 3, 4, 5, 6}, {2, 3}); };
    auto A = [&] { return dense({1, 2, 3, 4}, {2, 2}); };
    auto B = [&] { return dense({5, 6, 7, 8}, {2, 2}); };
    ENode* s = var("s");
    ENode* X = var("X", {2, 2});
    auto f1 = [&](int k, ENode* a) { return fun(k, {a}); };
    auto f2 = [&](int k, ENode* a, ENode* b) { return fun(k, {a, b}); };
    auto f3 = [&](int k, ENode* a, ENode* b, ENode* c) { return fun(k, {a, b, c}); };
    // The Huber threshold is 1 when not given: 3 lies beyond it and gives 1 * (3 - 0.5) = 2.5,
    // while under threshold 4 it gives 9 / 2 = 4.5. scalene takes the slope 3 below zero and 5
    // above, so -2 gives -6 and 2 gives 10. The bathtub functions are zero up to the threshold: at
    // 1.5 with threshold 1 the squared one gives 0.5 * 0.5 / 2 = 0.125.
    struct Row {
        const char* what;
        ENode* input;
        // Tensors print as one flat list in row order, whatever their shape: the transpose of the
        // 2x3 matrix 1 to 6 reads [1, 4, 2, 5, 3, 6].
        std::string expected;
    } rows[] = {
        {"-(3)", op(Negate, {num(3)}), "-3"},
        {"(A).T of 2x3", op(Transpose, {A23()}), "[1, 4, 2, 5, 3, 6]"},
        {"s.T", op(Transpose, {s}), "s"},
        {"sumOfElements(s)", mgr->newSumOfElements(s), "s"},
        {"2 + 3 + s", op(Sum, {num(2), num(3), s}), "sum(5, s)"},
        {"A + B + X", op(Sum, {A(), B(), X}), "sum([6, 8, 10, 12], X)"},
        {"1 + A", op(Add, {num(1), A()}), "[2, 3, 4, 5]"},
        {"A ./ 2", op(Divide, {A(), num(2)}), "[0.5, 1, 1.5, 2]"},
        {"6 / 3", op(Divide, {num(6), num(3)}), "2"},
        {"2 .* A", op(ElemProduct, {num(2), A()}), "[2, 4, 6, 8]"},
        {"A .* B", op(ElemProduct, {A(), B()}), "[5, 12, 21, 32]"},
        {"A(2x3) * B(3x4)", op(MatProduct, {A23(), dense({1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1}, {3, 4})}),
         "[4, 5, 3, 6, 10, 11, 6, 15]"},
        {"A(2x3) * v(3)", op(MatProduct, {A23(), dense({1, 1, 1}, {3})}), "[6, 15]"},
        {"log(0)", f1(USER_LOG, num(0)), kFalse},
        {"log(-1)", f1(USER_LOG, num(-1)), kFalse},
        {"-log(0)", f1(USER_NEG_LOG, num(0)), kFalse},
        {"sqrt(-4)", f1(USER_SQRT, num(-4)), kFalse},
        {"negEntropy(-1)", f1(USER_NEG_ENTROPY, num(-1)), kFalse},
        {"reciprocal(0)", f1(USER_INVERSE, num(0)), kFalse},
        {"reciprocal(-2): outside the domain", f1(USER_INVERSE, num(-2)), kFalse},
        {"negEntropy(0)", f1(USER_NEG_ENTROPY, num(0)), "0"},
        {"reciprocal(4)", f1(USER_INVERSE, num(4)), "0.25"},
        {"negRoot(4, 2)", f2(USER_NEG_ROOT, num(4), num(2)), "-2"},
        {"negRoot(-8, 3)", f2(USER_NEG_ROOT, num(-8), num(3)), kFalse},
        {"negRoot(5, 0)", f2(USER_NEG_ROOT, num(5), num(0)), kFalse},
        {"negRoot(-8, 2.5): NaN, so false", f2(USER_NEG_ROOT, num(-8), num(2.5)), kFalse},
        {"huber(3)", f1(USER_HUBER, num(3)), "2.5"},
        {"huber(3, 4)", f2(USER_HUBER, num(3), num(4)), "4.5"},
        {"huber(0.5)", f1(USER_HUBER, num(0.5)), "0.125"},
        {"huber(A, 2)", f2(USER_HUBER, dense({1, -3, 2, 4}, {2, 2}), num(2)), "[0.5, 4, 2, 6]"},
        {"in_range(0.5, 0, 1)", f3(USER_IN_RANGE, num(0.5), num(0), num(1)), "0"},
        {"in_range(2, 0, 1)", f3(USER_IN_RANGE, num(2), num(0), num(1)), "inf"},
        {"in_range(dense x4)", f3(USER_IN_RANGE, dense({-1, 0, 0.5, 2}, {4}), num(0), num(1)), "[inf, 0, 0, inf]"},
        {"KL_div(0, 1)", f2(USER_KL_DIV, num(0), num(1)), "0"},
        {"KL_div(1, 0)", f2(USER_KL_DIV, num(1), num(0)), "inf"},
        {"KL_div(2, 1)", f2(USER_KL_DIV, num(2), num(1)), "1.386294361"},
        {"scalene(-2, 3, 5)", f3(USER_SCALENE, num(-2), num(3), num(5)), "-6"},
        {"scalene(2, 3, 5)", f3(USER_SCALENE, num(2), num(3), num(5)), "10"},
        {"bathtub(-3, 1)", f2(USER_BATHTUB, num(-3), num(1)), "2"},
        {"squared_bathtub(1.5, 1)", f2(USER_SQUARED_BATHTUB, num(1.5), num(1)), "0.125"},
        {"diag(v3)", f1(USER_DIAG, dense({1, 2, 3}, {3})), "[1, 0, 0, 0, 2, 0, 0, 0, 3]"},
        {"diag(3x3)", f1(USER_DIAG, dense({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3})), "[1, 5, 9]"},
        {"trace(2x2)", f1(USER_TRACE, A()), "5"},
        {"sparse with several entries", f1(USER_ABS, sparse({0, 3}, {-1, 2}, {2, 2})), "abs(sparse[-1, 0, 0, 2])"},
        {"one dense leaf and a variable", op(Sum, {A(), X}), "sum([1, 2, 3, 4], X)"},
        // Mended: division by zero and dense out-of-domain entries.
        {"A ./ 0", op(Divide, {A(), num(0)}), kFalse},
        {"log of a dense leaf with a 0", f1(USER_LOG, dense({1, 0}, {2})), kFalse},
        {"sqrt of a dense leaf with a negative entry", f1(USER_SQRT, dense({4, -1}, {2})), kFalse},
        {"sumOfElements(abs(c))", mgr->newSumOfElements(f1(USER_ABS, dense({1, -2, 3}, {3}))), "6"},
        // Mended: operands that do not pair up stay as they are.
        {"counts 2 and 3", op(ElemProduct, {dense({1, 2}, {2}), dense({1, 2, 3}, {3})}), "([1, 2] .* [1, 2, 3])"},
        {"diag of a 3x2 matrix", f1(USER_DIAG, dense({1, 2, 3, 4, 5, 6}, {3, 2})), "diag([1, 2, 3, 4, 5, 6])"},
        {"trace of a 2x3 matrix", f1(USER_TRACE, A23()), "trace([1, 2, 3, 4, 5, 6])"},
    };
    for (Row& r : rows) EXPECT_EQ(simplified(r.input), r.expected) << r.what;
    ENode* t = op(Transpose, {A23()});
    t->simplify();
    // The flat text cannot show the shape, so a fold that moved the entries but kept {2, 3} would
    // pass the rows above.
    EXPECT_EQ(t->shape, (std::vector<int>{3, 2}));
    ENode* mv = op(MatProduct, {A23(), dense({1, 1, 1}, {3})});
    mv->simplify();
    // The vector of length 3 is taken as a column, and the result keeps two dimensions, {2, 1} and
    // not {2}.
    EXPECT_EQ(mv->shape, (std::vector<int>{2, 1}));
}

TEST_F(FoldingTest, FalseConstraintIsAlwaysFalse) {
    ENode* f = newFalseConstraint(*mgr);
    EXPECT_TRUE(f->isOp(GeZero));
    // The constraint has nothing but constants below it, yet it must not count as foldable: it is
    // itself the final result of a failed fold, and simplify has to leave it standing.
    EXPECT_FALSE(isFoldable(f));
    f->simplify();
    EXPECT_EQ(treeText(f), kFalse);
}

// Calls the scalar helper directly, with no tree and so no fixture.
TEST(FunctionValue, SharedHelperDomains) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        int kind;
        // x is the argument, a and b the function's parameters, given as 0 where it takes none.
        // For the negative root a is the order: 9 with order 2 gives -3.
        double x, a, b;
        // Empty means that there is no value at this point, which differs from infinity: KL_div(1,
        // 0) has the value inf. The edge of a domain is exact, so the square root accepts 0 but
        // not -1e-300. A NaN argument gives no value either.
        std::optional<double> expected;
    } rows[] = {
        {USER_LOG, 1, 0, 0, 0.0},           {USER_LOG, 0, 0, 0, std::nullopt},
        {USER_NEG_LOG, -1, 0, 0, std::nullopt}, {USER_INVERSE, 2, 0, 0, 0.5},
        {USER_INVERSE, -2, 0, 0, std::nullopt}, {USER_INVERSE, 0, 0, 0, std::nullopt},
        {USER_NEG_ENTROPY, 0, 0, 0, 0.0},   {USER_NEG_ENTROPY, -1e-300, 0, 0, std::nullopt},
        {USER_SQRT, 0, 0, 0, 0.0},          {USER_SQRT, -1e-300, 0, 0, std::nullopt},
        {USER_NEG_ROOT, 9, 2, 0, -3.0},     {USER_NEG_ROOT, 0, -1, 0, std::nullopt},
        {USER_KL_DIV, 1, 0, 0, inf},        {USER_SQUARED_HINGE, -1, 0, 0, 4.0},
        {USER_LOGISTIC, 0, 0, 0, std::log(2.0)}, {USER_EXP, std::nan(""), 0, 0, std::nullopt},
        {USER_NORM, 1, 0, 0, std::nullopt},
    };
    for (const Row& r : rows) {
        auto got = functionValueAt(r.kind, r.x, r.a, r.b);
        // Has to be an assertion that ends the test: past this line both sides are present or both
        // are empty, so testing got alone makes it valid to read expected.
        ASSERT_EQ(got.has_value(), r.expected.has_value()) << "kind " << r.kind << " at " << r.x;
        if (got) {
            // Allows a few units in the last place for finite results, and equal infinities
            // compare as equal.
            EXPECT_DOUBLE_EQ(*got, *r.expected) << "kind " << r.kind << " at " << r.x;
        }
    }
}

}  // namespace
}  // namespace folding_test
}  // namespace zq::analysistest
