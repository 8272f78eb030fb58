// The standard list with the passes that exist so far, run over small models
// and recovered: every caller variable comes back and no auxiliary entry is
// left.
#include <gtest/gtest.h>

#include <set>

#include "TransferTestUtil.h"
#include "admm/SolveModel.h"
#include "prox/vector/VecVarNorms.h"
#include "transfer/BipartiteTrans.h"
#include "transfer/PassList.h"
#include "util/OptionTable.h"
#include "support/ProductSettings.h"

namespace pass_list_round_trip_test {

namespace {

using namespace pass_test;

std::set<Memory> roundTrip(RawModel& m) {
    AdmmSettings settings = zq::support::productSettings();
    auto passes = makeStandardPassList();
    for (auto& p : passes) {
        if (std::string(p->name()) == "MergeLinObjTrans") continue;  // off by default
        EXPECT_EQ(p->run(m, settings), 0) << p->name();
    }
    EXPECT_TRUE(BipartiteTrans::isBipartiteForm(m));
    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    for (const Memory& mem : m.collectVarMemories()) {
        if (mem.size == 1)
            s.scalarValues[mem] = 1.0;
        else
            s.vectorValues[mem] = std::vector<double>(static_cast<size_t>(mem.size), 1.0);
    }
    for (auto it = passes.rbegin(); it != passes.rend(); ++it)
        if ((*it)->applied) (*it)->recover(s);
    std::set<Memory> left;
    for (const auto& [mem, _] : s.scalarValues) left.insert(mem);
    for (const auto& [mem, _] : s.vectorValues) left.insert(mem);
    return left;
}

TEST(PassListRoundTrip, CallerVariablesComeBackAlone) {
    {
        // Linear terms on x (twice) and y, a norm on parts of x and z, one long
        // constraint and a coupling with a dense matrix.
        const Var x = vectorVar("x", 4), y = scalarVar("y"), z = vectorVar("z", 2), w = scalarVar("w");
        RawModel m;
        m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_IDENTITY, num(2.0), Var(x.memory(), std::pair<long, long>{0, 2})));
        m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_IDENTITY, num(3.0), Var(x.memory(), std::pair<long, long>{2, 4})));
        m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, y));
        m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, w));
        m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{Var(x.memory(), std::pair<long, long>{1, 3}), z}));
        m.constraints.push_back(raw({LinTerm(y), LinTerm(w), LinTerm(dense(1, 2, {1, 1}), z)}, 1.0, 1.0));
        m.constraints.push_back(rawEq({LinTerm(dense(2, 2, {1, 2, 3, 4}), z), LinTerm(ValuePtr(dense(2, 4, {1, 0, 0, 1, 1, 0, 0, 1})), x)}));
        EXPECT_EQ(roundTrip(m), (std::set<Memory>{x.memory(), y.memory(), z.memory(), w.memory()}));
    }
    {
        // An odd cycle of scalar terms.
        const Var a = scalarVar("a"), b = scalarVar("b"), c = scalarVar("c");
        RawModel m;
        for (const Var& v : {a, b, c}) m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_SQUARE, v));
        m.constraints.push_back(rawEq({LinTerm(a), LinTerm(b, -1.0)}));
        m.constraints.push_back(rawEq({LinTerm(b), LinTerm(c, -1.0)}));
        m.constraints.push_back(rawEq({LinTerm(a), LinTerm(c, 1.0)}, 2.0));
        EXPECT_EQ(roundTrip(m), (std::set<Memory>{a.memory(), b.memory(), c.memory()}));
    }
}

// Objective variables that no constraint uses get free bounds from the
// free-variable pass, which the normalisation of a later pass drops again (a
// free constraint restricts nothing); whether it is dropped before the solve
// (scalar x makes the propagation pass run) or turned into a free bound
// indicator (only a vector is free), the solve reaches the unconstrained
// optimum of every free element.
TEST(PassListRoundTrip, FreeVariablesReachTheirOptimum) {
    defineAdmmOptions();
    AdmmSettings settings = AdmmSettings::fromGlobalOptions();
    settings.verbose_level = 3;
    settings.abs_epsilon = 1e-9;
    settings.rel_epsilon = 1e-9;
    settings.iter_num_limit = 20000;
    const Var x = scalarVar("x"), y = scalarVar("y"), v = vectorVar("v", 3);
    struct Case {
        bool withScalars;
        std::vector<double> v;  // the expected v; x = 3 and y = 0 when present
    };
    for (const Case& k : {Case{true, {1.0, 0.5, 3.0}}, Case{false, {0.0, 1.0, 3.0}}}) {
        RawModel m;
        m.objSense = 0;
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column({1.0, 2.0, 3.0}), v));
        if (k.withScalars) {
            // 1/2 (x - 3)^2 free, 1/2 (y - 1)^2 with y <= 0, v[1] <= 0.5.
            m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(3.0), x));
            m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(1.0), y));
            m.addConstraint(raw({LinTerm(y)}, -INFINITY, 0.0));
            m.addConstraint(raw({LinTerm(elem(v, 1))}, -INFINITY, 0.5));
        } else {
            m.addConstraint(rawEq({LinTerm(elem(v, 0)), LinTerm(elem(v, 1))}, 1.0));  // v[2] free
        }
        const ModelVarMap map(m);
        const ZQSolution s = solveModel(map, settings);
        ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS) << k.withScalars;
        if (k.withScalars) {
            EXPECT_NEAR(s.scalarValues.at(x.memory()), 3.0, 1e-5);
            EXPECT_NEAR(s.scalarValues.at(y.memory()), 0.0, 1e-5);
        }
        const std::vector<double>& got = s.vectorValues.at(v.memory());
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], k.v[i], 1e-5) << k.withScalars << " " << i;
    }
}

}  // namespace

}  // namespace pass_list_round_trip_test
