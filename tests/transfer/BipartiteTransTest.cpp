// The bipartite splitting pass and its colouring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "TransferTestUtil.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VecVarNorms.h"
#include "transfer/BipartiteTrans.h"
#include "support/ProductSettings.h"

namespace bipartite_trans_test {

namespace {

using namespace pass_test;

// Every test below that runs the pass uses this one object, so a test that altered it would affect
// the tests run after it in the same process.
AdmmSettings settings = zq::support::productSettings();

// Every two-storage constraint links the two sides, every variable has one.
void expectSplit(const RawModel& m) {
    for (const Memory& mem : m.collectVarMemories()) {
        const int side = m.varIndex(mem);
        EXPECT_TRUE(side == 0 || side == 1) << mem.name();
    }
    for (const auto& c : m.constraints) {
        const auto ms = c.varMemories();
        // A failed ASSERT here returns from this helper only; the calling test carries on. The
        // check also guards the indexing of ms[0] and ms[1] below.
        ASSERT_LE(ms.size(), 2u);
        // A constraint over a single storage has no second end to compare, so it is accepted
        // whichever side that storage is on.
        if (ms.size() == 2) EXPECT_NE(m.varIndex(ms[0]), m.varIndex(ms[1]));
    }
    // The pass's own predicate has to agree with the checks made by hand above.
    EXPECT_TRUE(BipartiteTrans::isBipartiteForm(m));
}

std::vector<Var> scalars(int n, const char* base) {
    std::vector<Var> out;
    for (int i = 0; i < n; ++i) out.push_back(scalarVar(std::string(base) + std::to_string(i)));
    return out;
}

// Each variable gets an objective term of its own, so no two variables are tied into one node by a
// shared term.
RawModel separableModel(const std::vector<Var>& xs) {
    RawModel m;
    for (const Var& x : xs) m.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ABS, x));
    return m;
}

// Traces x0 + x1 + x2 <= 5: the row leaves the constraints and becomes an indicator over a0, a1,
// a2, and three ties a_i - x_i = 0 take its place.
TEST(Bipartite, LongConstraintBecomesHyperplaneOverTiedAuxiliaries) {
    const auto x = scalars(3, "x");
    RawModel m = separableModel(x);
    m.constraints.push_back(raw({LinTerm(x[0]), LinTerm(x[1]), LinTerm(x[2])}, -INFINITY, 5.0));
    BipartiteTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings));
    ASSERT_EQ(pass.run(m, settings), 0);
    // Three absolute-value terms plus the new indicator make four. The cast below relies on the
    // indicator being appended last.
    ASSERT_EQ(m.objTerms.size(), 4u);
    auto hp = std::dynamic_pointer_cast<HyperPlaneIndicator>(m.objTerms.back());
    ASSERT_TRUE(hp);
    ASSERT_EQ(hp->vars.size(), 3u);
    EXPECT_EQ(hp->coefs, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(hp->upper->get(0, 0), 5.0);
    // The missing lower bound may come through as minus infinity or as a huge negative number;
    // both pass.
    EXPECT_LE(hp->lower->get(0, 0), -1e30);
    std::set<Memory> aux;
    for (const Var& a : hp->vars) aux.insert(a.memory());
    EXPECT_EQ(aux.size(), 3u);
    // a_i - x_i = 0, one per term; the auxiliaries share one node.
    ASSERT_EQ(m.constraints.size(), 3u);
    std::set<Memory> tiedX;
    for (const auto& c : m.constraints) {
        EXPECT_TRUE(c.isEquality());
        ASSERT_EQ(c.body.terms.size(), 2u);
        const Memory a = c.body.terms[0].x.memory(), b = c.body.terms[1].x.memory();
        EXPECT_TRUE(aux.count(a) || aux.count(b));
        // The order of the two terms in a tie is left open, so whichever storage is not an
        // auxiliary is taken as the original variable.
        tiedX.insert(aux.count(a) ? b : a);
    }
    EXPECT_EQ(tiedX, (std::set<Memory>{x[0].memory(), x[1].memory(), x[2].memory()}));
    std::set<int> nodes;
    for (const Memory& a : aux) nodes.insert(pass.nodeIndex.at(a));
    EXPECT_EQ(nodes.size(), 1u);
    expectSplit(m);

    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    // Gives a value to all six storages, three originals and three auxiliaries; recover must drop
    // the auxiliaries and leave three.
    for (const Memory& mem : m.collectVarMemories()) s.scalarValues[mem] = 1.0;
    pass.recover(s);
    EXPECT_EQ(s.scalarValues.size(), 3u);
    for (const Memory& a : aux) EXPECT_EQ(s.scalarValues.count(a), 0u);
}

TEST(Bipartite, CaseTableOfGraphs) {
    struct Case {
        const char* label;
        int vars;
        std::vector<std::pair<int, int>> links;  // two-term equalities
        bool split;                              // some node must be copied
    };
    // Two sides suffice exactly when no cycle is odd. The path can alternate 0, 1, 0, 1, but in a
    // triangle v0 = 0 and v1 = 1 leave no side for v2, so a copy is needed. The two triangles
    // check this on a graph with separate components.
    const std::vector<Case> cases = {
        {"no links", 3, {}, false},
        {"path", 4, {{0, 1}, {1, 2}, {2, 3}}, false},
        {"odd cycle", 3, {{0, 1}, {1, 2}, {0, 2}}, true},
        {"even cycle", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, false},
        {"two triangles", 6, {{0, 1}, {1, 2}, {0, 2}, {3, 4}, {4, 5}, {3, 5}}, true},
    };
    for (const auto& c : cases) {
        const auto x = scalars(c.vars, "v");
        RawModel m = separableModel(x);
        for (const auto& [a, b] : c.links) m.constraints.push_back(rawEq({LinTerm(x[a]), LinTerm(x[b], -1.0)}));
        BipartiteTrans pass;
        ASSERT_EQ(pass.run(m, settings), 0) << c.label;
        expectSplit(m);
        bool copies = false;
        // Only the presence of a copy is recorded, so the table does not fix how many nodes the
        // pass copies or which ones.
        for (const Memory& mem : m.collectVarMemories()) copies |= mem.isCopy;
        EXPECT_EQ(copies, c.split) << c.label;
        if (c.links.empty())
            for (const Var& v : x) EXPECT_EQ(m.varIndex(v), 0) << c.label;
    }
}

TEST(Bipartite, SelfLoopSplitsItsNode) {
    const Var a = scalarVar("a"), b = scalarVar("b");
    RawModel m;
    // The shared norm puts a and b in one node, so a - b = 0 joins that node to itself and no
    // choice of sides can separate its ends.
    m.objTerms.push_back(std::make_shared<VecVarL2Norm>(std::vector<Var>{a, b}));
    m.constraints.push_back(rawEq({LinTerm(a), LinTerm(b, -1.0)}));
    BipartiteTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    expectSplit(m);
    int copies = 0;
    for (const Memory& mem : m.collectVarMemories()) copies += mem.isCopy;
    EXPECT_EQ(copies, 2);  // both variables of the node
    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    // Two originals and two copies receive values; after recover only the originals may remain.
    for (const Memory& mem : m.collectVarMemories()) s.scalarValues[mem] = 2.0;
    pass.recover(s);
    EXPECT_EQ(s.scalarValues.size(), 2u);
}

TEST(Bipartite, EqualModelsGetEqualSidesAndHostRandIsUntouched) {
    auto build = [] {
        const auto x = scalars(7, "w");
        RawModel m = separableModel(x);
        // The modulo closes the ring with a link from w6 to w0. Seven is odd, so the pass cannot
        // get by on colouring alone.
        for (int i = 0; i < 7; ++i) m.constraints.push_back(rawEq({LinTerm(x[i]), LinTerm(x[(i + 1) % 7], -1.0)}));
        m.constraints.push_back(rawEq({LinTerm(x[0]), LinTerm(x[3], -1.0)}));
        return std::make_pair(m, x);
    };
    std::srand(5);
    const int first = std::rand();
    const int second = std::rand();
    // Reseeding and discarding one draw leaves the host generator just before the value saved in
    // second. If the pass drew from it or reseeded it, the check after the two runs would see
    // another number.
    std::srand(5);
    (void)std::rand();
    auto [m1, x1] = build();
    auto [m2, x2] = build();
    BipartiteTrans p1, p2;
    ASSERT_EQ(p1.run(m1, settings), 0);
    ASSERT_EQ(p2.run(m2, settings), 0);
    EXPECT_EQ(std::rand(), second);  // the host's sequence goes on undisturbed
    (void)first;
    expectSplit(m1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(m1.varIndex(x1[i]), m2.varIndex(x2[i])) << i;
    EXPECT_EQ(m1.constraints.size(), m2.constraints.size());
}

TEST(Bipartite, ModelInFormIsNotApplicable) {
    const auto x = scalars(2, "f");
    RawModel m = separableModel(x);
    m.constraints.push_back(rawEq({LinTerm(x[0]), LinTerm(x[1], -1.0)}));
    // Being in form depends on the assigned sides as well as on the shape of the constraints: with
    // sides 0 and 1 there is nothing to do, and moving x1 to side 0 makes the pass applicable
    // again.
    m.setVarIndex(x[0].memory(), 0);
    m.setVarIndex(x[1].memory(), 1);
    BipartiteTrans pass;
    EXPECT_FALSE(pass.isApplicable(m, settings));
    m.setVarIndex(x[1].memory(), 0);
    EXPECT_TRUE(pass.isApplicable(m, settings));
}

TEST(Bipartite, RecoverWithoutSolutionKeepsValues) {
    const auto x = scalars(3, "r");
    RawModel m = separableModel(x);
    m.constraints.push_back(raw({LinTerm(x[0]), LinTerm(x[1]), LinTerm(x[2])}, 1.0, 1.0));
    BipartiteTrans pass;
    ASSERT_EQ(pass.run(m, settings), 0);
    ZQSolution s;
    // With no solution found, recover must leave the value map alone, including entries for
    // variables the pass added.
    s.status = SOLVE_INFEASIBLE;
    for (const Memory& mem : m.collectVarMemories()) s.scalarValues[mem] = 1.0;
    const size_t before = s.scalarValues.size();
    pass.recover(s);
    EXPECT_EQ(s.scalarValues.size(), before);
}

TEST(SideRandom, FollowsTheCLibrarySequence) {
#ifdef __GLIBC__
    SideRandom rng(17);
    std::srand(17);
    // The two generators are drawn in turn, so a SideRandom that used the host's state would fall
    // out of step at once.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rng.next(), std::rand()) << i;
#else
    GTEST_SKIP() << "the reference sequence is the GNU C library's";
#endif
}

TEST(NodeGraph, IncidenceAndColouring) {
    // Edges of a 4-cycle plus an isolated node 5 below the largest endpoint 6.
    const NodeGraph g({0, 1, 2, 0, 4}, {1, 2, 3, 3, 6});
    EXPECT_EQ(g.nodeCount, 7);
    EXPECT_EQ(g.edgeCount, 5);
    std::multiset<int> n0;
    g.forNeighbours(0, [&](int w) { n0.insert(w); });
    EXPECT_EQ(n0, (std::multiset<int>{1, 3}));
    // Node 0 is only ever a first endpoint and node 3 only a second one, so together they show
    // that edges are found from both ends. A multiset would also reveal a neighbour visited twice.
    std::multiset<int> n3;
    g.forNeighbours(3, [&](int w) { n3.insert(w); });
    EXPECT_EQ(n3, (std::multiset<int>{0, 2}));
    const std::vector<int> colour = colourNodeGraph(g);
    ASSERT_EQ(colour.size(), 7u);
    EXPECT_EQ(g.countConflicts(colour), 0);
    for (int c : colour) EXPECT_TRUE(c == 0 || c == 1);
    // Colouring the same graph again must give the same sides.
    EXPECT_EQ(colourNodeGraph(g), colour);
    // A self-loop always conflicts; a triangle keeps at least one conflict.
    const NodeGraph loop({0}, {0});
    // Exactly one: the loop must not be counted once for each of its ends.
    EXPECT_EQ(loop.countConflicts(colourNodeGraph(loop)), 1);
    const NodeGraph triangle({0, 1, 0}, {1, 2, 2});
    EXPECT_GE(triangle.countConflicts(colourNodeGraph(triangle)), 1);
    EXPECT_TRUE(colourNodeGraph(NodeGraph()).empty());
}

}  // namespace

}  // namespace bipartite_trans_test
