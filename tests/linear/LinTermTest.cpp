// Linear terms: text form, kinds and shapes, the validity check, queries,
// construction with scalar folding and the per-term algebra that needs no
// value builders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr/Param.h"
#include "expr/ValueInspect.h"
#include "linear/LinTerm.h"
#include "vars/VarIndexMap.h"
#include "LinearTestUtil.h"
#include "support/TermBuilders.h"

namespace zq {
namespace lin_term_test {
namespace {

using lineartest::expectThrowAt;
using support::rawTerm;
using lineartest::named;
using lineartest::scalar;
using lineartest::text;
using lineartest::wholeVar;

// Values made by named count 1, 2, 3 and so on down the columns unless a list is given. Later
// checks depend on this: C22(0,0) is 1, C22(1,1) is 4 and L23(1,2) is 6.
class Terms : public ::testing::Test {
protected:
    Var x = wholeVar("x", 3, 1);
    Var y = wholeVar("y", 1, 1);
    Var z = wholeVar("z", 1, 1);
    Var X = wholeVar("X", 2, 3);
    ValuePtr A = named("A", 3, 1);
    ValuePtr L23 = named("L", 2, 3);
    ValuePtr L31 = named("L", 3, 1);
    ValuePtr R14 = named("R", 1, 4);
    ValuePtr C22 = named("C", 2, 2);
};

TEST_F(Terms, Dump) {
    struct Case {
        LinTerm t;
        std::string text;
    };
    // A coefficient of 1 is not printed and -1 leaves just the sign. A scalar factor has been
    // folded into the coefficient, so the constant 1 has neither factor nor variable left and
    // prints as nothing. The 1x1 y appears bare, while the 3x1 x carries its shape.
    const std::vector<Case> cases = {
        {LinTerm(y), "y"},
        {LinTerm(y, 2.0), "2*y"},
        {LinTerm(y, -1.0), "-y"},
        {LinTerm(y, 0.5), "0.5*y"},
        {LinTerm(A, y, 2.0), "2*A*y"},
        {rawTerm(A, TermOp::InnerProduct, y, 0, nullptr), "<A , y>"},
        {rawTerm(L31, TermOp::Elementwise, x, 0, nullptr, -1.0), "-L.*x@[3*1]"},
        {rawTerm(nullptr, 0, x, TermOp::MatrixProduct, R14), "x@[3*1]*R"},
        {rawTerm(nullptr, 0, x, TermOp::Elementwise, R14), "x@[3*1].*R"},
        {rawTerm(nullptr, 0, x, TermOp::InnerProduct, R14), "<x@[3*1] , R>"},
        {rawTerm(L23, 0, x, 0, R14, 3.0), "3*L*x@[3*1]*R"},
        {LinTerm(scalar(1.0)), ""},
        {LinTerm(scalar(-1.0)), "-"},
        {LinTerm(scalar(2.5)), "2.5"},
        {LinTerm(C22, 3.0), "3*C"},
        {rawTerm(C22, 0, Var(), 0, R14, 2.0), "2*C"},  // no variable: right not printed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text(c.t), c.text);
    }
}

TEST_F(Terms, KindsAndShapes) {
    struct Case {
        const char* name;
        LinTerm t;
        int kind, rows, cols;
    };
    // These queries report without validating. A 2x2 factor with code 1 yields 2x2 although it
    // cannot broadcast with the 3x1 x, and code 7 lands in the inner product kind because it is
    // neither 0 nor 1. A plain product takes rows from L and columns from x, so 2x3 times 3x1 is
    // 2x1, but a 1x1 variable leaves the factor's 2x3 shape. Callers that need a well-formed term
    // must ask checkShape.
    const std::vector<Case> cases = {
        {"x", LinTerm(x), TermKind::LeftProduct, 3, 1},
        {"L*x", LinTerm(L23, x), TermKind::LeftProduct, 2, 1},
        {"x*R", rawTerm(nullptr, 0, x, 0, R14), TermKind::RightFactor, 3, 4},
        {"L*x*R", rawTerm(L23, 0, x, 0, R14), TermKind::TwoSided, 2, 4},
        {"L.*x", rawTerm(L31, 1, x, 0, nullptr), TermKind::LeftElementwise, 3, 1},
        {"L.*x broadcast", rawTerm(named("B", 3, 2), 1, x, 0, nullptr), TermKind::LeftElementwise, 3, 2},
        {"L.*x no broadcast", rawTerm(named("B", 2, 2), 1, x, 0, nullptr), TermKind::LeftElementwise, 2, 2},
        {"<L,x>", rawTerm(L31, 2, x, 0, nullptr), TermKind::LeftInner, 1, 1},
        {"<L,x> any shapes", rawTerm(named("B", 5, 5), 2, X, 0, nullptr), TermKind::LeftInner, 1, 1},
        {"other code", rawTerm(L31, 7, x, 0, nullptr), TermKind::LeftInner, 1, 1},
        {"constant", LinTerm(C22, 2.0), TermKind::NoVar, 2, 2},
        {"bare", LinTerm(scalar(4.0)), TermKind::NoVar, 1, 1},
        {"empty", LinTerm(), TermKind::NoVar, 1, 1},
        {"scalar var times matrix", LinTerm(L23, y), TermKind::LeftProduct, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.t.structureKind(), c.kind);
        EXPECT_EQ(c.t.rows(), c.rows);
        EXPECT_EQ(c.t.cols(), c.cols);
        EXPECT_EQ(c.t.shape(), MatrixShape(c.rows, c.cols));
    }
}

TEST_F(Terms, CheckShape) {
    auto invalidValue = named("V", 2, 3);
    invalidValue->valid = false;
    // W has the same 2x3 shape as X, so the elementwise product would fit and the refusal can come
    // from the factor's own shape check alone.
    auto refused = named("W", 2, 3);
    refused->shapeOk = false;
    Memory small("s", 2);
    // The range 0 to 5 runs past a memory of size 2. Construction accepts it, and the fault shows
    // when the view is asked whether it is valid.
    const Var badView(small, RangeList{{0, 5}}, 5, 1);
    ASSERT_FALSE(badView.view->isValid());

    struct Case {
        const char* name;
        LinTerm t;
        bool ok;
    };
    // A non-zero operator code needs a factor on its own side and no factor on the other, and a
    // term without a variable may not have a right factor. The 1x1 factors go through rawTerm
    // because a constructor folds a numeric 1x1 factor into the coefficient, which would leave a
    // valid term. A 1x1 variable beside a matrix is fine.
    const std::vector<Case> cases = {
        {"x", LinTerm(x), true},
        {"L*x", LinTerm(L23, x), true},
        {"L.*x", rawTerm(L31, 1, x, 0, nullptr), true},
        {"<L,x>", rawTerm(L31, 2, x, 0, nullptr), true},
        {"x*R", rawTerm(nullptr, 0, x, 0, R14), true},
        {"x.*R broadcast", rawTerm(nullptr, 0, x, 1, named("R", 3, 4)), true},
        {"L*x*R", rawTerm(L23, 0, x, 0, R14), true},
        {"constant", LinTerm(C22), true},
        {"scalar var", LinTerm(L23, y), true},
        {"1x1 left", rawTerm(named("a", 1, 1), 0, x, 0, nullptr), false},
        {"1x1 right", rawTerm(nullptr, 0, x, 0, named("a", 1, 1)), false},
        {"codes (1,1)", rawTerm(L31, 1, x, 1, named("R", 3, 1)), false},
        {"codes (2,2)", rawTerm(L31, 2, x, 2, named("R", 3, 1)), false},
        {"leftOp 1 without left", rawTerm(nullptr, 1, x, 0, nullptr), false},
        {"leftOp 2 without left", rawTerm(nullptr, 2, x, 0, nullptr), false},
        {"rightOp 2 without right", rawTerm(nullptr, 0, x, 2, nullptr), false},
        {"non-zero code with both factors", rawTerm(L31, 1, x, 0, R14), false},
        {"inner size", LinTerm(named("B", 2, 4), x), false},
        {"right inner size", rawTerm(nullptr, 0, x, 0, named("R", 2, 2)), false},
        {"elementwise no broadcast", rawTerm(named("B", 2, 2), 1, x, 0, nullptr), false},
        {"unknown code", rawTerm(L31, 5, x, 0, nullptr), false},
        {"left not valid", LinTerm(invalidValue, X), false},
        {"left refuses itself", rawTerm(refused, 1, X, 0, nullptr), false},
        {"constant with right", rawTerm(C22, 0, Var(), 0, R14), false},
        {"invalid view", LinTerm(badView), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.t.checkShape(), c.ok);
    }
    EXPECT_TRUE(LinTerm(L23, x).isLeftProductForm());
    // The form needs both the right structure and a valid shape: x*R is valid but has its factor
    // on the wrong side, and a 2x4 factor before the 3x1 x has the right structure but fails the
    // inner size.
    EXPECT_FALSE(rawTerm(nullptr, 0, x, 0, R14).isLeftProductForm());
    EXPECT_FALSE(LinTerm(named("B", 2, 4), x).isLeftProductForm());
}

TEST_F(Terms, IsZero) {
    const ValuePtr zero = named("Z", 2, 2, {0, 0, 0, 0});
    // A zero coefficient is enough whatever the factors are. Without one, a zero left factor
    // counts when it stands alone, but not when a right factor is present.
    EXPECT_TRUE(rawTerm(L23, 0, x, 0, R14, 0.0).isZero());
    EXPECT_FALSE(rawTerm(zero, 0, Var(), 0, R14).isZero());
    EXPECT_TRUE(LinTerm(zero).isZero());
    EXPECT_FALSE(LinTerm(y, 2.0).isZero());
    EXPECT_FALSE(LinTerm(scalar(1.0)).isZero());
    EXPECT_TRUE(LinTerm().isZero());
}

TEST_F(Terms, HasVarLooksAtTheMemoryOnly) {
    EXPECT_FALSE(LinTerm().hasVar());
    // This Var does have a view, yet its memory is default-constructed, so testing the view
    // pointer alone would give the wrong answer.
    EXPECT_FALSE(LinTerm(Var(Memory(), RangeList{{0, 1}}, 1, 1)).hasVar());
    EXPECT_TRUE(LinTerm(Var(Memory(Memory::kScalarElement, 7), RangeList{{0, 1}}, 1, 1)).hasVar());
    Memory small("s", 2);
    const LinTerm t(Var(small, RangeList{{0, 5}}, 5, 1));
    EXPECT_TRUE(t.hasVar());  // view validity is not consulted
    // With the overrunning range, the term does not match even its own variable, so a true hasVar
    // does not promise that a lookup by variable will succeed.
    EXPECT_FALSE(t.hasVarEqualTo(t.x));
}

TEST_F(Terms, ColumnAndWholeQueries) {
    const LinTerm tx(x);
    EXPECT_TRUE(tx.isColumnVarTerm());
    EXPECT_TRUE(tx.isWholeColumnVar());
    EXPECT_TRUE(tx.isPlainWholeVar());
    EXPECT_FALSE(tx.isRowVar());
    // y is 1x1 and therefore counts as a row, while the 3x1 x does not.
    EXPECT_TRUE(LinTerm(y).isRowVar());

    // Two of the three rows still form a column but no longer cover the variable, which separates
    // the column query from the two whole-variable queries.
    const LinTerm part(x.rowSubMat(0, 2));
    EXPECT_TRUE(part.isColumnVarTerm());
    EXPECT_FALSE(part.isWholeColumnVar());
    EXPECT_FALSE(part.isPlainWholeVar());

    EXPECT_FALSE(rawTerm(nullptr, 0, x, 0, R14).isColumnVarTerm());
    EXPECT_FALSE(rawTerm(L31, 1, x, 0, nullptr).isWholeColumnVar());
    // The elementwise case is decided by the resulting width: a 3x1 factor keeps one column, a 3x2
    // factor broadcasts x to two.
    EXPECT_TRUE(rawTerm(L31, 1, x, 0, nullptr).isColumnUnlessElementwise());
    EXPECT_FALSE(rawTerm(named("B", 3, 2), 1, x, 0, nullptr).isColumnUnlessElementwise());
    // A term without a variable passes too, despite the name and its 2x2 factor, so code that
    // needs a variable must also ask hasVar.
    EXPECT_TRUE(LinTerm(C22).isColumnVarTerm());

    EXPECT_TRUE(LinTerm(L23, x).isMatrixProductForm());
    EXPECT_FALSE(rawTerm(L31, 1, x, 0, nullptr).isMatrixProductForm());
    EXPECT_FALSE(rawTerm(nullptr, 0, x, 2, R14).isMatrixProductForm());
}

TEST_F(Terms, ConstantQueries) {
    // constantValue reads element (0,0) without insisting on a 1x1 factor, so it answers for the
    // 2x2 C as well. isScalarConstant is the query that tells whether the number stands for the
    // whole term.
    EXPECT_EQ(LinTerm(C22, 3.0).constantValue(), 3.0);  // 3 * C(0, 0) = 3 * 1
    EXPECT_EQ(LinTerm(scalar(2.5)).constantValue(), 2.5);
    EXPECT_TRUE(LinTerm(scalar(2.5)).isScalarConstant());
    EXPECT_FALSE(LinTerm(C22).isScalarConstant());
    EXPECT_FALSE(LinTerm(y).isScalarConstant());
    // A 1x1 value that is not numeric cannot be folded, so it stays as a factor and the term is
    // not a scalar constant.
    auto opaque = named("q", 1, 1);
    opaque->numeric = false;
    EXPECT_FALSE(LinTerm(opaque).isScalarConstant());

    auto p = std::make_shared<DenseMatParam>("P", 2, 2);
    // X is cut from 2x3 to 2x2 here, and P stands on its left, the side that hasParamCoefficient
    // examines.
    const LinTerm tp(p, X.rowSubMat(0, 2).colSubMat(0, 2));
    EXPECT_TRUE(tp.hasParamCoefficient());
    EXPECT_FALSE(rawTerm(nullptr, 0, x, 0, p).hasParamCoefficient());  // right not examined
    ParamSet params;
    tp.collectParams(params);
    EXPECT_EQ(params.size(), 1u);
    rawTerm(nullptr, 0, x, 0, p).collectParams(params);
    EXPECT_EQ(params.size(), 1u);
}

TEST_F(Terms, Ordering) {
    const Var a = wholeVar("a", 3, 1), b = wholeVar("b", 3, 1);
    ASSERT_TRUE(a < b);
    // The structure kind is compared before the variable, so b sorts before a here even though a <
    // b. Between terms of equal kind the variable decides, and the coefficient 5 below does not
    // get ahead of it.
    const LinTerm plainB(b), elemA = rawTerm(L31, 1, a, 0, nullptr);
    EXPECT_TRUE(plainB < elemA);  // kind 1 before kind 4, whatever the Vars
    EXPECT_FALSE(elemA < plainB);
    EXPECT_TRUE(LinTerm(a) < LinTerm(b, 5.0));
    EXPECT_FALSE(LinTerm(b) < LinTerm(a));
    EXPECT_TRUE(LinTerm(C22) < LinTerm(a));  // variable-free terms first

    EXPECT_TRUE(LinTerm::memoryLess(LinTerm(a), LinTerm(b)));
    // This order differs from operator<, which puts variable-free terms first. A list sorted with
    // one of them must not be searched with the other.
    EXPECT_TRUE(LinTerm::memoryLess(LinTerm(b), LinTerm()));  // the invalid Memory sorts last
    EXPECT_FALSE(LinTerm::memoryLess(LinTerm(), LinTerm(a)));
    EXPECT_TRUE(LinTerm(b) > LinTerm(a));
    EXPECT_FALSE(LinTerm(a) > LinTerm(a));
}

TEST_F(Terms, RangeQueries) {
    Memory m("m", 10);
    const LinTerm t(Var(m, RangeList{{2, 5}}));
    // Ranges are half-open: [2,5) and [4,6) share index 4, while [5,9) starts where the term's
    // range ends.
    EXPECT_TRUE(t.overlapsRanges(m, {{4, 6}}));
    EXPECT_FALSE(t.overlapsRanges(m, {{5, 9}}));
    EXPECT_FALSE(t.overlapsRanges(Memory("m", 10), {{0, 10}}));  // another key

    VarIndexMap map;
    EXPECT_FALSE(t.intersects(map));
    // The first range added ends at 2, exactly where the term's range begins, so it does not
    // count. The next one, [4,5), hits the last index of the term.
    map.add(Var(m, RangeList{{0, 2}}));
    EXPECT_FALSE(t.intersects(map));
    map.add(Var(m, RangeList{{4, 5}}));
    EXPECT_TRUE(t.intersects(map));

    std::map<Memory, std::set<int>> idx;
    EXPECT_FALSE(t.touchesIndices(idx));
    // Index 5 is one past the end of [2,5). In the set after it, 4 is the one index inside the
    // range, and a single hit is enough.
    idx[m] = {5};
    EXPECT_FALSE(t.touchesIndices(idx));
    idx[m] = {0, 4, 9};
    EXPECT_TRUE(t.touchesIndices(idx));
    EXPECT_FALSE(LinTerm(C22).touchesIndices(idx));
}

TEST_F(Terms, Rebinding) {
    Memory m("m", 4), n("n", 4), other("o", 5);
    LinTerm t(Var(m, RangeList{{1, 3}}), 2.0);
    LinTerm copy = t;
    // The return value tells whether the term was changed. The term reads m and not n, so the
    // first call must do nothing, and the second moves the same range over to n, which has the
    // same size.
    EXPECT_FALSE(t.replaceMemory(n, other));
    EXPECT_TRUE(t.replaceMemory(m, n));
    EXPECT_EQ(t.x.memory(), n);
    EXPECT_EQ(copy.x.memory(), m);  // copies own their views

    // A copy is needed because replaceVar overwrites t.x, the very variable it is asked to look
    // for.
    const Var before = t.x;
    EXPECT_FALSE(t.replaceVar(wholeVar("q", 2, 1), x));
    EXPECT_TRUE(t.x == before);
    EXPECT_TRUE(t.replaceVar(before, x));
    EXPECT_TRUE(t.x == x);
}

TEST_F(Terms, MovedFromTermIsEmpty) {
    LinTerm t(L23, x, 2.0);
    // The constructor used above takes a left factor but no right one, so the right factor is set
    // by hand to show that the move empties both.
    t.right = R14;
    LinTerm moved = std::move(t);
    // Reading t after the move is intended: its factors and view must be null, so that a
    // moved-from term no longer shares anything with the new one.
    EXPECT_FALSE(t.left);
    EXPECT_FALSE(t.right);
    EXPECT_FALSE(t.x.view);
    EXPECT_TRUE(moved.hasVar());
}

TEST_F(Terms, ConstructorsFoldScalars) {
    auto p = std::make_shared<ScalarParam>("p", 4.0);
    auto opaque = named("q", 1, 1, {7.0});
    opaque->numeric = false;

    // The scalar 3 is multiplied into the coefficient, 3 * 2 = 6, and no left factor remains.
    const LinTerm a(scalar(3.0), x, 2.0);
    EXPECT_EQ(a.coef, 6.0);
    EXPECT_FALSE(a.left);
    EXPECT_TRUE(a.x == x);

    const LinTerm b(scalar(3.0));
    EXPECT_EQ(b.coef, 3.0);
    EXPECT_FALSE(b.left);
    EXPECT_FALSE(b.hasVar());

    const LinTerm c(scalar(3.0), -2.0);
    EXPECT_EQ(c.coef, -6.0);

    // The coefficient is a plain number and no factor is kept, so a later change of the parameter
    // cannot reach this term.
    const LinTerm d(p);  // a numeric scalar parameter folds at its current value
    EXPECT_EQ(d.coef, 4.0);
    EXPECT_FALSE(d.left);

    const LinTerm e(opaque, y);
    EXPECT_EQ(e.left, opaque);
    EXPECT_EQ(e.coef, 1.0);

    // Both scalars fold, 2 * 5 * 3 = 30. The operator codes go back to 0 along with them, since a
    // non-zero code without its factor fails checkShape.
    const LinTerm f(scalar(2.0), TermOp::InnerProduct, x, TermOp::Elementwise, scalar(5.0), 3.0);
    EXPECT_EQ(f.coef, 30.0);
    EXPECT_FALSE(f.left);
    EXPECT_FALSE(f.right);
    EXPECT_EQ(f.leftOp, 0);
    EXPECT_EQ(f.rightOp, 0);

    const LinTerm g(nullptr, zq::TermOp::MatrixProduct, x, TermOp::Elementwise, named("R", 3, 1), 1.0);
    EXPECT_EQ(g.rightOp, TermOp::Elementwise);  // not foldable: kept

    const LinTerm h(Var(x), 0.0);
    EXPECT_TRUE(h.x == x);
    EXPECT_EQ(h.coef, 0.0);
    // Unlike the constructor, make drops the variable for a zero coefficient and returns an empty
    // term. NaN is not equal to 0, so it is kept as the coefficient.
    const LinTerm i = LinTerm::make(x, 0.0);
    EXPECT_FALSE(i.x.view);
    EXPECT_EQ(i.coef, 0.0);
    EXPECT_TRUE(std::isnan(LinTerm::make(x, std::numeric_limits<double>::quiet_NaN()).coef));

    // This constructor takes over ownership of the view and leaves the caller's pointer null. The
    // clone keeps x intact for the comparison at the end.
    MemSetPtr view = x.view->clone();
    const LinTerm j(std::move(view));
    EXPECT_FALSE(view);
    EXPECT_EQ(j.coef, 1.0);
    EXPECT_TRUE(j.x == x);
}

TEST_F(Terms, TimesVar) {
    LinTerm a(C22, 2.0);
    // Multiplying by a 1x1 variable is plain scaling, so the requested elementwise code is
    // replaced by the matrix product. Keeping it would turn the term into the elementwise kind.
    a.timesVar(TermOp::Elementwise, y);
    EXPECT_EQ(a.leftOp, TermOp::MatrixProduct);  // a 1x1 variable: plain product
    EXPECT_TRUE(a.x == y);
    EXPECT_EQ(a.coef, 2.0);

    LinTerm b(L31, 2.0);
    b.timesVar(TermOp::Elementwise, x);
    EXPECT_EQ(b.leftOp, TermOp::Elementwise);
    EXPECT_EQ(b.structureKind(), TermKind::LeftElementwise);

    LinTerm c(scalar(3.0));
    // Folding has left this term without a left factor, and the requested code is dropped because
    // it would have nothing to apply to.
    c.timesVar(TermOp::Elementwise, x);
    EXPECT_EQ(c.leftOp, 0);
    EXPECT_EQ(c.coef, 3.0);

    LinTerm withVar(y);
    // The variable slot can be filled once, and timesVar needs the right side empty. A refused
    // call must leave the term as it was, which the checks after the throws confirm.
    expectThrowAt<OpMisMatchException>([&] { withVar.timesVar(zq::TermOp::MatrixProduct, x); }, "Linear", 1364);
    EXPECT_TRUE(withVar.x == y);
    LinTerm withRight = rawTerm(C22, 0, Var(), 0, R14);
    expectThrowAt<OpMisMatchException>([&] { withRight.timesVar(zq::TermOp::MatrixProduct, x); }, "Linear", 1364);
    EXPECT_FALSE(withRight.x.view);
}

TEST_F(Terms, VarTimes) {
    LinTerm a(L31, 2.0);
    a.leftOp = zq::TermOp::MatrixProduct;
    // The variable goes to the left of the existing factor, so L moves from the left slot to the
    // right one and the operator code goes with it. The coefficient stays at 2.
    a.varTimes(x, TermOp::Elementwise);
    EXPECT_FALSE(a.left);
    EXPECT_EQ(a.right, L31);
    EXPECT_EQ(a.rightOp, TermOp::Elementwise);
    EXPECT_EQ(a.coef, 2.0);
    EXPECT_EQ(text(a), "2*x@[3*1].*L");

    // With the left slot empty there is nothing to move, and a factor already on the right stays
    // in place.
    LinTerm keepsRight = rawTerm(nullptr, 0, Var(), 0, R14);
    keepsRight.varTimes(x, zq::TermOp::MatrixProduct);
    EXPECT_EQ(keepsRight.right, R14);

    LinTerm withVar(y);
    expectThrowAt<OpMisMatchException>([&] { withVar.varTimes(x, zq::TermOp::MatrixProduct); }, "Linear", 1431);
    // With both slots filled, moving the left factor would overwrite the right one, so the call is
    // refused before either is touched.
    LinTerm both = rawTerm(C22, 0, Var(), 0, R14);
    expectThrowAt<OpMisMatchException>([&] { both.varTimes(x, zq::TermOp::MatrixProduct); }, "Linear", 1435);
    EXPECT_EQ(both.left, C22);
    EXPECT_EQ(both.right, R14);
    EXPECT_FALSE(both.x.view);
}

TEST_F(Terms, TiledAttach) {
    LinTerm t(scalar(3.0));
    // The scalar 3 lives in the coefficient and has no 3x1 factor for the elementwise product. It
    // is spread into a 3x1 factor filled with 3, and the coefficient becomes 1 so that the value
    // is not counted twice.
    t.timesVarTiled(MatrixShape(3, 1), TermOp::Elementwise, x);
    ASSERT_TRUE(t.left);
    EXPECT_EQ(t.coef, 1.0);
    EXPECT_EQ(t.shape(), MatrixShape(3, 1));
    EXPECT_EQ(t.left->get(2, 0), 3.0);
    EXPECT_EQ(t.leftOp, TermOp::Elementwise);

    LinTerm same(L31, 2.0);
    same.varTimesTiled(x, TermOp::Elementwise, MatrixShape(3, 1));
    EXPECT_EQ(same.right, L31);  // shape already right: factor kept
    EXPECT_EQ(same.coef, 2.0);
}

TEST_F(Terms, Scale) {
    LinTerm t(L23, x, 2.0);
    t.right = R14;
    // Scaling to 0 drops the left factor but keeps the right factor and the variable, so the term
    // still shows which variable it had.
    t.scale(0.0);
    EXPECT_EQ(t.coef, 0.0);
    EXPECT_FALSE(t.left);
    EXPECT_EQ(t.right, R14);
    EXPECT_TRUE(t.x == x);

    LinTerm zero(L23, x, 0.0);
    // A term that is already 0 is left alone, so its left factor survives, unlike in the case
    // above.
    zero.scale(5.0);
    EXPECT_EQ(zero.coef, 0.0);
    EXPECT_EQ(zero.left, L23);

    LinTerm s(x, 2.0);
    s.scale(-1.5);
    EXPECT_EQ(s.coef, -3.0);
}

TEST_F(Terms, Equals) {
    const LinTerm twoX(x, 2.0), twoAX(named("A", 2, 3), x, 2.0);
    // Both directions are tried because the missing factor is on one side only, and the comparison
    // must handle a null left factor in either operand.
    EXPECT_FALSE(twoX.equals(twoAX));
    EXPECT_FALSE(twoAX.equals(twoX));
    EXPECT_TRUE(twoAX.equals(LinTerm(named("A", 2, 3), x, 2.0)));  // equal values, distinct objects
    // Only the last element differs, 7 instead of 6, so the factor has to be compared through to
    // its end.
    EXPECT_FALSE(twoAX.equals(LinTerm(named("A", 2, 3, {1, 2, 3, 4, 5, 7}), x, 2.0)));
    EXPECT_FALSE(twoX.equals(LinTerm(x, 3.0)));
    EXPECT_FALSE(twoX.equals(LinTerm(wholeVar("w", 3, 1), 2.0)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(LinTerm(x, nan).equals(LinTerm(x, nan)));
    EXPECT_TRUE(LinTerm(scalar(4.0)).equals(LinTerm(scalar(4.0))));

    // Operator codes and right factors take part.
    EXPECT_FALSE(rawTerm(L31, 0, y, 0, nullptr, 2.0).equals(rawTerm(L31, 1, y, 0, nullptr, 2.0)));
    EXPECT_FALSE(rawTerm(L23, 0, x, 0, R14).equals(rawTerm(L23, 0, x, 0, named("R", 1, 4, {9, 9, 9, 9}))));
    EXPECT_TRUE(rawTerm(L23, 0, x, 0, R14).equals(rawTerm(L23, 0, x, 0, named("R", 1, 4))));
    EXPECT_TRUE(twoX != twoAX);
}

TEST_F(Terms, CoefficientTermFor) {
    const LinTerm t = rawTerm(L23, 0, x, 0, R14, 2.0);
    // The result is what stands to the left of the variable: 2*L*x*R gives 2*L. The right factor
    // is not carried over, so a caller working with two-sided terms has to account for it
    // separately.
    const LinTerm c = t.coefficientTermFor(x);
    EXPECT_EQ(c.coef, 2.0);
    EXPECT_EQ(c.left, L23);
    EXPECT_FALSE(c.right);
    EXPECT_FALSE(c.x.view);
    EXPECT_EQ(c.leftOp, 0);
    EXPECT_EQ(c.rightOp, 0);
    // When the variable does not match, the answer is an empty term with coefficient 0, which adds
    // nothing if it is used unchecked.
    const LinTerm none = t.coefficientTermFor(wholeVar("w", 3, 1));
    EXPECT_EQ(none.coef, 0.0);
    EXPECT_FALSE(none.left);
}

TEST_F(Terms, ConstantPart) {
    // The coefficient is multiplied into a new value, 3 * C(1,1) = 3 * 4 = 12. With coefficient 1
    // no new value is made and the factor itself comes back, so the caller then shares it with the
    // term.
    const ValuePtr three = LinTerm::constantPart(LinTerm(C22, 3.0));
    EXPECT_EQ(three->rows, 2);
    EXPECT_EQ(three->get(1, 1), 12.0);
    EXPECT_EQ(LinTerm::constantPart(LinTerm(C22)), C22);
    const ValuePtr five = LinTerm::constantPart(LinTerm(scalar(5.0)));
    EXPECT_TRUE(five->rows == 1 && five->cols == 1 && five->numeric);
    EXPECT_EQ(five->get(0, 0), 5.0);
    // The variable and the right factor are ignored, leaving 2*L, whose element (1,2) is 2 * 6 =
    // 12.
    const ValuePtr two = LinTerm::constantPart(rawTerm(L23, 0, x, 0, R14, 2.0));
    EXPECT_EQ(two->rows, 2);
    EXPECT_EQ(two->cols, 3);
    EXPECT_EQ(two->get(1, 2), 12.0);
}

TEST_F(Terms, AccumulateConstant) {
    std::vector<double> buf(4, 1.0);
    // Values are added to what the buffer already holds: 1 + 2 = 3, and the next call gives 3 +
    // 2*5 = 13. A scalar goes to each cell of the target.
    LinTerm(scalar(2.0)).accumulateConstant(MatrixShape(2, 2), buf.data());
    EXPECT_EQ(buf, (std::vector<double>{3, 3, 3, 3}));
    LinTerm(named("a", 1, 1, {5.0}), 2.0).accumulateConstant(MatrixShape(2, 2), buf.data());
    EXPECT_EQ(buf, (std::vector<double>{13, 13, 13, 13}));

    std::vector<double> tiled(6, 0.0);
    // The target is filled column by column. A 1x3 factor is repeated down the two rows, so 2 * 1
    // appears twice, then 2 * 2, then 2 * 3.
    LinTerm(named("c", 1, 3, {1, 2, 3}), 2.0).accumulateConstant(MatrixShape(2, 3), tiled.data());
    EXPECT_EQ(tiled, (std::vector<double>{2, 2, 4, 4, 6, 6}));
    std::vector<double> own(4, 0.0);
    LinTerm(C22, -1.0).accumulateConstant(MatrixShape(2, 2), own.data());
    EXPECT_EQ(own, (std::vector<double>{-1, -2, -3, -4}));

    // A factor that does not tile the target is refused before anything is written.
    std::vector<double> guard(4, 0.0);
    EXPECT_THROW(LinTerm(named("t", 3, 1)).accumulateConstant(MatrixShape(2, 2), guard.data()),
                 DimConsistentException);
    EXPECT_EQ(guard, (std::vector<double>(4, 0.0)));
}

TEST_F(Terms, VarWeights) {
    Memory m("m", 6);
    std::map<Memory, std::vector<double>> w{{m, {0, 1, 2, 3, 4, 5}}};
    // The weights follow the order of the ranges in the view and not the order in storage: indices
    // 4 and 5 come first, then 0 and 1.
    const Var v(m, RangeList{{4, 6}, {0, 2}});
    EXPECT_EQ(varWeights(w, v), (std::vector<double>{4, 5, 0, 1}));
    try {
        varWeights(w, x);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        // The text is the one libstdc++ gives for std::map::at. Other standard libraries word it
        // differently.
        EXPECT_STREQ(e.what(), "map::at");
    }
    // The view reads up to index 5 but just three weights remain, so the access must be checked
    // and must not run past the vector.
    w[m] = {1, 2, 3};  // shorter than the storage the view reads
    EXPECT_THROW(varWeights(w, v), std::out_of_range);
}

TEST(CompactIndexWeights, MergesAdjacentRuns) {
    struct Case {
        std::vector<std::pair<long, double>> in, out;
    };
    // Sums are dropped when they reach 0: index 3 gives 1 - 1 = 0 and goes, index 5 gives 2 + 0.5
    // = 2.5 and stays. LinCoefTable::normalize differs here, as it keeps such a cancelled entry.
    // Equal indices that are not neighbours are not merged, so a caller who wants one entry per
    // index has to sort first.
    const std::vector<Case> cases = {
        {{{3, 1.0}, {3, -1.0}, {4, 0.0}, {5, 2.0}, {5, 0.5}}, {{5, 2.5}}},
        {{{1, 1.0}, {2, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}, {1, 1.0}}},  // not sorted
        {{{1, 0.0}}, {}},
        {{{7, 2.0}}, {{7, 2.0}}},
        {{{2, 1.0}, {2, 0.0}, {2, 1.0}}, {{2, 2.0}}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        auto list = cases[k].in;
        compactIndexWeights(list);
        EXPECT_EQ(list, cases[k].out);
    }
}

}  // namespace
}  // namespace lin_term_test
}  // namespace zq
