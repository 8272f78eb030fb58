// The frame of the matrix functions: names, printed forms, dump, clone,
// snapshots of the function objects, convexity, the classification hooks and
// the construction checks.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "MatrixTestUtil.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/matrix/SpectralPenalties.h"
#include "util/MyException.h"

namespace matrix_frame_test {

using namespace zq;
using mattest::matrixVar;

namespace {

// Returns what dump() writes as a string. The tests compare it with print(), which leaves the
// weight out, whereas dump puts a weight other than 1 in front, as in "0.5*FroNorm(V, -1)".
std::string dumped(const ProximalFunction& f) {
    std::ostringstream os;
    f.dump(os);
    return os.str();
}

// One row of the table. The label goes into the failure trace because the name alone is ambiguous:
// "Max" and "Max axis 1" both have the name "Max".
struct FrameCase {
    std::string label;
    // Takes the weight and the variable; further parameters such as an axis or a ridge constant
    // are fixed inside the lambda.
    std::function<std::shared_ptr<ProximalFunction>(double w, const Var& x)> make;
    std::string name;
    // Printed body with "V" standing for the variable's text.
    std::string body;
    // Expected isConvex() at weight 0.5 and at weight -1. Both are false for a function that is
    // convex with neither sign; a NaN weight has no column because the answer must then be false
    // for every row.
    bool convexAtPositive, convexAtNegative;
};

// A "V" right after "(" or " " stands for the variable ("Vapnik(V, -1)").
std::string expand(const std::string& pattern, const std::string& v) {
    // With v = "A", "trace( V log(V) )" becomes "trace( A log(A) )", while the first letter of
    // "Vapnik(V, 0)" is kept.
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // The test i > 0 comes first, so pattern[i - 1] is not read at the start of the string.
        if (c == 'V' && i > 0 && (pattern[i - 1] == '(' || pattern[i - 1] == ' ')) {
            out += v;
        } else {
            out += c;
        }
    }
    return out;
}

// Bodies are patterns for expand. They also pin which parameters are printed: Vapnik shows its
// axis but not its 0.5, while the ridge and Schatten rows show their constant, with 2 written as
// "2". The L1Norm body holds no "V", so expand leaves it unchanged.
std::vector<FrameCase> frameCases() {
    return {
        {"L1Norm", [](double w, const Var& x) { return std::make_shared<L1Norm>(w, x); }, "L1Norm",
         "sum_{i,j}|X_{i,j}|", true, false},
        {"L2Norm", [](double w, const Var& x) { return std::make_shared<L2Norm>(w, x); }, "L2Norm", "L2Norm(V, -1)",
         true, false},
        {"FroNorm", [](double w, const Var& x) { return std::make_shared<FroNorm>(w, x); }, "FroNorm",
         "FroNorm(V, -1)", true, false},
        {"Linf", [](double w, const Var& x) { return std::make_shared<Linf>(w, x); }, "Linf", "Linf(V, -1)", true,
         false},
        {"Max", [](double w, const Var& x) { return std::make_shared<Max>(w, x); }, "Max", "Max(V, -1)", true, false},
        {"Max axis 1", [](double w, const Var& x) { return std::make_shared<Max>(w, x, 1); }, "Max", "Max(V, 1)",
         true, false},
        // Min is concave for a positive weight.
        {"Min axis 0", [](double w, const Var& x) { return std::make_shared<Min>(w, x, 0); }, "Min", "Min(V, 0)",
         false, true},
        {"Spectral", [](double w, const Var& x) { return std::make_shared<Spectral>(w, x); }, "Spectral",
         "Spectral(V)", true, false},
        {"NuclearNorm", [](double w, const Var& x) { return std::make_shared<NuclearNorm>(w, x); }, "NuclearNorm",
         "NuclearNorm(V)", true, false},
        // The rank is never convex.
        {"Rank", [](double w, const Var& x) { return std::make_shared<Rank>(w, x); }, "Rank", "Rank(V)", false,
         false},
        {"LogDet", [](double w, const Var& x) { return std::make_shared<LogDet>(w, x); }, "LogDet",
         "-log( det(V) )", true, false},
        {"Vapnik", [](double w, const Var& x) { return std::make_shared<Vapnik>(w, x, 0.5); }, "Vapnik",
         "Vapnik(V, -1)", true, false},
        {"Vapnik axis 0", [](double w, const Var& x) { return std::make_shared<Vapnik>(w, x, 0.5, 0); }, "Vapnik",
         "Vapnik(V, 0)", true, false},
        {"L21rows", [](double w, const Var& x) { return std::make_shared<L21rows>(w, x); }, "L21rows", "L21rows(V)",
         true, false},
        {"L21columns", [](double w, const Var& x) { return std::make_shared<L21columns>(w, x); }, "L21columns",
         "L21columns(V)", true, false},
        {"Linf1", [](double w, const Var& x) { return std::make_shared<Linf1>(w, x); }, "Linf1", "Linf1(V)", true,
         false},
        // The weight is written once, by dump.
        {"NuclearNormRidge", [](double w, const Var& x) { return std::make_shared<NuclearNormRidge>(w, x, 1.5); },
         "NuclearNormRidge", "NuclearNormRidge( V, 1.5 )", true, false},
        {"RankRidge", [](double w, const Var& x) { return std::make_shared<RankRidge>(w, x, 2); }, "RankRidge",
         "RankRidge( V, 2 )", false, false},
        {"Schatten3Penalty", [](double w, const Var& x) { return std::make_shared<Schatten3Penalty>(w, x, 0.25); },
         "Schatten3Penalty", "Schatten3Penalty( V, 0.25 )", true, false},
        {"Schatten4Penalty", [](double w, const Var& x) { return std::make_shared<Schatten4Penalty>(w, x, 3); },
         "Schatten4Penalty", "Schatten4Penalty( V, 3 )", true, false},
        {"Schatten4_3Penalty",
         [](double w, const Var& x) { return std::make_shared<Schatten4_3Penalty>(w, x, 0.1); },
         "Schatten4_3Penalty", "Schatten4_3Penalty( V, 0.1 )", true, false},
        {"Schatten3_2Penalty", [](double w, const Var& x) { return std::make_shared<Schatten3_2Penalty>(w, x, 1); },
         "Schatten3_2Penalty", "Schatten3_2Penalty( V, 1 )", true, false},
        {"NuclearLogDet", [](double w, const Var& x) { return std::make_shared<NuclearLogDet>(w, x, 0.5); },
         "NuclearLogDet", "NuclearLogDet( V, 0.5 )", true, false},
        {"SquaredFrobeniusNormLogDet",
         [](double w, const Var& x) { return std::make_shared<SquaredFrobeniusNormLogDet>(w, x, 2); },
         "SquaredFrobeniusNormLogDet", "SquaredFrobeniusNormLogDet( V, 2 )", true, false},
        // Not convex for 0 < d < 1.
        {"SchattenPenaltyLogDet d=0.5",
         [](double w, const Var& x) { return std::make_shared<SchattenPenaltyLogDet>(w, x, 1, 0.5); },
         "SchattenPenaltyLogDet", "SchattenPenaltyLogDet( V, 1, 0.5 )", false, false},
        {"SchattenPenaltyLogDet d=1",
         [](double w, const Var& x) { return std::make_shared<SchattenPenaltyLogDet>(w, x, 1, 1); },
         "SchattenPenaltyLogDet", "SchattenPenaltyLogDet( V, 1, 1 )", true, false},
        {"InvPenaltyLogDet",
         [](double w, const Var& x) { return std::make_shared<InvPenaltyLogDet>(w, x, 0.5, 0.75); },
         "InvPenaltyLogDet", "InvPenaltyLogDet( V, 0.5, 0.75 )", true, false},
        {"NeumannEntropy", [](double w, const Var& x) { return std::make_shared<NeumannEntropy>(w, x); },
         "NeumannEntropy", "trace( V log(V) )", true, false},
    };
}

}  // namespace

// Takes each row through the weights 1, 0.5, 7, -1 and NaN on one object. The order matters: the
// clone check, the kept values and the factor 14 all rely on the weight being 0.5 until it is set
// to 7.
TEST(MatrixFrame, NamesPrintedFormsDumpCloneAndSnapshots) {
    const Var x = matrixVar("X", 3, 3);
    // The variable's own text is substituted into the patterns, so the table does not depend on
    // how a Var is printed.
    const std::string v = toString(x);
    // Symmetric with a dominant diagonal (3 > 0.5 + 0.2), so the logarithms in the determinant and
    // entropy rows are finite. A NaN value would fail the exact comparisons below, since NaN never
    // equals itself.
    std::vector<double> data = {2, 0.5, 0.1, 0.5, 3, 0.2, 0.1, 0.2, 4};  // positive definite
    for (const auto& c : frameCases()) {
        SCOPED_TRACE(c.label);
        auto f = c.make(1.0, x);
        EXPECT_EQ(f->name(), c.name);
        std::ostringstream body;
        f->print(body);
        EXPECT_EQ(body.str(), expand(c.body, v));
        EXPECT_EQ(dumped(*f), expand(c.body, v));  // weight 1: no prefix
        f->weight = 0.5;
        EXPECT_EQ(dumped(*f), "0.5*" + expand(c.body, v));
        EXPECT_EQ(f->isConvex(), c.convexAtPositive);
        // Weights and constants are plain numbers here, so there is no parameter to collect.
        std::set<ValuePtr> params;
        f->collectParams(params);
        EXPECT_TRUE(params.empty());

        // A clone is the same class with its own copy of everything.
        auto g = f->clone();
        // typeid of a dereferenced polymorphic pointer gives the dynamic class, so a clone made as
        // some other class would show up here.
        EXPECT_EQ(typeid(*g), typeid(*f));
        EXPECT_EQ(dumped(*g), dumped(*f));
        EXPECT_TRUE(g->vars.front() == f->vars.front());
        // Changes the clone only. The original must still read 0.5, which the steps below depend
        // on.
        g->weight = 2.0;
        EXPECT_EQ(f->weight, 0.5);

        // Function objects keep the weight they were made with.
        auto fun = f->getDVecFun();
        auto sfun = f->getSVecFun();
        auto px = f->getDVecProxFun();
        const double before = fun(data.data());
        // The prox overwrites its argument, so p1 and p2 start from separate copies of data.
        std::vector<double> p1 = data;
        px(1.0, p1.data());
        // 7 / 0.5 = 14 is the ratio expected further down between a newly built function object
        // and the old one, as the value is proportional to the weight.
        f->weight = 7.0;
        // Compared exactly: the same object on the same data has to repeat its result bit for bit.
        EXPECT_EQ(fun(data.data()), before);
        // The tolerance is relative with a floor of 1e-4, so it stays usable when the value is
        // near 0. The temporary float vector lives until the whole expression ends, so its data
        // pointer is valid during the call.
        EXPECT_NEAR(sfun(mattest::toFloat(data).data()), before, 1e-4 * (1 + std::abs(before)));
        std::vector<double> p2 = data;
        px(1.0, p2.data());
        EXPECT_EQ(p1, p2);
        // The weight now set reaches new function objects only.
        EXPECT_NEAR(f->getDVecFun()(data.data()), before * 14.0, 1e-9 * (1 + std::abs(before)));

        f->weight = -1.0;
        EXPECT_EQ(f->isConvex(), c.convexAtNegative);
        // The answer must be false even for rows that are convex at one of the two signs.
        f->weight = std::numeric_limits<double>::quiet_NaN();
        EXPECT_FALSE(f->isConvex());
    }
    // The function objects outlive their function.
    DVecFun orphan;
    {
        // This shared_ptr is the only owner, so the function is destroyed at the end of the inner
        // block and orphan has to work from what it stored itself.
        auto f = std::make_shared<FroNorm>(2.0, x);
        orphan = f->getDVecFun();
    }
    // Weight times the root of the sum of squares: the diagonal gives 29, the off-diagonal pairs 2
    // * 0.3 = 0.6, so the value is 2 * sqrt(29.6), about 10.88.
    EXPECT_NEAR(orphan(data.data()), 2.0 * std::sqrt(4 + 9 + 16 + 2 * (0.25 + 0.01 + 0.04)), 1e-12);
}

// The hooks take a base pointer and tell the classes apart at run time. LogDet shows the
// difference between them: its domain implies PSD, yet it is not a PSD projection.
TEST(MatrixFrame, ProjectionNamesAndHooks) {
    const Var x = matrixVar("S", 2, 2);
    const std::string v = toString(x);
    // The flag picks the cone: true gives the PSD projection, false the NSD one.
    ProjectionToSM psd(true, x), nsd(false, x);
    LogDet ld(1.0, x);
    NuclearNorm nuc(1.0, x);
    struct Row {
        // Points at the local objects above, which outlive the table.
        const ProximalFunction* f;
        std::string name, body;
        bool impliesPSD, isPSD, isNSD;
    } rows[] = {
        {&psd, "ProjectionToPD", "PSD(" + v + ")", true, true, false},
        {&nsd, "ProjectionToND", "NSD(" + v + ")", false, false, true},
        {&ld, "LogDet", "-log( det(" + v + ") )", true, false, false},
        {&nuc, "NuclearNorm", "NuclearNorm(" + v + ")", false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.f->name(), r.name);
        EXPECT_EQ(dumped(*r.f), r.body);
        EXPECT_EQ(domainImpliesPSD(r.f), r.impliesPSD);
        EXPECT_EQ(isPSDProjection(r.f), r.isPSD);
        EXPECT_EQ(isNSDProjection(r.f), r.isNSD);
        // The expected value is derived from the other columns: true for both projections and
        // LogDet, false for NuclearNorm, which accepts matrices that are not symmetric.
        EXPECT_EQ(isSymmetricMatrixFunction(r.f), r.impliesPSD || r.isNSD);
    }
    // The constructor takes no weight. It starts at 1, which is why dump prints the projections
    // without a prefix.
    EXPECT_EQ(psd.weight, 1.0);
    EXPECT_TRUE(psd.isConvex());
    // The cone flag has to survive cloning, or the copy would project onto the other cone.
    auto c = nsd.clone();
    EXPECT_TRUE(isNSDProjection(c.get()));
    EXPECT_EQ(c->name(), "ProjectionToND");
}

// Squareness is checked twice: by the constructors, and again by the function objects, because
// vars can be replaced after construction.
TEST(MatrixFrame, SquareFunctionsRejectNonSquareViewsAtConstruction) {
    const Var wide = matrixVar("W", 2, 3);
    EXPECT_THROW(LogDet(1.0, wide), DimConsistentException);
    EXPECT_THROW(ProjectionToSM(true, wide), DimConsistentException);
    EXPECT_THROW(ProjectionToSM(false, matrixVar("T", 3, 1)), DimConsistentException);
    // A variable without a view passes; its function objects see 0 x 0.
    EXPECT_NO_THROW(LogDet(1.0, Var()));
    EXPECT_NO_THROW(ProjectionToSM(true, Var()));
    // Rebound to a non-square view later: the function objects refuse to run
    // rather than read past the array.
    LogDet ld(1.0, matrixVar("S", 2, 2));
    // Both functions start on a square view so that the constructors accept them; assigning
    // vars.front() then swaps in the 3 x 2 view without another constructor call.
    ProjectionToSM psd(true, matrixVar("S", 2, 2));
    const Var tall = matrixVar("T", 3, 2);
    ld.vars.front() = tall;
    psd.vars.front() = tall;
    // Six elements are exactly what the 3 x 2 view holds. Treating it as 3 x 3 would touch nine.
    std::vector<double> buf(6, 1.0);
    std::vector<float> fbuf(6, 1.0f);
    // Builds and runs the function object in one statement, so a throw from either step satisfies
    // the check.
    EXPECT_THROW(ld.getDVecFun()(buf.data()), DimConsistentException);
    EXPECT_THROW(ld.getDVecProxFun()(1.0, buf.data()), DimConsistentException);
    EXPECT_THROW(psd.getSVecFun()(fbuf.data()), DimConsistentException);
    EXPECT_THROW(psd.getSVecProxFun()(1.0f, fbuf.data()), DimConsistentException);
    // The throw has to come before any write, so the ones are still in place.
    EXPECT_EQ(buf, std::vector<double>(6, 1.0));
}

// With no view the shape is 0 x 0: the value is 0, also for Max, Min and LogDet, and the prox
// leaves memory alone.
TEST(MatrixFrame, VariableWithoutViewGivesEmptyShape) {
    const Var none;
    std::vector<std::shared_ptr<ProximalFunction>> fs = {
        std::make_shared<L1Norm>(1.0, none),      std::make_shared<Max>(1.0, none),
        std::make_shared<Min>(1.0, none),         std::make_shared<Linf>(1.0, none),
        std::make_shared<L2Norm>(1.0, none),      std::make_shared<FroNorm>(1.0, none),
        std::make_shared<Spectral>(1.0, none),    std::make_shared<NuclearNorm>(1.0, none),
        std::make_shared<Rank>(1.0, none),        std::make_shared<LogDet>(1.0, none),
        std::make_shared<ProjectionToSM>(true, none)};
    // A single element stands in for the array. If the shape were taken as 1 x 1, L1Norm would
    // return 42 and its prox would write 41.
    double sentinel = 42.0;
    for (const auto& f : fs) {
        SCOPED_TRACE(f->name());
        EXPECT_EQ(f->getDVecFun()(&sentinel), 0.0);
        f->getDVecProxFun()(1.0, &sentinel);
        EXPECT_EQ(sentinel, 42.0);
        float s = 42.0f;
        f->getSVecProxFun()(1.0f, &s);
        EXPECT_EQ(s, 42.0f);
    }
}

// A bad axis is reported by isValid() and by running a function object, not by the constructor or
// the getter.
TEST(MatrixFrame, AxisIsCheckedWhenTheFunctionObjectRuns) {
    const Var x = matrixVar("A", 2, 2);
    std::vector<double> data = {1, 3, 5, 4};
    // 2 and -2 are the nearest integers outside the accepted range -1 to 1.
    for (int bad : {2, -2, 5}) {
        Max mx(1.0, x, bad);
        Min mn(1.0, x, bad);
        EXPECT_FALSE(mx.isValid());
        auto f = mx.getDVecFun();  // building never fails
        // Written out instead of using EXPECT_THROW because the message is compared too;
        // ADD_FAILURE covers the case where nothing is thrown.
        try {
            f(data.data());
            ADD_FAILURE() << "no throw";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid axis: must be -1, 0 or 1.");
        }
        EXPECT_THROW(mn.getDVecFun()(data.data()), std::invalid_argument);
        // Only the Max prox gets y itself; the Min prox runs on a temporary float copy.
        std::vector<double> y = data;
        EXPECT_THROW(mx.getDVecProxFun()(1.0, y.data()), std::invalid_argument);
        EXPECT_THROW(mn.getSVecProxFun()(1.0f, mattest::toFloat(y).data()), std::invalid_argument);
        EXPECT_EQ(y, data);  // rejected before anything is written
        Linf li(1.0, x);
        // Set through the field, since this constructor call leaves the axis at its default.
        li.axis = bad;
        // The Linf value treats an out-of-range axis like the default one: the largest row sum,
        // max(1 + 5, 3 + 4) = 7. Only its prox rejects the axis.
        EXPECT_EQ(li.getDVecFun()(data.data()), Linf(1.0, x).getDVecFun()(data.data()));
        EXPECT_THROW(li.getDVecProxFun()(1.0, y.data()), std::invalid_argument);
    }
}

}  // namespace matrix_frame_test
