// The sum, negation, transpose, identity, product and coefficient rules:
// whole-tree results after simplify, and the cases a rule must not match.
#include <algorithm>

#include "AnalysisTestUtil.h"

namespace zq::analysistest {
namespace algebra_rules_test {
namespace {

// The two texts are compared character for character, so expected fixes the order of the terms,
// the parentheses and the printed digits as well as the value. The input root is rewritten in
// place by simplified(), so it cannot serve a second row that needs the tree as built.
struct SimplifyRow {
    const char* what;
    ENode* input;
    std::string expected;
};

// The rule is looked up by its registered name, and matches is the answer of its predicate alone;
// the transformation is not run, so input stays as built.
struct MatchRow {
    const char* rule;
    ENode* input;
    bool matches;
};

// Each test gets a new fixture object and with it new variables: lower-case names are vectors of
// length 3, upper-case names 2x2 matrices. The base set-up runs first, as it installs the rules
// that simplify and the lookups in runMatch work with.
class AlgebraRulesTest : public AnalysisFixture {
protected:
    ENode* x = nullptr;
    ENode* y = nullptr;
    ENode* z = nullptr;
    ENode* X = nullptr;
    ENode* Y = nullptr;
    void SetUp() override {
        AnalysisFixture::SetUp();
        x = var("x", {3});
        y = var("y", {3});
        z = var("z", {3});
        X = var("X", {2, 2});
        Y = var("Y", {2, 2});
    }
    ENode* neg(ENode* a) { return op(Negate, {a}); }
    ENode* T(ENode* a) { return op(Transpose, {a}); }
    // The function carries its own minus sign: negRoot(4, 2) folds to -2. A plain square root is
    // therefore written neg(negRoot(a, 2)) in the rows below.
    ENode* negRoot(ENode* a, double q) { return fun(USER_NEG_ROOT, {a, num(q)}); }

    void runSimplify(std::vector<SimplifyRow> rows) {
        for (SimplifyRow& r : rows) EXPECT_EQ(simplified(r.input), r.expected) << r.what;
    }
    // The rule list and the name list run in parallel, so the position of a name is the index of
    // its rule.
    void runMatch(const std::vector<MatchRow>& rows) {
        auto rules = getENodeTransRules();
        const auto& names = enodeTransRuleNames();
        for (const MatchRow& r : rows) {
            auto it = std::find(names.begin(), names.end(), r.rule);
            // An unknown name must stop here, since the end position would index past the last
            // rule. The assertion leaves only this helper: the remaining rows are skipped, but the
            // calling test goes on.
            ASSERT_NE(it, names.end()) << r.rule;
            // Calls the predicate directly, without the gate check that once() makes for a match.
            EXPECT_EQ(rules[it - names.begin()].first(r.input), r.matches) << r.rule << " on " << treeText(r.input);
        }
    }
};

TEST_F(AlgebraRulesTest, SumNegationTransposeIdentity) {
    ENode* I = dense({1, 0, 0, 1}, {2, 2});
    // This one node sits in several rows. Both (A + X.T) >= 0 and trace(A * X) expect [1, 3, 2,
    // 4], so a rule has to build a new transposed constant; transposing the shared node in place
    // would make the later row see the wrong matrix.
    ENode* A = dense({1, 2, 3, 4}, {2, 2});
    ENode* B = dense({5, 6, 7, 8}, {2, 2});
    // A PSD matrix equals its transpose, which is what lets T(P) collapse to P.
    ENode* P = varP("P", {2, 2}, PSD);
    // All inputs are built before the first row is simplified. A coefficient 1e-9 away from -1
    // still cancels a negation, while -1.0001 is multiplied out to 1.0001. An equation with a
    // constant gets 0 on its right: x == 3 becomes -3 + x == 0, and x == 0 has that form already.
    // trace(A * X) sums A_ij X_ji, hence the elementwise product with A transposed. With Y + X.T,
    // moving the transpose off X would only put it on Y, and the same step could then undo it, so
    // the tree is left as it is.
    runSimplify({
        {"nested sum", op(Sum, {x, op(Sum, {y, z})}), "sum(x, y, z)"},
        {"nested add", op(Add, {x, op(Add, {y, z})}), "sum(x, y, z)"},
        {"all-zero sum", op(Sum, {num(0), num(0)}), "0"},
        {"empty product", op(DotProduct, {}), "1"},
        {"empty divide", op(Divide, {}), "1"},
        {"matrix product with a zero factor", op(MatProduct, {X, dense({0, 0, 0, 0}, {2, 2})}), "0"},
        {"add with a zero tensor term", op(Add, {x, dense({0, 0, 0}, {3})}), "x"},
        {"1x1 tensor", dense({5}, {1, 1}), "5"},
        {"1x2 tensor", dense({1, 2}, {1, 2}), "[1, 2]"},
        {"identity on the left", op(MatProduct, {I, X}), "X"},
        {"identity on the right", op(MatProduct, {X, I}), "X"},
        {"-(-x)", neg(neg(x)), "x"},
        {"-((-1) .* x)", neg(dot({num(-1), x})), "x"},
        {"(-1) .* (-x)", dot({num(-1), neg(x)}), "x"},
        {"(-1) .* ((-1) .* x)", dot({num(-1), dot({num(-1), x})}), "x"},
        {"-1.000000001 counts as -1", neg(dot({num(-1.000000001), x})), "x"},
        {"-1.0001 does not", neg(dot({num(-1.0001), x})), "(1.0001 .* x)"},
        {"sqrt of a square", neg(negRoot(fun(USER_SQUARE, {x}), 2)), "abs(x)"},
        {"sqrt of power 2", neg(negRoot(fun(USER_POWER, {x, num(2)}), 2)), "abs(x)"},
        {"sqrt of a sum of squares", neg(negRoot(mgr->newSumOfElements(fun(USER_SQUARE, {x})), 2)), "norm(x; 2)"},
        {"square of a sqrt", fun(USER_SQUARE, {neg(negRoot(x, 2))}), "x"},
        {"power 2 of a sqrt", fun(USER_POWER, {neg(negRoot(x, 2)), num(2)}), "x"},
        {"abs of a norm", fun(USER_ABS, {mgr->newNorm(x, 1)}), "norm(x; 1)"},
        {"(X.T).T", T(T(X)), "X"},
        {"PSD X.T", T(P), "P"},
        {"X.T >= 0", mgr->newGeZero(T(X)), "(X >= 0)"},
        {"(A + X.T) >= 0", mgr->newGeZero(op(Add, {A, T(X)})), "(sum([1, 3, 2, 4], X) >= 0)"},
        {"X.T == B", mgr->newEqual(T(X), B), "(X == [5, 7, 6, 8])"},
        {"(Y + X.T) >= 0 stops", mgr->newGeZero(op(Add, {Y, T(X)})), "(sum(Y, (X).T) >= 0)"},
        {"(Y.T + X) == 0 stops", mgr->newEqual(op(Add, {T(Y), X}), num(0)), "(sum(X, (Y).T) == 0)"},
        {"x == 3", mgr->newEqual(x, num(3)), "(sum(-3, x) == 0)"},
        {"x == 0", mgr->newEqual(x, num(0)), "(x == 0)"},
        {"trace(A * X)", fun(USER_TRACE, {op(MatProduct, {A, X})}), "sumOfElements(([1, 3, 2, 4] .* X))"},
        {"trace(X * Y)", fun(USER_TRACE, {op(MatProduct, {X, Y})}), "sumOfElements((Y .* (X).T))"},
        {"zero function", fun(USER_ZERO, {x}), "0"},
        {"reshape to the same shape", op(Reshape, {X, shapeLit({2, 2})}), "X"},
        {"sumOfElements(s .* x)", mgr->newSumOfElements(op(ElemProduct, {var("s"), x})), "(s .* sumOfElements(x))"},
    });
    // Marked SYM rather than PSD like P: the transpose rule is expected to reject this one.
    ENode* S = varP("S", {2, 2}, SYM);
    // Near misses, with a few hits for contrast. The square root rule needs both the outer minus
    // and the root 2. Moving a transpose off X needs a plain constant beside it: A qualifies, the
    // variable Y and the transposed A do not. unifyEQ takes 1e-31 for a zero that needs no moving,
    // and does not treat a one-element tensor as a number.
    runMatch({
        {"removeDoubleNegRule", dot({num(-1), neg(x), y}), false},
        {"sqrtOfSquareToAbs", neg(negRoot(fun(USER_SQUARE, {x}), 3)), false},
        {"sqrtOfSquareToAbs", negRoot(fun(USER_SQUARE, {x}), 2), false},
        {"removeTransForSymMatRule", T(S), false},
        {"removeVarTransRule", mgr->newGeZero(op(Sum, {T(A), T(X)})), false},
        {"removeVarTransRule", mgr->newGeZero(op(Sum, {Y, T(X)})), false},
        {"removeVarTransRule", mgr->newGeZero(op(Sum, {A, T(X)})), true},
        {"unifyEQ", mgr->newEqual(x, num(1e-31)), false},
        {"unifyEQ", mgr->newEqual(x, dense({3}, {1})), false},
        {"unifyEQ", mgr->newEqual(x, num(3)), true},
        {"replaceTraceToInnerProduct", fun(USER_TRACE, {op(MatProduct, {A, op(Add, {X, Y})})}), false},
        {"scalarTensorToConstant", dense({1, 2}, {1, 2}), false},
    });
}

TEST_F(AlgebraRulesTest, ProductsAndCoefficients) {
    ENode* a = var("a");
    ENode* b = var("b");
    ENode* s = var("s");
    ENode* M = var("M", {2, 2});
    // Number factors are multiplied together and a product of 1 disappears: 2 * 0.5 leaves x .* y.
    // In sums, equal bases are merged and the merged term moves to the end: 2x + 3x + y gives y +
    // 5x. In a + b - a - a one pair cancels, which leaves b - a.
    runSimplify({
        {"2 .* x .* 3", dot({num(2), x, num(3)}), "(6 .* x)"},
        {"2 .* x .* 0.5 .* y", dot({num(2), x, num(0.5), y}), "(x .* y)"},
        {"2 .* 3 .* 4", dot({num(2), num(3), num(4)}), "24"},
        {"one-element tensor constants", dot({dense({2}, {1}), x, dense({3}, {1})}), "(6 .* x)"},
        {"s * M", op(MatProduct, {s, M}), "(s .* M)"},
        {"s.T * M", op(MatProduct, {T(s), M}), "(s .* M)"},
        {"(a .* b) .* c", dot({dot({x, y}), z}), "(x .* y .* z)"},
        {"emul inside a dot product", dot({op(ElemProduct, {x, y}), z}), "(x .* y .* z)"},
        {"x .* 1", dot({x, num(1)}), "x"},
        {"1 .* x .* y", dot({num(1), x, y}), "(x .* y)"},
        {"x + (-1) .* x", op(Add, {x, dot({num(-1), x})}), "0"},
        {"(-1) .* x .* y + x .* y", op(Add, {dot({num(-1), x, y}), dot({x, y})}), "0"},
        {"2 .* x + (-2) .* x", op(Add, {dot({num(2), x}), dot({num(-2), x})}), "0"},
        {"a + b - a - a", op(Sum, {a, b, dot({num(-1), a}), dot({num(-1), a})}), "sum(b, (-1 .* a))"},
        {"x + x", op(Add, {x, x}), "(2 .* x)"},
        {"2x + 3x + y", op(Sum, {dot({num(2), x}), dot({num(3), x}), y}), "sum(y, (5 .* x))"},
        {"2x + (-1)x", op(Sum, {dot({num(2), x}), dot({num(-1), x})}), "x"},
        {"x + (-1)x + z", op(Sum, {x, dot({num(-1), x}), z}), "z"},
    });
    // Being close is not enough to drop a factor 1: 1.0000000001 stays. Coefficients are collected
    // only over a single base, so 2 .* x .* y is refused. Two terms with coefficient 0 are not
    // opposites, although their coefficients add up to 0.
    runMatch({
        {"removeOneChildfromProd", dot({num(1.0000000001), x}), false},
        {"dotMultChainRule", dot({op(ElemProduct, {x, y}), z}), false},
        {"collectScalarCoeffInSum", op(Sum, {dot({num(2), x, y}), dot({num(3), x, y})}), false},
        {"cancelOppositeTermsInSum", op(Sum, {dot({num(0), x}), dot({num(0), x})}), false},
    });
    // (s.T) * M: the transpose node itself now holds s.
    ENode* st = T(s);
    ENode* prod = op(MatProduct, {st, M});
    EXPECT_EQ(once("replaceScalarMatProdToDotProd", prod), "(s .* M)");
    // The rule overwrote the transpose node instead of replacing it in its parent, so any other
    // parent holding st would now see the variable too.
    EXPECT_TRUE(st->isVariable());
    // The last term with coefficient 0 among other bases is dropped.
    ENode* sum = op(Sum, {y, y, dot({num(0), x})});
    EXPECT_EQ(treeText(collectScalarCoefficients(*mgr, sum)), "(2 .* y)");
    EXPECT_FALSE(areOppositeTerms(dot({num(0), x}), dot({num(0), x})));
    // A missing coefficient counts as 1, so x .* y is the opposite of the product led by -1.
    EXPECT_TRUE(areOppositeTerms(dot({x, y}), dot({num(-1), x, y})));
}

}  // namespace
}  // namespace algebra_rules_test
}  // namespace zq::analysistest
