/*
 * Checks subgraph search, isomorphism, common subgraphs and vertex ordering on small coloured
 * directed graphs. The random tests draw graphs from fixed seeds, list the correct mappings by
 * exhaustive search and compare them with the library's answers, while a separate edge-by-edge
 * check judges each returned mapping by itself. The remaining tests use hand-built graphs whose
 * answers can be counted on paper, covering loops, unconnected vertices, empty graphs and colour
 * mismatches.
 */
#include "util/GraphMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace graph_match_test {

namespace {

using tindle::ColorGraph;
using tindle::VertexMapping;

// Vertex ids are spaced by three, so base 1 gives 1, 4, 7 and ids cannot be mistaken for
// positions. The bases used for the two graphs of a pair differ modulo 3, which keeps their ids
// disjoint. The edge loop visits ordered pairs including u == v, so loops and both directions are
// drawn independently.
ColorGraph randomGraph(std::mt19937& rng, int n, int colours, double edgeChance, int idBase) {
    ColorGraph g;
    for (int i = 0; i < n; ++i)
        g.addVertex(idBase + 3 * i, std::uniform_int_distribution<int>(0, colours - 1)(rng));
    for (int u : g.vertices())
        for (int v : g.vertices())
            if (std::bernoulli_distribution(edgeChance)(rng)) g.addEdge(u, v);
    return g;
}

// Every injective, colour-preserving map of the pattern into the target that
// keeps each pattern edge (with `exact`, a bijection keeping edges and non-edges).
std::set<VertexMapping> bruteForce(const ColorGraph& pattern, const ColorGraph& target, bool exact) {
    std::set<VertexMapping> out;
    // Without equal vertex counts there is no bijection, and the search below only guarantees an
    // injective map.
    if (exact && pattern.vertexCount() != target.vertexCount()) return out;
    std::vector<int> ps = pattern.vertices(), ts = target.vertices();
    std::sort(ps.begin(), ps.end());
    VertexMapping m;
    std::set<int> used;
    // Assigns the pattern vertices in order, trying each unused target vertex of the same colour
    // and undoing the choice after the recursive call. Edges are ignored here and filtered
    // afterwards, which keeps the reference simple at the price of factorial growth; six vertices
    // of one colour already give 720 maps.
    std::function<void(size_t)> extend = [&](size_t i) {
        // An empty pattern arrives here at once and yields one empty mapping, so it counts as
        // embedded in every target.
        if (i == ps.size()) {
            out.insert(m);
            return;
        }
        for (int v : ts) {
            if (used.count(v) || pattern.color(ps[i]) != target.color(v)) continue;
            m[ps[i]] = v;
            used.insert(v);
            extend(i + 1);
            used.erase(v);
            m.erase(ps[i]);
        }
    };
    extend(0);
    for (auto it = out.begin(); it != out.end();) {
        bool ok = true;
        // The pairs include a vertex with itself, so loops are compared under the same rule as
        // other edges.
        for (const auto& [a, x] : *it)
            for (const auto& [b, y] : *it) {
                const bool p = pattern.hasEdge(a, b), t = target.hasEdge(x, y);
                if ((p && !t) || (exact && t && !p)) ok = false;
            }
        // erase returns the next valid iterator; advancing an erased one would be undefined.
        it = ok ? std::next(it) : out.erase(it);
    }
    return out;
}

// Checks a mapping edge by edge: total, injective, colour-preserving, every
// pattern edge present (with `exact`, every target edge between images too).
bool isEmbedding(const VertexMapping& m, const ColorGraph& pattern, const ColorGraph& target,
                 bool exact) {
    // Map keys are distinct, so this size together with the hasVertex test below proves that every
    // pattern vertex is mapped.
    if (m.size() != pattern.vertexCount()) return false;
    std::set<int> images;
    for (const auto& [u, v] : m) {
        // The insertion fails when two pattern vertices share an image, which is the injectivity
        // check.
        if (!pattern.hasVertex(u) || !target.hasVertex(v) || !images.insert(v).second) return false;
        if (pattern.color(u) != target.color(v)) return false;
    }
    // at() cannot throw here because the mapping is already known to be total.
    for (const auto& [u, v] : pattern.edges())
        if (!target.hasEdge(m.at(u), m.at(v))) return false;
    if (exact)
        for (const auto& [a, x] : m)
            for (const auto& [b, y] : m)
                if (target.hasEdge(x, y) && !pattern.hasEdge(a, b)) return false;
    return true;
}

// A copy under a random renumbering, optionally with one edge toggled.
ColorGraph relabelled(const ColorGraph& g, std::mt19937& rng, bool perturb) {
    // New ids are a shuffled run from 100 upwards, so neither the numbering nor its order hints at
    // the original vertex.
    std::vector<int> ids = g.vertices();
    std::vector<int> fresh(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) fresh[i] = 100 + static_cast<int>(i);
    std::shuffle(fresh.begin(), fresh.end(), rng);
    std::map<int, int> to;
    for (size_t i = 0; i < ids.size(); ++i) to[ids[i]] = fresh[i];
    ColorGraph out;
    for (int v : ids) out.addVertex(to[v], g.color(v));
    for (const auto& [u, v] : g.edges()) out.addEdge(to[u], to[v]);
    // Removes the chosen edge if present and adds it otherwise, so the edge count changes by
    // exactly one and the copy cannot be isomorphic to its source. Both picks may hit the same
    // vertex, which toggles a loop. An empty graph has nothing to toggle and stays an exact copy.
    if (perturb && !ids.empty()) {
        std::uniform_int_distribution<size_t> pick(0, ids.size() - 1);
        const int a = to[ids[pick(rng)]], b = to[ids[pick(rng)]];
        if (!out.removeEdge(a, b)) out.addEdge(a, b);
    }
    return out;
}

TEST(GraphMatch, SubgraphsAgreeWithBruteForce) {
    std::mt19937 rng(2046);
    int withEmbeddings = 0;
    for (int trial = 0; trial < 1000; ++trial) {
        const int nt = std::uniform_int_distribution<int>(0, 6)(rng);
        // The pattern is never larger than the target, and its edge chance is lower (0.2 against
        // 0.45), so that embeddings are common enough to test.
        const int np = std::uniform_int_distribution<int>(0, nt)(rng);
        const int colours = std::uniform_int_distribution<int>(1, 3)(rng);
        const ColorGraph target = randomGraph(rng, nt, colours, 0.45, 0);
        const ColorGraph pattern = randomGraph(rng, np, colours, 0.2, 1);
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const std::set<VertexMapping> expected = bruteForce(pattern, target, false);
        const std::vector<VertexMapping> all = tindle::findAllSubgraphs(target, pattern);
        for (const VertexMapping& m : all) EXPECT_TRUE(isEmbedding(m, pattern, target, false));
        // Turning the result into a set drops its order and duplicates, which is why the sizes are
        // compared separately.
        EXPECT_EQ(std::set<VertexMapping>(all.begin(), all.end()), expected);
        EXPECT_EQ(all.size(), expected.size());  // each found once

        const auto first = tindle::findSubgraph(target, pattern);
        EXPECT_EQ(first.has_value(), !expected.empty());
        if (first) {
            EXPECT_TRUE(isEmbedding(*first, pattern, target, false));
        }
        EXPECT_EQ(tindle::containsSubgraph(target, pattern), !expected.empty());
        // Patterns of zero or one vertex are left out of this count, as they embed too easily to
        // prove much.
        withEmbeddings += !expected.empty() && np > 1;
    }
    EXPECT_GT(withEmbeddings, 100);  // the draw is not trivial
}

TEST(GraphMatch, IsomorphismAgreesWithBruteForce) {
    std::mt19937 rng(4606);
    int isomorphic = 0, rejected = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const int n = std::uniform_int_distribution<int>(0, 6)(rng);
        const int colours = std::uniform_int_distribution<int>(1, 3)(rng);
        const ColorGraph a = randomGraph(rng, n, colours, 0.35, 0);
        // The trials rotate through three kinds: a plain renumbering, a renumbering with one edge
        // toggled, and an unrelated graph of the same size. Over 600 trials each kind occurs 200
        // times.
        const ColorGraph b = trial % 3 == 2 ? randomGraph(rng, n, colours, 0.35, 7)
                                            : relabelled(a, rng, trial % 3 == 1);
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const bool expected = !bruteForce(a, b, true).empty();
        EXPECT_EQ(tindle::isIsomorphic(a, b), expected);
        const auto m = tindle::findIsomorphism(a, b);
        EXPECT_EQ(m.has_value(), expected);
        if (m) {
            EXPECT_TRUE(isEmbedding(*m, a, b, true));
        }
        (expected ? isomorphic : rejected) += 1;
    }
    // The 200 plain copies are isomorphic by construction, so this floor holds whatever the
    // unrelated draws give. It guards against a run in which one answer hardly occurs.
    EXPECT_GT(isomorphic, 150);
    EXPECT_GT(rejected, 50);
}

TEST(GraphMatch, CommonSubgraphPairsEveryPossibleVertex) {
    std::mt19937 rng(64);
    for (int trial = 0; trial < 300; ++trial) {
        const int colours = std::uniform_int_distribution<int>(1, 3)(rng);
        const ColorGraph a = randomGraph(rng, std::uniform_int_distribution<int>(0, 6)(rng), colours, 0.4, 0);
        const ColorGraph b = randomGraph(rng, std::uniform_int_distribution<int>(0, 6)(rng), colours, 0.4, 5);
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        std::map<int, size_t> na, nb;
        for (const auto& e : a.colors) ++na[e.second];
        for (const auto& e : b.colors) ++nb[e.second];
        size_t expected = 0;
        // Each colour can pair only as many vertices as the poorer graph has. With colours 0, 0, 1
        // against 0, 2 the sum is min(2, 1) + min(1, 0) = 1; a colour missing from the second
        // graph counts as 0 through operator[].
        for (const auto& [c, k] : na) expected += std::min(k, nb[c]);

        const tindle::CommonSubgraph common = tindle::commonSubgraph(a, b);
        // The graph is reached through a pointer below, so a null one must end the test here.
        ASSERT_TRUE(common.graph);
        EXPECT_EQ(common.toFirst.size(), expected);
        EXPECT_EQ(common.toSecond.size(), expected);
        EXPECT_EQ(common.graph->vertexCount(), expected);
        std::set<int> firsts, seconds;
        int previousFirst = INT32_MIN;
        for (const auto& [k, u] : common.toFirst) {
            // at() throws if the two maps do not share the same keys, instead of quietly creating
            // an entry.
            const int v = common.toSecond.at(k);
            EXPECT_GT(u, previousFirst);  // numbered in ascending first-graph order
            previousFirst = u;
            EXPECT_TRUE(firsts.insert(u).second);
            EXPECT_TRUE(seconds.insert(v).second);
            EXPECT_EQ(a.color(u), b.color(v));
            EXPECT_EQ(common.graph->color(k), a.color(u));
        }
        // An edge belongs to the common graph exactly when both source graphs have it between the
        // paired vertices. The pair k == j covers loops.
        for (const auto& [k, u] : common.toFirst)
            for (const auto& [j, w] : common.toFirst)
                EXPECT_EQ(common.graph->hasEdge(k, j),
                          a.hasEdge(u, w) && b.hasEdge(common.toSecond.at(k), common.toSecond.at(j)));
    }
}

TEST(GraphMatch, PatternLoopNeedsTargetLoop) {
    const ColorGraph loop({1}, {{1, 1}}, 0);
    // Edges run both ways between 5 and 6, yet neither vertex points to itself, so the loop has no
    // image.
    const ColorGraph twoCycle({5, 6}, {{5, 6}, {6, 5}}, 0);
    EXPECT_FALSE(tindle::findSubgraph(twoCycle, loop).has_value());
    EXPECT_TRUE(tindle::findAllSubgraphs(twoCycle, loop).empty());
    ColorGraph withLoop = twoCycle;
    withLoop.addEdge(6, 6);
    // Only vertex 6 has a loop, which leaves one possible image for vertex 1.
    EXPECT_EQ(tindle::findAllSubgraphs(withLoop, loop), (std::vector<VertexMapping>{{{1, 6}}}));
    // In an isomorphism a loop in the target also needs one in the pattern.
    const ColorGraph a({1, 2}, {{1, 2}, {2, 1}, {1, 1}}, 0);
    const ColorGraph b({1, 2}, {{1, 2}, {2, 2}, {2, 1}}, 0);
    EXPECT_TRUE(tindle::isIsomorphic(a, b));
    // The loop sits on 1 in the first graph and on 2 in the second, which forces the swap.
    EXPECT_EQ(tindle::findIsomorphism(a, b), (VertexMapping{{1, 2}, {2, 1}}));
}

TEST(GraphMatch, NewComponentMayStartAnywhere) {
    // Pattern: two unconnected vertices; target: an edge and a lone vertex,
    // all of one colour. Every ordered pair of distinct targets is an embedding.
    const ColorGraph pattern({1, 2}, 0);
    const ColorGraph target({10, 11, 12}, {{10, 11}}, 0);
    EXPECT_EQ(tindle::findAllSubgraphs(target, pattern).size(), 6u);
    // An edge plus a lone vertex in a path of three and a lone vertex: the
    // lone pattern vertex may sit next to the edge's image or away from it.
    const ColorGraph p2({1, 2, 3}, {{1, 2}}, 0);
    const ColorGraph t2({10, 11, 12, 13}, {{10, 11}, {11, 12}}, 0);
    const auto all = tindle::findAllSubgraphs(t2, p2);
    // The pattern edge has two images, 10-11 and 11-12, and each leaves two vertices free for the
    // lone one: 2 x 2 = 4.
    EXPECT_EQ(all.size(), 4u);
    EXPECT_NE(std::find(all.begin(), all.end(), VertexMapping{{1, 10}, {2, 11}, {3, 13}}),
              all.end());
}

TEST(GraphMatch, EdgeCases) {
    const ColorGraph empty;
    EXPECT_TRUE(tindle::isIsomorphic(empty, empty));
    // Comparing the optional with an empty mapping demands a value: an empty pattern succeeds with
    // nothing to map, which differs from finding no match.
    EXPECT_EQ(tindle::findIsomorphism(empty, empty), VertexMapping{});
    EXPECT_EQ(tindle::findSubgraph(empty, empty), VertexMapping{});

    ColorGraph one({1, 2}, {{1, 2}}, 0), other({1, 2}, {{1, 2}}, 0);
    other.setColor(2, 1);
    EXPECT_FALSE(tindle::isIsomorphic(one, other));  // colour histograms differ

    const ColorGraph cycle({1, 2, 3}, {{1, 2}, {2, 3}, {3, 1}}, 4);
    const ColorGraph cycle2({7, 8, 9}, {{9, 8}, {8, 7}, {7, 9}}, 4);
    EXPECT_TRUE(tindle::isIsomorphic(cycle, cycle2));
    // Both graphs have three edges of one colour, but here vertex 1 has two outgoing edges, while
    // in the cycle every vertex has one in and one out.
    const ColorGraph transitive({1, 2, 3}, {{1, 2}, {2, 3}, {1, 3}}, 4);  // other degree pairs
    EXPECT_FALSE(tindle::isIsomorphic(cycle, transitive));

    ColorGraph edge;
    edge.addVertex(1, 1);
    edge.addVertex(2, 2);
    edge.addEdge(1, 2);
    ColorGraph target({5, 6, 7}, {{6, 5}, {5, 7}}, 0);
    target.setColor(5, 1);
    target.setColor(7, 2);
    // Colours fix 1 to 5 and 2 to 7, and the target has the edge 5 to 7.
    EXPECT_EQ(tindle::findSubgraph(target, edge), (VertexMapping{{1, 5}, {2, 7}}));
    edge.removeEdge(1, 2);
    edge.addEdge(2, 1);
    // The reversed edge would need 7 to 5, so direction alone rules out the match.
    EXPECT_FALSE(tindle::findSubgraph(target, edge).has_value());

    EXPECT_EQ(tindle::findAllSubgraphs(ColorGraph({4, 5, 6}, 1), ColorGraph({1}, 1)).size(), 3u);
    EXPECT_FALSE(tindle::findSubgraph(ColorGraph({1}, 0), ColorGraph({1, 2}, 0)).has_value());
    EXPECT_TRUE(tindle::findAllSubgraphs(ColorGraph({1}, 0), ColorGraph({1, 2}, 0)).empty());

    const auto none = tindle::commonSubgraph(ColorGraph({1, 2}, 0), ColorGraph({1, 2}, 1));
    EXPECT_TRUE(none.toFirst.empty() && none.toSecond.empty());
    ASSERT_TRUE(none.graph);
    // With no colour in common the result is still a graph object, only an empty one.
    EXPECT_TRUE(none.graph->isEmpty());
    const auto self = tindle::commonSubgraph(cycle, cycle);
    EXPECT_EQ(self.toFirst.size(), 3u);
    // Pairing goes by colour and need not map each vertex to itself, so some edges may be lost;
    // only the upper bound is certain.
    EXPECT_LE(self.graph->edgeCount(), cycle.edgeCount());
}

TEST(GraphMatch, VertexOrderStartsAtHighestDegreeAndCoversAll) {
    // Hub 1 (degree 3) first, then its neighbours by degree, then colour.
    ColorGraph g;
    g.addVertex(1, 0);
    g.addVertex(2, 5);
    g.addVertex(3, 2);
    g.addVertex(4, 9);
    g.addVertex(8, 1);  // separate component
    g.addEdge(1, 2);
    g.addEdge(1, 3);
    g.addEdge(4, 1);
    g.addEdge(3, 4);
    const std::vector<int> order = tindle::vertexOrder(g);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], 1);
    // Counting edges in both directions, 3 and 4 have degree two and 2 has degree one. The tie
    // goes to 3, whose colour 2 is lower than 9.
    EXPECT_EQ(std::vector<int>(order.begin() + 1, order.begin() + 4), (std::vector<int>{3, 4, 2}));
    EXPECT_EQ(order[4], 8);
}

}  // namespace

}  // namespace graph_match_test
