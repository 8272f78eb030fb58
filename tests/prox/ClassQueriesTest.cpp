// The class queries of the proximal functions answer what a cast to the named
// class answers: the object for that class, a class derived from it and a
// wrapper derived from it; null for every other class, a class that only
// reports the same classification code included.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/precomp/PreCompInstances.h"
#include "prox/scalar/Kullback.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VarBoundIndicator.h"
#include "ProxTestUtil.h"

namespace zq {
namespace class_queries_test {
namespace {

using proxtest::HookFun;
using proxtest::ListFun;
using proxtest::num;

TEST(ClassQueries, AnswerAsACastToTheNamedClass) {
    const Memory x("x", 2), y("y", 2);
    std::vector<HyperPlaneIndicator::Term> planeTerms;
    planeTerms.emplace_back(1.0, Var(x));
    planeTerms.emplace_back(-2.0, Var(y));
    auto claimsBounds = std::make_shared<HookFun>();
    claimsBounds->cls = ProxClass::VarBoundIndicator;
    auto claimsPlane = std::make_shared<HookFun>();
    claimsPlane->cls = ProxClass::HyperPlaneIndicator;
    auto claimsQuadratic = std::make_shared<HookFun>();
    claimsQuadratic->cls = ProxClass::Quadratic;
    claimsQuadratic->inner = std::make_shared<BasicPFun>(PFUN_SQUARE, Var(x));
    const std::vector<double> shift = {0.5, -1.0};

    struct Case {
        const char* label;
        ProxFunPtr f;
    };
    const std::vector<Case> cases = {
        {"separable", std::make_shared<BasicPFun>(PFUN_ABS, Var(x))},
        {"bounds", std::make_shared<VarBoundIndicator>(Var(x), std::vector<double>{0.0, -1.0},
                                                       std::vector<double>{1.0, 2.0})},
        {"hyperplane", std::make_shared<HyperPlaneIndicator>(planeTerms, 0, Linear(num(1.0)))},
        {"quadratic", std::make_shared<QuadPFun>(std::vector<Var>{Var(x)}, 1.0)},
        {"pairs", std::make_shared<Kullback>(Var(x), Var(y), 1.0)},
        {"wrapped penalty",
         std::make_shared<PreBathScalarComp<Huber, double, Var>>(2.0, std::span<const double>(shift), 1.0, Var(x))},
        {"wrapped norm", std::make_shared<PreComp<L1Norm, double, Var>>(2.0, std::span<const double>(), 1.0, Var(x))},
        {"reports the bound code", claimsBounds},
        {"reports the hyperplane code", claimsPlane},
        {"reports the quadratic code over a separable term", claimsQuadratic},
        {"variable list only", std::make_shared<ListFun>(std::vector<Var>{Var(x)})},
    };
    int separable = 0, batch = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProximalFunction& f = *c.f;
        EXPECT_EQ(f.asBasicPFun(), dynamic_cast<const BasicPFun*>(&f));
        EXPECT_EQ(f.asBatchScalar(), dynamic_cast<const BatchScalarProxFun*>(&f));
        EXPECT_EQ(f.asQuadPFun(), dynamic_cast<const QuadPFun*>(&f));
        EXPECT_EQ(f.asVarBoundIndicator(), dynamic_cast<const VarBoundIndicator*>(&f));
        EXPECT_EQ(f.asHyperPlaneIndicator(), dynamic_cast<const HyperPlaneIndicator*>(&f));
        EXPECT_EQ(isHyperPlaneIndicator(c.f), dynamic_cast<const HyperPlaneIndicator*>(&f) != nullptr);
        EXPECT_EQ(isBatchScalar(c.f), dynamic_cast<const BatchScalarProxFun*>(&f) != nullptr);
        // The writable forms hand out the same objects.
        EXPECT_EQ(c.f->asBasicPFun(), dynamic_cast<BasicPFun*>(c.f.get()));
        EXPECT_EQ(c.f->asBatchScalar(), dynamic_cast<BatchScalarProxFun*>(c.f.get()));
        separable += f.asBasicPFun() != nullptr;
        batch += f.asBatchScalar() != nullptr;
    }
    // The table reaches both answers of the separable queries.
    EXPECT_EQ(separable, 1);
    EXPECT_EQ(batch, 4);
}

}  // namespace
}  // namespace class_queries_test
}  // namespace zq
