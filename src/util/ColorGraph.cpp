/*
 * Stores a directed coloured graph twice over, as successor sets and as predecessor sets, with a
 * third map for colours, and derives texts and a hash from it that leave the vertex ids out. A
 * vertex has an entry in all three maps or in none, and an edge sits in both set maps or in
 * neither. The at() lookups and the degrees rest on this, so code that writes the public maps
 * directly must keep it too. The certificate feeds the topology hash through stringHash, and
 * hash-map order is arbitrary, so whatever must be reproducible is sorted first.
 */
#include "util/ColorGraph.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace tindle {

namespace {

constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;

std::uint64_t shiftMix(std::uint64_t x) { return x ^ (x >> 47); }

// Shifts bytes in from last to first, so the result does not depend on the machine's byte order:
// bytes 01 02 give 2, then 2 * 256 + 1 = 513. With n below 8 the upper bytes stay zero.
std::uint64_t loadLittleEndian(const unsigned char* p, std::size_t n) {
    std::uint64_t out = 0;
    for (std::size_t i = n; i-- > 0;) out = (out << 8) | p[i];
    return out;
}

}  // namespace

// The length enters the start value, then whole 8-byte words and a shorter tail are mixed in: 11
// bytes make one word and a tail of 3. Products wrap modulo 2^64. A change to a constant or step
// here changes the topoHash values as well.
std::uint64_t stringHash(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::uint64_t hash = 0xc70f6907ull ^ (static_cast<std::uint64_t>(n) * kMul);
    const std::size_t blocks = n / 8;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t w = loadLittleEndian(p + 8 * b, 8);
        hash = (hash ^ (shiftMix(w * kMul) * kMul)) * kMul;
    }
    // The tail goes in without the shiftMix round that full words get; adding one would break the
    // match with the library's hash.
    if (const std::size_t rest = n % 8; rest != 0)
        hash = (hash ^ loadLittleEndian(p + 8 * blocks, rest)) * kMul;
    return shiftMix(shiftMix(hash) * kMul);
}

ColorGraph::ColorGraph(const std::vector<int>& vertices, int color) {
    for (int v : vertices) addVertex(v, color);
}

ColorGraph::ColorGraph(const std::vector<int>& vertices,
                       const std::vector<std::pair<int, int>>& edges, int color)
    : ColorGraph(vertices, color) {
    // The delegated constructor has added the vertices by now, so addEdge can check both ends.
    // Repeated pairs are dropped.
    for (const auto& [from, to] : edges) addEdge(from, to);
}

void ColorGraph::checkVertex(int vertex) const {
    if (!hasVertex(vertex))
        throw std::invalid_argument("Vertex " + std::to_string(vertex) + " not in graph.");
}

bool ColorGraph::addVertex(int vertex, int color) {
    if (hasVertex(vertex)) return false;
    // Even an isolated vertex gets its empty sets, since hasVertex looks at successorSets and the
    // queries use at().
    successorSets.emplace(vertex, std::unordered_set<int>());
    predecessorSets.emplace(vertex, std::unordered_set<int>());
    colors.emplace(vertex, color);
    return true;
}

bool ColorGraph::removeVertex(int vertex) {
    auto it = successorSets.find(vertex);
    if (it == successorSets.end()) return false;
    // A self loop is harmless here: this pass walks the successor set but erases from the
    // predecessor set, which also removes the loop's entry before the second pass walks that set.
    for (int s : it->second) predecessorSets[s].erase(vertex);
    for (int p : predecessorSets[vertex]) successorSets[p].erase(vertex);
    successorSets.erase(vertex);
    predecessorSets.erase(vertex);
    colors.erase(vertex);
    return true;
}

bool ColorGraph::addEdge(int from, int to) {
    checkVertex(from);
    checkVertex(to);
    // The insert doubles as the duplicate test, so the mirror entry is written only for a new
    // edge.
    if (!successorSets[from].insert(to).second) return false;
    predecessorSets[to].insert(from);
    return true;
}

bool ColorGraph::removeEdge(int from, int to) {
    // Uses find rather than operator[], which would create a successor entry for an unknown vertex
    // and make hasVertex true for it.
    auto it = successorSets.find(from);
    if (it == successorSets.end() || it->second.erase(to) == 0) return false;
    predecessorSets[to].erase(from);
    return true;
}

bool ColorGraph::hasEdge(int from, int to) const {
    auto it = successorSets.find(from);
    return it != successorSets.end() && it->second.count(to) != 0;
}

int ColorGraph::color(int vertex) const {
    checkVertex(vertex);
    return colors.at(vertex);
}

void ColorGraph::setColor(int vertex, int color) {
    checkVertex(vertex);
    colors[vertex] = color;
}

std::uint64_t ColorGraph::outDegree(int vertex) const {
    checkVertex(vertex);
    return successorSets.at(vertex).size();
}

std::uint64_t ColorGraph::inDegree(int vertex) const {
    checkVertex(vertex);
    return predecessorSets.at(vertex).size();
}

// Returns a copy, so a caller may add or remove edges while walking the result.
std::vector<int> ColorGraph::successors(int vertex) const {
    checkVertex(vertex);
    const auto& set = successorSets.at(vertex);
    return std::vector<int>(set.begin(), set.end());
}

std::vector<int> ColorGraph::predecessors(int vertex) const {
    checkVertex(vertex);
    const auto& set = predecessorSets.at(vertex);
    return std::vector<int>(set.begin(), set.end());
}

std::vector<int> ColorGraph::vertices() const {
    std::vector<int> out;
    out.reserve(successorSets.size());
    for (const auto& entry : successorSets) out.push_back(entry.first);
    return out;
}

std::vector<int> ColorGraph::verticesWithColor(int color) const {
    std::vector<int> out;
    for (const auto& [v, c] : colors)
        if (c == color) out.push_back(v);
    return out;
}

std::vector<std::pair<int, int>> ColorGraph::edges() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& [from, succ] : successorSets)
        for (int to : succ) out.emplace_back(from, to);
    return out;
}

// Counts edges at their source only, so a self loop counts once, although it adds one to both
// degrees of its vertex.
std::size_t ColorGraph::edgeCount() const {
    std::size_t n = 0;
    for (const auto& entry : successorSets) n += entry.second.size();
    return n;
}

void ColorGraph::clear() {
    successorSets.clear();
    predecessorSets.clear();
    colors.clear();
}

// For an edge from a vertex of colour 5 to one of colour 7 the result is "C5O1I0ON[7,]IN[]" and
// "C7O0I1ON[]IN[5,]". Neighbours that share a colour are each listed.
std::vector<std::string> ColorGraph::wlCertificate() const {
    auto neighbourColors = [&](const std::unordered_set<int>& set) {
        std::vector<int> cs;
        cs.reserve(set.size());
        for (int n : set) cs.push_back(colors.at(n));
        // Sorts numbers, so 9 comes before 10; refinedLabels sorts text, where "10" comes before
        // "9".
        std::sort(cs.begin(), cs.end());
        std::string out;
        for (int c : cs) out += std::to_string(c) + ",";
        return out;
    };
    std::vector<std::string> out;
    out.reserve(successorSets.size());
    for (const auto& [v, succ] : successorSets) {
        const auto& pred = predecessorSets.at(v);
        std::string s = "C";
        s += std::to_string(colors.at(v));
        s += 'O';
        s += std::to_string(succ.size());
        s += 'I';
        s += std::to_string(pred.size());
        s += "ON[";
        s += neighbourColors(succ);
        s += "]IN[";
        s += neighbourColors(pred);
        s += ']';
        out.push_back(std::move(s));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each step depends on the seed so far, so the order of the signatures matters and the sorted
// certificate is needed. Equal hashes do not prove equal graphs: the signatures see only direct
// neighbours, and hashes can collide.
std::uint64_t ColorGraph::topoHash() const {
    const std::vector<std::string> certificate = wlCertificate();
    std::uint64_t seed = certificate.size();
    for (const std::string& s : certificate)
        seed ^= stringHash(s) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
}

// Starts from the colours as text and wraps each label in those of its neighbours once a round.
// With an edge from colour 5 to colour 7, one round gives "C[5]I[]O[7,]" and "C[7]I[5,]O[]".
// Labels nest, so they lengthen with every round; zero or fewer iterations return the plain
// colours.
std::map<int, std::string> ColorGraph::refinedLabels(int iterations) const {
    std::unordered_map<int, std::string> labels;
    for (const auto& [v, c] : colors) labels[v] = std::to_string(c);
    auto sortedLabels = [&](const std::unordered_set<int>& set) {
        std::vector<const std::string*> ls;
        ls.reserve(set.size());
        for (int n : set) ls.push_back(&labels.at(n));
        std::sort(ls.begin(), ls.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        std::string out;
        for (const std::string* l : ls) out += *l + ",";
        return out;
    };
    for (int round = 0; round < iterations; ++round) {
        // New labels go to a separate map so that every vertex reads its neighbours' labels from
        // the previous round, whatever the visiting order.
        std::unordered_map<int, std::string> next;
        bool changed = false;
        for (const auto& [v, succ] : successorSets) {
            std::string label = "C[" + labels.at(v) + "]I[" + sortedLabels(predecessorSets.at(v)) +
                                "]O[" + sortedLabels(succ) + "]";
            if (label != labels.at(v)) changed = true;
            next.emplace(v, std::move(label));
        }
        labels = std::move(next);
        if (!changed) break;
    }
    return std::map<int, std::string>(labels.begin(), labels.end());
}

void ColorGraph::print(std::ostream& os) const {
    std::vector<int> ids = vertices();
    std::sort(ids.begin(), ids.end());
    os << "ColorGraph {\n  Vertices (" << ids.size() << "):\n";
    for (int v : ids)
        os << "    [" << v << "] color=" << colors.at(v) << "  in=" << predecessorSets.at(v).size()
           << "  out=" << successorSets.at(v).size() << "\n";
    // Pairs sort by source, then by target.
    std::vector<std::pair<int, int>> es = edges();
    std::sort(es.begin(), es.end());
    os << "  Edges (" << es.size() << "):\n";
    for (const auto& [from, to] : es) os << "    " << from << " \u2192 " << to << "\n";
    os << "  WL Certificate:\n    ";
    for (const std::string& s : wlCertificate()) os << "[" << s << "] ";
    os << "\n  topoHash: " << topoHash() << "\n}\n";
}

}  // namespace tindle
