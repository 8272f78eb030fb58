// Quadratic-form recognition: one rule applied to the input, "-" where the
// rule must not match.
#include "AnalysisTestUtil.h"

namespace zq::analysistest {
namespace quad_rules_test {
namespace {

using QuadRulesTest = AnalysisFixture;

// Each row applies one named rule once and compares the printed tree. A constant weight moves
// inside a square as its root, so 2 becomes 1.414213562 and [1, 4] becomes [1, 2]. In the matrix
// product the weights of both factors are multiplied first: 2 * 8 = 16, whose root gives gquad((4
// .* x)).
TEST_F(QuadRulesTest, EdgeCases) {
    ENode* x = var("x", {2});
    ENode* y = var("y", {2});
    ENode* s = var("s");
    // The shapes decide the mergeGQUAD rows. Columns a and b stack to one column of 5, and X
    // stacks with a 4 by 2 matrix. A 3 by 3 partner has another column count, and x, of shape {2},
    // does not merge with the {2, 1} column b.
    ENode* a = var("a", {3, 1});
    ENode* b = var("b", {2, 1});
    ENode* X = var("X", {3, 2});
    auto T = [&](ENode* n) { return op(Transpose, {n}); };
    // The exponent is a constant child. For pow2ToNegRoot it turns into the order 1 / p: 0.5 gives
    // order 2 and 1 gives order 1, while 1.5 and 0 are left as they are.
    auto pw = [&](ENode* n, double p) { return fun(USER_POWER, {n, num(p)}); };
    auto abs = [&](ENode* n) { return fun(USER_ABS, {n}); };
    auto gq = [&](ENode* n) { return fun(USER_GQUAD, {n}); };
    // A norm whose integer parameter is -1 must not be taken for a 2-norm, so its square stays a
    // power.
    ENode* normDefault = fun(USER_NORM, {x}, {-1});
    // The first argument is an abs under a 1-norm, which norm1OfAbs would rewrite if it stood
    // alone; the second argument must block the match.
    ENode* normTwoArgs = fun(USER_NORM, {abs(x), y}, {1});
    struct Row {
        const char* rule;
        ENode* input;
        std::string expected;
    } rows[] = {
        {"powerAbsEven", pw(abs(x), 2), "square(x)"},
        {"powerAbsEven", pw(abs(x), 4), "-"},
        {"powerAbsEven", pw(abs(x), 2.0000001), "-"},
        {"quadOfAbs", fun(USER_SQUARE, {abs(x)}), "square(x)"},
        {"dotMultiToQUAD", dot({x, x}), "square(x)"},
        {"dotMultiToQUAD", dot({num(2), x, x}), "square((1.414213562 .* x))"},
        {"dotMultiToQUAD", dot({dense({1, 4}, {2}), x, x}), "square(([1, 2] .* x))"},
        {"dotMultiToQUAD", dot({dense({1, -4}, {2}), x, x}), "-"},
        {"splitConstFromSquaredProd", dot({dense({1, -4}, {2}), x, x}), "([1, -4] .* square(x))"},
        {"dotMultiToQUAD", dot({num(-2), x, x}), "-"},
        {"splitConstFromSquaredProd", dot({num(-2), x, x}), "-"},
        {"dotMultiToQUAD", dot({x, x, y}), "-"},
        {"dotMultiToQUAD", dot({num(2), x, x, y}), "-"},
        {"splitConstFromSquaredProd", dot({num(2), x, x, y}), "-"},
        {"matMultiToGQUAD", op(MatProduct, {T(x), x}), "gquad(x)"},
        {"matMultiToGQUAD", op(MatProduct, {T(x), dot({num(3), x})}), "gquad((1.732050808 .* x))"},
        {"matMultiToGQUAD", op(MatProduct, {dot({num(2), T(x)}), dot({num(8), x})}), "gquad((4 .* x))"},
        {"matMultiToGQUAD", op(MatProduct, {dot({num(1), T(x)}), x}), "gquad(x)"},
        // Mended: a negative weight or a matrix with several columns stays.
        {"matMultiToGQUAD", op(MatProduct, {T(x), dot({num(-3), x})}), "-"},
        {"matMultiToGQUAD", op(MatProduct, {T(X), X}), "-"},
        {"normSquaredToSumOfSquares", pw(mgr->newNorm(x, 2), 2), "sum_for(square(x))"},
        {"normSquaredToSumOfSquares", pw(mgr->newNorm(x, 1), 2), "-"},
        {"normSquaredToSumOfSquares", pw(normDefault, 2), "-"},
        {"pow2ToQUAD", pw(x, 2), "square(x)"},
        {"QuadToGQUAD", fun(USER_SQUARE, {s}), "gquad(s)"},
        {"QuadToGQUAD", fun(USER_SQUARE, {x}), "-"},
        {"mergeGQUAD", op(Sum, {num(3), gq(a), gq(b)}), "sum(3, gquad(concat(a, b)))"},
        {"mergeGQUAD", op(Sum, {gq(x), gq(b)}), "-"},
        {"mergeGQUAD", op(Sum, {gq(X), gq(var("W", {4, 2}))}), "sum(gquad(concat(X, W)))"},
        {"mergeGQUAD", op(Sum, {gq(X), gq(var("V", {3, 3}))}), "-"},
        {"pow2ToNegRoot", pw(x, 0.5), "-(negRoot(x, 2))"},
        {"pow2ToNegRoot", pw(x, 1), "-(negRoot(x, 1))"},
        {"pow2ToNegRoot", pw(x, 1.5), "-"},
        {"pow2ToNegRoot", pw(x, 0), "-"},
        {"norm1OfAbs", mgr->newNorm(abs(x), 1), "norm(x; 1)"},
        {"norm1OfAbs", normTwoArgs, "-"},
    };
    // The rule name and the input tree go into the message because several rows share a rule.
    for (Row& r : rows) EXPECT_EQ(once(r.rule, r.input), r.expected) << r.rule << " on " << treeText(r.input);
}

// Runs the full simplifier, so a result may take several rules. The weighted elementwise product
// keeps its sum around the square, and the scalar power ends as gquad, the form pow2ToQUAD
// followed by QuadToGQUAD gives.
TEST_F(QuadRulesTest, WholeSimplifierReachesTheCanonicalForms) {
    ENode* x = var("x", {3});
    ENode* s = var("s");
    struct Row {
        const char* what;
        ENode* input;
        std::string expected;
    } rows[] = {
        {"x.T * x + 2 .* x .* x", op(Add, {op(MatProduct, {op(Transpose, {x}), x}),
                                           mgr->newSumOfElements(dot({num(2), x, x}))}),
         "sum(sumOfElements(square((1.414213562 .* x))), gquad(x))"},
        {"x.T * (-3 .* x) is left a product", op(MatProduct, {op(Transpose, {x}), dot({num(-3), x})}),
         "((x).T * (-3 .* x))"},
        {"power(s, 2) of a scalar", fun(USER_POWER, {s, num(2)}), "gquad(s)"},
    };
    // Unlike once(), simplified() names no rule, so a failure here is told by the row's
    // description.
    for (Row& r : rows) EXPECT_EQ(simplified(r.input), r.expected) << r.what;
}

}  // namespace
}  // namespace quad_rules_test
}  // namespace zq::analysistest
