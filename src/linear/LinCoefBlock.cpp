/*
 * Does sparse arithmetic on coefficient blocks. A block stands for its coefficient times its
 * entries, and each entry ties an output position to one storage element of the block's Memory.
 * Apart from single-number values, which only change the coefficient, a product builds a fresh
 * entry list, installs it once the shape checks have passed, and leaves dropping zeros, sorting
 * and summing equal elements to normalize. Multiplying by a Var turns a constant block into a
 * variable one by setting both indices and Memory, while a product of two variable blocks throws.
 * splitTableByMemory cuts a LinCoefTable into such blocks.
 */
#include "linear/LinCoefBlock.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "linear/LinearDetail.h"
#include "linear/TermOp.h"
#include "util/MyException.h"

namespace zq {

using linear_detail::entryAt;
using linear_detail::forBroadcast;
using linear_detail::logicalIndices;

namespace {

constexpr const char* kLinCoefBlockSource = "LinCoefBlock.cpp";

// Memory is not compared because all entries of a block share the one the block holds.
bool sameElement(const LinCoefBlockEntry& a, const LinCoefBlockEntry& b) {
    return a.row == b.row && a.col == b.col && a.index == b.index;
}

// Target of an elementwise product: each axis equal, or one side 1.
void broadcastTarget(int ra, int ca, int rb, int cb, int& r, int& c, int line) {
    // The two axes are judged separately: 3x1 with 1x4 gives 3x4, while 2x3 with 3x3 throws
    // because 2 and 3 differ and neither is 1. The throw comes before r and c are written.
    const bool rowsOk = ra == rb || ra == 1 || rb == 1;
    const bool colsOk = ca == cb || ca == 1 || cb == 1;
    if (!rowsOk || !colsOk)
        throw DimConsistentException(kLinCoefBlockSource, line,
                                     "block shapes " + std::to_string(ra) + "x" +
                                         std::to_string(ca) + " and " + std::to_string(rb) + "x" +
                                         std::to_string(cb) + " do not broadcast");
    r = std::max(ra, rb);
    c = std::max(ca, cb);
}

LinCoefBlockEntry makeEntry(int r, int c, std::int64_t k, double v) {
    LinCoefBlockEntry e;
    e.row = r;
    e.col = c;
    e.index = k;
    e.value = v;
    return e;
}

// Elementwise or inner product of the block with the values f(r, c) of an
// operand of shape vr x vc.
template <class F>
void elementwise(LinCoefBlock& b, TermOp op, int vr, int vc, F&& f) {
    int R, C;
    broadcastTarget(b.rows, b.cols, vr, vc, R, C, __LINE__);
    std::vector<LinCoefBlockEntry> out;
    out.reserve(b.entries.size());
    // An entry on an axis of size 1 stands for the whole axis of the target, so it is written once
    // per target position. The callback then adjusts the copy just pushed, using that target
    // position.
    for (const auto& e : b.entries)
        forBroadcast(e.row, e.col, b.rows, b.cols, R, C, [&](int r, int c) {
            out.push_back(makeEntry(r, c, e.index, e.value));
            f(out.back(), r, c);
        });
    if (op == TermOp::InnerProduct) {
        // Positions may collapse only now, since f needed the real (r, c) to pick its operand
        // element. The entries still carry their own index, so the closing normalize sums products
        // per storage element and keeps different variable elements apart.
        for (auto& e : out) e.row = e.col = 0;
        R = C = 1;
    }
    b.entries = std::move(out);
    b.rows = R;
    b.cols = C;
}

// Serves inner sizes of matrix products as well as element counts. The caller passes its own line
// so that the exception points at the product that failed.
void requireRowCount(int have, int want, int line) {
    if (have != want)
        throw DimConsistentException(
            kLinCoefBlockSource, line,
            "inner sizes " + std::to_string(have) + " and " + std::to_string(want) + " differ");
}

}  // namespace

bool LinCoefBlock::isVariable() const {
    const unsigned k = memory.kind();
    return k >= Memory::kScalarElement && k <= Memory::kAuxiliary && memory.keyWord() < Memory::kKeyLimit;
}

bool LinCoefBlock::isZero() const {
    if (coefficient == 0.0) return true;
    // A block without entries counts as zero too, as all_of holds on an empty list. A NaN value
    // does not.
    return std::all_of(entries.begin(), entries.end(), [](const LinCoefBlockEntry& e) { return e.value == 0.0; });
}

void LinCoefBlock::normalize() {
    if (coefficient == 0.0) {
        // Memory and shape stay as they are, so the result is still a zero block of the same size.
        entries.clear();
        return;
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const LinCoefBlockEntry& e) { return e.value == 0.0; }),
                  entries.end());
    std::stable_sort(entries.begin(), entries.end(), [](const LinCoefBlockEntry& a, const LinCoefBlockEntry& b) {
        if (a.row != b.row) return a.row < b.row;
        if (a.col != b.col) return a.col < b.col;
        return a.index < b.index;
    });
    // Needed for the resize below: with no entries keep would still be 0, and keep + 1 would add a
    // default entry at (0, 0).
    if (entries.empty()) return;
    std::size_t keep = 0;
    for (std::size_t k = 1; k < entries.size(); ++k) {
        // keep is the last finished slot. Values 2, 5 at one element followed by 1 at another give
        // 7 in slot 0 and 1 in slot 1, and the list shrinks to two. A sum that reaches 0, such as
        // 2 and -2, stays in the list until the next normalize, though isZero already sees it as
        // zero.
        if (sameElement(entries[keep], entries[k])) entries[keep].value += entries[k].value;
        else entries[++keep] = entries[k];
    }
    entries.resize(keep + 1);
}

LinCoefBlock LinCoefBlock::rowBlock(int r) const {
    LinCoefBlock b;
    b.memory = memory;
    b.rows = 1;
    b.cols = cols;
    for (const auto& e : entries)
        if (e.row == r) b.entries.push_back(makeEntry(0, e.col, e.index, e.value));
    return b;
}

LinCoefBlock LinCoefBlock::colBlock(int c) const {
    LinCoefBlock b;
    b.memory = memory;
    b.rows = rows;
    b.cols = 1;
    for (const auto& e : entries)
        if (e.col == c) b.entries.push_back(makeEntry(e.row, 0, e.index, e.value));
    return b;
}

LinCoefBlock& LinCoefBlock::scale(double f) {
    coefficient *= f;
    // Tests the product rather than f, so a factor that underflows to 0 also empties the block.
    if (coefficient == 0.0) entries.clear();
    return *this;
}

void LinCoefBlock::transpose() {
    // The list order is not renewed: entries at (0, 1) and (1, 0) become (1, 0) and (0, 1), which
    // is no longer sorted until normalize runs again.
    for (auto& e : entries) std::swap(e.row, e.col);
    std::swap(rows, cols);
}

double LinCoefBlock::sum() const {
    double s = 0.0;
    for (const auto& e : entries) s += e.value;
    return coefficient * s;
}

bool LinCoefBlock::isValid() const {
    if (rows < 0 || cols < 0) return false;
    return std::all_of(entries.begin(), entries.end(), [this](const LinCoefBlockEntry& e) {
        return e.row >= 0 && e.row < rows && e.col >= 0 && e.col < cols && e.index < memory.size;
    });
}

// ---- products with values -----------------------------------------------------

LinCoefBlock& LinCoefBlock::multiplyRightByValue(TermOp op, const ValuePtr& v) {
    if (v->rows == 1 && v->cols == 1) {
        // A single number goes into the common factor and leaves the entries untouched. If the
        // factor becomes 0, the normalize at the end empties the block.
        coefficient *= v->getBroadcast(0, 0);
    } else if (op == TermOp::Elementwise || op == TermOp::InnerProduct) {
        elementwise(*this, op, v->rows, v->cols,
                    [&](LinCoefBlockEntry& e, int r, int c) { e.value *= entryAt(*v, r, c); });
    } else if (op == TermOp::MatrixProduct) {
        requireRowCount(cols, v->rows, __LINE__);
        std::vector<LinCoefBlockEntry> out;
        for (const auto& e : entries)
            for (int j = 0; j < v->cols; ++j) {
                // An entry at (i, k) meets row k of the value and spreads over its columns. Value
                // 2 at (0, 1) with row 1 equal to 3, 0, 4 yields 6 at (0, 0) and 8 at (0, 2). Zero
                // factors are skipped to keep the list sparse, but a NaN factor passes the test
                // and is kept.
                const double f = v->getBroadcast(e.col, j);
                if (f != 0.0) out.push_back(makeEntry(e.row, j, e.index, e.value * f));
            }
        entries = std::move(out);
        cols = v->cols;
    } else {
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__, "unknown operator code");
    }
    normalize();
    return *this;
}

LinCoefBlock& LinCoefBlock::multiplyLeftByValue(const ValuePtr& v, TermOp op) {
    if (linear_detail::isFoldable(v)) {
        coefficient *= v->getBroadcast(0, 0);
    } else if (op == TermOp::Elementwise || op == TermOp::InnerProduct) {
        elementwise(*this, op, v->rows, v->cols,
                    [&](LinCoefBlockEntry& e, int r, int c) { e.value = entryAt(*v, r, c) * e.value; });
    } else if (op == TermOp::MatrixProduct) {
        requireRowCount(v->cols, rows, __LINE__);
        std::vector<LinCoefBlockEntry> out;
        for (const auto& e : entries)
            for (int i = 0; i < v->rows; ++i) {
                // Mirror case: an entry at (k, j) meets column k of the value and spreads over the
                // rows. Value 5 at (1, 0) with column 1 equal to 2, 3 yields 10 at (0, 0) and 15
                // at (1, 0).
                const double f = v->getBroadcast(i, e.row);
                if (f != 0.0) out.push_back(makeEntry(i, e.col, e.index, f * e.value));
            }
        entries = std::move(out);
        rows = v->rows;
    } else {
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__, "unknown operator code");
    }
    normalize();
    return *this;
}

// ---- products with a variable ---------------------------------------------------

LinCoefBlock& LinCoefBlock::multiplyRightByVar(TermOp op, const Var& x) {
    // Each entry has room for one index only, so a second variable cannot be recorded. The test
    // runs before anything is changed.
    if (isVariable())
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__,
                                  "the block already holds a variable");
    const std::vector<std::int64_t> idx = logicalIndices(x);
    const int xr = x.rows(), xc = x.cols();
    if (op == TermOp::Elementwise || op == TermOp::InnerProduct) {
        elementwise(*this, op, xr, xc, [&](LinCoefBlockEntry& e, int r, int c) {
            // idx is read column-major, with an axis of size 1 pinned to 0. For a 2x3 x, position
            // (1, 2) reads idx[1 + 2 * 2] = idx[5]; for a 1x3 x it reads idx[0 + 2 * 1] = idx[2].
            // The constant's old index is overwritten, while its value becomes the coefficient of
            // that element.
            e.index = idx[static_cast<std::size_t>((xr == 1 ? 0 : r) + (xc == 1 ? 0 : c) * xr)];
        });
    } else if (op == TermOp::MatrixProduct) {
        requireRowCount(cols, xr, __LINE__);
        std::vector<LinCoefBlockEntry> out;
        for (const auto& e : entries)
            for (int j = 0; j < xc; ++j)
                out.push_back(makeEntry(e.row, j, idx[static_cast<std::size_t>(e.col + j * xr)], e.value));
        entries = std::move(out);
        cols = xc;
    } else {
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__, "unknown operator code");
    }
    // The new indices refer to the storage of x, so the Memory has to change together with them;
    // from here on isVariable judges the block by x.
    memory = x.memory();
    normalize();
    return *this;
}

LinCoefBlock& LinCoefBlock::multiplyLeftByVar(const Var& x, TermOp op) {
    if (isVariable())
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__,
                                  "the block already holds a variable");
    const std::vector<std::int64_t> idx = logicalIndices(x);
    const int xr = x.rows(), xc = x.cols();
    if (op == TermOp::Elementwise || op == TermOp::InnerProduct) {
        elementwise(*this, op, xr, xc, [&](LinCoefBlockEntry& e, int r, int c) {
            e.index = idx[static_cast<std::size_t>((xr == 1 ? 0 : r) + (xc == 1 ? 0 : c) * xr)];
        });
    } else if (op == TermOp::MatrixProduct) {
        // x stands on the left, so its columns must match the block's rows. An entry at (k, j)
        // then takes element (i, k) of x for each row i and lands at (i, j).
        requireRowCount(xc, rows, __LINE__);
        std::vector<LinCoefBlockEntry> out;
        for (const auto& e : entries)
            for (int i = 0; i < xr; ++i)
                out.push_back(makeEntry(i, e.col, idx[static_cast<std::size_t>(i + e.row * xr)], e.value));
        entries = std::move(out);
        rows = xr;
    } else {
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__, "unknown operator code");
    }
    memory = x.memory();
    normalize();
    return *this;
}

// ---- products of two blocks ------------------------------------------------------

namespace {

// p from the left operand, q from the right; the result takes its index from
// the variable side (the left one when both are constant).
void blockProduct(LinCoefBlock& out, const LinCoefBlock& lhs, const LinCoefBlock& rhs, TermOp op) {
    if (lhs.isVariable() && rhs.isVariable())
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__,
                                  "a product of two variable blocks is not linear");
    const bool fromRhs = rhs.isVariable();
    std::vector<LinCoefBlockEntry> result;
    int R = lhs.rows, C = lhs.cols;
    if (op == TermOp::Elementwise || op == TermOp::InnerProduct) {
        if (lhs.rows != rhs.rows || lhs.cols != rhs.cols) requireRowCount(lhs.rows * lhs.cols, rhs.rows * rhs.cols, __LINE__);
        // A multimap, because one position may hold several entries with different indices. If p
        // has value 2 and the same position on the right holds 3 at index 4 and 5 at index 7, the
        // results are 6 at index 4 and 10 at index 7. A position absent from either side counts as
        // zero and produces nothing.
        std::multimap<std::pair<int, int>, const LinCoefBlockEntry*> at;
        for (const auto& q : rhs.entries) at.emplace(std::make_pair(q.row, q.col), &q);
        for (const auto& p : lhs.entries) {
            const auto range = at.equal_range({p.row, p.col});
            for (auto it = range.first; it != range.second; ++it) {
                const auto& q = *it->second;
                const bool inner = op == TermOp::InnerProduct;
                result.push_back(makeEntry(inner ? 0 : p.row, inner ? 0 : p.col, fromRhs ? q.index : p.index,
                                           p.value * q.value));
            }
        }
        if (op == TermOp::InnerProduct) R = C = 1;
    } else if (op == TermOp::MatrixProduct) {
        requireRowCount(lhs.cols, rhs.rows, __LINE__);
        // Keyed by the inner dimension: p at (i, k) pairs with the right entries in row k.
        // Products for different k that share a position and index are summed by normalize.
        std::unordered_multimap<int, const LinCoefBlockEntry*> byRow;
        for (const auto& q : rhs.entries) byRow.emplace(q.row, &q);
        for (const auto& p : lhs.entries) {
            const auto range = byRow.equal_range(p.col);
            for (auto it = range.first; it != range.second; ++it) {
                const auto& q = *it->second;
                result.push_back(makeEntry(p.row, q.col, fromRhs ? q.index : p.index, p.value * q.value));
            }
        }
        C = rhs.cols;
    } else {
        throw OpMisMatchException(kLinCoefBlockSource, __LINE__, "unknown operator code");
    }
    // The operands' common factors are multiplied once here; the entry products above leave them
    // out.
    out.coefficient = lhs.coefficient * rhs.coefficient;
    out.memory = fromRhs ? rhs.memory : lhs.memory;
    out.rows = R;
    out.cols = C;
    out.entries = std::move(result);
    out.normalize();
}

}  // namespace

LinCoefBlock& LinCoefBlock::multiplyRightByBlock(TermOp op, const LinCoefBlock& other) {
    // The result is written into *this, so the left operand is held as a copy. Passing the block
    // itself as other also works, since blockProduct reads the operand fields before it overwrites
    // them.
    const LinCoefBlock lhs = *this;
    blockProduct(*this, lhs, other, op);
    return *this;
}

LinCoefBlock& LinCoefBlock::multiplyLeftByBlock(const LinCoefBlock& other, TermOp op) {
    const LinCoefBlock rhs = *this;
    blockProduct(*this, other, rhs, op);
    return *this;
}

// ---- tables ------------------------------------------------------------------------

std::vector<LinCoefBlock> splitTableByMemory(const LinCoefTable& table) {
    // Grouped through a stable sort of positions rather than a map of blocks:
    // a table over many one-element variables otherwise pays a tree node per
    // variable. Blocks come in Memory order, entries in table order.
    const std::vector<LinCoefEntry>& all = table.entries;
    // Memory order (its key: kind, then index) on compact copies of the keys.
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::size_t>> keyed(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) keyed[k] = {{all[k].memory.key.kind(), all[k].memory.key.index()}, k};
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> order(all.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].second;
    std::vector<LinCoefBlock> out;
    // The loop has no step of its own: k moves to end in the inner loop, and end is at least k + 1
    // because the first entry matches itself. With Memories A, B, A and A sorting first, the order
    // is 0, 2, 1, giving blocks of two entries and one.
    for (std::size_t k = 0; k < order.size();) {
        const Memory& m = all[order[k]].memory;
        LinCoefBlock b;
        b.memory = m;
        // Each block gets the full table shape, so the positions carry over without renumbering.
        b.rows = table.rows;
        b.cols = table.cols;
        std::size_t end = k;
        while (end < order.size() && all[order[end]].memory == m) ++end;
        b.entries.reserve(end - k);
        for (; k < end; ++k) {
            const LinCoefEntry& e = all[order[k]];
            b.entries.push_back(makeEntry(e.row, e.col, e.index, e.coef));
        }
        // Zero entries go here, yet the block is pushed even if none remain, so a Memory listed
        // only with zeros still gets an empty block.
        b.normalize();
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace zq
