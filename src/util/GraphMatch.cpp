/*
 * Matches directed graphs with coloured vertices by backtracking. The isomorphism and subgraph
 * queries first compare cheap counts, then run a matcher that takes the pattern's vertices in a
 * fixed order and tries target vertices for each, undoing every choice on the way back. The
 * common-subgraph query uses a separate branch-and-bound search over pairs of equally coloured
 * vertices. In the worst case both searches take exponential time, so the counts, the order and
 * the bounds matter for speed.
 */
#include "util/GraphMatch.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace tindle {

namespace {

std::uint64_t degree(const ColorGraph& g, int v) { return g.outDegree(v) + g.inDegree(v); }

// Ordered by colour, so two histograms can be compared directly with ==.
std::map<int, std::size_t> colorHistogram(const ColorGraph& g) {
    std::map<int, std::size_t> out;
    for (const auto& entry : g.colors) ++out[entry.second];
    return out;
}

bool sameCounts(const ColorGraph& a, const ColorGraph& b) {
    return a.vertexCount() == b.vertexCount() && a.edgeCount() == b.edgeCount() &&
           colorHistogram(a) == colorHistogram(b);
}

// Sorting removes the influence of vertex numbers. Isomorphic graphs have equal lists, but equal
// lists do not prove isomorphism.
std::vector<std::pair<std::uint64_t, std::uint64_t>> degreePairs(const ColorGraph& g) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (int v : g.vertices()) out.emplace_back(g.outDegree(v), g.inDegree(v));
    std::sort(out.begin(), out.end());
    return out;
}

// Each call builds a new matcher, so no mapping is carried from one query to the next. The goal is
// the full pattern, so partial mappings are never reported.
std::vector<VertexMapping> runMatcher(const ColorGraph& pattern, const ColorGraph& target,
                                      bool findAll, bool induced) {
    GraphMatcher matcher(pattern, target);
    std::vector<VertexMapping> results;
    matcher.match(results, findAll, pattern.vertexCount(), induced);
    return results;
}

}  // namespace

// Walks each connected part breadth first, ignoring edge direction, from its vertex of highest
// degree. After the start of a part, every vertex has an earlier neighbour, which lets the matcher
// narrow its choices. For edges 1 to 2 and 2 to 3 with one colour, the order is 2, 3, 1.
std::vector<int> vertexOrder(const ColorGraph& graph) {
    const std::vector<int> all = graph.vertices();
    std::vector<int> result;
    result.reserve(all.size());
    std::unordered_set<int> visited;
    auto before = [&](int a, int b) {
        const auto da = degree(graph, a), db = degree(graph, b);
        if (da != db) return da > db;
        return graph.color(a) < graph.color(b);
    };
    while (result.size() < all.size()) {
        int start = 0;
        bool found = false;
        std::uint64_t best = 0;
        for (int v : all) {
            if (visited.count(v)) continue;
            const auto d = degree(graph, v);
            // The strict comparison keeps the first of several vertices with equal degree.
            if (!found || d > best) {
                start = v;
                best = d;
                found = true;
            }
        }
        if (!found) break;
        visited.insert(start);
        std::deque<int> queue{start};
        while (!queue.empty()) {
            const int f = queue.front();
            queue.pop_front();
            result.push_back(f);
            std::vector<int> next;
            for (int s : graph.successorSets.at(f))
                if (!visited.count(s)) next.push_back(s);
            // A vertex joined by edges both ways is already in the list as a successor; the search
            // of the list keeps it from being queued twice.
            for (int p : graph.predecessorSets.at(f))
                if (!visited.count(p) && std::find(next.begin(), next.end(), p) == next.end())
                    next.push_back(p);
            std::stable_sort(next.begin(), next.end(), before);
            for (int n : next) {
                // Marked when queued, not when taken out, so a vertex reachable from two queued
                // ones enters once.
                visited.insert(n);
                queue.push_back(n);
            }
        }
    }
    return result;
}

GraphMatcher::GraphMatcher(const ColorGraph& pattern, const ColorGraph& target)
    : pattern(pattern), target(target), order(vertexOrder(pattern)) {}

// Tests whether u may go to v beside the pairs already mapped. It does not test whether v is
// taken; the candidate list has done that.
bool GraphMatcher::isFeasible(int u, int v, bool induced) const {
    if (pattern.color(u) != target.color(v)) return false;
    // Distinct pattern edges need distinct target edges, so a target vertex with fewer edges in
    // either direction cannot work. More edges are no obstacle at this point.
    if (target.outDegree(v) < pattern.outDegree(u) || target.inDegree(v) < pattern.inDegree(u))
        return false;
    // The loop at u is an edge to u itself, which the mapping does not hold yet.
    const bool patternLoop = pattern.hasEdge(u, u), targetLoop = target.hasEdge(v, v);
    if (patternLoop && !targetLoop) return false;
    if (induced && targetLoop && !patternLoop) return false;
    for (const auto& [x, y] : mapping) {
        const bool pOut = pattern.hasEdge(u, x), pIn = pattern.hasEdge(x, u);
        const bool tOut = target.hasEdge(v, y), tIn = target.hasEdge(y, v);
        // A pattern edge absent from the target always fails. An extra target edge fails only for
        // an induced match, so a path of three vertices fits into a triangle only when induced is
        // false.
        if ((pOut && !tOut) || (pIn && !tIn)) return false;
        if (induced && ((tOut && !pOut) || (tIn && !pIn))) return false;
    }
    return true;
}

// A pattern vertex adjacent to a mapped one can only land next to that
// vertex's image, so the frontier suffices; one without a mapped neighbour
// (the start of a new component) may take any free vertex of its colour.
std::vector<int> GraphMatcher::candidates(int u) const {
    const int c = pattern.color(u);
    bool hasMappedNeighbour = false;
    for (int n : pattern.successorSets.at(u)) hasMappedNeighbour |= mapping.count(n) != 0;
    for (int n : pattern.predecessorSets.at(u)) hasMappedNeighbour |= mapping.count(n) != 0;
    std::vector<int> out;
    for (int v : target.vertices()) {
        if (usedTargets.count(v) || target.colors.at(v) != c) continue;
        // This asks only for some used neighbour, not for the image of the right one; the exact
        // edges are checked later for each candidate.
        if (hasMappedNeighbour) {
            bool onFrontier = false;
            for (int n : target.successorSets.at(v)) onFrontier |= usedTargets.count(n) != 0;
            for (int n : target.predecessorSets.at(v)) onFrontier |= usedTargets.count(n) != 0;
            if (!onFrontier) continue;
        }
        out.push_back(v);
    }
    return out;
}

// Extends the mapping by one pattern vertex per level and appends a copy of it once the goal is
// reached. The result tells whether this branch added a mapping, and without findAll the first
// success ends all levels.
bool GraphMatcher::match(std::vector<VertexMapping>& results, bool findAll, std::size_t goal,
                         bool induced) {
    if (depth == goal) {
        results.push_back(mapping);
        return true;
    }
    if (depth >= order.size() || target.isEmpty()) return false;
    const int u = order[depth];
    bool found = false;
    // The candidates are a finished list, so changing the used vertices inside the loop does not
    // disturb it.
    for (int v : candidates(u)) {
        if (!isFeasible(u, v, induced)) continue;
        mapping.emplace(u, v);
        usedTargets.insert(v);
        ++depth;
        const bool sub = match(results, findAll, goal, induced);
        // Everything is undone before the early exit below, so the matcher returns to its former
        // state on success too.
        --depth;
        found = found || sub;
        usedTargets.erase(v);
        mapping.erase(u);
        if (found && !findAll) break;
    }
    return found;
}

std::optional<VertexMapping> findIsomorphism(const ColorGraph& first, const ColorGraph& second) {
    if (!sameCounts(first, second)) return std::nullopt;
    // The induced test refuses an extra edge as soon as both its ends are mapped, rather than
    // after a longer search.
    const auto results = runMatcher(first, second, false, true);
    if (results.empty() || results.front().size() != first.vertexCount()) return std::nullopt;
    return results.front();
}

bool isIsomorphic(const ColorGraph& first, const ColorGraph& second) {
    // The degree comparison can turn down a pair of graphs without any backtracking.
    if (!sameCounts(first, second) || degreePairs(first) != degreePairs(second)) return false;
    return findIsomorphism(first, second).has_value();
}

// The target may have further edges between the matched vertices. The mapping leads from pattern
// vertices to target vertices.
std::optional<VertexMapping> findSubgraph(const ColorGraph& target, const ColorGraph& pattern) {
    if (target.vertexCount() < pattern.vertexCount()) return std::nullopt;
    auto results = runMatcher(pattern, target, false, false);
    if (results.empty()) return std::nullopt;
    return std::move(results.front());
}

bool containsSubgraph(const ColorGraph& target, const ColorGraph& pattern) {
    return findSubgraph(target, pattern).has_value();
}

// Mappings are listed, not vertex sets: two unconnected pattern vertices of one colour fit a
// target of two such vertices in 2 ways.
std::vector<VertexMapping> findAllSubgraphs(const ColorGraph& target, const ColorGraph& pattern) {
    if (target.vertexCount() < pattern.vertexCount()) return {};
    return runMatcher(pattern, target, true, false);
}

namespace {

using Pair = std::pair<int, int>;

// Keeps the largest pairing found so far. usedSecond mirrors the second-graph side of the current
// pairing and must be changed together with it.
struct CommonSearch {
    const ColorGraph& first;
    const ColorGraph& second;
    bool edgeChecking;
    std::map<int, int> best;
    std::unordered_set<int> usedSecond;

    bool consistent(const std::map<int, int>& m, int x, int y) const {
        if (!edgeChecking) return true;
        for (const auto& [a, b] : m) {
            if (first.hasEdge(a, x) != second.hasEdge(b, y)) return false;
            if (first.hasEdge(x, a) != second.hasEdge(y, b)) return false;
        }
        return true;
    }

    // A branch pairs at most as many vertices as its candidates hold distinct
    // vertices on each side; a tighter form of the pair-count bound that cuts
    // the same branches and more.
    static std::size_t pairBound(const std::vector<Pair>& c) {
        // The pairs (1,7), (1,8) and (1,9) count as three but share vertex 1, so the bound is 1.
        std::unordered_set<int> xs, ys;
        for (const auto& [x, y] : c) {
            xs.insert(x);
            ys.insert(y);
        }
        return std::min(xs.size(), ys.size());
    }

    void search(std::map<int, int>& m, const std::vector<Pair>& c) {
        // Stops when even the best outcome could only equal the record. A pairing larger than the
        // record always gets past this test and is stored next.
        if (best.size() >= m.size() + std::min(c.size(), pairBound(c))) return;
        if (best.size() < m.size()) best = m;
        if (c.empty()) return;
        const auto [u, v] = c.front();
        const std::vector<Pair> rest(c.begin() + 1, c.end());
        // First branch: accept the front pair, and keep only the later pairs that can still join
        // it.
        if (!m.count(u) && !usedSecond.count(v) && first.color(u) == second.color(v) &&
            consistent(m, u, v)) {
            m.emplace(u, v);
            usedSecond.insert(v);
            std::vector<Pair> filtered;
            for (const auto& [x, y] : rest)
                if (x != u && y != v && !m.count(x) && !usedSecond.count(y) &&
                    first.color(x) == second.color(y) && consistent(m, x, y))
                    filtered.emplace_back(x, y);
            search(m, filtered);
            usedSecond.erase(v);
            m.erase(u);
        }
        // Second branch: leave the front pair out. The test repeats the one at the entry and saves
        // a call.
        if (best.size() < m.size() + std::min(rest.size(), pairBound(rest))) search(m, rest);
    }
};

}  // namespace

CommonSubgraph commonSubgraph(const ColorGraph& first, const ColorGraph& second) {
    std::map<int, std::vector<int>> groups;
    for (int v : second.vertices()) groups[second.colors.at(v)].push_back(v);
    std::vector<Pair> pairs;
    for (int u : first.vertices()) {
        auto it = groups.find(first.colors.at(u));
        if (it == groups.end()) continue;
        for (int v : it->second) pairs.emplace_back(u, v);
    }
    auto pairDegree = [&](const Pair& p) { return degree(first, p.first) + degree(second, p.second); };
    // Pairs with many edges come first. As an equally large pairing does not replace the record,
    // this order also influences which one is returned.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const Pair& a, const Pair& b) { return pairDegree(a) > pairDegree(b); });

    // With edge checking off, vertices are paired by colour alone, and edges play no part until
    // the result is built.
    CommonSearch search{first, second, false, {}, {}};
    std::map<int, int> current;
    search.search(current, pairs);

    CommonSubgraph out;
    out.graph = std::make_shared<ColorGraph>();
    int k = 0;
    for (const auto& [u, v] : search.best) {  // ascending first-graph vertex
        out.toFirst[k] = u;
        out.toSecond[k] = v;
        out.graph->addVertex(k, first.colors.at(u));
        ++k;
    }
    std::map<int, int> indexOfFirst;
    for (const auto& [i, u] : out.toFirst) indexOfFirst[u] = i;
    for (const auto& [i, u] : out.toFirst)
        for (int s : first.successorSets.at(u)) {
            auto j = indexOfFirst.find(s);
            // An edge is kept only if both graphs have it in the same direction. Vertices left
            // without edges remain in the result.
            if (j != indexOfFirst.end() && second.hasEdge(out.toSecond[i], out.toSecond[j->second]))
                out.graph->addEdge(i, j->second);
        }
    return out;
}

}  // namespace tindle
