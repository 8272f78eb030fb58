// The bipartite pass on long constraints whose rows meet few terms: a stack
// tied to its parts falls apart by rows instead of into row-long auxiliaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "TransferTestUtil.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VecVarNorms.h"
#include "transfer/BipartiteTrans.h"
#include "support/ProductSettings.h"

namespace row_split_test {

namespace {

using namespace pass_test;

AdmmSettings settings = zq::support::productSettings();

// Elements of the storages the pass made (those it drops on recovery).
long auxiliaryElements(const RawModel& m, const BipartiteTrans& pass) {
    long n = 0;
    for (const Memory& mem : m.collectVarMemories())
        if (!pass.objectiveVars.count(mem)) n += mem.size;
    return n;
}

ValuePtr selector(int rows, int row) {
    std::vector<double> v(static_cast<size_t>(rows), 0.0);
    v[static_cast<size_t>(row)] = 1.0;
    return dense(rows, 1, v);
}

// stack - sum_i e_i x_i = 0 with an objective over stack and each x_i.
struct StackTie {
    Var stack;
    std::vector<Var> xs;
    RawModel m;
    explicit StackTie(int n) : stack(vectorVar("s", n)) {
        std::vector<LinTerm> terms{LinTerm(stack, 1.0)};
        for (int i = 0; i < n; ++i) {
            xs.push_back(scalarVar("x" + std::to_string(i)));
            terms.emplace_back(selector(n, i), xs.back(), -1.0);
            m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, xs.back()));
        }
        m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{stack}));
        m.constraints.push_back(rawEq(std::move(terms)));
    }
};

TEST(BipartiteRowSplit, StackTieNeedsAuxiliariesLinearInItsNonzeros) {
    for (int n : {3, 8, 40}) {
        StackTie t(n);
        BipartiteTrans pass;
        ASSERT_TRUE(pass.isApplicable(t.m, settings));
        ASSERT_EQ(pass.run(t.m, settings), 0);
        // One auxiliary for the stack (its n rows), none for the parts: the
        // row-long auxiliaries per term would hold n (n + 1) elements.
        EXPECT_EQ(auxiliaryElements(t.m, pass), n) << n;
        // No indicator over auxiliaries: every row is a short constraint.
        for (const auto& f : t.m.objTerms) EXPECT_FALSE(isHyperPlaneIndicator(f));
        EXPECT_EQ(t.m.constraints.size(), static_cast<size_t>(n) + 1);
        std::set<Memory> tied;
        for (const auto& c : t.m.constraints) {
            EXPECT_TRUE(c.isEquality());
            EXPECT_LE(c.body.terms.size(), 2u);
            for (const Memory& mem : c.varMemories()) tied.insert(mem);
        }
        for (const Var& x : t.xs) EXPECT_TRUE(tied.count(x.memory())) << x.memory().name();
        EXPECT_TRUE(tied.count(t.stack.memory()));
        EXPECT_TRUE(BipartiteTrans::isBipartiteForm(t.m));
    }
}

TEST(BipartiteRowSplit, RowsKeepTheirOwnBounds) {
    // -1 <= s - [x0; x1] <= (2, 3)^T: each row keeps its element of the bound.
    const Var s = vectorVar("s", 2), x0 = scalarVar("x0"), x1 = scalarVar("x1");
    RawModel m;
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{s}));
    m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, x0));
    m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, x1));
    m.constraints.emplace_back(num(-1.0),
                               std::vector<LinTerm>{LinTerm(s, 1.0), LinTerm(selector(2, 0), x0, -1.0),
                                                    LinTerm(selector(2, 1), x1, -1.0)},
                               dense(2, 1, {2.0, 3.0}));
    BipartiteTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    std::set<std::pair<double, double>> bounds;
    for (const auto& c : m.constraints) {
        const auto ms = c.varMemories();
        if (std::find(ms.begin(), ms.end(), x0.memory()) != ms.end() ||
            std::find(ms.begin(), ms.end(), x1.memory()) != ms.end())
            bounds.emplace(Constraint::boundAt(*c.lower, 0, 0), Constraint::boundAt(*c.upper, 0, 0));
    }
    EXPECT_EQ(bounds, (std::set<std::pair<double, double>>{{-1.0, 2.0}, {-1.0, 3.0}}));
}

TEST(BipartiteRowSplit, RowsMeetingThreeTermsKeepTheIndicator) {
    // Every row meets all three terms: the general rewrite, one auxiliary of
    // the term's rows per term.
    const Var a = vectorVar("a", 2), b = vectorVar("b", 2), c = vectorVar("c", 2);
    RawModel m;
    for (const Var& v : {a, b, c}) m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{v}));
    m.constraints.push_back(rawEq({LinTerm(a, 1.0), LinTerm(b, 1.0), LinTerm(c, 1.0)}, 1.0));
    BipartiteTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    auto hp = std::dynamic_pointer_cast<HyperPlaneIndicator>(m.objTerms.back());
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->vars.size(), 3u);
    EXPECT_EQ(auxiliaryElements(m, pass), 6);
    EXPECT_TRUE(BipartiteTrans::isBipartiteForm(m));
}

}  // namespace

}  // namespace row_split_test
