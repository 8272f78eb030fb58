// The builders of the spectral kinds, the norm balls, total variation and
// user-defined functions: which class with which parameters, whether it is
// wrapped (scale and shift), how many auxiliary variables were made, and the
// constant tests that add nothing or make the problem infeasible.
#include <cmath>
#include <string>

#include "ConvertTestUtil.h"
#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/precomp/PreCompInstances.h"
#include "prox/scalar/NormBalls.h"
#include "prox/scalar/UDFProxFun.h"
#include "prox/tv/TvFunctions.h"

namespace zq::converttest {
namespace matrix_builder_test {
namespace {

using MatrixBuilderTest = ConvertFixture;

// The form in which a constant test that fails is recorded: a constraint without terms whose
// constant is 0. checkRows looks for it at the end of the list after an infeasible row.
bool isConstantFalse(const Constraint& c) { return c.body.terms.empty() && c.body.constant == 0.0; }

// The scale and offset of whichever wrapper f is; false for a bare function.
template <class... W>
bool readWrapper(const ProximalFunction* f, double& t, std::vector<double>& b) {
    // The fold at the end tries the listed types from left to right and the flag keeps the first
    // match. With no match t and b are left untouched, so callers set them to the values of a bare
    // function beforehand.
    bool found = false;
    // A failed dynamic_cast passes a null pointer here, which is skipped. The parameter is generic
    // because each wrapper is a class of its own, and the two accessors are found by name.
    auto one = [&](auto* p) {
        if (!found && p) {
            t = p->scale();
            b = p->offset();
            found = true;
        }
    };
    (one(dynamic_cast<const W*>(f)), ...);
    return found;
}

// Wrappers built with different constructor argument types are different classes, so each
// combination has to be listed. One that is missing from the list would be read as a bare
// function, and its row would fail on the wrapped flag.
bool wrapperOf(const ProximalFunction* f, double& t, std::vector<double>& b) {
    return readWrapper<PreComp<Rank, double, Var>, PreComp<LogDet, double, Var>, PreComp<Vapnik, double, Var>,
                       PreComp<Vapnik, double, Var, double>, PreComp<Vapnik, double, Var, double, int>,
                       PreComp<ProjectionToSM, bool, Var>, PreComp<TV1D, double, Var>, PreComp<TV1D, double, Var, int>,
                       PreComp<TV1D, double, const std::vector<double>&, Var, int>, PreComp<TV2D, double, Var>,
                       PreComp<TV2D, double, Var, int>, UdfPreComp>(f, t, b);
}

// One row of a builder table.
struct Row {
    const char* what;
    ENode* node;
    const char* cls;  // "" for no function
    // The rows below are positional lists, so the order of the fields is part of their meaning and
    // a new field belongs at the end. Fields left out take the defaults, which describe a bare
    // function of weight 1 on the original variable.
    double weight = 1.0;
    bool wrapped = false;
    // With the shift, the inner map t * x + b that the wrapper applies. Both keep their defaults
    // when the builder folds the factor into a weight or radius instead.
    double t = 1.0;
    std::vector<double> shift = {};
    // class parameters: epsilon / radius / PSD flag (1, 0) / TV p
    double param = 0.0;
    // -1 stands for no axis and is also what paramOf reports for classes that have none.
    int axis = -1;
    // Stands for three counts at once: steps of nextId, constraints added, and variables of the
    // function whose name starts with new_var.
    int newVars = 0;
    double constant = 0.0;
    // Expects one more constraint, the constant false one, on top of those for new variables.
    bool infeasible = false;
};

// The casts also match wrappers, which derive from the class they wrap, so "Rank" is the answer
// for rank(X) and rank(2X) alike; wrapperOf tells the two apart. The cone is split by its flag, as
// a negative factor turns PSD into NSD.
std::string classOf(const ProximalFunction& f) {
    if (dynamic_cast<const Rank*>(&f)) return "Rank";
    if (dynamic_cast<const LogDet*>(&f)) return "LogDet";
    if (dynamic_cast<const Vapnik*>(&f)) return "Vapnik";
    if (auto* p = dynamic_cast<const ProjectionToSM*>(&f)) return p->positive ? "PSD" : "NSD";
    if (dynamic_cast<const L1Ball*>(&f)) return "L1Ball";
    if (dynamic_cast<const L2Ball*>(&f)) return "L2Ball";
    if (dynamic_cast<const LinfBall*>(&f)) return "LinfBall";
    if (dynamic_cast<const NuclearNormBall*>(&f)) return "NucBall";
    if (dynamic_cast<const TV1D*>(&f)) return "TV1D";
    if (dynamic_cast<const TV2D*>(&f)) return "TV2D";
    if (dynamic_cast<const UDFProxFun*>(&f)) return "UDF";
    return "?";
}

// The class's own parameter as the rows give it.
double paramOf(const ProximalFunction& f, int* axis) {
    *axis = -1;
    // Assignment binds tighter than the comma, so the axis is stored first and the value after the
    // comma is returned. The lines below with an axis work the same way.
    if (auto* v = dynamic_cast<const Vapnik*>(&f)) return *axis = v->axis, v->epsilon;
    if (auto* b = dynamic_cast<const L1Ball*>(&f)) return *axis = b->axis, b->radius;
    if (auto* b = dynamic_cast<const L2Ball*>(&f)) return *axis = b->axis, b->radius;
    if (auto* b = dynamic_cast<const LinfBall*>(&f)) return *axis = b->axis, b->radius;
    if (auto* b = dynamic_cast<const NuclearNormBall*>(&f)) return b->radius;
    if (auto* p = dynamic_cast<const ProjectionToSM*>(&f)) return p->positive ? 1.0 : 0.0;
    if (auto* t = dynamic_cast<const TV1D*>(&f)) return t->p();
    if (auto* t = dynamic_cast<const TV2D*>(&f)) return t->p();
    // Classes without a parameter of their own give 0, the default of param in a row.
    return 0.0;
}

// Rows share one model and one counter, so each is measured against the state just before it. An
// ASSERT that fails leaves this helper and skips the remaining rows, but the calling test goes on.
void checkRows(ConvertFixture& fx, RawModel& model, std::int64_t& nextId, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        const int id = nextId;
        const std::size_t cons = model.constraints.size();
        // The converter is made from the node's own kind, so the type check of the validation
        // can't be what fails a row.
        auto c = makeENodeConverter(static_cast<unsigned>(r.node->funType));
        const bool ok = c->convert(true, 1.0, nullptr, r.node, SliceRange{}, model, nextId);
        ASSERT_TRUE(ok) << r.what << ": " << c->failure;
        EXPECT_NEAR(c->constant, r.constant, 1e-12) << r.what;
        EXPECT_EQ(nextId, id + r.newVars) << r.what;
        EXPECT_EQ(model.constraints.size(), cons + r.newVars + (r.infeasible ? 1 : 0)) << r.what;
        // The size is tested again because the EXPECT before it doesn't stop the function, and
        // back() on an empty list is undefined.
        if (r.infeasible && model.constraints.size() > cons) {
            EXPECT_TRUE(isConstantFalse(model.constraints.back())) << r.what;
        }
        const std::string cls = r.cls;
        // An empty class name marks a term that reduced to a constant or to a false constraint.
        // There is no function to inspect, so the rest of the loop is skipped.
        if (cls.empty()) {
            EXPECT_TRUE(c->results.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(c->results.size(), 1u) << r.what;
        const ProximalFunction& f = *c->results[0];
        EXPECT_EQ(classOf(f), cls) << r.what;
        EXPECT_DOUBLE_EQ(f.weight, r.weight) << r.what;
        // Preset to scale 1 and no offset, since wrapperOf leaves them alone for a bare function;
        // they then compare equal to the defaults of the row.
        double t = 1.0;
        std::vector<double> b;
        EXPECT_EQ(wrapperOf(&f, t, b), r.wrapped) << r.what;
        EXPECT_EQ(t, r.t) << r.what;
        EXPECT_EQ(b, r.shift) << r.what;
        int axis = -1;
        EXPECT_DOUBLE_EQ(paramOf(f, &axis), r.param) << r.what;
        EXPECT_EQ(axis, r.axis) << r.what;
        // Checks that the auxiliary variables are really the ones the function is built on, and
        // were not just added to the model.
        int onNewVars = 0;
        for (const Var& v : f.vars) onNewVars += v.memory().name().rfind("new_var", 0) == 0 ? 1 : 0;
        EXPECT_EQ(onNewVars, r.newVars) << r.what;
    }
    (void)fx;
}

TEST_F(MatrixBuilderTest, SpectralKinds) {
    ENode* X = var("X", {2, 2});
    // Positive definite, with determinant 1 * 5 - 2 * 2 = 1, and so of rank 2 when used as a
    // constant.
    ENode* B = dense({1, 2, 2, 5}, {2, 2});
    ENode* negB = dense({-1, -2, -2, -5}, {2, 2});
    ENode* I = dense({1, 0, 0, 1}, {2, 2});
    // Eigenvalues 1 and -1: full rank, but outside the PSD cone and with determinant -1. That
    // makes it the value for the infeasible rows.
    ENode* O = dense({1, 0, 0, -1}, {2, 2});
    auto s = [&](double k, ENode* e) { return emul(num(k), e); };
    // The entries of -B. The matrix is symmetric, so the list is the same read by rows or by
    // columns.
    const std::vector<double> mB = {-1, -2, -2, -5};
    // A positive factor does not change membership of the cone, so PSD(2X - B) is divided by 2 and
    // keeps scale 1 with shift -B / 2 = {-0.5, -1, -1, -2.5}. PSD(-X + B) changes sign and becomes
    // X - B in the NSD cone. Rank, log_det and vapnik keep the factor in the wrapper. The log_det
    // value is negated: 2I has determinant 4 and gives -log 4. A factor of 0 turns the argument
    // into a constant.
    checkRows(*this, model, nextId, {
        {"rank(X)", fn(USER_RANK, {X}), "Rank"},
        {"rank(2X)", fn(USER_RANK, {s(2, X)}), "Rank", 1.0, true, 2.0},
        {"rank(X - B)", fn(USER_RANK, {add(X, negB)}), "Rank", 1.0, true, 1.0, mB},
        {"log_det(X)", fn(USER_LOG_DET, {X}), "LogDet"},
        {"log_det(0.5X + I)", fn(USER_LOG_DET, {add(s(0.5, X), I)}), "LogDet", 1.0, true, 0.5, {1, 0, 0, 1}},
        {"vapnik(X)", fn(USER_VAPNIK, {X}), "Vapnik", 1.0, false, 1.0, {}, 1e-10},
        {"vapnik(X, 0.3)", fn(USER_VAPNIK, {X, num(0.3)}), "Vapnik", 1.0, false, 1.0, {}, 0.3},
        {"vapnik(X, 0.3), axis 0", fn(USER_VAPNIK, {X, num(0.3)}, {0}), "Vapnik", 1.0, false, 1.0, {}, 0.3, 0},
        {"vapnik(-X, 0.3)", fn(USER_VAPNIK, {s(-1, X), num(0.3)}), "Vapnik", 1.0, true, -1.0, {}, 0.3},
        {"vapnik(X + 1)", fn(USER_VAPNIK, {add(X, num(1))}), "Vapnik", 1.0, true, 1.0, {1, 1, 1, 1}, 1e-10},
        // An axis without epsilon keeps the default epsilon.
        {"vapnik(X), axis 0", fn(USER_VAPNIK, {X}, {0}), "Vapnik", 1.0, false, 1.0, {}, 1e-10, 0},
        {"vapnik(2X), axis 1", fn(USER_VAPNIK, {s(2, X)}, {1}), "Vapnik", 1.0, true, 2.0, {}, 1e-10, 1},
        {"PSD(X)", fn(USER_INDICATOR_PSD, {X}), "PSD", 1.0, false, 1.0, {}, 1.0},
        {"PSD(-X)", fn(USER_INDICATOR_PSD, {s(-1, X)}), "NSD", 1.0, false, 1.0, {}, 0.0},
        {"PSD(3X)", fn(USER_INDICATOR_PSD, {s(3, X)}), "PSD", 1.0, false, 1.0, {}, 1.0},
        {"PSD(X - B)", fn(USER_INDICATOR_PSD, {add(X, negB)}), "PSD", 1.0, true, 1.0, mB, 1.0},
        {"PSD(-X + B)", fn(USER_INDICATOR_PSD, {add(s(-1, X), B)}), "NSD", 1.0, true, 1.0, mB, 0.0},
        {"PSD(2X - B)", fn(USER_INDICATOR_PSD, {add(s(2, X), negB)}), "PSD", 1.0, true, 1.0, {-0.5, -1, -1, -2.5}, 1.0},
        // Constant arguments: the value as the constant, or infeasible.
        {"rank(B)", fn(USER_RANK, {B}), "", 1.0, false, 1.0, {}, 0, -1, 0, 2.0},
        {"rank(0X + O)", fn(USER_RANK, {add(s(0, X), O)}), "", 1.0, false, 1.0, {}, 0, -1, 0, 2.0},
        {"log_det(2I)", fn(USER_LOG_DET, {s(2, I)}), "", 1.0, false, 1.0, {}, 0, -1, 0, -std::log(4.0)},
        {"log_det(O)", fn(USER_LOG_DET, {O}), "", 1.0, false, 1.0, {}, 0, -1, 0, 0.0, true},
        {"vapnik(3I, 1)", fn(USER_VAPNIK, {s(3, I), num(1)}), "", 1.0, false, 1.0, {}, 0, -1, 0, 2.0},
        {"PSD(I)", fn(USER_INDICATOR_PSD, {I}), ""},
        {"PSD(O)", fn(USER_INDICATOR_PSD, {O}), "", 1.0, false, 1.0, {}, 0, -1, 0, 0.0, true},
        {"PSD(0X)", fn(USER_INDICATOR_PSD, {s(0, X)}), ""},
        {"PSD(0X + I)", fn(USER_INDICATOR_PSD, {add(s(0, X), I)}), ""},
        {"PSD(0X + O)", fn(USER_INDICATOR_PSD, {add(s(0, X), O)}), "", 1.0, false, 1.0, {}, 0, -1, 0, 0.0, true},
    });
    // Three rows above add a false constraint, so the 2 is a result of normalize and not their
    // number.
    EXPECT_EQ(model.normalize(), 2);
}

TEST_F(MatrixBuilderTest, NormBalls) {
    ENode* x = var("x", {3});
    ENode* X = var("X", {2, 2});
    // Chosen for its easy norms: 5 in the 2-norm, 3 + 4 = 7 in the 1-norm and 4 in the infinity
    // norm.
    ENode* c = dense({3, 4, 0}, {3});
    // The radius is an argument of the node, the order an integer parameter and the name a string
    // parameter. Rows can therefore give the last two in conflict and show which one decides.
    auto ball = [&](ENode* a, double r, std::vector<int> ints, std::vector<std::string> strs = {}) {
        return fn(USER_INDICATOR_NORM, {a, num(r)}, std::move(ints), std::move(strs));
    };
    // A factor is divided out of the radius by its magnitude: |-2x| <= 6 becomes |x| <= 3, and 4X
    // within 2 becomes radius 0.5. A shift is not folded in, so x + 1 goes through a new variable
    // and keeps radius 1. For constants the boundary counts as inside: c has 2-norm 5, which
    // passes 5 and fails 4. A negative radius can't be met by any x, so that row is infeasible
    // although a variable is present.
    checkRows(*this, model, nextId, {
        {"|-2x| <= 6, 2", ball(emul(num(-2), x), 6, {2}), "L2Ball", 1.0, false, 1.0, {}, 3.0},
        {"|x + 1| <= 1, 1", ball(add(x, num(1)), 1, {1}), "L1Ball", 1.0, false, 1.0, {}, 1.0, -1, 1},
        {"fro wins over 2", ball(x, 2, {2}, {"fro"}), "L2Ball", 1.0, false, 1.0, {}, 2.0, 2},
        {"default is Frobenius", ball(emul(num(2), X), 2, {-1}, {"default"}), "L2Ball", 1.0, false, 1.0, {}, 1.0, 2},
        {"max then 1", ball(x, 2, {1}, {"max"}), "L1Ball", 1.0, false, 1.0, {}, 2.0},
        {"nuc", ball(X, 2, {-1}, {"nuc"}), "NucBall", 1.0, false, 1.0, {}, 2.0},
        // The matrix infinity norm is the largest row sum: every row on an l1 ball.
        {"inf", ball(emul(num(4), X), 2, {-1}, {"inf"}), "L1Ball", 1.0, false, 1.0, {}, 0.5, 1},
        {"inf of a vector", ball(emul(num(4), x), 2, {-1}, {"inf"}), "LinfBall", 1.0, false, 1.0, {}, 0.5},
        {"entrywise bound", ball(emul(num(4), X), 2, {}, {"inf"}), "LinfBall", 1.0, false, 1.0, {}, 0.5},
        {"matrix, 1", ball(X, 3, {1}), "L1Ball", 1.0, false, 1.0, {}, 3.0},
        // Constant tests: true adds nothing, false makes the problem infeasible.
        {"|0x| <= 1", ball(emul(num(0), x), 1, {2}), ""},
        {"|0x + c| <= 5", ball(add(emul(num(0), x), c), 5, {2}), ""},
        {"|0x + c| <= 4", ball(add(emul(num(0), x), c), 4, {2}), "", 1.0, false, 1.0, {}, 0, -1, 0, 0.0, true},
        {"|c|_1 <= 6", ball(c, 6, {1}), "", 1.0, false, 1.0, {}, 0, -1, 0, 0.0, true},
        {"|c|_inf <= 4", ball(c, 4, {-1}, {"inf"}), ""},
        {"|2x| <= -1", ball(emul(num(2), x), -1, {2}), "", 1.0, false, 1.0, {}, 0, -1, 0, 0.0, true},
    });
    EXPECT_EQ(model.normalize(), 2);

    // norm(X; 1) <= r is the sum of all magnitudes: the ball lies on X's entries as one column.
    bool ok = false;
    auto conv = run(ball(X, 3, {1}), &ok);
    ASSERT_TRUE(ok && conv->results.size() == 1);
    // The 2x2 matrix is seen as a 4x1 column, so one l1 ball covers the sum of all its entries.
    // The "inf" row above differs: it keeps the matrix and gives the ball an axis.
    EXPECT_EQ(conv->results[0]->vars[0].rows(), 4);
    EXPECT_EQ(conv->results[0]->vars[0].cols(), 1);
    // The magnitudes add up to 1 + 1 + 0.5 + 0.5 = 3, exactly the radius, and to 3.5. The
    // indicator is 0 on the boundary and nonzero beyond it.
    const std::vector<double> inside = {1, 1, 0.5, -0.5}, outside = {1, 1, 1, 0.5};
    EXPECT_EQ(conv->results[0]->getDVecFun()(inside.data()), 0.0);
    EXPECT_NE(conv->results[0]->getDVecFun()(outside.data()), 0.0);
}

TEST_F(MatrixBuilderTest, UnbuildableTermsFailNamingTheirKind) {
    ENode* x = var("x", {3});
    ENode* X = var("X", {3, 3});
    // A term that can't be built must leave no function behind and name its kind. TV2D(X, 0.5)
    // belongs here because the order is cut to a whole number, as 2.7 becomes 2 in the next test,
    // and 0.5 leaves none that is valid. The two weights do fit the two differences of a vector of
    // three, so it is the order 2 that is refused.
    struct Case {
        const char* what;
        ENode* node;
        const char* kind;
    } cases[] = {
        {"ball order 3", fn(USER_INDICATOR_NORM, {x, num(1)}, {3}), "\"indicator_Norm\""},
        {"ball \"max\" then \"fro\"", fn(USER_INDICATOR_NORM, {x, num(1)}, {}, {"max", "fro"}), "\"indicator_Norm\""},
        {"TV2D(X, 3)", fn(USER_TV2D, {X, num(3)}), "\"TV2D\""},
        {"TV2D(X, 0.5)", fn(USER_TV2D, {X, num(0.5)}), "\"TV2D\""},
        {"TV1D weights, p = 2", fn(USER_TV1D, {var("v", {3}), dense({1, 2}, {2})}, {2}), "\"TV1D\""},
    };
    for (const Case& c : cases) {
        bool ok = true;
        auto conv = run(c.node, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(conv->results.empty()) << c.what;
        EXPECT_NE(conv->failure.find(c.kind), std::string::npos) << c.what << ": " << conv->failure;
    }
}

TEST_F(MatrixBuilderTest, TotalVariation) {
    ENode* x = var("x", {5});
    ENode* X = var("X", {3, 3});
    // The order p is an integer parameter of TV1D, while TV2D takes it as a second argument. That
    // is why the TV2D rows call fn directly.
    auto tv1 = [&](ENode* a, ENode* w, int p) { return fn(USER_TV1D, {a, w}, {p}); };
    // The penalty enters the weight as its p-th root: 8 with p = 3 gives 2. Without a shift the
    // magnitude of the factor joins it, so -2x with penalty 3 gives 3 * 2 = 6. With a shift the
    // factor stays in the wrapper: 2x + 1 with 8 and p = 3 keeps weight 2 and scale 2. The
    // constant {0, 2, 1} has differences 2 and -1, so the value is 2 * (2 + 1) = 6.
    checkRows(*this, model, nextId, {
        {"TV1D(x, 3, 1)", tv1(x, num(3), 1), "TV1D", 3.0, false, 1.0, {}, 1.0},
        {"TV1D(x, 8, 3)", tv1(x, num(8), 3), "TV1D", 2.0, false, 1.0, {}, 3.0},
        {"TV1D(-2x, 3, 1)", tv1(emul(num(-2), x), num(3), 1), "TV1D", 6.0, false, 1.0, {}, 1.0},
        {"TV1D(x, -3, 1)", tv1(x, num(-3), 1), "TV1D", -3.0, false, 1.0, {}, 1.0},
        {"TV1D(x, -8, 3)", tv1(x, num(-8), 3), "TV1D", 2.0, false, 1.0, {}, 3.0},
        {"TV1D(x + 1, 3, 1)", tv1(add(x, num(1)), num(3), 1), "TV1D", 3.0, true, 1.0, {1, 1, 1, 1, 1}, 1.0},
        {"TV1D(2x + 1, 8, 3)", tv1(add(emul(num(2), x), num(1)), num(8), 3), "TV1D", 2.0, true, 2.0, {1, 1, 1, 1, 1}, 3.0},
        {"TV2D(X)", fn(USER_TV2D, {X}), "TV2D", 1.0, false, 1.0, {}, 1.0},
        {"TV2D(X, 2.7)", fn(USER_TV2D, {X, num(2.7)}), "TV2D", 1.0, false, 1.0, {}, 2.0},
        {"TV2D(-3X, 2)", fn(USER_TV2D, {emul(num(-3), X), num(2)}), "TV2D", 3.0, false, 1.0, {}, 2.0},
        {"TV2D(X + 1, 2)", fn(USER_TV2D, {add(X, num(1)), num(2)}), "TV2D", 1.0, true, 1.0,
         std::vector<double>(9, 1.0), 2.0},
        {"TV1D of a constant", tv1(dense({0, 2, 1}, {3}), num(2), 1), "", 1.0, false, 1.0, {}, 0, -1, 0, 6.0},
    });

    // Difference weights: the entries in order, missing ones 0, extra ones unused.
    struct W {
        // x has five entries and so four differences, and the list held is four long whatever is
        // given: {0.5, 1} is filled up with zeros, and the 7 and 9 of the longer list are dropped.
        std::vector<double> given;
        std::vector<double> held;
        bool wrapped;
    } weights[] = {
        {{0.5, 1, 2, 3}, {0.5, 1, 2, 3}, false},
        {{0.5, 1}, {0.5, 1, 0, 0}, false},
        {{0.5, 1, 2, 3, 7, 9}, {0.5, 1, 2, 3}, false},
        {{0.5, 1, 2, 3}, {0.5, 1, 2, 3}, true},
    };
    for (const W& w : weights) {
        // The shift forces a wrapper, which is built through another constructor and must receive
        // the same weights.
        ENode* arg = w.wrapped ? add(x, num(1)) : x;
        bool ok = false;
        auto conv = run(tv1(arg, dense(w.given, {static_cast<int>(w.given.size())}), 1), &ok);
        ASSERT_TRUE(ok) << conv->failure;
        ASSERT_EQ(conv->results.size(), 1u);
        auto* f = dynamic_cast<TV1D*>(conv->results[0].get());
        ASSERT_TRUE(f);
        EXPECT_EQ(f->differenceWeights(), w.held);
        // The penalties live in the difference weights, so the function's own weight stays 1 and
        // they aren't applied twice.
        EXPECT_EQ(f->weight, 1.0);
        double t = 0;
        std::vector<double> b;
        EXPECT_EQ(wrapperOf(f, t, b), w.wrapped);
    }
}

// Callbacks with fixed results are enough, because the test looks at how the function is built and
// not at its values.
int udfValue(void*, int, int*, int*, double*, double* out) {
    *out = 0;
    return 0;
}
int udfProx(void*, double, int, int*, int*, double*) { return 0; }

TEST_F(MatrixBuilderTest, UserFunctions) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {2});
    // Makes a new node on each call, since the callbacks and sizes are attached to the node.
    auto udf = [&](std::vector<ENode*> args) {
        ENode* n = fn(USER_UDF_PO, std::move(args));
        UdfInfo info;
        info.name = "f";
        // The sizes are read from the node's children because args has been moved from by now.
        // Every argument is declared as one-dimensional with its number of elements, 3 for x and 2
        // for y.
        info.argNdims = std::vector<int>(n->children.size(), 1);
        for (ENode* c : n->children) info.argDims.push_back(static_cast<int>(c->numElements()));
        info.valueFn = udfValue;
        info.proxFn = udfProx;
        mgr->attachUdfInfo(n, info);
        return n;
    };
    // One wrapper has a single scale for all arguments, with their offsets joined end to end: 2x
    // and 2y + 1 share the scale 2, and the shift is three zeros for x, then two ones for y. With
    // 2x and 3y no common scale exists, so both get a new variable. In UDF(x, 3) only the constant
    // needs one.
    checkRows(*this, model, nextId, {
        {"UDF(x, y)", udf({x, y}), "UDF"},
        {"UDF(2x)", udf({emul(num(2), x)}), "UDF", 1.0, true, 2.0},
        {"UDF(x + 1)", udf({add(x, num(1))}), "UDF", 1.0, true, 1.0, {1, 1, 1}},
        {"UDF(2x, 2y + 1)", udf({emul(num(2), x), add(emul(num(2), y), num(1))}), "UDF", 1.0, true, 2.0,
         {0, 0, 0, 1, 1}},
        // Unequal scales and constants go through auxiliary variables.
        {"UDF(2x, 3y)", udf({emul(num(2), x), emul(num(3), y)}), "UDF", 1.0, false, 1.0, {}, 0, -1, 2},
        {"UDF(x, 3)", udf({x, num(3)}), "UDF", 1.0, false, 1.0, {}, 0, -1, 1},
    });

    // f(2x, 3y) is evaluated at its arguments: each tie is 2x - w = 0 and 3y - v = 0.
    const int id = nextId;
    const std::size_t cons = model.constraints.size();
    bool ok = false;
    auto conv = run(udf({emul(num(2), x), emul(num(3), y)}), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(model.constraints.size(), cons + 2);
    const auto& f = *conv->results[0];
    ASSERT_EQ(f.vars.size(), 2u);
    // In the order of the arguments, which is also the order of the new variables and their
    // constraints. The index k below relies on all three agreeing.
    const double scales[] = {2.0, 3.0};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(f.vars[k].memory().name(), "new_var" + std::to_string(id + k));
        const Linear& body = model.constraints[cons + k].body;
        double coefOrig = 0, coefNew = 0;
        for (const LinTerm& t : body.terms) {
            // A constant term has no variable whose name could be read.
            if (!t.hasVar()) continue;
            if (t.x.memory().name() == (k == 0 ? "x" : "y")) coefOrig = t.coef;
            if (t.x == f.vars[k]) coefNew = t.coef;
        }
        // Holds whichever way round the tie is written: 2x - w = 0 gives 2 = -2 * (-1), and w - 2x
        // = 0 gives -2 = -2 * 1. Two missing coefficients would also satisfy it as 0 = 0, which is
        // why the next check demands a nonzero one.
        EXPECT_EQ(coefOrig, -scales[k] * coefNew) << k;
        EXPECT_NE(coefNew, 0.0);
    }
}

}  // namespace
}  // namespace matrix_builder_test
}  // namespace zq::converttest
