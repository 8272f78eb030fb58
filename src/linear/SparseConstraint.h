// A flat, sparse form of one constraint: the body as a coefficient table and
// each bound as the list of its stored elements (an element without an entry
// is 0).
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "linear/LinCoefTable.h"

namespace brask {
template <typename T>
class DenseMat;
}

namespace zq {

class Constraint;

struct BoundEntry {
    double value = 0.0;
    int col = 0;
    int row = 0;

    // By row, then column, then value (NaN after every number, so sorting
    // stays well defined).
    friend bool operator<(const BoundEntry& a, const BoundEntry& b);
};

struct SparseConstraint {
    std::vector<BoundEntry> lower;
    std::vector<BoundEntry> upper;
    LinCoefTable body;

    // The body from the table; each bound a scalar when its list is uniform
    // over the table's shape, else a dense matrix of the listed elements.
    Constraint toConstraint() const;
    // Bound entries inside the table's shape and at distinct positions, a
    // valid table, and no constant entries in it (constants belong in the
    // bounds).
    bool isValid() const;
    // Every element's coefficients divided by their largest magnitude, and
    // its bound entries by the same factor, so the constraint keeps its
    // meaning. Lists sorted, table normalised.
    void normalizeRows();
    // lower "<=" body entries "<=  " upper.
    std::ostream& dump(std::ostream& os) const;
};

// Exactly one entry per element of rows x cols, all of one value (no NaN).
bool isUniformDense(std::vector<BoundEntry> entries, int rows, int cols);
// A rows x cols dense matrix of zeros with each entry's value at its element;
// a later entry for an element overwrites an earlier one. Shapes below 1 x 1
// throw DimConsistentException; an entry outside the shape throws
// OUT_BOUNDARY_Exception.
std::shared_ptr<brask::DenseMat<double>> denseFromEntries(const std::vector<BoundEntry>& entries,
                                                          int rows, int cols);
// "{(row, col, value), (row, col, value)}", "{}" for none.
std::ostream& dumpBoundEntries(std::ostream& os, const std::vector<BoundEntry>& entries);

}  // namespace zq
