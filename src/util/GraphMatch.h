// Colour-preserving matching between coloured graphs: isomorphism, subgraph
// embedding (first or all) and a maximum pairing of equally coloured vertices
// with the graph of the edges the pairing preserves. All searches are
// exponential in the worst case; they suit small graphs.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "util/ColorGraph.h"

namespace tindle {

using VertexMapping = std::map<int, int>;

// Backtracking state of one run: maps pattern vertices into the target in a
// fixed order that grows connected regions from high-degree vertices.
class GraphMatcher {
public:
    GraphMatcher(const ColorGraph& pattern, const ColorGraph& target);

    // Colours and degrees fit, and every edge between u and the mapped
    // vertices (u's self loop included) exists at v; with `induced` the
    // target's edges there must exist in the pattern too.
    bool isFeasible(int u, int v, bool induced) const;
    // Extends the mapping to `goal` vertices, appending each complete mapping
    // to results; stops at the first unless findAll.
    bool match(std::vector<VertexMapping>& results, bool findAll, std::size_t goal, bool induced);

    const ColorGraph& pattern;
    const ColorGraph& target;
    VertexMapping mapping;
    std::unordered_set<int> usedTargets;
    std::vector<int> order;
    std::size_t depth = 0;

private:
    std::vector<int> candidates(int u) const;
};

struct CommonSubgraph {
    std::map<int, int> toFirst;   // common index -> vertex of the first graph
    std::map<int, int> toSecond;  // common index -> vertex of the second graph
    std::shared_ptr<ColorGraph> graph;  // on the common indexes
};

std::optional<VertexMapping> findIsomorphism(const ColorGraph& first, const ColorGraph& second);
bool isIsomorphic(const ColorGraph& first, const ColorGraph& second);
// Embeddings of the pattern in the target (the target may have more edges).
std::optional<VertexMapping> findSubgraph(const ColorGraph& target, const ColorGraph& pattern);
bool containsSubgraph(const ColorGraph& target, const ColorGraph& pattern);
std::vector<VertexMapping> findAllSubgraphs(const ColorGraph& target, const ColorGraph& pattern);
// Pairs as many equally coloured vertices as possible; `graph` holds the
// edges present in both graphs under the pairing.
CommonSubgraph commonSubgraph(const ColorGraph& first, const ColorGraph& second);
// The matcher's vertex order: breadth-first from the highest-degree unvisited
// vertex, each vertex's new neighbours by degree descending, then colour.
std::vector<int> vertexOrder(const ColorGraph& graph);

}  // namespace tindle
