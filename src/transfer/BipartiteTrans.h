// Prepares the raw model for the two-block split: constraints of three or
// more terms become hyperplane indicators over auxiliary variables tied to
// the terms, the graph of two-term constraints between nodes (objective
// terms, hyperplanes, copies) is coloured with two colours, nodes are split
// where two nodes of one colour stay linked, and every variable's colour is
// written into the model's index map as its side.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transfer/ModelTransfer.h"

namespace zq {

// The generator behind the colouring: the additive feedback generator of the
// GNU C library's rand() (seeded the same way), kept private so the host's
// rand() sequence is never touched and runs do not interfere.
class SideRandom {
public:
    explicit SideRandom(std::uint32_t value = 1) { seed(value); }
    void seed(std::uint32_t seed);
    // A number in [0, 2^31).
    int next();

private:
    std::int32_t r_[34];
    int pos_ = 0;
};

// Undirected edges between integer nodes, with incidence lists: for node i its
// edges as the smaller endpoint, then its edges as the larger endpoint.
struct NodeGraph {
    int nodeCount = 0;
    int edgeCount = 0;
    std::vector<int> edgeLow, edgeHigh;
    std::vector<int> outLow, outStart, outHigh;
    std::vector<int> inStart;
    std::vector<std::pair<int, int>> inEdges;  // (out-position, smaller endpoint)
    std::vector<int> outToEdge, edgeToOut;

    NodeGraph() = default;
    NodeGraph(const std::vector<int>& low, const std::vector<int>& high);

    // Colours every node (-1 uncoloured before), one traversal per component;
    // returns the number of conflicting edges.
    int bfsColour(int start, std::vector<int>& colour, SideRandom& rng) const;
    int dfsColour(int start, std::vector<int>& colour, SideRandom& rng) const;
    // Local flips of nodes with more same-coloured than other neighbours.
    int improve(std::vector<int>& colour) const;
    int countConflicts(const std::vector<int>& colour) const;

    template <class F>
    void forNeighbours(int i, F&& f) const {
        for (int k = outStart[i]; k < outStart[i + 1]; ++k) f(outHigh[k]);
        for (int k = inStart[i]; k < inStart[i + 1]; ++k) f(inEdges[k].second);
    }

private:
    int traverse(int start, std::vector<int>& colour, SideRandom& rng, bool breadth) const;
};

// The two-colouring of the pass (seeded 17): a few randomised breadth-first
// traversals, improvement, and depth-first ones when conflicts remain. The
// number of traversals per phase is bounded, so the work is linear in nodes
// plus edges.
std::vector<int> colourNodeGraph(const NodeGraph& graph);

class BipartiteTrans : public ModelTransfer {
public:
    // Storages that were objective arguments when apply started.
    std::unordered_set<Memory> objectiveVars;
    std::unordered_map<Memory, int> nodeIndex;

    const char* name() const override { return "BipartiteTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    // Drops the values of the pass's own variables.
    ZQSolution& recover(ZQSolution& solution) override;

    // Every variable on side 0 or 1, at most two storages per constraint and
    // on different sides when two, scalar constraints first.
    static bool isBipartiteForm(const RawModel& model);

private:
    int maxNode_ = -1;
    std::unordered_map<int, std::vector<Memory>> members_;

    int nodeOf(const Memory& m) const;
    int nextNode() const { return maxNode_ < 0 ? 0 : 1 + maxNode_; }
    void setNode(const Memory& m, int node);
    void splitLongConstraints(RawModel& model);
    void colourNodes(RawModel& model);
};

}  // namespace zq
