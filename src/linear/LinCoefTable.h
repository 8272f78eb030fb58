// The fully expanded, sparse form of a linear form: one entry per pair of an
// output position (row, col) and a variable element (a storage index of one
// Memory), with its coefficient. Constant parts are entries over the
// placeholder Memory (key 0, size 1), which sorts before every variable.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "vars/SliceRange.h"
#include "vars/Memory.h"

namespace zq {

struct LinCoefEntry {
    std::int32_t row = 0;
    std::int32_t col = 0;
    Memory memory;            // the default Memory is the invalid one
    std::int64_t index = 0;   // storage index into memory
    double coef = 0.0;

    LinCoefEntry() = default;
    LinCoefEntry(std::int32_t row, std::int32_t col, const Memory& memory, std::int64_t index, double coef)
        : row(row), col(col), memory(memory), index(index), coef(coef) {}

    // Entries over the placeholder Memory (key word 0) carry constants.
    bool isConstant() const { return memory.keyWord() == 0; }

    // Same position and element, coefficients within 1e-6; a NaN is never equal.
    bool operator==(const LinCoefEntry& o) const;
    bool operator!=(const LinCoefEntry& o) const { return !(*this == o); }
};

// Order of entries: row, col, Memory (key order), index; the coefficient is not
// compared.
bool operator<(const LinCoefEntry& a, const LinCoefEntry& b);
// Order of elements only: Memory, then index.
bool elementPairLess(const LinCoefEntry& a, const LinCoefEntry& b);

// The name other code uses for the entries of a table.
using IndexEntry = LinCoefEntry;

// "{(row,col), (id:index), coef}", id being the key's index part.
std::ostream& dumpLinCoefEntry(std::ostream& os, const LinCoefEntry& e);
// "{e0, e1, ...}"; "{}" for none.
std::ostream& dumpLinCoefEntries(std::ostream& os, const std::vector<LinCoefEntry>& entries);

class LinCoefTable {
public:
    std::vector<LinCoefEntry> entries;
    std::int32_t rows = 1;
    std::int32_t cols = 1;

    LinCoefTable() = default;
    LinCoefTable(std::int32_t rows, std::int32_t cols) : rows(rows), cols(cols) {}

    // Every entry is a constant entry, or has a valid Memory, a non-negative
    // index and a position inside the shape.
    bool isValid() const;
    // Largest |coef|; 0 without entries; NaN coefficients are passed over.
    double maxAbsCoef() const;
    // Moves every entry by the offsets and grows the shape by them.
    void shift(std::int32_t rowOffset, std::int32_t colOffset);
    // Column-major vectorisation: (r, c) -> (r + rows * c, 0).
    void vectorize();
    // Appends the entry unless coef == 0.
    void add(std::int32_t row, std::int32_t col, const Memory& memory, std::int64_t index, double coef);
    // Drops zero coefficients, sorts by entry order and merges equal elements at
    // one position (sums that reach 0 are kept).
    void normalize();
    // Appends the other table's entries (shape unchanged), then normalises.
    void append(const LinCoefTable& other);

    // Rows (axis 0) and columns (axis 1) start, start + step, ... below stop,
    // renumbered from 0. Steps below 1, negative starts and negative stops are
    // refused (DimConsistentException).
    static LinCoefTable slice(const LinCoefTable& table, const SliceSpec& spec);

    // Same shape, same count, entries pairwise equal.
    bool operator==(const LinCoefTable& o) const;
    bool operator!=(const LinCoefTable& o) const { return !(*this == o); }
};

}  // namespace zq
