// Forms to coefficient tables and back.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "matrix/ValueAlgebra.h"
#include "linear/LinCoefBlock.h"
#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "linear/LinearDetail.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "util/MyException.h"

namespace zq {

using linear_detail::logicalIndices;

namespace {

constexpr const char* kLinearTableSource = "LinearTable.cpp";

struct Stored {
    std::vector<int> rows, cols;
    std::vector<double> values;
};

Stored storedEntries(const ValuePtr& v) {
    Stored s;
    brask::toMatrix(v, true)->emitTriplets(s.rows, s.cols, s.values);
    return s;
}

// The term's table entries appended as they come; true when appendCoefEntries
// normalises the table after them.
bool appendRawCoefEntries(const LinTerm& term, LinCoefTable& table);

// What LinCoefTable::normalize leaves when it runs after the first `tailFrom`
// entries and again after all of them (as the appends, each normalising the
// whole table, did), with one sort: sums are taken in list order, and a sum
// that comes to 0 stays only when an entry from position tailFrom on joined
// it, since the earlier run dropped the others.
void normalizeOnce(LinCoefTable& table, std::size_t tailFrom) {
    std::vector<LinCoefEntry>& all = table.entries;
    // The entry order (row, column, Memory key, index) on compact copies.
    struct Key {
        std::int32_t row, col;
        std::uint64_t memoryKind, memoryIndex;
        std::int64_t index;
        std::size_t at;
        bool sameElement(const Key& o) const {
            return row == o.row && col == o.col && memoryKind == o.memoryKind && memoryIndex == o.memoryIndex &&
                   index == o.index;
        }
    };
    std::vector<Key> keys;
    keys.reserve(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        const LinCoefEntry& e = all[k];
        if (e.coef != 0.0) keys.push_back(Key{e.row, e.col, e.memory.key.kind(), e.memory.key.index(), e.index, k});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.row != b.row) return a.row < b.row;
        if (a.col != b.col) return a.col < b.col;
        if (a.memoryKind != b.memoryKind) return a.memoryKind < b.memoryKind;
        if (a.memoryIndex != b.memoryIndex) return a.memoryIndex < b.memoryIndex;
        return a.index < b.index;
    });
    std::vector<LinCoefEntry> out;
    out.reserve(keys.size());
    for (std::size_t g = 0; g < keys.size();) {
        LinCoefEntry merged = std::move(all[keys[g].at]);
        bool fromTail = keys[g].at >= tailFrom;
        std::size_t h = g + 1;
        for (; h < keys.size() && keys[h].sameElement(keys[g]); ++h) {
            merged.coef += all[keys[h].at].coef;
            fromTail = fromTail || keys[h].at >= tailFrom;
        }
        if (merged.coef != 0.0 || fromTail) out.push_back(std::move(merged));
        g = h;
    }
    all = std::move(out);
}

}  // namespace

void LinTerm::appendCoefEntries(LinCoefTable& table) const {
    if (appendRawCoefEntries(*this, table)) table.normalize();
}

namespace {

bool appendRawCoefEntries(const LinTerm& term, LinCoefTable& table) {
    const double coef = term.coef;
    const ValuePtr& left = term.left;
    const ValuePtr& right = term.right;
    const TermOp rightOp = term.rightOp;
    const Var& x = term.x;
    const int kind = term.structureKind();
    if (kind == TermKind::NoVar) {
        term.appendConstantEntries(table);
        return false;
    }
    const Memory& m = x.memory();
    const std::vector<std::int64_t> idx = logicalIndices(x);
    const int xr = x.rows(), xc = x.cols();
    auto at = [&](int i, int j) { return idx[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * xr]; };
    // Element (i, j) of x where an elementwise product spreads x.
    auto spread = [&](int i, int j) { return at(xr == 1 ? 0 : i, xc == 1 ? 0 : j); };
    auto add = [&](int r, int c, std::int64_t k, double v) {
        if (v != 0.0) table.entries.emplace_back(r, c, m, k, v);
    };

    if (kind == TermKind::LeftProduct && !left) {
        for (int c = 0; c < xc; ++c)
            for (int r = 0; r < xr; ++r) add(r, c, at(r, c), coef);
        return false;
    }
    const MatrixShape s = term.shape();
    switch (kind) {
        case TermKind::LeftProduct: {
            const Stored l = storedEntries(left);
            table.entries.reserve(table.entries.size() +
                                  l.values.size() * static_cast<std::size_t>(xr == 1 && xc == 1 ? 1 : xc));
            for (std::size_t k = 0; k < l.values.size(); ++k) {
                const double v = coef * l.values[k];
                if (xr == 1 && xc == 1) add(l.rows[k], l.cols[k], at(0, 0), v);
                else
                    for (int i = 0; i < xc; ++i) add(l.rows[k], i, at(l.cols[k], i), v);
            }
            break;
        }
        case TermKind::RightFactor: {
            const Stored r = storedEntries(right);
            const auto copies = rightOp == TermOp::MatrixProduct
                                    ? static_cast<std::size_t>(xr)
                                    : static_cast<std::size_t>(right->rows == s.rows ? 1 : s.rows) *
                                          static_cast<std::size_t>(right->cols == s.cols ? 1 : s.cols);
            table.entries.reserve(table.entries.size() + r.values.size() * copies);
            for (std::size_t k = 0; k < r.values.size(); ++k) {
                const double v = coef * r.values[k];
                if (rightOp == TermOp::MatrixProduct) {
                    for (int i = 0; i < xr; ++i) add(i, r.cols[k], at(i, r.rows[k]), v);
                } else {
                    // x .* R and <x, R>, not yet moved to the left.
                    linear_detail::forBroadcast(r.rows[k], r.cols[k], right->rows, right->cols, s.rows, s.cols,
                                                [&](int i, int j) {
                                                    if (rightOp == TermOp::Elementwise) add(i, j, spread(i, j), v);
                                                    else add(0, 0, spread(i, j), v);
                                                });
                }
            }
            break;
        }
        case TermKind::TwoSided: {
            const Stored l = storedEntries(left), r = storedEntries(right);
            for (std::size_t a = 0; a < l.values.size(); ++a)
                for (std::size_t b = 0; b < r.values.size(); ++b)
                    add(l.rows[a], r.cols[b], at(l.cols[a], r.rows[b]), coef * l.values[a] * r.values[b]);
            break;
        }
        case TermKind::LeftElementwise:
        case TermKind::LeftInner: {
            const Stored l = storedEntries(left);
            const bool inner = kind == TermKind::LeftInner;
            const int R = inner ? std::max(left->rows, xr) : s.rows, C = inner ? std::max(left->cols, xc) : s.cols;
            // Each entry spreads over its copies in R x C (one growth of the
            // entries instead of a copy of them at every doubling).
            const auto copies = static_cast<std::size_t>(left->rows == R ? 1 : R) *
                                static_cast<std::size_t>(left->cols == C ? 1 : C);
            table.entries.reserve(table.entries.size() + l.values.size() * copies);
            for (std::size_t k = 0; k < l.values.size(); ++k) {
                const double v = coef * l.values[k];
                linear_detail::forBroadcast(l.rows[k], l.cols[k], left->rows, left->cols, R, C, [&](int i, int j) {
                    if (inner) add(0, 0, spread(i, j), v);
                    else add(i, j, spread(i, j), v);
                });
            }
            break;
        }
        default:
            break;
    }
    return true;
}

}  // namespace

LinCoefTable Linear::toCoefTable() const {
    const MatrixShape s = shape();
    LinCoefTable table(s.rows, s.cols);
    if (constant != 0.0)
        for (int r = 0; r < s.rows; ++r)
            for (int k = 0; k < s.cols; ++k) table.add(r, k, emptyMemory(), 0, constant);
    // Where the last term whose own entries would have normalised the table
    // ends: the normalisation at the end stands in for those.
    std::size_t tailFrom = 0;
    for (const auto& t : terms) {
        const MatrixShape ts = t.shape();
        if (ts == s) {
            if (appendRawCoefEntries(t, table)) tailFrom = table.entries.size();
            continue;
        }
        // A smaller term stands for its value repeated over the form.
        if (s.rows % ts.rows != 0 || s.cols % ts.cols != 0)
            throw DimConsistentException(kLinearTableSource, __LINE__,
                                         "toCoefTable: a term does not tile the form's shape");
        LinCoefTable own(ts.rows, ts.cols);
        t.appendCoefEntries(own);
        for (const auto& e : own.entries) {
            if (e.coef == 0.0) continue;
            for (int i = e.row; i < s.rows; i += ts.rows)
                for (int j = e.col; j < s.cols; j += ts.cols) table.entries.emplace_back(i, j, e.memory, e.index, e.coef);
        }
    }
    normalizeOnce(table, tailFrom);
    return table;
}

Linear Linear::fromCoefBlock(const LinCoefBlock& block) {
    Linear out;
    if (block.isZero()) return out;
    if (!block.isVariable()) {
        std::vector<int> rows, cols;
        std::vector<double> values;
        for (const auto& e : block.entries) {
            rows.push_back(e.row);
            cols.push_back(e.col);
            values.push_back(e.value);
        }
        LinTerm t(ValuePtr(brask::fromTriplets(rows, cols, values, block.rows, block.cols)));
        t.scale(block.coefficient);
        out.terms.push_back(std::move(t));
        return out;
    }
    // Layers: no layer holds two entries at one output position.
    const std::size_t n = block.entries.size();
    std::vector<std::pair<std::int64_t, std::size_t>> order(n);
    for (std::size_t k = 0; k < n; ++k)
        order[k] = {static_cast<std::int64_t>(block.entries[k].col) * block.rows + block.entries[k].row, k};
    std::stable_sort(order.begin(), order.end());
    std::vector<int> layerOf(n, 0);
    int layers = 0;
    for (std::size_t k = 0; k < n; ++k) {
        layerOf[order[k].second] = (k > 0 && order[k].first == order[k - 1].first) ? layerOf[order[k - 1].second] + 1 : 0;
        layers = std::max(layers, layerOf[order[k].second] + 1);
    }
    // The members of each layer in entry order, by one counting pass: a
    // dense row of A x puts all its entries on one position, so rescanning
    // the entries per layer would cost entries times layers.
    std::vector<std::size_t> layerStart(static_cast<std::size_t>(layers) + 1, 0);
    for (std::size_t k = 0; k < n; ++k) ++layerStart[static_cast<std::size_t>(layerOf[k]) + 1];
    for (int layer = 0; layer < layers; ++layer)
        layerStart[static_cast<std::size_t>(layer) + 1] += layerStart[static_cast<std::size_t>(layer)];
    std::vector<std::size_t> byLayer(n);
    {
        std::vector<std::size_t> next(layerStart.begin(), layerStart.end() - 1);
        for (std::size_t k = 0; k < n; ++k) byLayer[next[static_cast<std::size_t>(layerOf[k])]++] = k;
    }
    const std::size_t cells = static_cast<std::size_t>(block.rows) * static_cast<std::size_t>(block.cols);
    const bool column = block.cols == 1 && block.rows > 1;
    for (int layer = 0; layer < layers; ++layer) {
        std::vector<int> rows, cols;
        std::vector<double> values;
        std::vector<std::size_t> members;
        bool onlyFirstElement = true;
        for (std::size_t at = layerStart[static_cast<std::size_t>(layer)]; at < layerStart[static_cast<std::size_t>(layer) + 1]; ++at) {
            const std::size_t k = byLayer[at];
            const auto& e = block.entries[k];
            members.push_back(k);
            onlyFirstElement = onlyFirstElement && e.index == 0;
            rows.push_back(e.row);
            cols.push_back(e.col);
            values.push_back(e.value);
        }
        ValuePtr m = brask::fromTriplets(rows, cols, values, block.rows, block.cols);
        if (m->isZero()) continue;
        if (column && onlyFirstElement && members.size() < cells) {
            // A sparse column over element 0 alone: the gathered view below
            // would repeat element 0 and the elementwise product would fold to
            // m * x_0. Built directly, without the cells-long view, so a stack
            // of many scalars costs its entries, not entries times its rows.
            LinTerm t;  // as LinTerm(x, coefficient), the view moved in rather than copied
            t.coef = block.coefficient;
            t.x = Var(block.memory, std::pair<long, long>(0, 1));
            t.left = std::move(m);
            t.leftOp = TermOp::MatrixProduct;
            t.simplify();
            out.terms.push_back(std::move(t));
            continue;
        }
        std::vector<std::int64_t> gather(cells, 0);
        for (std::size_t k : members) {
            const auto& e = block.entries[k];
            gather[static_cast<std::size_t>(e.col) * block.rows + e.row] = e.index;
        }
        LinTerm t(Var(block.memory, linear_detail::rangesOf(gather), block.rows, block.cols), block.coefficient);
        t.multiplyLeft(std::move(m), TermOp::Elementwise);
        t.simplify();
        out.terms.push_back(std::move(t));
    }
    return out;
}

Linear Linear::fromCoefTable(const LinCoefTable& table) {
    Linear out;
    if (table.rows == 1 && table.cols == 1) {
        // A normalized table is in order already: a stable sort would leave
        // it as it is.
        std::vector<LinCoefEntry> sorted;
        const bool inOrder = std::is_sorted(table.entries.begin(), table.entries.end(), elementPairLess);
        if (!inOrder) {
            sorted = table.entries;
            std::stable_sort(sorted.begin(), sorted.end(), elementPairLess);
        }
        const std::vector<LinCoefEntry>& entries = inOrder ? table.entries : sorted;
        std::size_t k = 0;
        while (k < entries.size()) {
            std::size_t end = k;
            while (end < entries.size() && entries[end].memory == entries[k].memory) ++end;
            if (entries[k].isConstant()) {
                double sum = 0.0;
                for (std::size_t i = k; i < end; ++i) sum += entries[i].coef;
                if (sum != 0.0) out.constant += sum;
            } else {
                std::vector<std::int64_t> indices;
                std::vector<double> sums;
                for (std::size_t i = k; i < end;) {
                    std::size_t j = i;
                    double sum = 0.0;
                    while (j < end && entries[j].index == entries[i].index) sum += entries[j++].coef;
                    if (sum != 0.0) {
                        indices.push_back(entries[i].index);
                        sums.push_back(sum);
                    }
                    i = j;
                }
                if (!indices.empty()) {
                    const int count = static_cast<int>(indices.size());
                    ValuePtr row = brask::makeDenseMat(1, count, sums);
                    out.terms.emplace_back(std::move(row), Var(entries[k].memory, linear_detail::rangesOf(indices)));
                }
            }
            k = end;
        }
        return out;
    }
    for (const LinCoefBlock& b : splitTableByMemory(table)) out += fromCoefBlock(b);
    return out;
}

namespace {

// |v| folded into the running maximum; NaN is passed over, as in the table.
void foldAbs(double& best, double v) {
    const double a = std::fabs(v);
    if (a > best) best = a;
}

// The largest |coef * entry| over the entries that the table conversion reads
// from a factor: every entry of a constant (`allEntries`), else the stored
// ones (the emitted triplets). A matrix is read in place, without a copy.
double maxAbsScaled(const ValuePtr& v, double coef, bool allEntries) {
    brask::MatrixPtr owned;
    const brask::Matrix* m = dynamic_cast<const brask::Matrix*>(v.get());
    if (!m) {
        owned = brask::toMatrix(v, true);
        m = owned.get();
    }
    double best = 0.0;
    const auto* dense = dynamic_cast<const brask::DenseMat<double>*>(m);
    if (dense && (allEntries || dense->triangle == brask::FULL)) {
        // What the store saw of the values, when it saw them: rounding is
        // monotone and even, so the largest |coef * entry| is |coef * largest|
        // (an infinite factor would make NaNs of zeros instead).
        const double known = dense->knownLargestMagnitude();
        if (known >= 0.0 && std::isfinite(known) && std::isfinite(coef)) return std::fabs(coef * known);
        // Four running maxima, so no entry waits on the one before; a
        // maximum that passes NaN over is the same in any order. On x86-64
        // they are two pairs of lanes: maxpd(a, m) is a > m ? a : m, foldAbs's
        // test, NaN passed over included.
        const double* e = dense->storage.data();
        const std::size_t n = dense->storage.size();
        double b[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t i = 0;
#if defined(__x86_64__)
        const __m128d sign = _mm_set1_pd(-0.0), c = _mm_set1_pd(coef);
        __m128d m0 = _mm_setzero_pd(), m1 = m0;
        for (; i + 4 <= n; i += 4) {
            m0 = _mm_max_pd(_mm_andnot_pd(sign, _mm_mul_pd(c, _mm_loadu_pd(e + i))), m0);
            m1 = _mm_max_pd(_mm_andnot_pd(sign, _mm_mul_pd(c, _mm_loadu_pd(e + i + 2))), m1);
        }
        _mm_storeu_pd(b, m0);
        _mm_storeu_pd(b + 2, m1);
#endif
        for (; i + 4 <= n; i += 4)
            for (int k = 0; k < 4; ++k) foldAbs(b[k], coef * e[i + static_cast<std::size_t>(k)]);
        for (; i < n; ++i) foldAbs(best, coef * e[i]);
        for (double v : b) foldAbs(best, v);
        return best;
    }
    std::vector<int> rows, cols;
    std::vector<double> values;
    if (allEntries) m->toCSCArrays(rows, cols, values, 0);
    else m->emitTriplets(rows, cols, values);
    for (double e : values) foldAbs(best, coef * e);
    return best;
}

// Whether the term's entries fall on distinct (position, element) pairs, so
// that no two of them merge in the table: its view repeats no element, and
// an inner product does not spread a smaller x over its factor.
bool entriesAreDistinct(const LinTerm& t, int kind) {
    if (kind == TermKind::NoVar) return true;
    // The view repeats an element exactly when two of its ranges overlap
    // (a range holds distinct elements): asked of the ranges, not of every
    // element they hold.
    if (t.x.view) {
        RangeList ranges = t.x.view->normalizedRanges();
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t k = 1; k < ranges.size(); ++k)
            if (ranges[k].start < ranges[k - 1].end) return false;
    }
    const bool inner = kind == TermKind::LeftInner ||
                       (kind == TermKind::RightFactor && t.rightOp == TermOp::InnerProduct);
    if (!inner) return true;
    const ValuePtr& f = kind == TermKind::LeftInner ? t.left : t.right;
    return f && f->rows <= t.x.rows() && f->cols <= t.x.cols();
}

// The largest |coefficient| of one term's table entries, read from its
// factors; entries whose product is 0 are not in the table and change nothing.
double termMaxAbs(const LinTerm& t, int kind) {
    if (kind == TermKind::NoVar) return t.left ? maxAbsScaled(t.left, t.coef, true) : std::fabs(t.coef);
    if (kind == TermKind::LeftProduct && !t.left) return std::fabs(t.coef);
    switch (kind) {
        case TermKind::RightFactor: return maxAbsScaled(t.right, t.coef, false);
        case TermKind::TwoSided: {
            // |coef * l * r| is largest at the largest |l| and |r| (rounding is monotone).
            const double l = maxAbsScaled(t.left, t.coef, false);
            const double r = maxAbsScaled(t.right, 1.0, false);
            return l * r;
        }
        default: return maxAbsScaled(t.left, t.coef, false);
    }
}

}  // namespace

// The table's largest coefficient without the table: while no two entries can
// merge (each storage in one term at most, one source of constants, no term
// with a repeated element) it is the largest over the terms' own entries.
double Linear::maxAbsCoefficient() const {
    std::vector<std::uint64_t> memories;
    int constantSources = constant != 0.0 ? 1 : 0;
    for (const auto& t : terms) {
        const int kind = t.structureKind();
        if (kind == TermKind::NoVar) {
            ++constantSources;
            continue;
        }
        if (!entriesAreDistinct(t, kind)) return toCoefTable().maxAbsCoef();
        memories.push_back(t.x.memory().key.word);
    }
    std::sort(memories.begin(), memories.end());
    if (constantSources > 1 || std::adjacent_find(memories.begin(), memories.end()) != memories.end())
        return toCoefTable().maxAbsCoef();
    double best = 0.0;
    if (constant != 0.0) foldAbs(best, constant);
    for (const auto& t : terms) foldAbs(best, termMaxAbs(t, t.structureKind()));
    return best;
}

bool Linear::equals(const Linear& other) const {
    if (sameTerms(other)) return true;
    return toCoefTable() == other.toCoefTable();
}

}  // namespace zq
