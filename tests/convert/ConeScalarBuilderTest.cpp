// The builders of the cone, the divergence and the scalar-family kinds: which
// class with which parameters, which auxiliary variables, and what a constant
// argument or a refused node leaves in the model.
#include <cmath>
#include <functional>
#include <typeinfo>

#include "ConvertTestUtil.h"
#include "convert/Builders.h"
#include "linear/LinCoefTable.h"
#include "prox/precomp/PreCompInstances.h"
#include "prox/scalar/Kullback.h"
#include "prox/scalar/ScalarPenalties.h"
#include "prox/scalar/SecondOrderCone.h"
#include "support/ExpectThrow.h"

namespace zq::converttest {
namespace cone_scalar_builder_test {
namespace {

using ConeScalarBuilderTest = ConvertFixture;

// Recognizes the constraint that stands for an unsatisfiable argument by its body alone: no terms
// and a constant of exactly 0. The bounds are not looked at.
bool isConstantFalse(const Constraint& c) { return c.body.terms.empty() && c.body.constant == 0.0; }

// The summed coefficient of the named variable's elements in the body.
double coefIn(const Constraint& c, const std::string& name) {
    // The sum runs over all rows and elements, so a bound on 2x with four elements gives 8, not 2.
    // Entries of opposite sign would cancel.
    double s = 0.0;
    // isConstant is tested first, so a name is read only from entries that belong to a variable.
    for (const LinCoefEntry& e : c.body.toCoefTable().entries)
        if (!e.isConstant() && e.memory.name() == name) s += e.coef;
    return s;
}

// rfind with start position 0 can match only at the front, which makes this a prefix test. It
// holds as long as no variable created by a test itself has a name starting with new_var.
bool isAux(const Var& v) { return v.memory().name().rfind("new_var", 0) == 0; }

// Cone is a function over a pair of variables, Ball has a constant height and so keeps one
// variable. Refused means the conversion fails; Infeasible means it succeeds with no function and
// leaves one constant-false constraint.
enum class Soc { Cone, Ball, Refused, Infeasible };

// Runs a table of (argument, height) pairs through the converter. A factor common to the argument
// is divided out of the height, so that x itself can stay in the cone; a shift on x cannot be
// removed this way and costs an auxiliary variable.
TEST_F(ConeScalarBuilderTest, ConeEdgeCases) {
    ENode* x = var("x", {3});
    ENode* T = var("T");
    auto stack = [&](ENode* a, ENode* b) { return op(Concat, {a, b}, {0}); };
    struct Case {
        const char* what;
        ENode* xArg;
        ENode* tArg;
        Soc kind;
        // Also the number of constraints the case adds, since each auxiliary variable comes with
        // one constraint that ties it to its expression.
        int newVars;
        // Cone: the first variable is x itself (else an auxiliary one) and
        // the height is T itself (else an auxiliary s tied to heightCoef * T).
        bool xKept = true;
        // Read only for Cone rows, as a Ball has no height variable.
        bool tKept = true;
        // Read only when tKept is false. For (2x, T) the condition ||2x|| <= T becomes ||x|| <= T
        // / 2, hence 0.5; for (2x, 2T) the ratio is 1 and T is used directly.
        double heightCoef = 1.0;
        // Ball: radius c1 and offset c0.
        double c1 = 0.0, c0 = 0.0;
    } cases[] = {
        {"x, T", x, T, Soc::Cone, 0},
        {"x, 2T: ||x|| <= 2T", x, emul(num(2), T), Soc::Cone, 1, true, false, 2.0},
        {"x, -T: ||x|| <= -T", x, op(Negate, {T}), Soc::Cone, 1, true, false, -1.0},
        {"x, 2T + 1", x, add(emul(num(2), T), num(1)), Soc::Cone, 1, true, false, 2.0},
        {"2x, 2T: the ratio is 1", emul(num(2), x), emul(num(2), T), Soc::Cone, 0},
        {"2x, T: ||x|| <= T / 2", emul(num(2), x), T, Soc::Cone, 1, true, false, 0.5},
        {"x + 1, T", add(x, num(1)), T, Soc::Cone, 1, false, true},
        {"[x; 1], T: one variable for the whole argument", stack(x, num(1)), T, Soc::Cone, 1, false, true},
        {"x, 3", x, num(3), Soc::Ball, 0, true, true, 1.0, 3.0, 0.0},
        {"2x, 3", emul(num(2), x), num(3), Soc::Ball, 0, true, true, 1.0, 1.5, 0.0},
        {"x + 1, 3", add(x, num(1)), num(3), Soc::Ball, 1, false, true, 1.0, 3.0, 0.0},
        {"[x; 2], 3", stack(x, num(2)), num(3), Soc::Ball, 0, true, true, 1.0, 3.0, 2.0},
        {"[2x; 2], 3", stack(emul(num(2), x), num(2)), num(3), Soc::Ball, 0, true, true, 1.0, 1.5, 1.0},
        {"x, 0: the point 0", x, num(0), Soc::Ball, 0, true, true, 1.0, 0.0, 0.0},
        {"x, -1: empty", x, num(-1), Soc::Infeasible, 0},
        {"[x; 2], 1: below the offset", stack(x, num(2)), num(1), Soc::Infeasible, 0},
        {"[1; 2], T: no variable", dense({1, 2}, {2}), T, Soc::Refused, 0},
        {"[1; 2], 3: no variable", dense({1, 2}, {2}), num(3), Soc::Refused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The model and the id counter carry over from case to case, so every count is compared
        // with its value just before the conversion.
        const int id = nextId;
        const std::size_t cons = model.constraints.size();
        bool ok = false;
        auto conv = run(fn(USER_INDICATOR_SOC, {c.xArg, c.tArg}), &ok);
        // Checked before the branch on the kind, so a refused or infeasible argument must not use
        // up ids either; newVars is 0 in those rows.
        EXPECT_EQ(nextId, id + c.newVars);
        if (c.kind == Soc::Refused) {
            EXPECT_FALSE(ok);
            EXPECT_NE(conv->failure.find("indicator_SOC"), std::string::npos) << conv->failure;
            continue;
        }
        ASSERT_TRUE(ok) << conv->failure;
        EXPECT_EQ(conv->constant, 0.0);
        if (c.kind == Soc::Infeasible) {
            // An infeasible argument is a successful conversion: the function list is empty and
            // the infeasibility lives in the added constraint.
            EXPECT_TRUE(conv->results.empty());
            ASSERT_EQ(model.constraints.size(), cons + 1);
            EXPECT_TRUE(isConstantFalse(model.constraints.back()));
            continue;
        }
        EXPECT_EQ(model.constraints.size(), cons + c.newVars);
        ASSERT_EQ(conv->results.size(), 1u);
        auto f = std::dynamic_pointer_cast<SOC>(conv->results[0]);
        ASSERT_TRUE(f);
        // The factor taken out of the argument must show up in the radius or the height, not in
        // the weight: an indicator takes only the values zero and infinity, so a weight could not
        // carry it.
        EXPECT_EQ(f->weight, 1.0);
        EXPECT_TRUE(f->isConvex());
        if (c.kind == Soc::Ball) {
            EXPECT_FALSE(f->twoVarForm);
            EXPECT_FALSE(f->isCone);
            ASSERT_EQ(f->vars.size(), 1u);
            EXPECT_EQ(isAux(f->vars[0]), !c.xKept);
            // The ball is ||(x, c0)|| <= c1 with the factor of x divided out of both numbers. For
            // [2x; 2] and 3, dividing ||(2x, 2)|| <= 3 by 2 gives ||(x, 1)|| <= 1.5, so c1 is 1.5
            // and c0 is 1.
            EXPECT_DOUBLE_EQ(f->c1, c.c1);
            EXPECT_DOUBLE_EQ(f->c0, c.c0);
            continue;
        }
        // Always the plain cone ||X|| <= S over the pair.
        EXPECT_TRUE(f->twoVarForm);
        EXPECT_TRUE(f->isCone);
        EXPECT_EQ(f->c0, 0.0);
        ASSERT_EQ(f->vars.size(), 2u);
        EXPECT_EQ(isAux(f->vars[0]), !c.xKept);
        if (c.tKept) {
            EXPECT_EQ(f->vars[1].memory().name(), "T");
        } else {
            ASSERT_TRUE(isAux(f->vars[1]));
            // The last constraint is the height's tie because rows with tKept false have one new
            // variable, so no tie for x can follow it.
            const Constraint& tie = model.constraints.back();
            EXPECT_DOUBLE_EQ(coefIn(tie, "T"), c.heightCoef);
            // The tie reads heightCoef * T - s plus any constant, so the auxiliary's own
            // coefficient fixes the sign in which the coefficient of T is compared.
            EXPECT_DOUBLE_EQ(coefIn(tie, f->vars[1].memory().name()), -1.0);
        }
        if (!c.xKept) {
            // The first argument, constant rows included, is one variable.
            EXPECT_EQ(f->vars[0].rows(), c.xArg->toLinear({}).rows());
        }
    }
}

// ||A x + b|| <= T with a dense A: the auxiliary tied to the argument reads A
// x as one product (not one term per column of A), and the tie holds A's
// entries; a zero row of A makes its row a constant, and the tie then covers
// the whole argument, that row included.
TEST_F(ConeScalarBuilderTest, ConeOfADenseProductKeepsTheProduct) {
    struct Case {
        const char* what;
        std::vector<double> A;  // 3 x 4, row-major
        // Zero means that the number of terms is not checked for this row, only the coefficients
        // are.
        std::size_t termsOnX;
    } cases[] = {
        {"every row varies", {1, -2, 3, 0.5, 2, 1, -1, 4, 0.25, 3, 2, -2}, 1},
        {"a zero row", {1, -2, 3, 0.5, 0, 0, 0, 0, 0.25, 3, 2, -2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ENode* x = var("x", {4});
        ENode* arg = add(mul(dense(c.A, {3, 4}), x), dense({1, 2, 3}, {3}));
        bool ok = false;
        auto conv = run(fn(USER_INDICATOR_SOC, {arg, var("T")}), &ok);
        ASSERT_TRUE(ok) << conv->failure;
        // Only the argument needs an auxiliary here, since T is passed as a plain variable, so the
        // last constraint is the argument's tie.
        const Constraint& tie = model.constraints.back();
        std::size_t onX = 0;
        // Adds 0 or 1 per term. hasVar comes first so that the variable of a term without one is
        // not read.
        for (const LinTerm& t : tie.body.terms) onX += t.hasVar() && t.x.memory().name() == "x";
        if (c.termsOnX > 0) EXPECT_EQ(onX, c.termsOnX);
        // The tie's coefficients of x are -A or A, row for row.
        std::vector<double> got(12, 0.0);
        // Collects the coefficients in the row-major layout of A: row 1, element 2 goes to slot 6,
        // where the first table row has -1. Adding rather than assigning makes the result
        // independent of how many terms the product was split into.
        for (const LinCoefEntry& e : tie.body.toCoefTable().entries)
            if (!e.isConstant() && e.memory.name() == "x") got[static_cast<std::size_t>(e.row * 4 + e.index)] += e.coef;
        // The tie may be written as argument minus auxiliary or the reverse. A[0] is 1 in both
        // rows, so the first coefficient reveals the sign, and the same sign is then applied to
        // all twelve entries; a mix of signs fails.
        const double sign = got[0] < 0 ? -1.0 : 1.0;
        for (std::size_t k = 0; k < 12; ++k) EXPECT_DOUBLE_EQ(sign * got[k], c.A[k]) << k;
    }
}

// The cone's set is the node's: points with ||X|| <= 2T are inside.
TEST_F(ConeScalarBuilderTest, ConeHeightScaleReachesTheSet) {
    bool ok = false;
    auto conv = run(fn(USER_INDICATOR_SOC, {var("x", {2}), emul(num(2), var("T"))}), &ok);
    ASSERT_TRUE(ok);
    const auto& f = *conv->results[0];
    // Over (x, s), s = 2T: x = (3, 4) with T = 2.5 is feasible (s = 5).
    const std::vector<double> in = {3, 4, 5};
    // ||(3, 4)|| is 5 and s is 5, so the point lies on the boundary, which belongs to the set.
    EXPECT_EQ(f.getDVecFun()(in.data()), 0.0);
    std::vector<double> out = {3, 4, 4};
    // Outside the set the value is a very large number in place of infinity, so the test asks for
    // a size and not for an exact value.
    EXPECT_GT(f.getDVecFun()(out.data()), 1e29);
    // The prox works in place: out is the input and then holds the result. The prox of an
    // indicator is the projection onto its set, here from (3, 4, 4) to (2.7, 3.6, 4.5), since (5 +
    // 4) / 2 = 4.5. Leaving the point unchanged would fail, as 5 > 4.
    f.getDVecProxFun()(1.0, out.data());
    EXPECT_LE(std::hypot(out[0], out[1]), out[2] + 1e-12);
}

// The builder on argument forms the tree would not pair itself.
BuildResult buildOn(Builder b, std::vector<Linear> args, RawModel& model, std::int64_t& nextId) {
    // The static pointer keeps the converter alive after the return, but only until the next call
    // replaces it. Finish with one result before calling again if it may refer to its converter.
    static std::shared_ptr<ENodeConverterAble> keep;
    // Every builder other than buildKLDiv gets the cone's converter kind, so a further builder
    // needs its own branch here.
    keep = makeENodeConverter(b == buildKLDiv ? USER_KL_DIV : USER_INDICATOR_SOC);
    auto& c = static_cast<ENodeConverterCore&>(*keep);
    // The arguments are set directly, without a node and without convert, which is how shapes
    // reach the builder that the tree would not produce.
    c.args = std::move(args);
    return b(c, model, nextId);
}

TEST_F(ConeScalarBuilderTest, ConeShapeErrorLeavesTheModelAlone) {
    const Linear X = var("X", {3, 2})->toLinear({});
    // A sum of two variables cannot be passed on as a single one, so an auxiliary made before the
    // shape check would show in the counts below.
    const Linear x = add(var("x", {3}), var("z", {3}))->toLinear({});
    const Linear T = var("T")->toLinear({});
    const Linear t2 = var("t2", {2})->toLinear({});
    // The four lists are a matrix argument, a height with two elements, one argument too many and
    // one too few. All must end in the same error.
    for (const std::vector<Linear>& args : {std::vector<Linear>{X, T}, std::vector<Linear>{x, t2},
                                            std::vector<Linear>{x, T, T}, std::vector<Linear>{x}}) {
        const int id = nextId;
        const std::size_t cons = model.constraints.size();
        const std::size_t vars = model.numVars();
        support::expectThrowAt<CPythonGetError>([&] { buildOn(buildIndicatorSOC, args, model, nextId); },
                                                "ENodeConverter", 1628);
        // The exception must come before any change: ids, constraints and variables are all as
        // they were before the call.
        EXPECT_EQ(nextId, id);
        EXPECT_EQ(model.constraints.size(), cons);
        EXPECT_EQ(model.numVars(), vars);
    }
}

// Arguments of different sizes are refused before anything is added; a 1 x 1
// y is tiled.
TEST_F(ConeScalarBuilderTest, DivergenceSizeMismatchIsRefused) {
    const Linear x = var("x", {4})->toLinear({});
    const Linear y3 = var("y3", {3})->toLinear({});
    const Linear s = var("s")->toLinear({});
    // Tiling goes one way only. Four elements against three have no match, and a scalar first
    // argument is not repeated to the size of the second.
    for (const std::vector<Linear>& args : {std::vector<Linear>{x, y3}, std::vector<Linear>{s, x}}) {
        const int id = nextId;
        const std::size_t cons = model.constraints.size();
        BuildResult r = buildOn(buildKLDiv, args, model, nextId);
        // A refusal is a list with one null entry, which differs from the empty list of an
        // argument that was folded into a constant or found infeasible.
        ASSERT_EQ(r.first.size(), 1u);
        EXPECT_EQ(r.first[0], nullptr);
        EXPECT_EQ(nextId, id);
        EXPECT_EQ(model.constraints.size(), cons);
    }
}

// A height whose only term holds no variable (a parameter) is refused
// without reading a variable it does not have.
TEST_F(ConeScalarBuilderTest, ConeParameterHeightIsRefused) {
    auto conv = makeENodeConverter(USER_INDICATOR_SOC);
    auto& c = static_cast<ENodeConverterCore&>(*conv);
    c.args.push_back(var("x", {3})->toLinear({}));
    Linear t;
    // The value 3 sits in a term, not in the constant of the Linear, so the height does not look
    // constant by its term count although it has no variable. This differs from the plain height
    // 3, which gives a ball.
    t.terms.emplace_back(dm(1, 1, {3.0}), 1.0);
    c.args.push_back(t);
    const int id = nextId;
    BuildResult r = buildIndicatorSOC(c, model, nextId);
    ASSERT_EQ(r.first.size(), 1u);
    EXPECT_EQ(r.first[0], nullptr);
    // The first argument is a valid variable, so an unchanged counter shows that nothing was
    // created on its behalf before the height was refused.
    EXPECT_EQ(nextId, id);
}

// Unlike the cone, the divergence does not absorb a factor: 2x gets an auxiliary variable, as does
// any y that is shifted, constant or of a single element.
TEST_F(ConeScalarBuilderTest, DivergenceEdgeCases) {
    ENode* x = var("x", {4});
    ENode* y = var("y", {4});
    ENode* s = var("s");
    struct Case {
        const char* what;
        ENode* xArg;
        ENode* yArg;
        bool ok;
        int newVars;
        bool xKept, yKept;
    } cases[] = {
        {"x, y", x, y, true, 0, true, true},
        {"2x, y", emul(num(2), x), y, true, 1, false, true},
        {"x, y + 1", x, add(y, num(1)), true, 1, true, false},
        {"x, 2: y tiled", x, num(2), true, 1, true, false},
        {"x, s: y tiled", x, s, true, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = nextId;
        bool ok = false;
        auto conv = run(fn(USER_KL_DIV, {c.xArg, c.yArg}), &ok);
        EXPECT_EQ(nextId, id + c.newVars);
        ASSERT_EQ(ok, c.ok) << conv->failure;
        if (!ok) continue;
        ASSERT_EQ(conv->results.size(), 1u);
        auto f = std::dynamic_pointer_cast<Kullback>(conv->results[0]);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->weight, 1.0);
        ASSERT_EQ(f->vars.size(), 2u);
        EXPECT_EQ(isAux(f->vars[0]), !c.xKept);
        EXPECT_EQ(isAux(f->vars[1]), !c.yKept);
        EXPECT_TRUE(f->paramsValid());
        // The second variable has four elements in every row, also where y was the constant 2 or
        // the scalar s, because the tiling happens in the tie and not in the function.
        EXPECT_EQ(f->vars[1].rows() * f->vars[1].cols(), 4);
        EXPECT_EQ(conv->constant, 0.0);
    }
    // The tiled y = 2: every element of the tie reads 2 - w_i = 0.
    bool ok = false;
    auto conv = run(fn(USER_KL_DIV, {x, num(2)}), &ok);
    ASSERT_TRUE(ok);
    // This conversion adds a single constraint, the tie of the tiled y, so it is the last one.
    const Constraint& tie = model.constraints.back();
    const std::string w = conv->results[0]->vars[1].memory().name();
    const LinCoefTable tab = tie.body.toCoefTable();
    EXPECT_EQ(tab.rows, 4);
    double constSum = 0.0;
    for (const LinCoefEntry& e : tab.entries) if (e.isConstant()) constSum += e.coef;
    const double lo = tie.lower->getBroadcast(0, 0);
    // Each row holds 2 (in the body or moved to the bounds) and -w_i.
    EXPECT_EQ(coefIn(tie, w), -4.0);
    // Both ways of writing the tie are accepted. With the constant in the body, four rows of 2 sum
    // to 8; with it moved, 2 - w = 0 becomes -w = -2, so the lower bound of the first row is -2.
    EXPECT_TRUE(constSum == 8.0 || lo == -2.0) << constSum << " " << lo;
}

// ---- scalar family ---------------------------------------------------------------

enum class Shape { Bare, Wrapped, Constant, Refused, Infeasible };

// Returns false only when the class does not match. A wrong scale, offset or weight is recorded as
// a test failure inside and does not change the result. The wrapped function is taken at t x + b;
// b has one number per element, column by column, and is empty when there is no shift.
template <class W>
bool wrapperIs(const ProxFunPtr& f, double t, const std::vector<double>& b) {
    auto w = std::dynamic_pointer_cast<W>(f);
    if (!w) return false;
    EXPECT_EQ(w->scale(), t);
    EXPECT_EQ(w->offset(), b);
    EXPECT_EQ(w->weight, 1.0);
    return true;
}

TEST_F(ConeScalarBuilderTest, ScalarFamilyEdgeCases) {
    ENode* x = var("x", {4});
    ENode* X = var("X", {2, 2});
    ENode* C22 = dense({1, 2, 3, 4}, {2, 2});
    const std::vector<double> none;
    const std::vector<double> three(4, 3.0);
    // A lambda rather than one shared node, so that each table row gets a tree of its own.
    auto twoX = [&] { return emul(num(2), x); };
    auto twoXp3 = [&] { return add(emul(num(2), x), num(3)); };
    struct Case {
        const char* what;
        ENode* node;
        Shape shape;
        // May be null for Refused, Constant and Infeasible rows, as the loop moves on before
        // calling it for them.
        std::function<bool(const ProxFunPtr&)> check;  // class, parameters, t and shift
        double constant = 0.0;
        // Set to 1 only for the powers with a non-integer exponent, whose argument must be kept
        // nonnegative.
        int newConstraints = 0;
    };
    // Gives the lambdas, each of its own type, the one type the table needs. Some of them hold
    // none and three by reference, so the table must not outlive this test body.
    auto is = [](auto pred) { return std::function<bool(const ProxFunPtr&)>(pred); };
    const Case cases[] = {
        {"huber(x): threshold 1", fn(USER_HUBER, {x}), Shape::Bare,
         is([](const ProxFunPtr& f) { auto h = std::dynamic_pointer_cast<Huber>(f); return h && h->delta == 1.0; })},
        {"huber(x, 2)", fn(USER_HUBER, {x, num(2)}), Shape::Bare,
         is([](const ProxFunPtr& f) { auto h = std::dynamic_pointer_cast<Huber>(f); return h && h->delta == 2.0; })},
        {"huber(2x)", fn(USER_HUBER, {twoX()}), Shape::Wrapped,
         is([&](const ProxFunPtr& f) { return wrapperIs<PreBathScalarComp<Huber, double, Var>>(f, 2.0, none); })},
        {"huber(2x + 3, 0.5)", fn(USER_HUBER, {twoXp3(), num(0.5)}), Shape::Wrapped, is([&](const ProxFunPtr& f) {
             // The wrapper is itself a Huber, so its threshold can be read through a cast. It
             // stays 0.5 as given: the factor 2 goes into the scale and does not rescale the
             // threshold.
             return wrapperIs<PreBathScalarComp<Huber, double, Var, double>>(f, 2.0, three) &&
                    std::dynamic_pointer_cast<Huber>(f)->delta == 0.5;
         })},
        {"squaredHinge(x)", fn(USER_SQUARED_HINGE, {x}), Shape::Bare,
         is([](const ProxFunPtr& f) { return typeid(*f) == typeid(SquaredHinge); })},
        {"squaredHinge(2x)", fn(USER_SQUARED_HINGE, {twoX()}), Shape::Wrapped,
         is([&](const ProxFunPtr& f) { return wrapperIs<PreBathScalarComp<SquaredHinge, Var>>(f, 2.0, none); })},
        {"squaredHinge(2x + 3)", fn(USER_SQUARED_HINGE, {twoXp3()}), Shape::Wrapped, is([&](const ProxFunPtr& f) {
             // For this function the wrapper class depends on the shift: without one it is the
             // form with Var alone, with one the form that takes a double first. For huber it is
             // the explicit threshold that changes the class.
             return wrapperIs<PreBathScalarComp<SquaredHinge, double, Var>>(f, 2.0, three);
         })},
        {"bathtub(x): width 1", fn(USER_BATHTUB, {x}), Shape::Bare,
         is([](const ProxFunPtr& f) { auto h = std::dynamic_pointer_cast<Bathtub>(f); return h && h->d == 1.0; })},
        {"bathtub(x - 5, 0.3): shift only", fn(USER_BATHTUB, {op(Subtract, {x, num(5)}), num(0.3)}), Shape::Wrapped,
         is([&](const ProxFunPtr& f) {
             // Subtracting 5 gives the offset -5, as the argument is read as t x + b. A shift with
             // t = 1 is enough to need the wrapper.
             return wrapperIs<PreBathScalarComp<Bathtub, double, Var, double>>(f, 1.0, std::vector<double>(4, -5.0)) &&
                    std::dynamic_pointer_cast<Bathtub>(f)->d == 0.3;
         })},
        {"squared_bathtub(x): width 1", fn(USER_SQUARED_BATHTUB, {x}), Shape::Bare, is([](const ProxFunPtr& f) {
             auto h = std::dynamic_pointer_cast<SquaredBathtub>(f);
             return h && h->c == 1.0;
         })},
        {"squared_bathtub(2x + 3, 2)", fn(USER_SQUARED_BATHTUB, {twoXp3(), num(2)}), Shape::Wrapped,
         is([&](const ProxFunPtr& f) {
             return wrapperIs<PreBathScalarComp<SquaredBathtub, double, Var, double>>(f, 2.0, three) &&
                    std::dynamic_pointer_cast<SquaredBathtub>(f)->c == 2.0;
         })},
        {"scalene(-x, 1, 2)", fn(USER_SCALENE, {op(Negate, {x}), num(1), num(2)}), Shape::Wrapped,
         is([&](const ProxFunPtr& f) {
             // The negative scale stays in the wrapper as t = -1. The two slopes are kept in the
             // order given and not swapped to make up for it.
             auto h = std::dynamic_pointer_cast<Thresholder>(f);
             return wrapperIs<PreBathScalarComp<Thresholder, double, Var, double, double>>(f, -1.0, none) &&
                    h->c == 1.0 && h->d == 2.0;
         })},
        {"^(x, 2)", fn(USER_POWER, {x, num(2)}), Shape::Bare,
         is([](const ProxFunPtr& f) { auto h = std::dynamic_pointer_cast<Power>(f); return h && h->p == 2.0; })},
        {"^(2x, 4)", fn(USER_POWER, {twoX(), num(4)}), Shape::Wrapped, is([&](const ProxFunPtr& f) {
             // An even integer power is defined for every real argument, so this row adds no
             // constraint, unlike the exponents 2.5 and 1.5.
             return wrapperIs<PreBathScalarComp<Power, double, Var, double>>(f, 2.0, none);
         })},
        {"^(x, 2.5): bound x >= 0", fn(USER_POWER, {x, num(2.5)}), Shape::Bare,
         is([](const ProxFunPtr& f) { return std::dynamic_pointer_cast<Power>(f) != nullptr; }), 0.0, 1},
        {"^(2x + 3, 1.5): bound 2x + 3 >= 0", fn(USER_POWER, {twoXp3(), num(1.5)}), Shape::Wrapped,
         is([&](const ProxFunPtr& f) {
             return wrapperIs<PreBathScalarComp<Power, double, Var, double>>(f, 2.0, three);
         }), 0.0, 1},
        {"^(x, 3): odd", fn(USER_POWER, {x, num(3)}), Shape::Refused, nullptr},
        {"^(x, 1): odd", fn(USER_POWER, {x, num(1)}), Shape::Refused, nullptr},
        {"-x^(1/q)(x, 2)", fn(USER_NEG_ROOT, {x, num(2)}), Shape::Bare, is([](const ProxFunPtr& f) {
             auto h = std::dynamic_pointer_cast<NegativeRoot>(f);
             return h && h->p == 2.0;
         })},
        {"-x^(1/q)(2x + 3, 3)", fn(USER_NEG_ROOT, {twoXp3(), num(3)}), Shape::Wrapped, is([&](const ProxFunPtr& f) {
             // No constraint is expected here, in contrast to the non-integer powers, so
             // newConstraints keeps its default of 0.
             return wrapperIs<PreBathScalarComp<NegativeRoot, double, Var, double>>(f, 2.0, three);
         })},
        {"huber((1 + 1e-13) x): bare", fn(USER_HUBER, {emul(num(1 + 1e-13), x)}), Shape::Bare,
         is([](const ProxFunPtr& f) { return typeid(*f) == typeid(Huber) && f->weight == 1.0; })},
        {"huber(X + C): column-major shift", fn(USER_HUBER, {add(X, C22)}), Shape::Wrapped, is([&](const ProxFunPtr& f) {
             return wrapperIs<PreBathScalarComp<Huber, double, Var>>(f, 1.0, {1, 3, 2, 4});  // C is given by rows
         })},
        {"huber(X + [5]): repeated", fn(USER_HUBER, {add(X, dense({5}, {1, 1}))}), Shape::Wrapped,
         is([&](const ProxFunPtr& f) {
             return wrapperIs<PreBathScalarComp<Huber, double, Var>>(f, 1.0, std::vector<double>(4, 5.0));
         })},
        // Constant arguments: the value over all entries.
        {"huber(3)", fn(USER_HUBER, {num(3)}), Shape::Constant, nullptr, 2.5},
        {"huber(0x + 3)", fn(USER_HUBER, {add(emul(num(0), x), num(3))}), Shape::Constant, nullptr, 10.0},
        {"squaredHinge(0x)", fn(USER_SQUARED_HINGE, {emul(num(0), x)}), Shape::Constant, nullptr, 4.0},
        {"^(C, 3): signed", fn(USER_POWER, {dense({-2, 1}, {2}), num(3)}), Shape::Constant, nullptr, -7.0},
        {"^(0x + 2, 2)", fn(USER_POWER, {add(emul(num(0), x), num(2)), num(2)}), Shape::Constant, nullptr, 16.0},
        {"^(-4, 0.5)", fn(USER_POWER, {num(-4), num(0.5)}), Shape::Infeasible, nullptr},
        {"-x^(1/q)(4, 2)", fn(USER_NEG_ROOT, {num(4), num(2)}), Shape::Constant, nullptr, -2.0},
        {"-x^(1/q)(-4, 2)", fn(USER_NEG_ROOT, {num(-4), num(2)}), Shape::Infeasible, nullptr},
        {"bathtub(C, 1)", fn(USER_BATHTUB, {C22, num(1)}), Shape::Constant, nullptr, 0 + 1 + 2 + 3},
        {"scalene([-1, 2], 1, 3)", fn(USER_SCALENE, {dense({-1, 2}, {2}), num(1), num(3)}), Shape::Constant,
         nullptr, -1 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = nextId;
        const std::size_t cons = model.constraints.size();
        bool ok = false;
        auto conv = run(c.node, &ok);
        // No case of this family creates a variable: factors and shifts go into the wrapper,
        // constants into the model's constant.
        EXPECT_EQ(nextId, id);
        if (c.shape == Shape::Refused) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(model.constraints.size(), cons);
            continue;
        }
        ASSERT_TRUE(ok) << conv->failure;
        // Both outcomes count as success with no function. The infeasible rows leave the constant
        // at 0 and add one constraint.
        if (c.shape == Shape::Constant || c.shape == Shape::Infeasible) {
            EXPECT_TRUE(conv->results.empty());
            // The value is summed over the entries. huber(3) with threshold 1 is 3 - 0.5 = 2.5,
            // and 0x + 3 with four elements gives 10. In the scalene row the negative entry takes
            // the first slope and the positive one the second: -1 * 1 + 2 * 3 = 5.
            EXPECT_NEAR(conv->constant, c.constant, 1e-12);
            EXPECT_EQ(model.constraints.size(), cons + (c.shape == Shape::Infeasible ? 1 : 0));
            if (c.shape == Shape::Infeasible) {
                EXPECT_TRUE(isConstantFalse(model.constraints.back()));
            }
            continue;
        }
        EXPECT_EQ(conv->constant, 0.0);
        EXPECT_EQ(model.constraints.size(), cons + c.newConstraints);
        ASSERT_EQ(conv->results.size(), 1u);
        const ProxFunPtr& f = conv->results[0];
        EXPECT_EQ(f->weight, 1.0);
        EXPECT_EQ(f->vars.size(), 1u);
        EXPECT_TRUE(c.check(f));
        if (c.shape == Shape::Bare) {
            // The wrappers derive from these classes, so a cast in the check would accept them
            // too. Comparing the dynamic type exactly proves that no wrapper was used, for
            // instance for the factor 1 + 1e-13, which counts as 1.
            EXPECT_TRUE(typeid(*f) == typeid(Huber) || typeid(*f) == typeid(SquaredHinge) ||
                        typeid(*f) == typeid(Bathtub) || typeid(*f) == typeid(SquaredBathtub) ||
                        typeid(*f) == typeid(Power) || typeid(*f) == typeid(NegativeRoot) ||
                        typeid(*f) == typeid(Thresholder));
        }
    }
}

// The function of the argument, not of x: ^(2x, 2) is 4 x^2 per element, and
// the bound of a non-integer power keeps t x + b in the domain.
TEST_F(ConeScalarBuilderTest, ScalarFamilyValues) {
    ENode* x = var("x", {4});
    // A value of x, not of the argument: the built functions apply the factor and the shift
    // themselves.
    const std::vector<double> p = {1, -1, 0.5, 2};
    auto f = only<ProximalFunction>(fn(USER_POWER, {emul(num(2), x), num(2)}));
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->getDVecFun()(p.data()), 4 * (1 + 1 + 0.25 + 4));

    auto h = only<ProximalFunction>(fn(USER_HUBER, {op(Subtract, {emul(num(2), x), num(8)})}));
    ASSERT_TRUE(h);
    // huber(2x - 8) at x = (1, -1, 0.5, 2): arguments -6, -10, -7, -4.
    EXPECT_DOUBLE_EQ(h->getDVecFun()(p.data()), 5.5 + 9.5 + 6.5 + 3.5);

    auto s = only<ProximalFunction>(fn(USER_SCALENE, {op(Negate, {x}), num(1), num(3)}));
    ASSERT_TRUE(s);
    // -x = (-1, 1, -0.5, -2): alpha where x > 0, beta where x < 0.
    EXPECT_DOUBLE_EQ(s->getDVecFun()(p.data()), -1 + 3 - 0.5 - 2);

    const std::size_t cons = model.constraints.size();
    auto r = only<ProximalFunction>(fn(USER_POWER, {add(emul(num(2), x), num(3)), num(1.5)}));
    ASSERT_TRUE(r);
    ASSERT_EQ(model.constraints.size(), cons + 1);
    const Constraint& bound = model.constraints.back();
    EXPECT_DOUBLE_EQ(coefIn(bound, "x"), 8.0);  // 2 on each of the four elements
    // 2x + 3 >= 0 elementwise: the body's constant moved to the bound.
    const double lo = bound.lower->getBroadcast(0, 0);
    const double up = bound.upper->getBroadcast(0, 0);
    // Moving the constant turns 2x + 3 >= 0 into 2x >= -3; the bound is not divided by the factor.
    EXPECT_EQ(lo, -3.0);
    // A value this large stands for no upper bound.
    EXPECT_GE(up, 1e30);

    // A matrix offset: X + C >= 0 entry by entry.
    auto m = only<ProximalFunction>(fn(USER_POWER, {add(var("X", {2, 2}), dense({1, 2, 3, 4}, {2, 2})), num(1.5)}));
    ASSERT_TRUE(m);
    const Constraint& mb = model.constraints.back();
    EXPECT_DOUBLE_EQ(coefIn(mb, "X"), 4.0);
    EXPECT_EQ(mb.lower->getBroadcast(0, 0), -1.0);
    // The matrix is given by rows, so entry (1, 0) is 3 and entry (0, 1) is 2. Checking both
    // off-diagonal entries catches a bound that was transposed.
    EXPECT_EQ(mb.lower->getBroadcast(1, 0), -3.0);
    EXPECT_EQ(mb.lower->getBroadcast(0, 1), -2.0);
    EXPECT_EQ(mb.lower->getBroadcast(1, 1), -4.0);
}

// The weight and a context scale reach the built function as the framework
// folds them.
TEST_F(ConeScalarBuilderTest, ScalarFamilyWeightAndScale) {
    ENode* x = var("x", {4});
    bool ok = false;
    auto conv = run(fn(USER_HUBER, {add(emul(num(2), x), num(1))}), &ok, 3.0, dm(4, 1, {1, 2, 3, 4}));
    ASSERT_TRUE(ok);
    auto h = std::dynamic_pointer_cast<Huber>(conv->results[0]);
    ASSERT_TRUE(h);
    // The weight and the scale per element stay apart: 3 goes into weight and the vector into
    // coef. The factor 2 of the argument enters neither.
    EXPECT_EQ(h->weight, 3.0);
    ASSERT_TRUE(h->coef);
    EXPECT_EQ(at(h->coef, 3, 0), 4.0);
}

}  // namespace
}  // namespace cone_scalar_builder_test
}  // namespace zq::converttest
