// Graphviz text of a tree, unfolded so that every path to a node gets its
// own graph node.
#include <algorithm>
#include <map>
#include <ostream>

#include "tree/ENode.h"

namespace zq {

// Writes a tree as a Graphviz digraph in which a node shared by several parents appears once per
// path. A depth-first walk numbers the appearances and writes the edges, then a pass in id order
// writes the labels, and a last one hangs parameters and property on each appearance. Numbers are
// shifted by offset, which ends up past the last one used, so a second dump with the same variable
// does not reuse them.
std::ostream& ENode::dump(std::ostream& os, std::string header, int& offset, const std::string& color) const {
    if (header.empty()) header = "digraph G";
    std::set<const ENode*> found;
    collectNodes(found);
    // Id order, so that the text does not depend on where nodes were allocated.
    std::vector<const ENode*> all;
    for (const ENode* n : found)
        if (n) all.push_back(n);
    std::sort(all.begin(), all.end(), [](const ENode* a, const ENode* b) { return a->id < b->id; });
    int maxId = 0;
    for (const ENode* n : all)
        if (n) maxId = std::max(maxId, n->id);
    // Appearance k of a node gets the number id + stride * k, which is unique because no id
    // reaches stride. With a largest id of 4 the stride is 5, so the second appearance of node 2
    // is 2 + 5 * 1 = 7.
    const long long stride = static_cast<long long>(maxId) + 1;
    os << header << "{\n";
    if (!color.empty()) os << "\tcolor=\"" << color << "\";\n";

    // Arrivals and incoming edges are counted apart, because a parent writes the edges to its
    // children before the walk reaches them. A node has the same subtree on every arrival, so
    // pairing the two by count still gives a correct tree.
    std::map<int, long long> entered, referenced;
    std::vector<std::pair<const ENode*, std::size_t>> stack{{this, 0}};
    // First arrival at the root.
    auto enter = [&](const ENode* n) {
        long long source = n->id + stride * entered[n->id]++;
        for (const ENode* c : n->children) {
            if (!c) continue;
            long long target = c->id + stride * referenced[c->id]++;
            os << '\t' << source + offset << " -> " << target + offset << '\n';
        }
    };
    enter(this);
    while (!stack.empty()) {
        auto& [n, i] = stack.back();
        if (i < n->children.size()) {
            // The index moves on before push_back, which may reallocate the stack and leave n and
            // i dangling.
            const ENode* c = n->children[i++];
            if (!c) continue;
            enter(c);
            stack.push_back({c, 0});
        } else {
            stack.pop_back();
        }
    }

    auto instances = [&](const ENode* n) {
        // The root is entered once with no edge leading to it, so the larger of the two counts is
        // taken.
        long long a = entered.count(n->id) ? entered[n->id] : 0;
        long long b = referenced.count(n->id) ? referenced[n->id] : 0;
        return std::max(a, b);
    };
    long long next = stride;
    for (const ENode* n : all) {
        if (!n) continue;
        for (long long i = 0; i < instances(n); ++i) {
            long long num = n->id + stride * i;
            os << '\t' << num + offset << " [label=\"" << n->label() << "\"]\n";
            next = std::max(next, num);
        }
    }
    // Until here next left out offset; from now on it is the first free number as written to the
    // stream.
    next = next + offset + 1;
    auto propertyName = [](int p) -> const char* {
        switch (p) {
        case PSD:
            return "PSD";
        case NSD:
            return "NSD";
        case SYM:
            return "SYM";
        case DIAG:
            return "DIAG";
        default:
            return nullptr;
        }
    };
    for (const ENode* n : all) {
        if (!n) continue;
        for (long long i = 0; i < instances(n); ++i) {
            long long p = n->id + stride * i + offset;
            for (int v : n->intParams) {
                os << '\t' << p << " -> " << next << '\n';
                os << '\t' << next << " [shape=box, label=\"" << v << "\"]\n";
                ++next;
            }
            for (const std::string& s : n->strParams) {
                os << '\t' << p << " -> " << next << '\n';
                os << '\t' << next << " [shape=diamond, label=\"" << s << "\"]\n";
                ++next;
            }
            if (const char* name = propertyName(n->property)) {
                os << '\t' << p << " -> " << next << '\n';
                os << '\t' << next << " [shape=octagon, label=\"" << name << "\"]\n";
                ++next;
            }
        }
    }
    os << "}\n";
    offset = static_cast<int>(next);
    return os;
}

std::ostream& operator<<(std::ostream& os, const ENode* node) {
    int offset = 0;
    if (node) node->dump(os, "digraph G", offset, "");
    return os;
}

}  // namespace zq
