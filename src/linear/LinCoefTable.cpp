/*
 * Keeps and transforms the sparse entry list of a linear form. Entries may be added in any order
 * and more than once per element; normalize brings them into entry order and sums the duplicates,
 * and append finishes with it. The shape is stored beside the entries, so shift and vectorize must
 * update both, while slice builds a new table through one renumbering rule per axis. Table
 * equality walks both lists side by side and therefore depends on their order.
 */
#include "linear/LinCoefTable.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kLinCoefTableSource = "LinCoefTable.cpp";

namespace zq {

namespace {

// An absolute bound, whatever the size of the coefficients: 1e-9 and 5e-7 compare equal, 1000000
// and 1000000.5 do not.
constexpr double kCoefTolerance = 1e-6;

// The exact part of the comparison. It uses the same four keys as operator<, so after sorting, the
// entries that normalize has to merge lie next to each other.
bool sameElementAt(const LinCoefEntry& a, const LinCoefEntry& b) {
    return a.row == b.row && a.col == b.col && a.memory == b.memory && a.index == b.index;
}

}  // namespace

bool LinCoefEntry::operator==(const LinCoefEntry& o) const {
    // Written so that a NaN difference fails the test.
    return sameElementAt(*this, o) && std::abs(coef - o.coef) <= kCoefTolerance;
}

bool operator<(const LinCoefEntry& a, const LinCoefEntry& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.col != b.col) return a.col < b.col;
    if (a.memory != b.memory) return a.memory < b.memory;
    return a.index < b.index;
}

bool elementPairLess(const LinCoefEntry& a, const LinCoefEntry& b) {
    if (a.memory != b.memory) return a.memory < b.memory;
    return a.index < b.index;
}

std::ostream& dumpLinCoefEntry(std::ostream& os, const LinCoefEntry& e) {
    // Only the index part of the key is printed, so Memories of different kinds with the same
    // index look alike in the dump.
    return os << "{(" << e.row << ',' << e.col << "), (" << e.memory.keyIndex() << ':' << e.index << "), "
              << e.coef << '}';
}

std::ostream& dumpLinCoefEntries(std::ostream& os, const std::vector<LinCoefEntry>& entries) {
    os << '{';
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0) os << ", ";
        dumpLinCoefEntry(os, entries[k]);
    }
    return os << '}';
}

bool LinCoefTable::isValid() const {
    for (const auto& e : entries) {
        if (e.isConstant()) continue;
        if (!e.memory.isValid() || e.index < 0) return false;
        if (e.row < 0 || e.row >= rows || e.col < 0 || e.col >= cols) return false;
    }
    return true;
}

double LinCoefTable::maxAbsCoef() const {
    double m = 0.0;
    for (const auto& e : entries) {
        const double a = std::abs(e.coef);
        if (a > m) m = a;  // false for NaN
    }
    return m;
}

void LinCoefTable::shift(std::int32_t rowOffset, std::int32_t colOffset) {
    if (rowOffset == 0 && colOffset == 0) return;
    for (auto& e : entries) {
        // A uniform offset keeps sorted entries sorted. On a 3x4 table, shift(2, 1) moves (0, 0)
        // to (2, 1) and makes the shape 5x5.
        e.row += rowOffset;
        e.col += colOffset;
    }
    rows += rowOffset;
    cols += colOffset;
}

void LinCoefTable::vectorize() {
    for (auto& e : entries) {
        // Uses the old column and old row count, so col is cleared and rows multiplied only
        // afterwards. In a 3x4 table (1, 2) becomes row 1 + 3 * 2 = 7 of 12. Sorted entries may
        // end up unsorted: (0, 1) and (1, 0) become rows 3 and 1.
        e.row += rows * e.col;
        e.col = 0;
    }
    rows *= cols;
    cols = 1;
}

void LinCoefTable::add(std::int32_t row, std::int32_t col, const Memory& memory, std::int64_t index,
                       double coef) {
    // Only an exact zero is dropped; a NaN is stored. Neither position nor duplicates are checked
    // here.
    if (coef == 0.0) return;
    entries.emplace_back(row, col, memory, index, coef);
}

void LinCoefTable::normalize() {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const LinCoefEntry& e) { return e.coef == 0.0; }),
                  entries.end());
    // Besides saving work, this protects the final resize, which would turn an empty list into one
    // default entry.
    if (entries.size() < 2) return;
    // Stable, so equal elements are summed in the order they were listed
    // (entries listed in order, as a sum of terms mostly gives them, stay).
    if (!std::is_sorted(entries.begin(), entries.end())) std::stable_sort(entries.begin(), entries.end());
    std::size_t keep = 0;
    for (std::size_t k = 1; k < entries.size(); ++k) {
        // keep marks the last merged entry, and the else branch advances it within its condition,
        // so an entry already in place is not moved onto itself. For elements A, A, B the second A
        // is added to slot 0, B moves to slot 1 and the size becomes 2.
        if (sameElementAt(entries[keep], entries[k])) {
            entries[keep].coef += entries[k].coef;
        } else if (++keep != k) {
            entries[keep] = std::move(entries[k]);
        }
    }
    entries.resize(keep + 1);
}

void LinCoefTable::append(const LinCoefTable& other) {
    if (&other == this) {
        // A vector must not be given its own range to insert, as growing it can invalidate the
        // iterators. After normalize, appending a table to itself doubles its coefficients.
        const std::vector<LinCoefEntry> copy = other.entries;
        entries.insert(entries.end(), copy.begin(), copy.end());
    } else {
        entries.insert(entries.end(), other.entries.begin(), other.entries.end());
    }
    normalize();
}

namespace {

// The positions one slice axis keeps, as a renumbering rule.
struct AxisPick {
    int start = 0, stop = 0, step = 1;
    bool all = true;

    // New position of old position p, or -1.
    int map(int p) const {
        if (all) return p;
        // With start 1, stop 8 and step 3, positions 1, 4, 7 become 0, 1, 2 and position 5 gives
        // -1. Testing p < start first keeps the remainder non-negative.
        if (p < start || p >= stop || (p - start) % step != 0) return -1;
        return (p - start) / step;
    }
    int count(int size) const {
        if (all) return size;
        // A stop past the table is cut to its size. With start 1, stop 8, step 3 and size 6, the
        // count is (6 - 1 - 1) / 3 + 1 = 2, for positions 1 and 4.
        const int end = std::min(stop, size);
        return end <= start ? 0 : (end - start - 1) / step + 1;
    }
};

AxisPick pickOf(const SliceSpec& spec, std::size_t axis) {
    AxisPick a;
    a.all = false;
    a.start = spec.start[axis];
    a.step = spec.step[axis];
    a.stop = spec.stop[axis];
    // A negative stop (elsewhere the mark of a single index) has no agreed
    // meaning for tables: refused rather than read as an empty or a point axis.
    if (a.stop < 0)
        throw DimConsistentException(
            kLinCoefTableSource, __LINE__,
            "slice: negative stop " + std::to_string(a.stop) + " on axis " + std::to_string(axis));
    // map and count divide by the step, so a 0 must not get through.
    if (a.step < 1)
        throw DimConsistentException(kLinCoefTableSource, __LINE__,
                                     "slice: step " + std::to_string(a.step) + " on axis " +
                                         std::to_string(axis) + " is below 1");
    // A negative start would make count include positions before the table.
    if (a.start < 0)
        throw DimConsistentException(kLinCoefTableSource, __LINE__,
                                     "slice: start " + std::to_string(a.start) + " on axis " +
                                         std::to_string(axis) + " is negative");
    return a;
}

}  // namespace

LinCoefTable LinCoefTable::slice(const LinCoefTable& table, const SliceSpec& spec) {
    const std::size_t axes = spec.start.size();
    if (spec.stop.size() < axes || spec.step.size() < axes)
        throw DimConsistentException(kLinCoefTableSource, __LINE__,
                                     "slice: axis arrays of different lengths");
    if (axes == 0) return table;
    const AxisPick rows = pickOf(spec, 0);
    // With a single axis given, the default AxisPick keeps all columns.
    const AxisPick cols = axes >= 2 ? pickOf(spec, 1) : AxisPick{};
    LinCoefTable out(rows.count(table.rows), cols.count(table.cols));
    for (const auto& e : table.entries) {
        if (e.coef == 0.0) continue;
        const int r = rows.map(e.row), c = cols.map(e.col);
        if (r < 0 || c < 0) continue;
        // Renumbering preserves order on both axes, so a sorted table gives a sorted slice.
        out.entries.emplace_back(r, c, e.memory, e.index, e.coef);
    }
    return out;
}

bool LinCoefTable::operator==(const LinCoefTable& o) const {
    if (rows != o.rows || cols != o.cols || entries.size() != o.entries.size()) return false;
    // Pairs by list position: tables with the same entries in a different order are unequal, so
    // normalize both before comparing.
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (!(entries[k] == o.entries[k])) return false;
    return true;
}

}  // namespace zq
