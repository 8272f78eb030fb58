/*
 * Answers read-only questions about value trees and about the names used for them. Equality tries
 * the cheap tests first (identity, key, tree size, shape) and reads entries or descends into
 * operands only when those leave the answer open; the subtree search repeats it at each level. The
 * parameter queries share one collector that walks operands and remembers visited nodes. The entry
 * tests read through getBroadcast and expect a non-null value.
 */
#include "expr/ValueInspect.h"

#include <cctype>
#include <iomanip>
#include <ostream>
#include <unordered_set>

#include "expr/Param.h"

namespace zq {

bool isSameValue(const ValuePtr& a, const ValuePtr& b) {
    if (!a || !b) return false;
    if (a == b) return true;
    // A copied value keeps its id, so a clone can match here although it is another object.
    if (a->key() == b->key()) return true;
    if (a->depth != b->depth || a->leafCount != b->leafCount) return false;
    if (a->shape() != b->shape()) return false;
    if (a->isLeaf()) return a->equals(b);
    if (a->rows == 1 && a->cols == 1 && a->numeric && b->numeric)
        return a->getBroadcast(0, 0) == b->getBroadcast(0, 0);
    // The product is taken in 64 bits because rows times cols may exceed int. A 3 x 3 value has 9
    // entries and is compared by number, a 2 x 5 value has 10 and is compared by operands,
    // position by position.
    if (static_cast<long long>(a->rows) * a->cols > 9) {
        std::vector<ValuePtr> ca = a->children(), cb = b->children();
        if (ca.size() != cb.size()) return false;
        for (std::size_t k = 0; k < ca.size(); ++k)
            if (!isSameValue(ca[k], cb[k])) return false;
        return true;
    }
    for (int i = 0; i < a->rows; ++i)
        for (int j = 0; j < a->cols; ++j)
            if (!(a->getBroadcast(i, j) == b->getBroadcast(i, j))) return false;
    return true;
}

bool containsSubValue(const ValuePtr& a, const ValuePtr& b) {
    if (isSameValue(a, b)) return true;
    // A tree cannot hold a deeper one, so the search stops here; the leaf count test below prunes
    // in the same way.
    if (!a || !b || a->isLeaf() || a->depth < b->depth) return false;
    if (a->leafCount >= b->leafCount)
        for (const auto& c : a->children())
            if (containsSubValue(c, b)) return true;
    return false;
}

namespace {

void collectInto(const ValuePtr& v, ParamSet& out, std::unordered_set<const Value*>& seen) {
    // Marking the node before descending keeps heavily shared subtrees from being walked once per
    // path.
    if (!v || !seen.insert(v.get()).second) return;
    if (!v->isLeaf()) {
        for (const auto& c : v->children()) collectInto(c, out, seen);
        return;
    }
    if (!v->containsParam()) return;
    if (auto p = std::dynamic_pointer_cast<Param>(v)) out.insert(std::move(p));
}

bool forEachEntry(const ValuePtr& v, bool (*keep)(double)) {
    // Stops at the first entry that fails; a shape without entries would pass.
    for (int i = 0; i < v->rows; ++i)
        for (int j = 0; j < v->cols; ++j)
            if (!keep(v->getBroadcast(i, j))) return false;
    return true;
}

}  // namespace

void collectParams(const ValuePtr& v, ParamSet& out) {
    std::unordered_set<const Value*> seen;
    collectInto(v, out, seen);
}

bool containsParamKey(const ValuePtr& v, ID key) {
    ParamSet params;
    collectParams(v, params);
    for (const auto& p : params)
        if (p->key() == key) return true;
    return false;
}

bool containsParamOf(const ValuePtr& v, const ValuePtr& w) {
    return w && containsParamKey(v, w->key());
}

bool isUniform(const ValuePtr& v) {
    if (v->rows == 1 && v->cols == 1 && v->numeric) return true;
    // The first entry is the reference. If it is NaN the answer is false, as NaN differs from
    // itself.
    const double x = v->get(0, 0);
    for (int i = 0; i < v->rows; ++i)
        for (int j = 0; j < v->cols; ++j)
            if (!(v->getBroadcast(i, j) == x)) return false;
    return true;
}

double sumEntries(const ValuePtr& v) {
    double s = 0.0;
    // Adds column by column; another order could round differently.
    for (int i = 0; i < v->cols; ++i)
        for (int j = 0; j < v->rows; ++j) s = v->getBroadcast(j, i) + s;
    return s;
}

bool isAllPosInf(const ValuePtr& v) {
    // The limit itself counts as infinite, and so does NaN, because the comparison is negated.
    return forEachEntry(v, [](double x) { return !(x < 1e30); });
}

bool isAllNegInf(const ValuePtr& v) {
    return forEachEntry(v, [](double x) { return !(x > -1e30); });
}

bool isAllOne(const ValuePtr& v) {
    return forEachEntry(v, [](double x) { return x == 1.0; });
}

std::ostream& dumpValueMatrix(std::ostream& os, const Value& v) {
    if (!v.numeric) return os << "[" << v.rows << "*" << v.cols << "]";
    os << "[\n";
    os.precision(3);
    for (int i = 0; i < v.rows; ++i) {
        // The width holds for one output only and is therefore set again for each entry.
        for (int j = 0; j < v.cols; ++j) os << " " << std::setw(7) << v.getBroadcast(i, j);
        os << "\n";
    }
    return os << "]";
}

namespace {

bool identifierTail(const std::string& s) {
    for (std::size_t k = 1; k < s.size(); ++k) {
        // isalpha is undefined for negative char values, hence the cast.
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (!(std::isalpha(c) || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

}  // namespace

bool isIdentifier(const std::string& s) {
    if (s.empty()) return false;
    unsigned char c = static_cast<unsigned char>(s[0]);
    return (std::isalpha(c) || c == '_') && identifierTail(s);
}

bool isAlphaIdentifier(const std::string& s) {
    if (s.empty()) return false;
    return std::isalpha(static_cast<unsigned char>(s[0])) && identifierTail(s);
}

}  // namespace zq
