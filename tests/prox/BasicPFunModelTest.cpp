// Construction, setters, shape normalisation, text form and the other
// non-numerical operations of the separable scalar function.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "expr/Param.h"
#include "matrix/ValueAlgebra.h"
#include "prox/BasicPFun.h"
#include "ProxTestUtil.h"

namespace basic_p_fun_model_test {

using namespace zq;
using proxtest::col;
using proxtest::entries;
using proxtest::num;

namespace {

// A 3 x 2 matrix variable over one storage.
Var matrixVar(const Memory& m) { return Var(m, RangeList{{0, 6}}, 3, 2); }

// The six distinct entries let a test tell column order from row order: read row by row the same
// matrix would give 1, 4, 2, 5, 3, 6.
std::shared_ptr<DenseMatParam> mat32() {
    // [[1, 4], [2, 5], [3, 6]] stored column by column.
    return std::make_shared<DenseMatParam>("P", 3, 2, std::vector<double>{1, 2, 3, 4, 5, 6}.data());
}

}  // namespace

TEST(BasicPFunModel, DefaultsAndKindNames) {
    // The defaults are neutral: scale 1, shift 0, coefficient 1 and weight 1 leave the kernel's
    // argument and value as they are, and no variable is attached yet.
    BasicPFun f;
    EXPECT_EQ(f.kind, PFUN_ZERO);
    EXPECT_EQ(f.weight, 1.0);
    EXPECT_TRUE(f.vars.empty());
    EXPECT_EQ(entries(*f.a), std::vector<double>{1});
    EXPECT_EQ(entries(*f.b), std::vector<double>{0});
    EXPECT_EQ(entries(*f.c), std::vector<double>{1});
    EXPECT_EQ(BasicPFun(11).name(), "minNeg0");
    // Named kinds run from 0 to 16, so 17 and -1 sit just past either end. Both must yield a name
    // instead of failing.
    EXPECT_EQ(BasicPFun(17).name(), "unknown");
    EXPECT_EQ(BasicPFun(-1).name(), "unknown");
    EXPECT_EQ(BasicPFun(0).name(), "abs");
    EXPECT_EQ(BasicPFun(16).name(), "zero");
}

TEST(BasicPFunModel, MatrixVariableBecomesItsColumnAndParametersFollow) {
    Memory m("X", 6);
    BasicPFun f(PFUN_ABS, mat32(), matrixVar(m));
    ASSERT_EQ(f.vars.size(), 1u);
    EXPECT_EQ(f.vars[0].rows(), 6);
    EXPECT_EQ(f.vars[0].cols(), 1);
    // The column is another view of the same storage: the six elements are rearranged, not moved
    // to a new memory.
    EXPECT_EQ(f.vars[0].memory(), m);
    EXPECT_EQ(f.a->rows, 6);
    EXPECT_EQ(f.a->cols, 1);
    EXPECT_EQ(entries(*f.a), (std::vector<double>{1, 2, 3, 4, 5, 6}));  // column-major
    EXPECT_EQ(f.size(), 6);

    // A one-element variable is already a column, so it must come through the constructor equal to
    // the plain Var.
    Memory s("s", 1);
    BasicPFun g(PFUN_ABS, Var(s));
    EXPECT_EQ(g.vars[0], Var(s));

    // A parameter whose element count differs cannot be reshaped.
    EXPECT_THROW(BasicPFun(PFUN_ABS, col({1, 2}), matrixVar(m)), DimConsistentException);
}

TEST(BasicPFunModel, ConstructorsConvertParametersToMatrices) {
    Memory m("x", 3);
    auto p = std::make_shared<OneColMatrixParam>("p", std::vector<double>{1, 2, 3});
    BasicPFun f(PFUN_ABS, p, num(2), Var(m));
    EXPECT_NE(f.a.get(), p.get());  // a copy of the entries, not the parameter
    // The parameter's entries are read once at construction, so what f holds is plain data with no
    // link back to p.
    EXPECT_FALSE(f.a->containsParam());
    EXPECT_EQ(entries(*f.a), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(entries(*f.b), std::vector<double>{2});

    // With three values and no variable, the constructor still fills vars with one entry, which
    // has no view. The size then comes from the parameters: 3, from the coefficient column.
    BasicPFun g(PFUN_EXP, num(1), num(0), col({1, 2, 3}));
    ASSERT_EQ(g.vars.size(), 1u);
    EXPECT_FALSE(g.vars[0].hasView());
    EXPECT_EQ(g.size(), 3);

    // A null value is rejected on construction with a different exception from the one for a wrong
    // element count.
    EXPECT_THROW(BasicPFun(PFUN_ABS, ValuePtr(), Var(m)), OpMisMatchException);
}

TEST(BasicPFunModel, SetShiftAdaptsToTheVariableShape) {
    Memory m("x", 6);
    BasicPFun f(PFUN_ABS, Var(m));
    // The 2 x 3 shape does not match the 6 x 1 variable, but the count does, so the shift is
    // reshaped and its entries keep their column-major order.
    auto b23 = std::make_shared<DenseMatParam>("B", 2, 3, std::vector<double>{1, 2, 3, 4, 5, 6}.data());
    f.setShift(b23);
    EXPECT_EQ(f.b->rows, 6);
    EXPECT_EQ(f.b->cols, 1);
    EXPECT_EQ(entries(*f.b), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    // A single entry applies to each element as it is. It is neither copied nor expanded, hence
    // the pointer comparison.
    auto one = num(4);
    f.setShift(one);
    EXPECT_EQ(f.b.get(), one.get());

    // Fewer entries: tiled to the variable's shape.
    f.setShift(col({1, 2}));
    EXPECT_EQ(entries(*f.b), (std::vector<double>{1, 2, 1, 2, 1, 2}));

    // Without a variable there is no shape to adapt to, so the shift is kept as the same object,
    // and vars, empty by default, gains an entry without a view.
    BasicPFun g;
    auto v = col({1, 2, 3});
    g.setShift(v);
    EXPECT_EQ(g.b.get(), v.get());
    ASSERT_EQ(g.vars.size(), 1u);
    EXPECT_FALSE(g.vars[0].hasView());
}

TEST(BasicPFunModel, SettersAndBinders) {
    Memory m("X", 6);
    BasicPFun f;
    auto s = mat32();
    f.bind(s, matrixVar(m));
    EXPECT_EQ(f.vars[0].cols(), 1);
    EXPECT_EQ(f.a->rows, 6);  // the bound value reshaped with the variable
    f.setCoef(3.0);
    f.setScale(num(2));
    EXPECT_EQ(entries(*f.c), std::vector<double>{3});
    // Both the scale of 2 and the coefficient of 3 set above must fall back to 1.
    f.resetParams();
    EXPECT_EQ(entries(*f.a), std::vector<double>{1});
    EXPECT_EQ(entries(*f.c), std::vector<double>{1});

    BasicPFun g(PFUN_SQUARE);
    Memory y("y", 2);
    // An entry is put in first so that the bind below shows it replaces entry 0 instead of
    // appending a second one.
    g.vars = {Var(Memory("z", 1))};
    // The value may also follow the variable. In either order it becomes the scale.
    g.bind(Var(y), 5.0);
    ASSERT_EQ(g.vars.size(), 1u);  // bound over entry 0
    EXPECT_EQ(g.vars[0], Var(y));
    EXPECT_EQ(entries(*g.a), std::vector<double>{5});
}

TEST(BasicPFunModel, CopiesShareParametersAndCloneViews) {
    Memory m("x", 3);
    BasicPFun f(PFUN_ABS, col({1, 2, 3}), Var(m));
    auto g = std::static_pointer_cast<BasicPFun>(f.clone());
    EXPECT_EQ(g->a.get(), f.a.get());
    EXPECT_EQ(g->kind, f.kind);
    // Parameters are shared by pointer, but each copy needs its own view object. With a shared
    // view, replacing the memory in g below would redirect f as well.
    EXPECT_NE(g->vars[0].view, f.vars[0].view);
    g->replaceMemory(m, Memory("y", 3));
    EXPECT_EQ(f.vars[0].memory(), m);  // the source is untouched
}

TEST(BasicPFunModel, Convexity) {
    Memory m("x", 2);
    struct Row {
        int kind;
        ValuePtr c;
        double w;
        bool convex;
    };
    // The sign of weight times coefficient decides together with the kernel's curvature. For abs,
    // -1 * -1 = 1 is convex again, while a single negative entry in a coefficient column is enough
    // to lose convexity. Identity and zero are convex under either sign.
    const Row rows[] = {
        {PFUN_IDENTITY, num(-1), 1, true},
        {PFUN_ABS, col({1, -1}), 1, false},
        {PFUN_ABS, col({1, 2}), 1, true},
        {PFUN_ABS, num(1), -1, false},   // the weight counts
        {PFUN_ABS, num(-1), -1, true},
        {PFUN_MIN_NEG0, num(1), 1, false},  // min(t, 0) is concave
        {PFUN_MIN_NEG0, num(-2), 1, true},
        {PFUN_ZERO, num(-1), -3, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        BasicPFun f(r.kind, Var(m));
        f.setCoef(r.c);
        f.weight = r.w;
        EXPECT_EQ(f.isConvex(), r.convex);
    }
}

TEST(BasicPFunModel, ScaleCoefAndCollectParams) {
    Memory m("x", 3);
    BasicPFun f(PFUN_ABS, Var(m));
    f.setCoef(col({1, 2, 3}));
    f.scaleCoef(num(2));
    EXPECT_EQ(entries(*f.c), (std::vector<double>{2, 4, 6}));
    // Scaling accumulates on the current coefficient, entry by entry: {2, 4, 6} times {1, 0.5, 2}
    // gives {2, 2, 12}.
    f.scaleCoef(col({1, 0.5, 2}));
    EXPECT_EQ(entries(*f.c), (std::vector<double>{2, 2, 12}));

    auto shared = col({1, 1, 1});
    f.setScale(shared);
    f.setCoef(shared);
    std::set<ValuePtr> params;
    f.collectParams(params);
    // Scale and coefficient are one object and count once in the set. The second member is the
    // shift, which was left at its default.
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(params.count(shared), 1u);
}

TEST(BasicPFunModel, WellFormedness) {
    Memory m("x", 3);
    BasicPFun ok(PFUN_ABS, Var(m));
    EXPECT_TRUE(ok.isWellFormed());
    BasicPFun noVar(PFUN_ABS);
    EXPECT_FALSE(noVar.isWellFormed());
    BasicPFun badShape(PFUN_ABS, Var(m));
    // The setter accepts two entries for a three-element variable. The mismatch shows up only in
    // isWellFormed, so that check has to come before the function is used.
    badShape.setScale(col({1, 2}));
    EXPECT_FALSE(badShape.isWellFormed());
    BasicPFun negIndicator(PFUN_IND_GE0, Var(m));
    // A negative coefficient makes an indicator ill-formed, whereas the same coefficient on abs
    // below only costs convexity.
    negIndicator.setCoef(-1.0);
    EXPECT_FALSE(negIndicator.isWellFormed());
    BasicPFun negAbs(PFUN_ABS, Var(m));
    negAbs.setCoef(-1.0);
    EXPECT_TRUE(negAbs.isWellFormed());
    BasicPFun param(PFUN_ABS, Var(m));
    param.setScale(std::make_shared<OneColMatrixParam>("p", std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(param.isWellFormed());
}

TEST(BasicPFunModel, PrintForm) {
    Memory ms("x", 1), mv("x", 3);
    // The expected strings are built from the variable's own text, so these rows do not depend on
    // how a Var is printed.
    const std::string xs = toString(Var(ms)), xv = toString(Var(mv));
    struct Row {
        const char* what;
        int kind;
        bool vector;
        ValuePtr a, b, c;
        std::string expect;
    };
    // Square carries a built-in factor of one half, so coefficient 2 prints no prefix and 4 prints
    // "2*". With a zero scale only the negated shift is left: shift -3 prints |3|. A zero
    // coefficient drops the kernel and prints "0*" and the variable. Vector variables are wrapped
    // in "sum( ".
    const Row rows[] = {
        {"plain abs", PFUN_ABS, false, num(1), num(0), num(1), "|" + xs + "|"},
        {"coefficient, scale, shift", PFUN_ABS, false, num(3), num(1), num(2), "2*|3*" + xs + "-1|"},
        {"coefficient -1", PFUN_ABS, false, num(1), num(0), num(-1), " -|" + xs + "|"},
        {"negative coefficient", PFUN_ABS, false, num(1), num(0), num(-2.5), " -2.5 * |" + xs + "|"},
        {"negative scale", PFUN_ABS, false, num(-2), num(0), num(1), "| -2 * " + xs + "|"},
        {"negative shift", PFUN_ABS, false, num(1), num(-1), num(1), "|" + xs + " +1|"},
        {"square halves the coefficient", PFUN_SQUARE, false, num(1), num(0), num(2), xs + "^2"},
        {"square coefficient 4", PFUN_SQUARE, false, num(1), num(0), num(4), "2*" + xs + "^2"},
        {"zero scale, negative shift", PFUN_ABS, false, num(0), num(-3), num(2), "2*|3|"},
        {"zero scale, zero shift", PFUN_ABS, false, num(0), num(0), num(2), "2*|0|"},
        {"vector maxPos0", PFUN_MAX_POS0, true, num(1), num(1), num(2), "sum( 2*max(" + xv + "-1,0))"},
        {"zero coefficient", PFUN_ABS, true, num(1), num(0), num(0), "sum( 0*" + xv + ")"},
        {"zero kind", PFUN_ZERO, false, num(1), num(0), num(3), "0*" + xs},
        {"indicator", PFUN_IND_BOX01, false, num(2), num(1), num(1), "I(2*" + xs + "-1 IN [0, 1])"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        BasicPFun f(r.kind, r.vector ? Var(mv) : Var(ms));
        f.setScale(r.a);
        f.setShift(r.b);
        f.setCoef(r.c);
        std::ostringstream os;
        f.print(os);
        EXPECT_EQ(os.str(), r.expect);
    }
}

TEST(BasicPFunModel, PrintFormWithValueParameters) {
    Memory mv("x", 3);
    const std::string xv = toString(Var(mv));
    BasicPFun f(PFUN_SQUARE, Var(mv));
    auto c = col({1, 2, 3}), a = col({4, 5, 6}), b = col({7, 8, 9});
    f.setCoef(c);
    f.setScale(a);
    f.setShift(b);
    // A column coefficient is printed by its own text, so the half stays in front as "0.5*"
    // instead of being folded in as for a scalar. The square becomes the residual's transpose
    // times the residual, which is why scale and shift appear twice.
    EXPECT_EQ(toString(f), "sum( 0.5*" + toString(*c) + " .* (" + toString(*a) + " .* " + xv + " -" +
                               toString(*b) + ")^T*(" + toString(*a) + " .* " + xv + " -" + toString(*b) +
                               "))");
    // A shift that is an expression is bracketed.
    f.setShift(plus(b, num(1)));
    // The bracket check below means something only if the sum stayed an expression, so a shift
    // folded into a leaf stops the test here.
    ASSERT_FALSE(f.b->isLeaf());
    std::string text = toString(f);
    EXPECT_NE(text.find(" -(" + toString(*f.b) + ")"), std::string::npos);
}

TEST(BasicPFunModel, PrintUsesTheStreamFormatForTheCoefficientOnly) {
    Memory ms("x", 1);
    BasicPFun f(PFUN_ABS, Var(ms));
    f.setCoef(2.5);
    f.setScale(2.5);
    std::ostringstream os;
    // Fixed format with two digits separates the two paths: the coefficient follows the stream and
    // gives 2.50, the scale is formatted apart from it and stays 2.5.
    os << std::fixed << std::setprecision(2);
    f.print(os);
    EXPECT_EQ(os.str(), "2.50*|2.5*" + toString(Var(ms)) + "|");
    f.weight = 3;
    // The weight is printed as a factor of its own, not multiplied into the coefficient, so 3 and
    // 2.5 do not become 7.5.
    EXPECT_EQ(toString(f), "3*2.5*|2.5*" + toString(Var(ms)) + "|");
}

TEST(BasicPFunModel, PrintOfAFunctionThatIsNotWellFormed) {
    // No variable is attached, which makes the function ill-formed. Printing must still work, and
    // gives "0" in place of a kernel without an argument.
    BasicPFun f(PFUN_ABS);
    EXPECT_EQ(toString(f), "0");
}

}  // namespace basic_p_fun_model_test
