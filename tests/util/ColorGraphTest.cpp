/*
 * Pins down how a directed graph of coloured integer vertices is edited, printed and
 * fingerprinted. Several tests start from the small graph of fork() and use the printed form as a
 * snapshot of the whole graph, so an edit that should do nothing can be checked by comparing text.
 * The certificate, the hashes and the print layout are compared with literal values, so changing a
 * separator or a sort order breaks them. The last test instead compares random graphs with
 * renumbered copies of themselves.
 */
#include "util/ColorGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace color_graph_test {

namespace {

using tindle::ColorGraph;

// Colour 2 at 10 with successors of colours 5 (11) and 1 (12).
ColorGraph fork() {
    ColorGraph g;
    g.addVertex(10, 2);
    g.addVertex(11, 5);
    g.addVertex(12, 1);
    g.addEdge(10, 11);
    g.addEdge(10, 12);
    return g;
}

// The text holds vertices, colours, degrees, edges and both fingerprints, so equal text before and
// after a call means that none of these moved.
std::string printed(const ColorGraph& g) {
    std::ostringstream os;
    g.print(os);
    return os.str();
}

TEST(ColorGraph, CertificateSignatures) {
    const ColorGraph g = fork();
    // A signature reads colour, out-degree, in-degree, then the sorted colours of successors (ON)
    // and predecessors (IN). Vertex 10 gives C2O2I0 and ON[1,5,], although its edge to colour 5
    // was added first. The signatures are sorted too, so the entry of vertex 12 comes first.
    EXPECT_EQ(g.wlCertificate(), (std::vector<std::string>{
                                     "C1O0I1ON[]IN[2,]", "C2O2I0ON[1,5,]IN[]", "C5O0I1ON[]IN[2,]"}));
    // A loop counts once in each direction, so the vertex lists its own colour under both ON and
    // IN.
    ColorGraph loop({-3}, {{-3, -3}}, -1);
    EXPECT_EQ(loop.wlCertificate(), (std::vector<std::string>{"C-1O1I1ON[-1,]IN[-1,]"}));
    EXPECT_TRUE(ColorGraph().wlCertificate().empty());
}

// Expected values worked out from the byte hash as written (64-bit multiply
// and shift-mix), independently of this code; the platform's string hash is
// the same function.
TEST(ColorGraph, ByteHashVectors) {
    struct Row {
        const char* text;
        std::uint64_t hash;
    };
    const Row rows[] = {
        {"", 0x553e93901e462a6eull},                      // no block, no tail
        {"a", 0x454ddee488c1ed6bull},                     // tail only
        {"abcdefgh", 0x783db3e38db898bbull},              // one block, no tail
        {"C2O2I0ON[1,5,]IN[]", 0xcaabfb1c700d784bull},    // two blocks and a tail of two
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(tindle::stringHash(row.text), row.hash);
        // The standard leaves the result of std::hash to the library, so this line, unlike the one
        // above, depends on the toolchain.
        EXPECT_EQ(std::hash<std::string>()(row.text), row.hash);
    }
}

TEST(ColorGraph, TopologyHash) {
    EXPECT_EQ(fork().topoHash(), 1253691951960350517ull);
    EXPECT_EQ(ColorGraph({4}, {{4, 4}}, 1).topoHash(), 650894116842380396ull);
    EXPECT_EQ(ColorGraph().topoHash(), 0u);
}

TEST(ColorGraph, PrintForm) {
    EXPECT_EQ(printed(ColorGraph()),
              "ColorGraph {\n  Vertices (0):\n  Edges (0):\n  WL Certificate:\n    \n"
              "  topoHash: 0\n}\n");
    EXPECT_EQ(printed(fork()),
              "ColorGraph {\n  Vertices (3):\n"
              "    [10] color=2  in=0  out=2\n"
              "    [11] color=5  in=1  out=0\n"
              "    [12] color=1  in=1  out=0\n"
              "  Edges (2):\n"
              "    10 \xe2\x86\x92 11\n"
              "    10 \xe2\x86\x92 12\n"
              "  WL Certificate:\n"
              "    [C1O0I1ON[]IN[2,]] [C2O2I0ON[1,5,]IN[]] [C5O0I1ON[]IN[2,]] \n"
              "  topoHash: 1253691951960350517\n}\n");
}

TEST(ColorGraph, CheckedOperationsRefuseMissingVertexAndChangeNothing) {
    ColorGraph g = fork();
    const std::string before = printed(g);
    // Vertex 10 exists and 7 does not, so the two addEdge calls miss one end each. An edge
    // recorded at the existing end before the throw would show up as a changed degree in the
    // printed text.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"addEdge to", [&] { g.addEdge(10, 7); }},
        {"addEdge from", [&] { g.addEdge(7, 10); }},
        {"color", [&] { g.color(7); }},
        {"setColor", [&] { g.setColor(7, 1); }},
        {"outDegree", [&] { g.outDegree(7); }},
        {"inDegree", [&] { g.inDegree(7); }},
        {"successors", [&] { g.successors(7); }},
        {"predecessors", [&] { g.predecessors(7); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Vertex 7 not in graph.");
        }
        EXPECT_EQ(printed(g), before);
    }
    // The unchecked ones answer without throwing.
    EXPECT_FALSE(g.hasEdge(7, 10));
    EXPECT_FALSE(g.removeEdge(7, 10));
    // The edge 10 to 11 exists, but edges are directed, so its reverse is not found.
    EXPECT_FALSE(g.removeEdge(11, 10));
    EXPECT_FALSE(g.removeVertex(7));
    EXPECT_EQ(printed(g), before);
    EXPECT_THROW(ColorGraph({1, 2}, {{1, 2}, {2, 3}}, 0), std::invalid_argument);
}

TEST(ColorGraph, Editing) {
    // Repeated vertices and edges collapse: four listed vertices leave three, and three listed
    // edges leave 1 to 2 and the loop on 2.
    ColorGraph g({1, 2, 2, 3}, {{1, 2}, {1, 2}, {2, 2}}, 4);
    EXPECT_EQ(g.vertexCount(), 3u);
    EXPECT_EQ(g.edgeCount(), 2u);
    EXPECT_FALSE(g.addVertex(1, 9));
    EXPECT_EQ(g.color(1), 4);
    EXPECT_FALSE(g.addEdge(1, 2));
    EXPECT_EQ(g.outDegree(1), 1u);
    EXPECT_EQ(g.inDegree(2), 2u);  // from 1 and from itself
    EXPECT_EQ(g.outDegree(2), 1u);
    EXPECT_TRUE(g.hasEdge(2, 2));
    g.setColor(3, 7);
    EXPECT_EQ(g.verticesWithColor(7), std::vector<int>{3});

    // Both edges touch vertex 2, so removing it must also clean the successor set of vertex 1 and
    // bring the edge count from 2 to 0.
    EXPECT_TRUE(g.removeVertex(2));
    EXPECT_FALSE(g.hasVertex(2));
    EXPECT_EQ(g.successorSets.count(2) + g.predecessorSets.count(2) + g.colors.count(2), 0u);
    EXPECT_EQ(g.outDegree(1), 0u);
    EXPECT_EQ(g.edgeCount(), 0u);
    EXPECT_TRUE(g.addEdge(3, 1));
    EXPECT_TRUE(g.removeEdge(3, 1));
    EXPECT_EQ(g.inDegree(1), 0u);
    g.clear();
    EXPECT_TRUE(g.isEmpty());
    EXPECT_TRUE(g.colors.empty() && g.predecessorSets.empty());
}

TEST(ColorGraph, RefinedLabels) {
    const ColorGraph g = fork();
    EXPECT_EQ(g.refinedLabels(0), (std::map<int, std::string>{{10, "2"}, {11, "5"}, {12, "1"}}));
    EXPECT_EQ(g.refinedLabels(-2), g.refinedLabels(0));
    // Each round wraps the labels of the round before: own label in C, sorted predecessor labels
    // in I, sorted successor labels in O. Round 2 therefore nests whole round 1 labels.
    EXPECT_EQ(g.refinedLabels(1), (std::map<int, std::string>{
                                      {10, "C[2]I[]O[1,5,]"}, {11, "C[5]I[2,]O[]"}, {12, "C[1]I[2,]O[]"}}));
    EXPECT_EQ(g.refinedLabels(2).at(11), "C[C[5]I[2,]O[]]I[C[2]I[]O[1,5,],]O[]");
    EXPECT_TRUE(ColorGraph().refinedLabels().empty());
}

// The fingerprints use colours and adjacency only, never the ids.
TEST(ColorGraph, FingerprintsIgnoreVertexIds) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw differently in another one.
    std::mt19937 rng(46);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = std::uniform_int_distribution<int>(0, 8)(rng);
        std::vector<int> ids(static_cast<size_t>(n));
        std::iota(ids.begin(), ids.end(), 0);
        std::vector<int> relabel(ids.size());
        std::uniform_int_distribution<int> anyId(-1000000, 1000000);
        for (size_t i = 0; i < relabel.size(); ++i) {
            int id;
            // Ids must be distinct, since a repeated one would merge two vertices of the copy.
            // Only the first i entries are searched because the rest are still unset zeros.
            do id = anyId(rng);
            while (std::find(relabel.begin(), relabel.begin() + static_cast<long>(i), id) !=
                   relabel.begin() + static_cast<long>(i));
            relabel[i] = id;
        }
        ColorGraph a, b;
        for (int v : ids) {
            const int c = std::uniform_int_distribution<int>(0, 2)(rng);
            a.addVertex(v, c);
            b.addVertex(relabel[static_cast<size_t>(v)], c);
        }
        // Each ordered pair is tried once, u equal to v included, so loops occur as well.
        for (int u : ids)
            for (int v : ids)
                if (std::bernoulli_distribution(0.3)(rng)) {
                    a.addEdge(u, v);
                    b.addEdge(relabel[static_cast<size_t>(u)], relabel[static_cast<size_t>(v)]);
                }
        SCOPED_TRACE(trial);
        EXPECT_EQ(a.wlCertificate(), b.wlCertificate());
        EXPECT_EQ(a.topoHash(), b.topoHash());
        // The label map is ordered by id, which differs between the two graphs, so the ids are
        // dropped and the labels sorted before comparing.
        auto labelsOf = [](const ColorGraph& g) {
            std::vector<std::string> out;
            for (const auto& entry : g.refinedLabels(3)) out.push_back(entry.second);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(labelsOf(a), labelsOf(b));
    }
}

}  // namespace

}  // namespace color_graph_test
