// Layout changes of forms: vectorisation, diagonal, concatenation, blocks,
// element sums, view substitution and the rewriting into left products.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "matrix/MultiArgOp.h"
#include "matrix/UnitaryOp.h"
#include "matrix/ValueAlgebra.h"
#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "util/MyException.h"

namespace zq {

namespace {

// Reshapes and rearranges linear forms, mostly by way of a coefficient table whose entries hold a
// position, a storage element and a coefficient. The static operations that return a form move,
// repeat or rescale such entries and rebuild the form from them, so the original factors are
// generally lost; constants travel as entries over emptyMemory(). The in-place operations rewrite
// the factors of the terms instead, and canonicalize goes through the table only for kinds that
// need it. Shortcuts for forms already in the wanted shape return them untouched, with their
// factors intact.
constexpr const char* kLinearStructureSource = "LinearStructure.cpp";

// The entries of one element term, placed at (row, col).
void placeEntries(const LinTerm& element, LinCoefTable& table, int row, int col) {
    // Collected in a table of its own because appendCoefEntries may normalise the table it is
    // given, which would otherwise re-sort the whole target for each element placed.
    LinCoefTable own(1, 1);
    element.appendCoefEntries(own);
    for (const auto& e : own.entries)
        if (e.coef != 0.0) table.entries.emplace_back(row, col, e.memory, e.index, e.coef);
}

}  // namespace

Linear Linear::vec(const Linear& form) {
    if (form.cols() == 1) return form;
    LinCoefTable t = form.toCoefTable();
    t.vectorize();
    return fromCoefTable(t);
}

// Axis 0 puts the parts below each other, any other value side by side. On axis 0, a 2 x 3 and a 4
// x 3 part give 6 x 3, with the second part's rows shifted by 2.
Linear Linear::concat(const std::vector<Linear>& parts, int axis) {
    if (parts.empty()) return Linear();
    if (parts.size() == 1) return parts.front();
    const bool stacked = axis == 0;
    const int across = stacked ? parts.front().cols() : parts.front().rows();
    int along = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const int other = stacked ? parts[k].cols() : parts[k].rows();
        if (other != across)
            throw DimConsistentException(
                kLinearStructureSource, __LINE__,
                "concat: part " + std::to_string(k) + " has " + std::to_string(other) +
                    (stacked ? " columns" : " rows") + ", the first " + std::to_string(across));
        along += stacked ? parts[k].rows() : parts[k].cols();
    }
    LinCoefTable table(stacked ? along : across, stacked ? across : along);
    int offset = 0;
    for (const auto& p : parts) {
        const LinCoefTable t = p.toCoefTable();
        for (const auto& e : t.entries) {
            if (e.coef == 0.0) continue;
            table.entries.emplace_back(stacked ? e.row + offset : e.row, stacked ? e.col : e.col + offset, e.memory,
                                       e.index, e.coef);
        }
        offset += stacked ? p.rows() : p.cols();
    }
    return fromCoefTable(table);
}

Linear Linear::blocks(const std::vector<Linear>& parts, const MatrixShape& shape, bool columnMajor) {
    const int R = shape.rows, C = shape.cols;
    // An empty shape gives an empty form, whatever the number of parts.
    if (R <= 0 || C <= 0) return Linear();
    if (parts.size() != static_cast<std::size_t>(R) * static_cast<std::size_t>(C))
        throw DimConsistentException(kLinearStructureSource, __LINE__,
                                     "blocks: " + std::to_string(parts.size()) + " parts for " +
                                         std::to_string(R) + " x " + std::to_string(C));
    LinCoefTable table(R, C);
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) {
            // In a 2 x 3 layout, position (0, 2) reads part 2 * 2 + 0 = 4 in column-major order
            // and part 0 * 3 + 2 = 2 in row-major order.
            const Linear& part = parts[columnMajor ? static_cast<std::size_t>(j) * R + i
                                                   : static_cast<std::size_t>(i) * C + j];
            if (part.rows() != 1 || part.cols() != 1)
                throw DimConsistentException(kLinearStructureSource, __LINE__,
                                             "blocks: a part is not 1 x 1");
            // Binding to the entries member keeps the whole temporary table alive for the loop.
            for (const auto& e : part.toCoefTable().entries) table.entries.emplace_back(i, j, e.memory, e.index, e.coef);
        }
    // Parts land on distinct positions, so one normalisation merges what the
    // part-by-part appends would.
    table.normalize();
    return fromCoefTable(table);
}

Linear Linear::sumAll(const Linear& form) {
    const MatrixShape s = form.shape();
    if (s.isScalarShape()) return form;
    // Computed in double, so a large form does not overflow int.
    const double cells = static_cast<double>(s.rows) * s.cols;
    LinCoefTable table(1, 1);
    // The form's constant counts once per cell: 2 over a 3 x 4 form contributes 24.
    if (form.constant != 0.0) table.add(0, 0, emptyMemory(), 0, form.constant * cells);
    for (const auto& t : form.terms) {
        const MatrixShape ts = t.shape();
        LinCoefTable own(ts.rows, ts.cols);
        t.appendCoefEntries(own);
        // A smaller term is repeated over the form: each entry counts once per
        // copy. The entries move over: a copy's Memory handles cost more than
        // the sum.
        const double copies = cells / (static_cast<double>(ts.rows) * ts.cols);
        for (auto& e : own.entries) {
            // With every entry at (0, 0), the normalisation at the end can add up the coefficients
            // of equal elements.
            e.row = e.col = 0;
            e.coef *= copies;
        }
        if (table.entries.empty()) table.entries = std::move(own.entries);
        else table.entries.insert(table.entries.end(), std::make_move_iterator(own.entries.begin()),
                                  std::make_move_iterator(own.entries.end()));
    }
    table.normalize();
    return fromCoefTable(table);
}

// A square form yields its diagonal as a column, so entries go to (i, 0); any other form is taken
// to be a row or column and is spread onto a diagonal, so they go to (i, i). A 1 x 1 term stands
// for its value in every cell and is repeated along the whole length.
void LinTerm::appendDiagEntries(LinCoefTable& table, const MatrixShape& formShape) const {
    const MatrixShape ts = shape();
    const bool squareForm = formShape.rows == formShape.cols;
    if (ts.isScalarShape()) {
        if (squareForm)
            for (int i = 0; i < formShape.rows; ++i) placeEntries(*this, table, i, 0);
        else
            for (int i = 0; i < formShape.rows * formShape.cols; ++i) placeEntries(*this, table, i, i);
    } else if (ts.rows == ts.cols) {
        for (int i = 0; i < ts.rows; ++i) placeEntries(elementAt(i, i), table, i, 0);
    } else if (ts.cols == 1) {
        for (int i = 0; i < ts.rows; ++i) placeEntries(elementAt(i, 0), table, i, i);
    } else {
        for (int i = 0; i < ts.cols; ++i) placeEntries(elementAt(0, i), table, i, i);
    }
}

Linear Linear::diag(const Linear& form) {
    const MatrixShape s = form.shape();
    if (s.isScalarShape()) return form;
    const bool square = s.rows == s.cols;
    // The length of a vector in either orientation: 1 x 4 and 4 x 1 both give a 4 x 4 result.
    const int m = std::max(s.rows, s.cols);
    LinCoefTable table(square ? s.rows : m, square ? 1 : m);
    for (const auto& t : form.terms) t.appendDiagEntries(table, s);
    // The constant of a vector sits on the diagonal only; of a square form it
    // is part of every diagonal element, hence of the whole column.
    if (!square && form.constant != 0.0)
        for (int i = 0; i < m; ++i) table.add(i, i, emptyMemory(), 0, form.constant);
    table.normalize();
    Linear out = fromCoefTable(table);
    if (square && form.constant != 0.0) out.constant += form.constant;
    return out.simplify();
}

// Elements correspond by position within the two views. Entries of other storages, or outside the
// old view, stay as they are.
Linear Linear::substituteView(const Linear& form, const MemRanges& oldView, const MemRanges& newView) {
    LinCoefTable table = form.toCoefTable();
    for (auto& e : table.entries) {
        if (e.memory != oldView.memory) continue;
        std::uint64_t passed = 0;
        for (const auto& r : oldView.ranges) {
            const auto idx = static_cast<std::uint64_t>(e.index);
            if (r.start <= idx && idx < r.end) {
                // passed counts the elements in earlier ranges. With old ranges [2, 4), [7, 9) and
                // new range [10, 14), index 8 has position 2 + 8 - 7 = 3 and becomes 13.
                const std::int64_t target = rangeIndexAt(newView.ranges, passed + idx - r.start);
                if (target < 0)
                    throw DimConsistentException(
                        kLinearStructureSource, __LINE__,
                        "substituteView: the new view has no element at position " +
                            std::to_string(passed + idx - r.start));
                e.memory = newView.memory;
                e.index = target;
                // Without leaving the loop, the index just written could match a later old range
                // and be mapped a second time.
                break;
            }
            passed += r.length();
        }
    }
    return fromCoefTable(table);
}

void Linear::canonicalize() {
    forgetCanonical();
    auto rewriteTerms = [](Linear& f) {
        if (f.termKind() >= 2)
            for (auto& t : f.terms) t.toMatrixProduct();
    };
    int kind = termKind();
    if (kind == TermKind::NoVar || kind == TermKind::LeftProduct) return;
    if (kind == TermKind::TwoSided || kind == TermKind::Mixed) {
        // The assignment replaces the whole object, flag included, so the flag is carried across
        // it. The kind is then read again because the rebuilt terms may be of another kind.
        const bool keepFlag = flag;
        *this = fromCoefTable(toCoefTable());
        flag = keepFlag;
        kind = termKind();
    }
    // Elementwise products over matrices (also what the table gives back for
    // a matrix form) become one column before the rewrite.
    if (kind == TermKind::LeftElementwise && cols() > 1) {
        Linear v = vec(*this);
        rewriteTerms(v);
        // Only the terms and the constant are taken over, so the other members of this form keep
        // their values.
        terms = std::move(v.terms);
        constant = v.constant;
    } else {
        rewriteTerms(*this);
    }
}

void LinTerm::vectorize() {
    if (!hasVar()) {
        // A constant matrix becomes its column-major column.
        if (left && left->cols > 1) left = zq::vec(left);
        return;
    }
    const int n = x.cols();
    if (n <= 1) return;
    // Going column by column makes the joined view list the elements in column-major order.
    RangeList ranges;
    for (int j = 0; j < n; ++j) {
        RangeList c = x.colAt(j).normalizedRanges();
        ranges.insert(ranges.end(), c.begin(), c.end());
    }
    compactRanges(ranges);
    const int rows = x.rows();
    x = Var(x.memory(), std::move(ranges), rows * n, 1);
    // vec(L X) equals a block diagonal of n copies of L times vec(X). A 2 x 3 factor with a 3 x 4
    // view becomes 8 x 12 over a 12 x 1 view.
    if (left) left = makeChecked<DiagBlockOp>(n * left->rows, n * left->cols, left);
}

void Linear::vectorizeTerms() {
    forgetCanonical();
    // LinTerm::vectorize adapts only the left factor, hence the restriction to left products. The
    // form's constant needs no change, being the same for every element.
    if (termKind() != TermKind::LeftProduct || cols() <= 1) return;
    for (auto& t : terms) t.vectorize();
}

// Compares storages, not views, so two disjoint views of one storage count as a repeat. A form
// without variables gives true.
bool Linear::hasDistinctVarMemories(const Linear& form) {
    std::set<Memory> seen;
    for (const auto& t : form.terms)
        if (t.hasVar() && !seen.insert(t.x.memory()).second) return false;
    return true;
}

}  // namespace zq
