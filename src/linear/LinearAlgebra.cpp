// The algebra of whole forms: normalisation, cuts, traces, sums and products.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "matrix/ValueAlgebra.h"
#include "linear/Linear.h"
#include "linear/LinearDetail.h"
#include "matrix/StructuredMatrix.h"

namespace zq {

namespace {

bool isBareCoefficient(const LinTerm& t) { return !t.left && !t.right && !t.hasVar(); }

bool mergeable(const LinTerm& p, const LinTerm& q) {
    const int k = p.structureKind();
    return k == q.structureKind() && k != TermKind::TwoSided && p.x == q.x;
}

// appendCanonical's placing of the new variable terms `pending` among the
// first varCount terms of a canonical list; false (nothing changed) when a
// merge may happen.
bool placeDistinct(std::vector<LinTerm>& terms, std::vector<LinTerm>& pending, std::size_t& varCount) {
    // Placing the terms one by one costs a shift of the list per term, which
    // for a long form added to a short one (or inserted before its end) is
    // quadratic. When no two terms of the new ones and the variable terms
    // compare equal, nothing can merge and the one-by-one placing ends in the
    // sorted union, which one merge pass builds.
    if (pending.size() < 2) return false;
    // Sorted on copies of the leading keys of the term order (structure kind,
    // then the Memory's key), the terms themselves read only on a tie.
    struct Key {
        int kind;
        std::uint64_t memoryKind, memoryIndex;
        std::size_t at;
    };
    std::vector<Key> keys(pending.size());
    for (std::size_t k = 0; k < pending.size(); ++k) {
        const ID key = pending[k].x.memory().key;
        keys[k] = Key{pending[k].structureKind(), key.kind(), key.index(), k};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.memoryKind != b.memoryKind) return a.memoryKind < b.memoryKind;
        if (a.memoryIndex != b.memoryIndex) return a.memoryIndex < b.memoryIndex;
        return pending[a.at] < pending[b.at];
    });
    std::vector<std::size_t> order(pending.size());
    for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].at;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        const Key &a = keys[k - 1], &b = keys[k];
        const bool keysDiffer = a.kind != b.kind || a.memoryKind != b.memoryKind || a.memoryIndex != b.memoryIndex;
        if (!keysDiffer && !(pending[a.at] < pending[b.at])) return false;
    }
    const auto end = terms.begin() + static_cast<std::ptrdiff_t>(varCount);
    const LinTerm& lowest = pending[order.front()];
    const auto from = std::upper_bound(terms.begin(), end, lowest);
    if (from != terms.begin() && !(*(from - 1) < lowest)) return false;
    // Which list supplies each place from `from` on (true: a new term).
    std::vector<bool> fromNew;
    fromNew.reserve(static_cast<std::size_t>(end - from) + order.size());
    auto old = from;
    std::size_t next = 0;
    while (old != end || next < order.size()) {
        if (next == order.size()) {
            fromNew.push_back(false);
            ++old;
        } else if (old == end || pending[order[next]] < *old) {
            fromNew.push_back(true);
            ++next;
        } else if (*old < pending[order[next]]) {
            fromNew.push_back(false);
            ++old;
        } else {
            return false;  // equal under the order: may merge, the one-by-one path decides
        }
    }
    const auto start = static_cast<std::size_t>(from - terms.begin());
    std::vector<LinTerm> rest(std::make_move_iterator(terms.begin() + static_cast<std::ptrdiff_t>(start)),
                              std::make_move_iterator(terms.end()));
    terms.resize(start);
    terms.reserve(start + rest.size() + pending.size());
    std::size_t r = 0;
    next = 0;
    for (bool takeNew : fromNew) terms.push_back(takeNew ? std::move(pending[order[next++]]) : std::move(rest[r++]));
    for (; r < rest.size(); ++r) terms.push_back(std::move(rest[r]));
    varCount += pending.size();
    pending.clear();
    return true;
}

}  // namespace

// ---- normalisation ------------------------------------------------------------

Linear& Linear::simplify() {
    const MatrixShape before = shape();
    for (auto& t : terms) t.simplify();
    // Bare coefficients into the constant, the rest closed up in place (a
    // second array of a long form would be fresh memory every time).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (isBareCoefficient(terms[i])) constant += terms[i].coef;
        else if (kept++ != i) terms[kept - 1] = std::move(terms[i]);
    }
    terms.erase(terms.begin() + static_cast<std::ptrdiff_t>(kept), terms.end());
    removeZeroTerms();
    if (mergeLikeTerms()) {
        for (auto& t : terms) t.simplify();
        removeZeroTerms();
    }
    // Everything cancelled below the form's shape: a zero matrix keeps it.
    const bool restore = shape() != before;
    if (restore) terms.emplace_back(ValuePtr(std::make_shared<brask::ZeroMat>(before.rows, before.cols)));
    markCanonical(restore);
    return *this;
}

// ---- the canonical prefix ----------------------------------------------------------

void Linear::markCanonical(bool shapeTerm) {
    canonical_ = Canonical{};
    std::size_t v = 0;
    while (v < terms.size() && terms[v].hasVar()) ++v;
    // Only [variable terms][a constant term][the shape term] is trusted.
    for (std::size_t k = v; k < terms.size(); ++k)
        if (terms[k].hasVar()) return;
    const std::size_t constants = terms.size() - v - (shapeTerm ? 1 : 0);
    if (constants > 1) return;
    for (std::size_t k = 1; k < v; ++k)
        if (terms[k] < terms[k - 1] || mergeable(terms[k - 1], terms[k])) return;
    setCanonical(v, shapeTerm, constants == 1 && terms[v].isZero(), shape());
}

void Linear::setCanonical(std::size_t varCount, bool shapeTerm, bool zeroConstantTerm, const MatrixShape& s) {
    canonical_.valid = true;
    canonical_.data = terms.data();
    canonical_.size = terms.size();
    canonical_.varCount = varCount;
    canonical_.shapeTerm = shapeTerm;
    canonical_.zeroConstantTerm = zeroConstantTerm;
    canonical_.shape = s;
    if (!terms.empty()) {
        canonical_.firstView = terms.front().x.view.get();
        canonical_.firstLeft = terms.front().left.get();
        canonical_.lastView = terms.back().x.view.get();
        canonical_.lastLeft = terms.back().left.get();
    }
}

bool Linear::hasCanonicalPrefix() const {
    const Canonical& c = canonical_;
    if (!c.valid || terms.size() < c.size) return false;
    if (c.size == 0) return true;
    return terms.data() == c.data && terms.front().x.view.get() == c.firstView &&
           terms.front().left.get() == c.firstLeft && terms[c.size - 1].x.view.get() == c.lastView &&
           terms[c.size - 1].left.get() == c.lastLeft;
}

bool Linear::appendCanonical(const Linear& other) {
    if (!hasCanonicalPrefix() || canonical_.shapeTerm || canonical_.zeroConstantTerm) return false;
    // The new terms: any appended since the last normalisation, then other's.
    std::vector<LinTerm> added(terms.begin() + static_cast<std::ptrdiff_t>(canonical_.size), terms.end());
    added.insert(added.end(), other.terms.begin(), other.terms.end());
    MatrixShape target = canonical_.shape;
    double bare = 0.0;
    for (auto& t : added) {
        const MatrixShape s = t.shape();
        target.rows = std::max(target.rows, s.rows);
        target.cols = std::max(target.cols, s.cols);
        t.simplify();
        if (isBareCoefficient(t)) bare += t.coef;
        else if (!t.hasVar() || t.isZero()) return false;  // constant parts and zeros: the full path
    }

    terms.resize(canonical_.size);
    constant += other.constant;
    constant += bare;
    std::size_t varCount = canonical_.varCount;
    bool removed = false;
    std::vector<LinTerm> pending;
    for (auto& t : added)
        if (!isBareCoefficient(t)) pending.push_back(std::move(t));
    if (placeDistinct(terms, pending, varCount)) {
        setCanonical(varCount, false, false, target);
        return true;
    }
    while (!pending.empty()) {
        LinTerm t = std::move(pending.back());
        pending.pop_back();
        const auto end = terms.begin() + static_cast<std::ptrdiff_t>(varCount);
        // Sums are mostly built in order: a term not below the last one goes
        // at the end, without a binary search through terms that are each
        // one pointer away from their variables.
        const auto pos = (varCount == 0 || !(t < *(end - 1))) ? end : std::upper_bound(terms.begin(), end, t);
        if (pos != terms.begin() && mergeable(*(pos - 1), t)) {
            LinTerm& p = *(pos - 1);
            const int kind = p.structureKind();
            const Var var = p.x;
            p.merge(t);
            p.simplify();
            if (p.isZero() || p.structureKind() != kind || !(p.x == var)) {
                // Cancelled, or simplified into another place: take it out.
                LinTerm moved = std::move(p);
                terms.erase(pos - 1);
                --varCount;
                removed = true;
                if (!moved.isZero()) pending.push_back(std::move(moved));
            }
        } else {
            terms.insert(pos, std::move(t));
            ++varCount;
        }
    }
    // Terms keep their shapes when nothing cancelled, so only then the shape
    // needs a look (and maybe the zero matrix that keeps it).
    const bool restore = removed && shape() != target;
    if (restore) terms.emplace_back(ValuePtr(std::make_shared<brask::ZeroMat>(target.rows, target.cols)));
    // Placed in order and merged as they came: the list is canonical again.
    setCanonical(varCount, restore, false, target);
    return true;
}

bool Linear::mergeLikeTerms() {
    forgetCanonical();
    // Variable terms first; both groups keep their order.
    // Usually they already are, and stable_partition would take a buffer of
    // the whole list to find that out.
    const auto hasVar = [](const LinTerm& t) { return t.hasVar(); };
    auto split = std::find_if_not(terms.begin(), terms.end(), hasVar);
    if (std::any_of(split, terms.end(), hasVar)) split = std::stable_partition(split, terms.end(), hasVar);
    ValuePtr sum;
    for (auto it = split; it != terms.end(); ++it) {
        ValuePtr part = LinTerm::constantPart(*it);
        sum = sum ? plus(sum, part) : std::move(part);
    }
    terms.erase(split, terms.end());

    bool merged = false;
    if (terms.size() >= 2) {
        // Stable, so terms that compare equal keep their order; a sorted
        // prefix (what the last normalisation left) is merged with the rest.
        const auto sorted = std::is_sorted_until(terms.begin(), terms.end());
        if (sorted != terms.end()) {
            std::stable_sort(sorted, terms.end());
            std::inplace_merge(terms.begin(), sorted, terms.end());
        }
        std::size_t p = 0;
        for (std::size_t q = 1; q < terms.size(); ++q) {
            if (mergeable(terms[p], terms[q])) {
                terms[p].merge(terms[q]);
                merged = true;
            } else if (++p != q) {
                terms[p] = std::move(terms[q]);
            }
        }
        terms.resize(p + 1);
    }
    if (sum) terms.emplace_back(std::move(sum));
    return merged;
}

// ---- cuts ---------------------------------------------------------------------

Linear Linear::elementAt(const Linear& form, int row, int col) {
    Linear out;
    out.constant = form.constant;
    for (const auto& t : form.terms)
        out.terms.push_back(t.shape().isScalarShape() ? t : t.elementAt(row, col));
    return out.simplify();
}

Linear Linear::rowAt(const Linear& form, int row) {
    Linear out;
    out.constant = form.constant;
    for (const auto& t : form.terms) out.terms.push_back(t.rows() == 1 ? t : t.rowAt(row));
    return out.simplify();
}

Linear Linear::colAt(const Linear& form, int col) {
    Linear out;
    out.constant = form.constant;
    for (const auto& t : form.terms) out.terms.push_back(t.cols() == 1 ? t : t.colAt(col));
    return out.simplify();
}

Linear Linear::traceOfTerm(const LinTerm& term) {
    Linear out;
    const int n = term.rows();
    for (int i = 0; i < n; ++i) out.terms.push_back(term.elementAt(i, i));
    return out.simplify();
}

Linear Linear::sumOfTermElements(const LinTerm& term) {
    Linear out;
    const MatrixShape s = term.shape();
    for (int i = 0; i < s.rows; ++i)
        for (int j = 0; j < s.cols; ++j) out.terms.push_back(term.elementAt(i, j));
    return out.simplify();
}

Linear Linear::trace(const Linear& form) {
    const int n = form.rows();
    if (n == 1) return form;
    Linear out;
    if (form.constant != 0.0) out.constant = n * form.constant;
    for (const auto& t : form.terms) {
        const MatrixShape s = t.shape();
        if (s.isScalarShape()) {
            // A 1 x 1 term stands at every diagonal position.
            out.terms.push_back(t);
            out.terms.back().scale(n);
        } else if (s.rows == 1) {
            out += sumOfTermElements(t);
        } else {
            out += traceOfTerm(t);
        }
    }
    return out;
}

// ---- sums and products ----------------------------------------------------------

Linear& Linear::operator+=(const Linear& other) {
    if (&other == this) {
        const Linear copy = other;
        return *this += copy;
    }
    if (appendCanonical(other)) return *this;
    constant += other.constant;
    terms.insert(terms.end(), other.terms.begin(), other.terms.end());
    return simplify();
}

namespace {

// (a + sum p_i)(b + sum t_j) = ab + a*sum t_j + b*sum p_i + sum_ij p_i t_j, with
// the cross products formed by `cross` (a right or a left product).
template <typename Cross>
void expandProduct(Linear& self, const Linear& other, Cross cross) {
    self.broadcastToFullShape();
    const double a = self.constant, b = other.constant;
    std::vector<LinTerm> out;
    if (a != 0.0)
        for (const auto& t : other.terms) {
            out.push_back(t);
            out.back().scale(a);
        }
    if (b != 0.0)
        for (const auto& p : self.terms) {
            out.push_back(p);
            out.back().scale(b);
        }
    for (const auto& p : self.terms)
        for (const auto& t : other.terms) {
            LinTerm product = p;
            cross(product, t);
            out.push_back(std::move(product));
        }
    self.terms = std::move(out);
    self.constant = a * b;
}

}  // namespace

Linear& Linear::multiply(TermOp op, const Linear& other) {
    expandProduct(*this, other, [op](LinTerm& p, const LinTerm& t) { p.multiplyRightByTerm(op, t); });
    return simplify();
}

Linear& Linear::multiplyLeftByForm(const Linear& other, TermOp op) {
    expandProduct(*this, other, [op](LinTerm& p, const LinTerm& t) { p.multiplyLeftByTerm(t, op); });
    return simplify();
}

Linear& Linear::multiplyByValue(ValuePtr v, TermOp op) {
    forgetCanonical();
    broadcastToFullShape();
    for (auto& t : terms) t.multiplyLeft(v, op);
    if (constant != 0.0) {
        terms.emplace_back(std::move(v), constant);
        constant = 0.0;
    }
    return simplify();
}

// ---- operators --------------------------------------------------------------------

Linear operator+(const Var& x, const Var& y) {
    Linear f;
    f.terms.emplace_back(x);
    f.terms.emplace_back(y);
    return f.simplify();
}

Linear operator+(const LinTerm& a, const LinTerm& b) {
    Linear f;
    f.terms.push_back(a);
    f.terms.push_back(b);
    return f.simplify();
}

Linear operator+(const LinTerm& t, const Var& x) {
    Linear f;
    f.terms.push_back(t);
    f.terms.emplace_back(x);
    return f.simplify();
}

Linear operator+(const LinTerm& t, double c) {
    Linear f;
    f.terms.push_back(t);
    f.constant = c;
    return f.simplify();
}

Linear operator+(const Linear& form, const LinTerm& t) {
    Linear f = form;
    f.terms.push_back(t);
    return f.simplify();
}

Linear operator+(const Linear& a, const Linear& b) {
    Linear f = a;
    f.addScaled(b, 1.0);
    return f.simplify();
}

Linear operator+(const Linear& form, const Var& x) {
    Linear f = form;
    f.terms.emplace_back(x);
    return f.simplify();
}

Linear operator*(const Linear& form, double f) {
    if (f == 0.0) return Linear();
    Linear out = form;
    out *= f;
    return out.simplify();
}

}  // namespace zq
