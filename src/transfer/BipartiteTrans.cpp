/*
 * Rewrites an optimisation model so that its variables fall on two sides and constraints between
 * graph nodes run from one side to the other. apply makes each objective term a node, breaks up
 * constraints with three or more terms by means of auxiliary variables, then two-colours the node
 * graph and copies variables wherever an edge stays within one colour. nodeIndex, members_ and
 * maxNode_ carry the node assignment through these steps, and colours become the variable indexes
 * 0 and 1. recover relies on the objectiveVars set that apply filled. Random choices come from a
 * generator with a fixed seed, so the same graph is coloured the same way each time.
 */
#include "transfer/BipartiteTrans.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/SolveStatus.h"
#include "vars/MemSet.h"

namespace zq {

// ---- SideRandom ---------------------------------------------------------------

void SideRandom::seed(std::uint32_t seed) {
    // A zero seed would make every state word, and so every output, zero.
    if (seed == 0) seed = 1;
    std::int32_t state[34];
    state[0] = static_cast<std::int32_t>(seed);
    for (int i = 1; i < 31; ++i) {
        // 16807 * state[i-1] mod (2^31 - 1) without overflow (Schrage).
        const std::int32_t hi = state[i - 1] / 127773;
        // With seed 17, hi is 0 and lo is 17, so state[1] is 16807 * 17 = 285719. A negative word
        // is brought back into range by adding the modulus once.
        const std::int32_t lo = state[i - 1] % 127773;
        std::int32_t word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        state[i] = word;
    }
    for (int i = 31; i < 34; ++i) state[i] = state[i - 31];
    for (int i = 0; i < 34; ++i) r_[i] = state[i];
    pos_ = 0;
    // The generator discards its first 310 outputs.
    for (int i = 0; i < 310; ++i) next();
}

// The sum is taken in unsigned arithmetic, where wrapping is defined. Dropping the lowest bit
// leaves a value that is never negative, so callers can use % directly to get a colour or a node
// number.
int SideRandom::next() {
    // r[i] = r[i-31] + r[i-3]; the ring holds r[i-34 .. i-1], r[i-34] at pos_.
    const std::uint32_t v =
        static_cast<std::uint32_t>(r_[(pos_ + 3) % 34]) + static_cast<std::uint32_t>(r_[(pos_ + 31) % 34]);
    // The oldest word is overwritten only after both operands are read; advancing pos_ then makes
    // the next oldest word the new start of the ring.
    r_[pos_] = static_cast<std::int32_t>(v);
    pos_ = (pos_ + 1) % 34;
    return static_cast<int>(v >> 1);
}

// ---- NodeGraph ----------------------------------------------------------------

namespace {

// Stable counting sort of the edge numbers by one endpoint.
void bucketByEndpoint(const std::vector<int>& key, int nodeCount, std::vector<int>& order, std::vector<int>& start) {
    start.assign(static_cast<size_t>(nodeCount) + 1, 0);
    for (int k : key) ++start[static_cast<size_t>(k) + 1];
    for (int i = 0; i < nodeCount; ++i) start[i + 1] += start[i];
    // A separate copy serves as the next free slot of each node, so that start keeps the bucket
    // bounds.
    std::vector<int> fill(start.begin(), start.end() - 1);
    order.assign(key.size(), 0);
    for (size_t e = 0; e < key.size(); ++e) order[fill[key[e]]++] = static_cast<int>(e);
}

}  // namespace

// Stores each edge twice, grouped by its low and by its high endpoint, so that a node's neighbours
// can be read from both sides. Both lists must have the same length. An empty list leaves the
// graph with its default members.
NodeGraph::NodeGraph(const std::vector<int>& low, const std::vector<int>& high) {
    if (low.empty()) return;
    edgeLow = low;
    edgeHigh = high;
    edgeCount = static_cast<int>(low.size());
    // Sized by the largest endpoint, so a node number that no edge uses still counts as a node and
    // gets a colour.
    nodeCount = 1 + std::max(*std::max_element(low.begin(), low.end()), *std::max_element(high.begin(), high.end()));
    std::vector<int> order;
    bucketByEndpoint(edgeLow, nodeCount, order, outStart);
    outToEdge = order;
    edgeToOut.assign(static_cast<size_t>(edgeCount), 0);
    outLow.resize(static_cast<size_t>(edgeCount));
    outHigh.resize(static_cast<size_t>(edgeCount));
    for (int k = 0; k < edgeCount; ++k) {
        const int e = order[k];
        // edgeToOut is the inverse of outToEdge. For low 1, 0 the order is 1, 0, so edge 0 sits at
        // position 1 and edge 1 at position 0.
        edgeToOut[e] = k;
        outLow[k] = edgeLow[e];
        outHigh[k] = edgeHigh[e];
    }
    bucketByEndpoint(edgeHigh, nodeCount, order, inStart);
    inEdges.resize(static_cast<size_t>(edgeCount));
    // Each incoming entry holds the edge's position in the outgoing order, not its original
    // number, together with the node at its other end.
    for (int k = 0; k < edgeCount; ++k) inEdges[k] = {edgeToOut[order[k]], edgeLow[order[k]]};
}

// Gives each newly reached node the opposite colour of the node it was reached from, and returns
// the number of edges whose ends still match. A node is coloured when it is queued, so it enters
// the queue once and its colour is not revised here. Taking entries from the front gives
// breadth-first order, from the back depth-first. The start must be a valid node number unless the
// graph is empty.
int NodeGraph::traverse(int start, std::vector<int>& colour, SideRandom& rng, bool breadth) const {
    colour.assign(static_cast<size_t>(nodeCount), -1);
    if (nodeCount == 0) return 0;
    int coloured = 0;
    int lowest = 0;  // every node below is coloured
    std::deque<std::pair<int, int>> queue;
    while (true) {
        // Each unconnected part begins with its own random colour, which cannot cause conflicts
        // because no edge joins two parts.
        const int r = rng.next() % 2;
        ++coloured;
        colour[start] = r;
        queue.clear();
        queue.emplace_back(start, r);
        while (!queue.empty() && coloured < nodeCount) {
            std::pair<int, int> entry;
            if (breadth) {
                entry = queue.front();
                queue.pop_front();
            } else {
                entry = queue.back();
                queue.pop_back();
            }
            const int c = entry.second ^ 1;
            forNeighbours(entry.first, [&](int w) {
                if (colour[w] != -1) return;
                ++coloured;
                colour[w] = c;
                queue.emplace_back(w, c);
            });
        }
        if (coloured >= nodeCount) break;
        while (lowest < nodeCount && colour[lowest] != -1) ++lowest;
        if (lowest >= nodeCount) break;
        // lowest only moves forward, so finding new starts costs one pass over the nodes in total.
        start = lowest;
    }
    return countConflicts(colour);
}

int NodeGraph::bfsColour(int start, std::vector<int>& colour, SideRandom& rng) const {
    return traverse(start, colour, rng, true);
}

int NodeGraph::dfsColour(int start, std::vector<int>& colour, SideRandom& rng) const {
    return traverse(start, colour, rng, false);
}

int NodeGraph::countConflicts(const std::vector<int>& colour) const {
    int n = 0;
    for (int e = 0; e < edgeCount; ++e)
        if (colour[edgeLow[e]] == colour[edgeHigh[e]]) ++n;
    return n;
}

// Local search on a finished colouring, which must hold only 0 and 1: nodes with more neighbours
// of their own colour than of the other are flipped. Stops when no such node is left or after 20
// sweeps, and returns the remaining conflicts.
int NodeGraph::improve(std::vector<int>& colour) const {
    auto balance = [&](int i, int& same, int& other) {
        same = other = 0;
        forNeighbours(i, [&](int w) { (colour[w] == colour[i] ? same : other)++; });
    };
    std::vector<std::pair<int, int>> candidates;
    for (int sweep = 0; sweep < 20; ++sweep) {
        candidates.clear();
        for (int i = 0; i < nodeCount; ++i) {
            int same, other;
            balance(i, same, other);
            // The key is negative, so sorting puts the largest gain first and breaks ties by node
            // number. A node with three equal and one different neighbour enters as -2.
            if (other < same) candidates.emplace_back(other - same, i);
        }
        if (candidates.empty()) break;
        std::sort(candidates.begin(), candidates.end());
        for (const auto& cand : candidates) {
            const int i = cand.second;
            int same, other;
            // Counted again because flips earlier in this sweep may have changed the neighbours'
            // colours.
            balance(i, same, other);
            if (other < same) colour[i] = 1 - colour[i];
        }
    }
    return countConflicts(colour);
}

namespace {

// At most this many traversals per phase: each is linear in the graph, and on
// a bipartite graph the first one is already conflict-free.
constexpr int kMaxTrials = 8;

// Keeps the colouring with the fewest conflicts over several random starts. The graph must have at
// least one node, since the start is drawn modulo n.
std::vector<int> bestOfTrials(const NodeGraph& g, SideRandom& rng, bool breadth) {
    const int n = g.nodeCount;
    std::vector<int> best(static_cast<size_t>(n), -1), scratch;
    int bestCount = -1;
    std::unordered_set<int> tried;
    // Five nodes give a limit of 2.5 and so at most three trials; from 51 nodes on, kMaxTrials is
    // the limit. A repeated start uses up a trial without running again.
    for (int i = 0; i < 0.1 * n + 2.0 && i < kMaxTrials; ++i) {
        const int s = rng.next() % n;
        if (!tried.insert(s).second) continue;
        const int count = breadth ? g.bfsColour(s, scratch, rng) : g.dfsColour(s, scratch, rng);
        if (bestCount < 0 || count < bestCount) {
            // Swapping avoids a copy; the old contents left in scratch are overwritten by the next
            // traversal.
            best.swap(scratch);
            bestCount = count;
        }
        if (bestCount == 0) break;  // nothing can beat it
    }
    return best;
}

}  // namespace

// Depth-first trials run only if conflicts remain after the breadth-first result has been
// improved. They go on with the same generator, so changing the number of earlier draws changes
// their starts. On a tie the breadth-first result wins.
std::vector<int> colourNodeGraph(const NodeGraph& graph) {
    if (graph.nodeCount == 0) return {};
    SideRandom rng(17);
    std::vector<int> best = bestOfTrials(graph, rng, true);
    const int e = graph.improve(best);
    if (e == 0) return best;
    std::vector<int> best2 = bestOfTrials(graph, rng, false);
    const int g = graph.improve(best2);
    return g < e ? best2 : best;
}

// ---- BipartiteTrans -----------------------------------------------------------

namespace {

bool isScalarConstraint(const Constraint& c) { return c.rows() == 1 && c.cols() == 1 && c.body.isScalarTermSum(); }

const Memory& termMemory(const LinTerm& t) { return t.x.memory(); }

// The first free storage id: the variable count when the ids run 0 .. n-1
// (as the id renumbering pass leaves them), and never an id in use otherwise.
std::int64_t firstFreeId(const RawModel& model) {
    // Starting from the count and raising it past each valid key covers gaps: ids 0, 1 and 7 give
    // 8, not 3.
    std::int64_t next = static_cast<std::int64_t>(model.numVars());
    for (const auto& [m, _] : model.varIndexMap)
        if (m.isValid()) next = std::max(next, static_cast<std::int64_t>(m.keyIndex()) + 1);
    return next;
}

// Rows of a long column constraint that each meet at most two of its terms
// (a stack tied to its parts by selector matrices, say) make it fall apart
// into one short constraint per row, so the work stays that of the
// coefficients rather than rows times terms. A term meeting several rows is
// read through one auxiliary of the term's rows made by `makeAux` (aux - term
// = 0, identity coefficient, as later passes expect of objective variables);
// the rows take elements of the auxiliary. Returns false, making nothing, for
// any other constraint.
bool splitIntoRows(const Constraint& c, std::vector<Constraint>& out, const std::function<Var(const LinTerm&)>& makeAux) {
    const auto& terms = c.body.terms;
    const int rows = c.rows();
    if (terms.size() < 3 || rows < 2 || c.cols() != 1) return false;
    for (const LinTerm& t : terms)
        if (!t.hasVar() || !t.isLeftProductForm() || t.rows() != rows || t.cols() != 1) return false;
    // The terms meeting each row.
    std::vector<std::vector<int>> byRow(static_cast<size_t>(rows));
    for (size_t k = 0; k < terms.size(); ++k) {
        LinCoefTable table(rows, 1);
        terms[k].appendCoefEntries(table);
        for (const LinCoefEntry& e : table.entries) {
            if (e.coef == 0.0) continue;
            if (e.row < 0 || e.row >= rows) return false;
            auto& list = byRow[static_cast<size_t>(e.row)];
            // A term can have several entries in one row. As terms are visited in ascending order,
            // a repeat can only be the last one listed, so this check is enough to count it once.
            if (!list.empty() && list.back() == static_cast<int>(k)) continue;  // terms run in order
            // A third term in a row rules out the split. This and the other rejections come before
            // makeAux is called, so no id is used up and no tie is made for a constraint that
            // stays whole.
            if (list.size() == 2) return false;
            list.push_back(static_cast<int>(k));
        }
    }
    for (const auto& list : byRow)
        if (list.empty()) return false;  // a row of constants only is left to the general path
    std::vector<int> rowsMet(terms.size(), 0);
    for (const auto& list : byRow)
        for (int k : list) ++rowsMet[static_cast<size_t>(k)];
    std::vector<LinTerm> read(terms.begin(), terms.end());
    // If x meets rows 0 and 1 while y meets row 2 and z row 3, only x is read through an
    // auxiliary; y and z are used directly.
    for (size_t k = 0; k < terms.size(); ++k)
        if (rowsMet[k] > 1) read[k] = LinTerm(makeAux(terms[k]), 1.0);
    std::vector<Constraint> pieces;
    pieces.reserve(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        std::vector<LinTerm> rowTerms;
        for (int k : byRow[static_cast<size_t>(r)]) {
            // An element of a longer storage is kept as a selection of the whole
            // storage: scalar rows join whole one-element variables only.
            rowTerms.push_back(read[static_cast<size_t>(k)].rowAt(r));
            rowTerms.back().toWholeMemoryForm();
        }
        // The body's constant moves into the bounds, because the row pieces carry terms only: a
        // lower bound of 5 with constant 2 becomes 3.
        const double lo = Constraint::boundAt(*c.lower, r, 0) - c.body.constant;
        const double up = Constraint::boundAt(*c.upper, r, 0) - c.body.constant;
        pieces.emplace_back(std::move(rowTerms), lo, up);
    }
    for (auto& p : pieces) out.push_back(std::move(p));
    return true;
}

}  // namespace

// Tests four conditions: variable indexes are 0 or 1, a constraint has at most two memories, two
// memories lie on different sides, and scalar constraints come before the others.
bool BipartiteTrans::isBipartiteForm(const RawModel& model) {
    for (const Var& v : model.collectVars()) {
        const int k = model.varIndex(v);
        if (k != 0 && k != 1) return false;
    }
    for (const Constraint& c : model.constraints)
        if (c.varMemories().size() > 2) return false;
    for (const Constraint& c : model.constraints) {
        const std::vector<Memory> ms = c.varMemories();
        if (ms.size() == 2 && model.varIndex(ms[0]) == model.varIndex(ms[1])) return false;
    }
    // Comparing neighbours is enough: if a scalar constraint follows a non-scalar one anywhere,
    // some adjacent pair shows it.
    for (size_t i = 1; i < model.constraints.size(); ++i)
        if (isScalarConstraint(model.constraints[i]) && !isScalarConstraint(model.constraints[i - 1])) return false;
    return true;
}

bool BipartiteTrans::isApplicable(Model& model, const AdmmSettings&) { return !isBipartiteForm(asRawModel(model)); }

int BipartiteTrans::nodeOf(const Memory& m) const {
    auto it = nodeIndex.find(m);
    return it == nodeIndex.end() ? -1 : it->second;
}

// Assigns a memory to a node, moving it if it already has one. nodeIndex and members_ must change
// together, so that a memory is listed under exactly the node that nodeIndex names.
void BipartiteTrans::setNode(const Memory& m, int node) {
    auto [it, inserted] = nodeIndex.try_emplace(m, node);
    if (!inserted) {
        auto& old = members_[it->second];
        old.erase(std::remove(old.begin(), old.end(), m), old.end());
        it->second = node;
    }
    members_[node].push_back(m);
    maxNode_ = std::max(maxNode_, node);
}

// Splitting must come before colouring, because colourNodes looks at only the first two terms of a
// constraint. State from an earlier run is cleared first.
int BipartiteTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    objectiveVars.clear();
    nodeIndex.clear();
    members_.clear();
    maxNode_ = -1;
    for (size_t k = 0; k < raw.objTerms.size(); ++k) {
        // A null term is skipped but keeps its position, so node numbers still equal positions in
        // objTerms. A memory shared by several terms stays with the first one.
        if (!raw.objTerms[k]) continue;
        for (const Var& v : raw.objTerms[k]->vars)
            if (objectiveVars.insert(v.memory()).second) setNode(v.memory(), static_cast<int>(k));
    }
    splitLongConstraints(raw);
    colourNodes(raw);
    raw.normalize();
    return 0;
}

// Removes constraints of three or more terms in two ways: splitIntoRows breaks up those it can,
// and the rest become objective terms over auxiliaries tied to the original terms.
void BipartiteTrans::splitLongConstraints(RawModel& model) {
    // firstFreeId reads varIndexMap, so the map must be current before new ids are chosen.
    model.syncVarIndexMap();
    int h = nextNode();
    std::int64_t next = firstFreeId(model);
    auto& list = model.constraints;
    {
        std::vector<Constraint> kept;
        kept.reserve(list.size());
        std::vector<std::vector<LinTerm>> tiesOfRows;
        for (Constraint& c : list) {
            bool madeAux = false;
            auto makeAux = [&](const LinTerm& t) {
                const Memory aux(ID::make(next++, Memory::kAuxiliary), t.rows());
                const Var a(aux);
                LinTerm negated = t;
                negated.coef = -negated.coef;
                tiesOfRows.push_back({LinTerm(a, 1.0), std::move(negated)});
                // Auxiliaries made for the same constraint share node h, which moves on only if at
                // least one was made.
                setNode(aux, h);
                madeAux = true;
                return a;
            };
            if (!splitIntoRows(c, kept, makeAux)) {
                kept.push_back(std::move(c));
                continue;
            }
            if (madeAux) ++h;
        }
        for (auto& body : tiesOfRows) kept.emplace_back(std::move(body), 0, 0.0);
        list = std::move(kept);
    }
    // Scalar constraints first (two-ended exchange; order within the parts is
    // not kept).
    if (!list.empty()) {
        // For N, S, N, S, with S scalar, the first and last are exchanged, giving S, S, N, N, and
        // the two ends then meet.
        size_t front = 0, back = list.size();
        while (true) {
            while (front < back && isScalarConstraint(list[front])) ++front;
            while (front < back && !isScalarConstraint(list[back - 1])) --back;
            if (front + 1 >= back) break;
            std::swap(list[front], list[back - 1]);
            ++front;
            --back;
        }
    }
    std::vector<std::vector<LinTerm>> ties;
    bool any = false;
    // For x + y + z = 4, auxiliaries a, b and c share one new node, the indicator term holds a + b
    // + c = 4, and the ties are a - x = 0, b - y = 0 and c - z = 0. Ties wait in their own list
    // because appending to the constraints here would invalidate the loop.
    for (const Constraint& c : list) {
        if (c.body.terms.size() < 3) continue;
        any = true;
        std::vector<HyperPlaneIndicator::Term> sums;
        for (const LinTerm& t : c.body.terms) {
            const Memory aux(ID::make(next++, Memory::kAuxiliary), t.rows());
            const Var a(aux);
            LinTerm negated = t;
            negated.coef = -negated.coef;
            ties.push_back({LinTerm(a, 1.0), std::move(negated)});
            sums.emplace_back(1.0, a);
            setNode(aux, h);
        }
        Linear lower(c.lower), upper(c.upper);
        // The indicator sums only the auxiliaries, so the constant is taken out of both bounds.
        lower.constant -= c.body.constant;
        upper.constant -= c.body.constant;
        model.objTerms.push_back(std::make_shared<HyperPlaneIndicator>(lower, sums, upper));
        ++h;
    }
    if (!any) return;
    std::erase_if(list, [](const Constraint& c) { return c.body.terms.size() >= 3; });
    for (auto& body : ties) list.emplace_back(std::move(body), 0, 0.0);
    model.syncVarIndexMap();
}

// Builds one edge per pair of linked nodes, colours the graph, repairs edges whose ends share a
// colour by copying variables, and writes the resulting sides to the model.
void BipartiteTrans::colourNodes(RawModel& model) {
    auto& list = model.constraints;
    // Edges (smaller node, larger node), and the constraints behind each.
    std::map<std::pair<int, int>, std::vector<size_t>> byEdge;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& terms = list[i].body.terms;
        if (terms.size() < 2) continue;
        const int e = nodeOf(termMemory(terms[0])), f = nodeOf(termMemory(terms[1]));
        if (e < 0 || f < 0) continue;  // a term outside every node links nothing
        // Constraints between the same two nodes share an edge. If both terms lie in one node, the
        // edge is a loop, which no colouring can satisfy and which the copying below handles.
        byEdge[{std::min(e, f), std::max(e, f)}].push_back(i);
    }
    std::vector<int> low, high;
    low.reserve(byEdge.size());
    high.reserve(byEdge.size());
    for (const auto& [edge, _] : byEdge) {
        low.push_back(edge.first);
        high.push_back(edge.second);
    }
    std::vector<int> colour;
    {
        const NodeGraph graph(low, high);
        colour = colourNodeGraph(graph);
    }
    // Split wherever an edge stays within one colour.
    if (!low.empty()) {
        model.syncVarIndexMap();
        std::int64_t nextId = firstFreeId(model);
        for (const auto& [edge, rows] : byEdge) {
            const int u = edge.first, v = edge.second;
            if (colour[u] != colour[v]) continue;
            // Each edge to be repaired gets its own new node, so a node with several such edges is
            // copied once for each.
            const int b = nextNode();
            std::unordered_map<Memory, Memory> copies;
            std::vector<std::pair<Memory, Memory>> order;
            // Taken by value because setNode below changes members_ while the loop runs.
            const std::vector<Memory> nodeMembers = members_[u];
            for (const Memory& m : nodeMembers) {
                const Memory copy = Memory::copyOf(m, static_cast<std::int32_t>(nextId++));
                copies.emplace(m, copy);
                order.emplace_back(m, copy);
                setNode(copy, b);
            }
            // Only the term in node u is redirected to its copy. For a loop, where u equals v,
            // that is the first term, and the second keeps the original. The stored indexes stay
            // valid because new constraints are only appended.
            for (size_t i : rows) {
                auto& terms = list[i].body.terms;
                if (terms.size() != 2) continue;
                const int t0 = nodeOf(termMemory(terms[0])), t1 = nodeOf(termMemory(terms[1]));
                LinTerm* target = nullptr;
                if (t0 == u && t1 == v)
                    target = &terms[0];
                else if (t0 == v && t1 == u)
                    target = &terms[1];
                if (!target) continue;
                const Memory from = termMemory(*target);
                auto it = copies.find(from);
                if (it == copies.end()) continue;
                // If the memory cannot be replaced in place, the variable is rebuilt over the copy
                // with the same ranges and shape.
                if (!target->x.replaceMemory(from, it->second))
                    target->x = Var(it->second, target->x.normalizedRanges(), target->x.rows(), target->x.cols());
            }
            if (static_cast<size_t>(b) >= colour.size()) colour.resize(static_cast<size_t>(b) + 1, 0);
            // u and v share a colour, so the opposite one suits both the redirected constraints to
            // v and the equalities to u: with both at 0, the copy gets 1.
            colour[b] = 1 - colour[u];
            // One equality per copied variable, source - copy = 0.
            for (const auto& [source, copy] : order)
                list.emplace_back(std::vector<LinTerm>{LinTerm(Var(source), 1.0), LinTerm(Var(copy), -1.0)}, 0, 0.0);
        }
    }
    // Copies and auxiliaries must be in the map before sides are assigned.
    model.syncVarIndexMap();
    for (const Memory& m : model.collectVarMemories()) {
        const int k = nodeOf(m);
        // Memories outside every node, or in a node without a colour, go to side 0.
        const int side = (k >= 0 && static_cast<size_t>(k) < colour.size() && colour[k] >= 0) ? colour[k] : 0;
        model.setVarIndex(m, side);
    }
}

// Keeps only values of variables recorded by apply, so apply must have run on this same object.
// Auxiliaries and copies are dropped because they were never added to objectiveVars. A status
// without a solution leaves everything unchanged.
ZQSolution& BipartiteTrans::recover(ZQSolution& solution) {
    if (!statusHasSolution(solution.status)) return solution;
    std::erase_if(solution.scalarValues, [&](const auto& e) { return objectiveVars.count(e.first) == 0; });
    std::erase_if(solution.vectorValues, [&](const auto& e) { return objectiveVars.count(e.first) == 0; });
    return solution;
}

}  // namespace zq
