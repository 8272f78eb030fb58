// The scalar solver's column data: rows by constraint kind, copy columns for
// shared variables, merged identity terms, and the refusal of models outside
// its class.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "admm/ObjLAModelBuilder.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "util/MyException.h"
#include "linear/Constraint.h"

namespace zq {
namespace obj_la_model_builder_test {
namespace {

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

// Builds the single row lo <= x <= up with coefficient 1, which is why the tests below look for
// 1.0 in the matrices. An infinite side leaves the row one-sided, and equal bounds make it an
// equality.
Constraint between(const Var& x, double lo, double up) {
    Linear body;
    body.terms = {LinTerm(x, 1.0)};
    return Constraint(num(lo), std::move(body), num(up));
}

// Columns are looked up through the renumbering rather than assumed to follow declaration order.
int col(const ModelVarMap& map, const Var& v) { return static_cast<int>(map.renumbered.at(v.memory()).keyIndex()); }

TEST(ObjLAModelData, ConstraintRowsByKind) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double lo, up;
        bool equality;
        double l, u, w;
    };
    // The last three numbers of a case are the expected l, u and w; those its branch does not
    // compare stay 0. A missing lower bound is expected as -1e30, while a missing upper bound
    // stays infinite.
    const Case cases[] = {
        {-inf, 5.0, false, -1e30, 5.0, 0},
        {2.0, inf, false, 2.0, inf, 0},
        {2.0, 5.0, false, 2.0, 5.0, 0},
        {3.0, 3.0, true, 0, 0, 3.0},
    };
    for (const Case& c : cases) {
        RawModel m;
        const Var x(Memory("x", 1));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        m.addConstraint(between(x, c.lo, c.up));
        const ModelVarMap map(m);
        const ObjLAModelData d = buildObjLAModelData(map);
        ASSERT_EQ(d.f.size(), 1u);
        // A row must land in exactly one of the two blocks: 3 <= x <= 3 gives a row of A with w =
        // 3 and leaves l empty, while 2 <= x <= 5 gives a row of C with l = 2, u = 5 and leaves w
        // empty.
        if (c.equality) {
            ASSERT_EQ(d.w.size(), 1u);
            EXPECT_EQ(d.w[0], c.w);
            EXPECT_EQ(d.A->at(0, col(map, x)), 1.0);
            EXPECT_TRUE(d.l.empty());
        } else {
            ASSERT_EQ(d.l.size(), 1u);
            EXPECT_EQ(d.l[0], c.l);
            EXPECT_EQ(d.u[0], c.u);
            EXPECT_EQ(d.C->at(0, col(map, x)), 1.0);
            EXPECT_TRUE(d.w.empty());
        }
    }
}

// x carries two objective terms, so one of them has to move to a new column. y occurs only in the
// constraint and still needs a function for its column.
TEST(ObjLAModelData, SharedVariableMovesToACopyColumn) {
    RawModel m;
    const Var x(Memory("x", 1)), y(Memory("y", 1));
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, x));
    m.addConstraint(between(y, 1.0, 1.0));
    const ModelVarMap map(m);
    const ObjLAModelData d = buildObjLAModelData(map);
    ASSERT_EQ(d.f.size(), 3u);  // x, y (zero function), the copy of x
    EXPECT_EQ(static_cast<const BasicPFun&>(*d.f[static_cast<size_t>(col(map, y))]).kind, PFUN_ZERO);
    ASSERT_EQ(d.w.size(), 2u);  // the equality row, then the linking row
    EXPECT_EQ(d.w[1], 0.0);
    // The copy takes column 2, after the two caller variables, and row 1 reads copy - x = 0: x = 4
    // forces the copy to 4.
    EXPECT_EQ(d.A->at(1, 2), 1.0);
    EXPECT_EQ(d.A->at(1, col(map, x)), -1.0);
}

// One slope comes from the coefficient 2 and the other from the weight 3, so the merge has to
// account for both places.
TEST(ObjLAModelData, IdentityTermsOnOneVariableKeepTheirSlopes) {
    RawModel m;
    const Var x(Memory("x", 1));
    auto a = std::make_shared<BasicPFun>(PFUN_IDENTITY, num(2.0), x);
    auto b = std::make_shared<BasicPFun>(PFUN_IDENTITY, x);
    b->weight = 3.0;
    m.addProximalFunction(a);
    m.addProximalFunction(b);
    const ModelVarMap map(m);
    const ObjLAModelData d = buildObjLAModelData(map);
    ASSERT_EQ(d.f.size(), 1u);
    const double v = 1.5;
    // At v = 1.5 the merged function gives 3 + 4.5 = 7.5; losing either term would leave 4.5 or 3.
    // The empty w below shows that no linking row, and so no copy, was made.
    EXPECT_DOUBLE_EQ(d.f[0]->getDVecFun()(&v), (2.0 + 3.0) * v);
    EXPECT_TRUE(d.w.empty());
}

TEST(ObjLAModelData, RefusesModelsOutsideItsClass) {
    {
        RawModel m;  // a vector variable
        const Var x(Memory("x", 3));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        const ModelVarMap map(m);
        // The map is built outside the expectation, so only an exception from the builder itself
        // counts as the refusal.
        EXPECT_THROW(buildObjLAModelData(map), ObjNotProximable);
    }
    {
        RawModel m;  // a scalar variable in a multi-row constraint
        const Var x(Memory("x", 1)), y(Memory("y", 2));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        // The two-entry y appears only here and the objective holds just the scalar x, so looking
        // at the objective terms alone would not be enough to refuse this model.
        m.addConstraint(between(y, 0.0, 1.0));
        const ModelVarMap map(m);
        EXPECT_THROW(buildObjLAModelData(map), ObjNotProximable);
    }
}

}  // namespace
}  // namespace obj_la_model_builder_test
}  // namespace zq
