// Norm, cone and function recognition: one rule applied to the input, "-"
// where the rule must not match; then the whole simplifier on the forms a
// model produces.
#include "AnalysisTestUtil.h"

namespace zq::analysistest {
namespace norm_rules_test {
namespace {

// The short builders keep a table row close to the formula it stands for. They build the trees
// directly, without simplifying them, so a row can present a rule with precisely the form it is
// meant to see.
class NormRulesTest : public AnalysisFixture {
protected:
    ENode* ge(ENode* operand) { return mgr->newGeZero(operand); }
    // Marks the node in place and hands the same node back, which lets a table row wrap a
    // constraint without a separate statement.
    ENode* psd(ENode* constraint) {
        constraint->property = PSD;
        return constraint;
    }
    ENode* sum(std::vector<ENode*> terms) { return op(Sum, std::move(terms)); }
    // A named norm is given as p = -1 plus its name, such as "nuc"; without a name strParams is
    // left as newNorm made it. The expected texts show both after the semicolon, as in "-1 nuc".
    ENode* norm(ENode* x, int p, const char* s = nullptr) {
        ENode* n = mgr->newNorm(x, p);
        if (s) n->strParams = {s};
        return n;
    }
    ENode* abs(ENode* x) { return fun(USER_ABS, {x}); }
    // The square is taken entry by entry and keeps the shape of x, whereas gq yields one number,
    // the sum of the squares. Many rows differ only in this choice: 9 - sq(x) >= 0 is one bound
    // per entry, 9 - gq(x) >= 0 a single bound on the whole vector.
    ENode* sq(ENode* x) { return fun(USER_SQUARE, {x}); }
    ENode* gq(ENode* x) { return fun(USER_GQUAD, {x}); }
    ENode* pw(ENode* x, double p) { return fun(USER_POWER, {x, num(p)}); }
    // The function is the negated root, so root(x) stands for -sqrt(x). A positive factor
    // therefore belongs to a bound from above: 4 + 2 root(s) >= 0 means 2 sqrt(s) <= 4. Reading it
    // as a plain root turns the sign of every row that uses it.
    ENode* root(ENode* x) { return fun(USER_NEG_ROOT, {x, num(2)}); }
    ENode* sumEl(ENode* x) { return mgr->newSumOfElements(x); }
    ENode* lg(ENode* x) { return fun(USER_LOG, {x}); }
    ENode* mx(ENode* a, ENode* b) { return fun(USER_MAXIMUM, {a, b}); }
    ENode* times(double c, ENode* x) { return dot({num(c), x}); }
};

TEST(NormRuleList, ElevenRulesCloseTheList) {
    const char* tail[] = {"TransformL2Norm",    "joinNormSquaredTerms", "sqrtConstraintToLinear",
                          "normBallFromSumOfSquares", "TransformSOCP", "TransformLogistic",
                          "TransformNegEntropy", "TransformKL",          "TransformL1Norm",
                          "TransformSquaredHinge", "TransformNormIndicate"};
    const auto& names = enodeTransRuleNames();
    // The size is asserted first because the loop reads positions 56 to 66, which a shorter list
    // would not have.
    ASSERT_EQ(names.size(), 67u);
    // The index counts from 0 and the message from 1, so a mismatch at index 56 is reported as
    // position 57. A rule added, removed or moved near the end of the list needs this table
    // changed as well.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(names[56 + i], tail[i]) << "position " << 57 + i;
}

// Rows for one rule mostly come as near twins: a matching form, then the same form with one
// condition broken, such as a sign, a coefficient, a shape or a constant. When a rule is widened,
// the rows expecting "-" show which rewrites would change the meaning of the model.
TEST_F(NormRulesTest, EdgeCases) {
    // With three entries the vector separates sums from entrywise terms. In 1 - 2 ||x||_1 >= 0 the
    // radius is 1 / 2 = 0.5, and in 8 - 2 x_i^2 >= 0 each entry is bounded by sqrt(8 / 2) = 2.
    ENode* x = var("x", {3});
    // Its length differs from that of x on purpose. The two can be stacked into one vector of five
    // entries under a common factor, but |x| + |y| has no entrywise meaning, so the 1-norm rule
    // must leave that sum alone.
    ENode* y = var("y", {2});
    // Same shape as x but another variable. The entropy rule needs the same argument on both sides
    // and must refuse x .* log(z), while x .* log(x ./ z) is the two-argument form.
    ENode* z = var("z", {3});
    // For the root rule, 4 - 2 sqrt(s) >= 0 gives s <= (4 / 2)^2 = 4, and 3 + 1 - sqrt(s) >= 0
    // first adds its constants and gives s <= 16. In the summed 1-norm, s and the constant 2 are
    // broadcast over the three entries of x, hence 3 .* s and 6.
    ENode* s = var("s");
    // As a cone bound, 3 + 2t - 4 ||x|| >= 0 is divided by 4, which gives the factor 0.25. In the
    // hinge rows 3 - 2t must be written as 1 - u, so u = 2t - 2; a positive slope in t is refused.
    ENode* t = var("t");
    // Three numbers like x, but held as a 3 x 1 matrix. The cone rule accepts x and must decline
    // this one, so it has to look at the shape and not just at the number of entries.
    ENode* col = var("c", {3, 1});
    // For a matrix the order 2 and the root of the summed squares are different norms, so the rows
    // expect "-1 fro" where a vector gets 2. Entrywise bounds still work: 2 - 8 X_ij^2 >= 0 gives
    // sqrt(2 / 8) = 0.5 per entry, unless the constraint is marked PSD.
    ENode* X = var("X", {2, 2});
    ENode* Z = var("Z", {2, 3});
    // The declared sign already supplies the domain of the root, so the rewritten constraint needs
    // no extra entry p >= 0; for the unsigned s that entry is stacked under the bound.
    ENode* sPos = varP("p", {}, NONNEG);
    struct Row {
        const char* rule;
        ENode* input;
        // The comparison is on printed text, so the order of terms and the form of the
        // coefficients count too. A factor inside a logarithm turns into a divisor: x .* log(0.5
        // .* x) is x .* log(x ./ 2), hence KL_div(x, 2), and a negative factor has no such form.
        std::string expected;
    } rows[] = {
        {"TransformL2Norm", root(gq(x)), "-(norm(x; 2))"},
        // The 2-norm of a matrix is spectral; the root of its squares is Frobenius.
        {"TransformL2Norm", root(gq(X)), "-(norm(X; -1 fro))"},
        {"TransformL2Norm", fun(USER_NEG_ROOT, {gq(x), num(3)}), "-"},
        {"TransformL2Norm", root(sq(x)), "-"},

        {"joinNormSquaredTerms", ge(sum({num(5), times(-2, sumEl(sq(x))), times(-2, gq(y))})),
         "(sum(5, (-2 .* sum_for(square(concat(x, y))))) >= 0)"},
        {"joinNormSquaredTerms", ge(sum({num(5), times(-2, sumEl(sq(x))), times(-3, gq(y))})), "-"},
        // A bare entrywise square of a vector is a box, not a sum of squares.
        {"joinNormSquaredTerms", ge(sum({num(5), times(-2, sq(x)), times(-2, gq(y))})), "-"},
        {"joinNormSquaredTerms", ge(sum({num(5), times(-2, sq(s)), times(-2, gq(y))})),
         "(sum(5, (-2 .* sum_for(square(concat(s, y))))) >= 0)"},
        // Arguments that do not stack stay apart.
        {"joinNormSquaredTerms", ge(sum({num(5), times(-2, sumEl(sq(x))), times(-2, gq(Z))})), "-"},

        // s - a sqrt(x) >= 0 keeps the root's domain x >= 0.
        {"sqrtConstraintToLinear", ge(sum({num(4), times(2, root(s))})), "(concat(sum(4, (-1 .* s)), s) >= 0)"},
        {"sqrtConstraintToLinear", ge(sum({num(4), times(2, root(sPos))})), "(sum(4, (-1 .* p)) >= 0)"},
        {"sqrtConstraintToLinear", ge(sum({num(3), num(1), root(s)})), "(concat(sum(16, (-1 .* s)), s) >= 0)"},
        {"sqrtConstraintToLinear", ge(sum({num(4), times(-2, root(s))})), "-"},
        {"sqrtConstraintToLinear", ge(sum({num(4), times(2, root(x))})), "-"},
        {"sqrtConstraintToLinear", ge(sum({num(4), root(s), root(t)})), "-"},
        {"sqrtConstraintToLinear", ge(sum({num(-1), root(s)})), "-"},

        {"normBallFromSumOfSquares", ge(sum({num(9), times(-1, sumEl(sq(x)))})), "(sum(3, (-1 .* norm(x; 2))) >= 0)"},
        {"normBallFromSumOfSquares", ge(sum({num(9), times(-1, sumEl(sq(X)))})),
         "(sum(3, (-1 .* norm(X; -1 fro))) >= 0)"},
        {"normBallFromSumOfSquares", ge(sum({num(8), times(-2, gq(y))})), "(sum(2, (-1 .* norm(y; 2))) >= 0)"},
        {"normBallFromSumOfSquares", ge(sum({num(0), times(-1, sumEl(sq(x)))})), "-"},
        {"normBallFromSumOfSquares", ge(sum({num(9), times(-1, sumEl(sq(x))), times(-1, gq(y))})), "-"},
        // A bare entrywise square of a vector bounds each entry (a box).
        {"normBallFromSumOfSquares", ge(sum({num(9), times(-1, sq(x))})), "-"},
        {"normBallFromSumOfSquares", ge(sum({num(9), times(-1, pw(x, 2))})), "-"},
        {"normBallFromSumOfSquares", ge(sum({num(9), times(-1, sq(s))})), "(sum(3, (-1 .* norm(s; 2))) >= 0)"},

        {"TransformSOCP", ge(sum({num(3), times(2, t), times(-4, norm(x, 2))})),
         "indicator_SOC(x, (0.25 .* sum(3, (2 .* t))))"},
        {"TransformSOCP", ge(sum({num(3), times(2, t), times(-1, norm(x, 2))})), "indicator_SOC(x, sum(3, (2 .* t)))"},
        {"TransformSOCP", ge(sum({t, times(-1, norm(x, 2))})), "indicator_SOC(x, t)"},
        {"TransformSOCP", ge(sum({t, times(-1, norm(x, -1, "default"))})), "indicator_SOC(x, t)"},
        {"TransformSOCP", ge(sum({t, times(-1, norm(col, 2))})), "-"},
        {"TransformSOCP", ge(sum({t, times(-1, norm(s, 2))})), "-"},
        {"TransformSOCP", ge(sum({t, times(2, norm(x, 2))})), "-"},
        {"TransformSOCP", ge(sum({t, times(-1, norm(x, 1))})), "-"},
        // A vector right-hand side is one cone per entry, not one cone.
        {"TransformSOCP", ge(sum({z, times(-1, norm(x, 2))})), "-"},

        {"TransformNormIndicate", ge(sum({num(1), times(-2, norm(x, 1))})), "indicator_Norm(x, 0.5; 1)"},
        {"TransformNormIndicate", ge(sum({num(1), times(-1, abs(x))})), "indicator_Norm(x, 1; inf)"},
        {"TransformNormIndicate", ge(times(-3, norm(x, 1))), "indicator_Norm(x, 0; 1)"},
        {"TransformNormIndicate", ge(sum({num(2), times(-1, norm(X, -1, "nuc"))})), "indicator_Norm(X, 2; -1 nuc)"},
        {"TransformNormIndicate", ge(sum({num(2), times(-1, norm(X, -1, "default"))})),
         "indicator_Norm(X, 2; -1 default)"},
        {"TransformNormIndicate", ge(sum({num(6), times(-2, fun(USER_NORM, {s, t, num(2)}, {1}))})),
         "indicator_Norm(concat(s, t, 2), 3; 1)"},
        {"TransformNormIndicate", ge(sum({num(1), times(2, norm(x, 1))})), "-"},
        {"TransformNormIndicate", ge(sum({num(-1), times(-2, norm(x, 1))})), "-"},
        {"TransformNormIndicate", ge(sum({t, times(-2, norm(x, 1))})), "-"},

        // An entrywise square bound is a box: |x_i| <= sqrt(-b / c).
        {"TransformNormIndicate", ge(sum({num(9), times(-1, sq(x))})), "indicator_Norm(x, 3; inf)"},
        {"TransformNormIndicate", ge(sum({times(-2, pw(x, 2)), num(8)})), "indicator_Norm(x, 2; inf)"},
        {"TransformNormIndicate", ge(sum({num(2), times(-8, sq(X))})), "indicator_Norm(X, 0.5; inf)"},
        {"TransformNormIndicate", ge(sum({num(4), times(-1, sq(sum({x, z})))})), "indicator_Norm(sum(x, z), 2; inf)"},
        {"TransformNormIndicate", ge(times(-1, sq(x))), "indicator_Norm(x, 0; inf)"},
        {"TransformNormIndicate", ge(sum({num(9), times(-1, sq(s))})), "indicator_Norm(s, 3; inf)"},
        {"TransformNormIndicate", ge(sum({num(9), times(1, sq(x))})), "-"},
        {"TransformNormIndicate", ge(sum({num(-9), times(-1, sq(x))})), "-"},
        {"TransformNormIndicate", ge(sum({num(9), times(-1, pw(x, 3))})), "-"},
        {"TransformNormIndicate", ge(sum({num(9), times(-1, sq(fun(USER_EXP, {x})))})), "-"},
        // A sum of squares is a 2-norm ball, left to the rules before.
        {"TransformNormIndicate", ge(sum({num(9), times(-1, gq(x))})), "-"},
        {"TransformNormIndicate", ge(sum({num(9), times(-1, sumEl(sq(x)))})), "-"},
        // In a matrix cone an entrywise bound is not a bound per entry.
        {"TransformNormIndicate", psd(ge(sum({num(1), times(-1, sq(X))}))), "-"},
        {"TransformNormIndicate", psd(ge(sum({num(1), times(-1, abs(X))}))), "-"},

        {"TransformLogistic", lg(sum({num(1), fun(USER_EXP, {x})})), "logistic(x, 1)"},
        {"TransformLogistic", lg(sum({num(2), fun(USER_EXP, {x}), z})), "-"},
        {"TransformLogistic", lg(sum({num(-1), fun(USER_EXP, {x})})), "-"},

        {"TransformNegEntropy", dot({x, lg(x)}), "negEntropy(x)"},
        {"TransformNegEntropy", dot({lg(x), x}), "negEntropy(x)"},
        {"TransformNegEntropy", dot({x, lg(z)}), "-"},
        {"TransformKL", dot({x, lg(op(Divide, {x, z}))}), "KL_div(x, z)"},
        {"TransformKL", dot({lg(op(Divide, {x, z})), x}), "KL_div(x, z)"},
        {"TransformKL", dot({x, lg(z)}), "-"},
        // x ./ 2 reaches the rule as 0.5 .* x.
        {"TransformKL", dot({x, lg(times(0.5, x))}), "KL_div(x, 2)"},
        {"TransformKL", dot({x, lg(times(-0.5, x))}), "-"},

        {"TransformL1Norm", sum({abs(s), abs(t), num(2)}), "norm(s, t, 2; 1)"},
        {"TransformL1Norm", sum({abs(s), abs(t)}), "norm(s, t; 1)"},
        {"TransformL1Norm", sum({abs(s), num(3)}), "-"},
        {"TransformL1Norm", sum({abs(s), abs(t), num(-1)}), "-"},
        // An entrywise sum of vectors is not the scalar norm, broadcast or not ...
        {"TransformL1Norm", sum({abs(x), abs(s)}), "-"},
        {"TransformL1Norm", sum({abs(x), abs(z)}), "-"},
        // ... until it is summed: a broadcast scalar counts once per entry.
        {"TransformL1Norm", sumEl(sum({abs(x), abs(z)})), "norm(x, z; 1)"},
        {"TransformL1Norm", sumEl(sum({abs(x), abs(s), num(2)})), "norm(x, (3 .* s), 6; 1)"},
        {"TransformL1Norm", sumEl(sum({abs(x), abs(y)})), "-"},
        // A bound |s| + |t| <= 2 reaches the rule with the sign distributed.
        {"TransformL1Norm", sum({num(2), times(-1, abs(s)), times(-1, abs(t))}), "sum(2, (-1 .* norm(s, t; 1)))"},
        {"TransformL1Norm", sum({times(-1, abs(s)), times(-1, abs(t))}), "(-1 .* norm(s, t; 1))"},
        {"TransformL1Norm", sum({num(2), times(-1, abs(s)), times(-2, abs(t))}), "-"},
        {"TransformL1Norm", sum({num(2), times(-1, abs(x)), times(-1, abs(z))}), "-"},

        {"TransformSquaredHinge", pw(mx(num(0), sum({num(1), times(-1, t)})), 2), "squaredHinge(t)"},
        {"TransformSquaredHinge", pw(mx(sum({num(3), times(-2, t)}), num(0)), 2), "squaredHinge(sum((2 .* t), -2))"},
        {"TransformSquaredHinge", gq(mx(num(0), sum({num(1), times(-1, t)}))), "squaredHinge(t)"},
        {"TransformSquaredHinge", gq(mx(num(0), sum({num(1), times(-1, x)}))), "sumOfElements(squaredHinge(x))"},
        {"TransformSquaredHinge", pw(mx(num(0), sum({num(1), op(Negate, {x})})), 2), "squaredHinge(x)"},
        {"TransformSquaredHinge", pw(mx(num(0), num(0)), 2), "-"},
        {"TransformSquaredHinge", pw(mx(num(1), sum({num(1), times(-1, t)})), 2), "-"},
        {"TransformSquaredHinge", pw(mx(num(0), sum({num(-1), times(-1, t)})), 2), "-"},
        {"TransformSquaredHinge", pw(mx(num(0), sum({num(1), times(2, t)})), 2), "-"},
    };
    // A failing row does not stop the loop, and the message names the rule and the input, since
    // several rows share a rule.
    for (Row& r : rows) EXPECT_EQ(once(r.rule, r.input), r.expected) << r.rule << " on " << treeText(r.input);
}

// Here the rules run together, so a row also checks which of several possible rewrites wins. The
// sum of squares <= 9 ends as a cone of radius sqrt(9) = 3, while the entrywise square(x) <= 1
// ends as a box.
TEST_F(NormRulesTest, WholeSimplifierOnModelForms) {
    ENode* x = var("x", {3});
    // A scalar bound square(s) <= 4 ends as a 2-norm ball of radius 2 and not as a cone, because
    // the cone rule declines a scalar argument.
    ENode* s = var("s");
    ENode* t = var("t");
    ENode* X = var("X", {2, 2});
    // Writes a <= b as b - a >= 0, so the norms and squares reach the simplifier with a minus
    // sign, which is the direction the bound rules look for.
    auto le = [&](ENode* a, ENode* b) { return mgr->newGeZero(mgr->newSub(b, a)); };
    struct Row {
        const char* what;
        ENode* input;
        std::string expected;
    } rows[] = {
        {"sqrt of a sum of squares", op(Negate, {root(gq(x))}), "norm(x; 2)"},
        {"norm(x, 1) <= 2", le(norm(x, 1), num(2)), "indicator_Norm(x, 2; 1)"},
        {"norm(X, nuc) <= 2", le(norm(X, -1, "nuc"), num(2)), "indicator_Norm(X, 2; -1 nuc)"},
        {"a vector 2-norm bound is a cone", le(norm(x, 2), num(2)), "indicator_SOC(x, 2)"},
        {"sum of squares <= 9", le(sumEl(pw(x, 2)), num(9)), "indicator_SOC(x, 3)"},
        {"|s| + |t| <= 2", le(op(Add, {abs(s), abs(t)}), num(2)), "indicator_Norm(concat(s, t), 2; 1)"},
        {"entrywise |x| <= 2", le(abs(x), num(2)), "indicator_Norm(x, 2; inf)"},
        {"square(x) <= 1", le(pw(x, 2), num(1)), "indicator_Norm(x, 1; inf)"},
        {"x .* x <= 1", le(op(ElemProduct, {x, x}), num(1)), "indicator_Norm(x, 1; inf)"},
        {"2 .* (X .* X) <= 8", le(op(ElemProduct, {num(2), op(ElemProduct, {X, X})}), num(8)),
         "indicator_Norm(X, 2; inf)"},
        {"power(x - c, 2) <= 1", le(pw(op(Subtract, {x, dense({1, 1, 1}, {3})}), 2), num(1)),
         "indicator_Norm(sum([-1, -1, -1], x), 1; inf)"},
        {"a scalar square(s) <= 4 stays a 2-norm ball", le(pw(s, 2), num(4)), "indicator_Norm(s, 2; 2)"},
        {"4 - square(x) >= 0", mgr->newGeZero(op(Subtract, {num(4), sq(x)})), "indicator_Norm(x, 2; inf)"},
        {"square(exp(x)) <= 1", le(sq(fun(USER_EXP, {x})), num(1)), "(sum(1, (-1 .* square(exp(x)))) >= 0)"},
        {"square(x) <= 0", le(pw(x, 2), num(0)), "indicator_Norm(x, 0; inf)"},
        {"sqrt(s) <= 2", le(op(Negate, {root(s)}), num(2)), "(concat(sum(4, (-1 .* s)), s) >= 0)"},
        {"x .* log(x ./ 2)", op(ElemProduct, {x, lg(op(Divide, {x, num(2)}))}), "KL_div(x, 2)"},
    };
    // The label is printed in place of the tree, because the input is an unsimplified model form
    // that the label states more briefly.
    for (Row& r : rows) EXPECT_EQ(simplified(r.input), r.expected) << r.what;
}

}  // namespace
}  // namespace norm_rules_test
}  // namespace zq::analysistest
