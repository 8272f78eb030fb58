// A small directed graph whose vertices are integer ids carrying an integer
// colour, with fingerprints built from colours and adjacency alone (never from
// ids): the WL certificate, its topology hash and refined vertex labels. Self
// loops are allowed; parallel edges are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tindle {

class ColorGraph {
public:
    ColorGraph() = default;
    // Adds the vertices in list order with one colour; repeated ids are ignored.
    ColorGraph(const std::vector<int>& vertices, int color);
    // Then adds the edges; an edge with an end that is not a vertex throws.
    ColorGraph(const std::vector<int>& vertices, const std::vector<std::pair<int, int>>& edges,
               int color);

    // False when the vertex exists (its colour stays).
    bool addVertex(int vertex, int color);
    // Removes the vertex and every edge at it; false when absent.
    bool removeVertex(int vertex);
    // Checks both ends (source first); false when the edge exists.
    bool addEdge(int from, int to);
    // False when there is no such edge.
    bool removeEdge(int from, int to);

    bool hasVertex(int vertex) const { return successorSets.count(vertex) != 0; }
    bool hasEdge(int from, int to) const;

    // The checked queries throw std::invalid_argument "Vertex <id> not in graph."
    int color(int vertex) const;
    void setColor(int vertex, int color);
    std::uint64_t outDegree(int vertex) const;
    std::uint64_t inDegree(int vertex) const;
    std::vector<int> successors(int vertex) const;
    std::vector<int> predecessors(int vertex) const;

    // Unspecified (hash) orders.
    std::vector<int> vertices() const;
    std::vector<int> verticesWithColor(int color) const;
    std::vector<std::pair<int, int>> edges() const;

    std::size_t vertexCount() const { return successorSets.size(); }
    std::size_t edgeCount() const;
    bool isEmpty() const { return successorSets.empty(); }
    void clear();

    // One signature per vertex, "C<colour>O<out>I<in>ON[<successor colours>,]IN[...]",
    // neighbour colours ascending, the list sorted byte-wise.
    std::vector<std::string> wlCertificate() const;
    // Boost-style combination of the signatures' string hashes, seeded with
    // the vertex count; 0 for the empty graph.
    std::uint64_t topoHash() const;
    // Weisfeiler-Lehman colour refinement: "C[label]I[pred labels,]O[succ labels,]".
    std::map<int, std::string> refinedLabels(int iterations = 10) const;
    // Debug text: vertices and edges in ascending order, certificate and hash.
    void print(std::ostream& os) const;

    std::unordered_map<int, std::unordered_set<int>> successorSets;
    std::unordered_map<int, std::unordered_set<int>> predecessorSets;
    std::unordered_map<int, int> colors;

private:
    void checkVertex(int vertex) const;
};

// The string hash of the GNU standard library (64-bit MurmurHash2 variant,
// seed 0xc70f6907), written out so the hash does not depend on the platform.
std::uint64_t stringHash(std::string_view bytes);

}  // namespace tindle
