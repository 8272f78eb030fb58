// Constraints: construction, shape, classification, infeasibility, text,
// coefficient queries, bound tightening and fixed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expr/Param.h"
#include "expr/Value.h"
#include "matrix/DenseMat.h"
#include "util/MyException.h"
#include "linear/Constraint.h"

namespace zq {
namespace constraint_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }
ValuePtr col(std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); }
ValuePtr mat(int r, int c, std::vector<double> colMajor) { return brask::makeDenseMat(r, c, colMajor); }

class ConstraintTest : public ::testing::Test {
protected:
    Memory mx{"x", 1}, my{"y", 1}, mz{"z", 1}, mv{"v", 2};
    Var x{mx}, y{my}, z{mz}, v{mv};

    // lo <= body <= up as given (not normalised).
    static Constraint make(ValuePtr lo, Linear body, ValuePtr up) {
        return Constraint(std::move(lo), std::move(body), std::move(up));
    }
    Linear sum(std::vector<std::pair<double, Var>> terms) const {
        Linear f;
        for (auto& [c, var] : terms) f.addVar(var, c);
        return f;
    }
};

TEST_F(ConstraintTest, VarConstructors) {
    const Constraint eq(x, y);
    ASSERT_EQ(eq.body.terms.size(), 2u);
    EXPECT_EQ(eq.body.terms[0].coef, 1.0);
    EXPECT_EQ(eq.body.terms[1].coef, -1.0);
    EXPECT_TRUE(eq.body.terms[1].x == y);
    EXPECT_EQ(eq.lower.get(), eq.upper.get());  // one shared bound object
    EXPECT_EQ(eq.lower->get(0, 0), 0.0);
    EXPECT_EQ(eq.kind(), Constraint::kEquality);
    EXPECT_TRUE(eq.isVarEquality());

    const Constraint box(x, 1.0, 3.0);
    EXPECT_EQ(box.lower->get(0, 0), 1.0);
    EXPECT_EQ(box.upper->get(0, 0), 3.0);
    EXPECT_NE(box.lower.get(), box.upper.get());
    EXPECT_EQ(box.kind(), Constraint::kTwoSided);

    const Constraint none;
    EXPECT_TRUE(none.hasNoTerms());
    EXPECT_TRUE(none.isRedundant());
    // A null bound stays infinite.
    const Constraint half(nullptr, sum({{1, x}}), num(2));
    EXPECT_TRUE(half.lowerUnbounded());
    EXPECT_EQ(half.kind(), Constraint::kUpperOnly);
}

TEST_F(ConstraintTest, ShapeIsTheLargestPart) {
    EXPECT_EQ(make(num(0), sum({{1, v}}), num(1)).rows(), 2);
    const Constraint wide = make(mat(3, 4, std::vector<double>(12, 0.0)), sum({{1, x}}), num(1));
    EXPECT_EQ(wide.rows(), 3);
    EXPECT_EQ(wide.cols(), 4);
    EXPECT_TRUE(wide.isValid());
    // A bound of another shape is not valid and is never read outside itself.
    const Constraint odd = make(col({0, 0}), sum({{1, x}}), mat(3, 1, {0, 0, 0}));
    EXPECT_FALSE(odd.isValid());
    EXPECT_THROW(odd.isEquality(), DimConsistentException);
}

TEST_F(ConstraintTest, Kinds) {
    struct Row {
        const char* what;
        ValuePtr lo, up;
        int kind;
    };
    const ValuePtr five = num(5);
    const Row rows[] = {
        {"both infinite: the upper test first", num(-kInf), num(kInf), Constraint::kLowerOnly},
        {"one object", five, five, Constraint::kEquality},
        {"two objects of 5", num(5), num(5), Constraint::kEquality},
        {"1e-31 apart", num(0), num(1e-31), Constraint::kEquality},
        {"1e-29 apart", num(0), num(1e-29), Constraint::kTwoSided},
        {"upper only", num(-kInf), num(4), Constraint::kUpperOnly},
        {"lower only", num(1), num(kInf), Constraint::kLowerOnly},
        {"NaN", num(NAN), num(NAN), Constraint::kTwoSided},
        {"matrix equality", col({1, 2}), col({1, 2}), Constraint::kEquality},
        {"matrix lower with a finite element", col({-kInf, 0}), num(kInf), Constraint::kLowerOnly},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(make(r.lo, sum({{1, v}}), r.up).kind(), r.kind);
    }
    // A matrix lower bound with one finite element is not unbounded; a 1x1
    // minus infinity is, whatever the shape.
    EXPECT_FALSE(make(col({-kInf, 0}), sum({{1, v}}), num(1)).lowerUnbounded());
    EXPECT_TRUE(make(col({-kInf, -kInf}), sum({{1, v}}), num(1)).lowerUnbounded());
    EXPECT_TRUE(make(num(-kInf), sum({{1, v}}), col({1, 2})).lowerUnbounded());
    EXPECT_EQ(make(num(-kInf), sum({{1, v}}), col({1, 2})).kind(), Constraint::kUpperOnly);
    EXPECT_TRUE(make(num(-1), sum({{1, v}}), col({1, 2})).boundsFinite());
    EXPECT_FALSE(make(num(-1), sum({{1, v}}), col({1, kInf})).boundsFinite());
    EXPECT_TRUE(make(num(-kInf), sum({{1, v}}), col({1, kInf})).hasUniformBounds());
    EXPECT_FALSE(make(num(-1), sum({{1, v}}), col({1, kInf})).hasUniformBounds());
    EXPECT_FALSE(make(col({-1, -kInf}), sum({{1, v}}), col({1, kInf})).hasUniformBounds());
}

// Redundant constraints may be dropped; crossed ones make the model
// infeasible. A constraint without variable terms is one or the other.
TEST_F(ConstraintTest, RedundantOrCrossed) {
    struct Row {
        const char* what;
        Constraint c;
        bool redundant, crossed;
    };
    Linear noTerms;
    Linear withConstant;
    withConstant.constant = 2;
    const Row rows[] = {
        {"free with terms", make(num(-kInf), sum({{1, x}}), num(kInf)), true, false},
        {"lower 0 with terms", make(num(0), sum({{1, x}}), num(kInf)), false, false},
        {"no terms, 0 in [-1, 1]", make(num(-1), Linear(noTerms), num(1)), true, false},
        {"no terms, 0 == 0", make(num(0), Linear(noTerms), num(0)), true, false},
        {"no terms, bounds 2 and 1", make(num(2), Linear(noTerms), num(1)), false, true},
        // x - x >= 1 once normalised: 0 >= 1 cannot hold.
        {"no terms, 0 >= 1", make(num(1), Linear(noTerms), num(kInf)), false, true},
        {"no terms, 0 <= -1e-3", make(num(-kInf), Linear(noTerms), num(-1e-3)), false, true},
        {"no terms, 0 within 1e-31", make(num(1e-31), Linear(noTerms), num(kInf)), true, false},
        {"no terms, constant 2 in [1, 3]", make(num(1), Linear(withConstant), num(3)), true, false},
        {"no terms, constant 2 above 1", make(num(-kInf), Linear(withConstant), num(1)), false, true},
        {"no terms, one element out", make(col({0, 1}), Linear(noTerms), num(kInf)), false, true},
        {"all elements crossed", make(col({2, 3}), sum({{1, v}}), col({1, 2})), false, true},
        // One crossed element makes the whole constraint infeasible.
        {"one element crossed", make(col({0, 5}), sum({{1, v}}), col({1, 4})), false, true},
        {"crossed by 1e-31", make(num(1e-31), sum({{1, x}}), num(0)), false, false},
        {"NaN", make(num(NAN), sum({{1, x}}), num(1)), false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.c.isRedundant(), r.redundant);
        EXPECT_EQ(r.c.boundsCrossed(), r.crossed);
    }
}

// The element tests read a bound the same whether it is a number, dense
// storage (broadcast along a side of one or not) or another value class, and
// rounding is absorbed element by element only where it applies.
TEST_F(ConstraintTest, BoundsReadAlikeInEveryStorage) {
    struct Row {
        const char* what;
        std::vector<double> lo, up;  // two elements, column-major
    };
    const Row rows[] = {
        {"equal", {1, 2}, {1, 2}},
        {"two-sided", {-1, -1}, {1, 1}},
        {"one element crossed", {0, 5}, {1, 4}},
        {"crossed by rounding", {1 + 1e-12, 0}, {1, 3}},
        {"infinite", {-kInf, 0}, {kInf, kInf}},
        {"NaN", {NAN, 0}, {1, NAN}},
    };
    const Linear body = sum({{1, v}});
    auto summary = [](Constraint c) {
        std::vector<double> out{double(c.kind()), double(c.isEquality()), double(c.boundsFinite()),
                                double(c.isRedundant()), double(c.boundsCrossed()),
                                double(c.lowerUnbounded()), double(c.upperUnbounded())};
        c.absorbRounding();
        for (int i = 0; i < 2; ++i) {
            out.push_back(Constraint::boundAt(*c.lower, i, 0));
            out.push_back(Constraint::boundAt(*c.upper, i, 0));
        }
        return out;
    };
    auto sameBits = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return false;
        return true;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<double> reference = summary(make(col(r.lo), body, col(r.up)));
        EXPECT_TRUE(sameBits(summary(make(mat(2, 1, r.lo), body, mat(2, 1, r.up))), reference));
        EXPECT_TRUE(sameBits(summary(make(mat(2, 1, r.lo), body, col(r.up))), reference));
    }
    // A bound of one element, as a number or as dense storage, is read at every element.
    for (double b : {-1.0, 0.0, kInf}) {
        const std::vector<double> reference = summary(make(num(b), body, num(b + 1)));
        EXPECT_TRUE(sameBits(summary(make(mat(1, 1, {b}), body, mat(1, 1, {b + 1}))), reference));
    }
    // Dense storage too short for the constraint is refused at the element
    // outside it, as any other value is.
    const Constraint shortDense = make(mat(2, 1, {0, 0}), sum({{1, x}}), mat(3, 1, {0, 0, 0}));
    EXPECT_THROW(shortDense.isEquality(), DimConsistentException);
    EXPECT_THROW(shortDense.boundsCrossed(), DimConsistentException);
    Constraint shortCopy = shortDense;
    EXPECT_THROW(shortCopy.absorbRounding(), DimConsistentException);
    // Rounding moves only the crossed element: the bounds of the others keep their values.
    Constraint rounded = make(mat(2, 1, {1 + 1e-12, -1}), body, mat(2, 1, {1, 1}));
    rounded.absorbRounding();
    EXPECT_EQ(Constraint::boundAt(*rounded.lower, 0, 0), Constraint::boundAt(*rounded.upper, 0, 0));
    EXPECT_EQ(Constraint::boundAt(*rounded.lower, 1, 0), -1.0);
    EXPECT_EQ(Constraint::boundAt(*rounded.upper, 1, 0), 1.0);
    Constraint untouched = make(mat(2, 1, {-1, -1}), body, mat(2, 1, {1, 1}));
    const Value* before = untouched.lower.get();
    untouched.absorbRounding();
    EXPECT_EQ(untouched.lower.get(), before);
}

TEST_F(ConstraintTest, Text) {
    struct Row {
        const char* what;
        Constraint c;
        std::string text;
    };
    Linear twoTerms = sum({{2, x}, {-1, y}, {3, z}});
    const ValuePtr shared = num(1.5);
    const Row rows[] = {
        {"upper", make(num(-kInf), sum({{1, x}}), num(4)), "x <= 4"},
        {"lower", make(num(1), sum({{1, x}}), num(kInf)), "x >= 1"},
        {"two-sided", make(num(1), sum({{1, x}}), num(2)), "x in [1, 2]"},
        {"free", make(num(-kInf), sum({{1, x}}), num(kInf)), "x in [ -inf, inf ]"},
        {"equality", make(shared, sum({{1, x}}), shared), "x == 1.5"},
        {"terms joined", make(num(0), std::move(twoTerms), num(0)), "2*x -y +3*z == 0"},
        {"no terms", make(num(-kInf), Linear(), num(1)), "0 <= 1"},
        // Different numbers with one six-digit text are told apart.
        {"close bounds", make(num(1.0000001), sum({{1, x}}), num(1.0000002)), "x in [1.0000001, 1.0000002]"},
        {"close equal bounds", make(num(1.0000001), sum({{1, x}}), num(1.0000001)), "x == 1"},
        {"NaN bound", make(num(NAN), sum({{1, x}}), num(kInf)), "x >= nan"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(toString(r.c), r.text);
    }
    // A matrix bound is written by its own dump.
    const ValuePtr m = col({1, 2});
    std::ostringstream dumpOfM;
    m->dump(dumpOfM);
    EXPECT_EQ(toString(make(num(-kInf), sum({{1, v}}), m)), toString(sum({{1, v}}).terms[0]) + " <= " + dumpOfM.str());
}

TEST_F(ConstraintTest, CoefficientsVarsAndParams) {
    Linear body = sum({{2, x}, {-3, y}});
    body.addTerm(LinTerm(col({4, 5}), x));
    const Constraint c = make(num(0), std::move(body), num(1));
    ValuePtr a = c.coefficientOf(x);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->get(0, 0), 2.0);  // the first term over x
    EXPECT_EQ(c.coefficientOf(y)->get(0, 0), -3.0);
    const ValuePtr none = c.coefficientOf(z);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->rows, 1);
    EXPECT_EQ(none->get(0, 0), 0.0);
    EXPECT_EQ(c.coefficientOfMemory(my)->get(0, 0), -3.0);
    EXPECT_EQ(c.coefficientOfMemory(mz)->get(0, 0), 0.0);

    std::set<Var> vars;
    c.collectVars(vars);
    EXPECT_EQ(vars.size(), 2u);
    const std::vector<Memory> ms = c.varMemories();
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_TRUE(ms[0] < ms[1]);

    auto p = std::make_shared<ScalarParam>("p", 2.0);
    EXPECT_FALSE(c.hasParam());
    const Constraint withParam = make(p, sum({{1, x}}), num(kInf));
    EXPECT_TRUE(withParam.hasParam());
    ParamSet params;
    withParam.collectParams(params);
    EXPECT_EQ(params.size(), 1u);
}

TEST_F(ConstraintTest, VarEqualities) {
    EXPECT_TRUE(make(num(0), sum({{1, x}, {-1, y}}), num(0)).isVarEquality());
    EXPECT_TRUE(make(num(0), Linear(), num(0)).isVarEquality());
    EXPECT_FALSE(make(num(0), sum({{1, x}, {-1, y}, {1, z}}), num(0)).isVarEquality());
    EXPECT_FALSE(make(num(0), sum({{1, x}, {-1, y}}), num(1)).isVarEquality());
    EXPECT_FALSE(make(num(0), sum({{1, v}}), num(0)).isVarEquality());
}

TEST_F(ConstraintTest, TightenBounds) {
    VarBoundTable table{{x, {0, 3}}, {y, {1, 2}}};
    Constraint c = make(num(0), sum({{1, x}, {1, y}}), num(10));
    EXPECT_TRUE(c.tightenBounds(table));
    EXPECT_EQ(c.lower->get(0, 0), 1.0);
    EXPECT_EQ(c.upper->get(0, 0), 5.0);

    VarBoundTable far{{x, {20, 30}}, {y, {1, 2}}};
    Constraint d = make(num(0), sum({{1, x}, {1, y}}), num(10));
    EXPECT_FALSE(d.tightenBounds(far));

    Constraint neg = make(num(-kInf), sum({{-1, x}}), num(kInf));
    EXPECT_TRUE(neg.tightenBounds(table));
    EXPECT_EQ(neg.lower->get(0, 0), -3.0);
    EXPECT_EQ(neg.upper->get(0, 0), 0.0);

    // A Var the table does not hold, or a matrix constraint: left alone.
    Constraint other = make(num(0), sum({{1, x}, {1, z}}), num(10));
    EXPECT_TRUE(other.tightenBounds(table));
    EXPECT_EQ(other.upper->get(0, 0), 10.0);
    Constraint wide = make(num(0), sum({{1, v}}), num(10));
    EXPECT_TRUE(wide.tightenBounds({{v, {0, 1}}}));
    EXPECT_EQ(wide.upper->get(0, 0), 10.0);

    // A zero coefficient against an unbounded variable adds nothing (no NaN).
    VarBoundTable open{{x, {0, 3}}, {z, {-kInf, kInf}}};
    Constraint zero = make(num(0), sum({{1, x}, {0, z}}), num(10));
    EXPECT_TRUE(zero.tightenBounds(open));
    EXPECT_EQ(zero.upper->get(0, 0), 3.0);
    // Unbounded variables leave the constraint's own bounds.
    Constraint unb = make(num(0), sum({{1, x}, {2, z}}), num(10));
    EXPECT_TRUE(unb.tightenBounds(open));
    EXPECT_EQ(unb.lower->get(0, 0), 0.0);
    EXPECT_EQ(unb.upper->get(0, 0), 10.0);
    // Crossed variable bounds are infeasible.
    Constraint crossed = make(num(0), sum({{1, x}}), num(10));
    EXPECT_FALSE(crossed.tightenBounds({{x, {2, 1}}}));
}

TEST_F(ConstraintTest, FixedValueStatus) {
    const FixedValueTable fixed{{x, 2}, {y, 3}};
    EXPECT_EQ(make(num(0), sum({{1, x}, {1, y}}), num(5)).fixedValueStatus(fixed), 1);
    EXPECT_EQ(make(num(6), sum({{1, x}, {1, y}}), num(kInf)).fixedValueStatus(fixed), -1);
    EXPECT_EQ(make(num(0), sum({{1, x}, {1, z}}), num(5)).fixedValueStatus(fixed), 0);
    EXPECT_EQ(make(num(-kInf), sum({{1, x}}), num(kInf)).fixedValueStatus(fixed), 1);
    EXPECT_EQ(make(num(2), sum({{1, x}}), num(1)).fixedValueStatus(fixed), -1);
}

}  // namespace
}  // namespace constraint_test
}  // namespace zq
