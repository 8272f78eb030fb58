// The order in which a variable's storage holds the entries of a tensor:
// matrices (the last two axes, column-major inside) one after the other,
// the leading axes row-major. Vectors and matrices are stored column-major.
#pragma once

#include <cstddef>
#include <vector>

namespace zq {

// Whether storage and row-major order agree for the shape: a reshape keeps
// the row-major order, so it reinterprets storage exactly for such shapes
// (the matrix part a row or a column).
bool storedRowMajor(const std::vector<int>& shape);

// The storage position of the entry at row-major flat index f.
long storageIndex(const std::vector<int>& shape, long f);

// For each storage position, the row-major flat index of its entry.
std::vector<std::size_t> storageToRowMajor(const std::vector<int>& shape);

// For each storage position, the flat index of its entry with the first
// axis fastest (the order of ENode::valuesTransposed).
std::vector<std::size_t> storageToFirstAxisFastest(const std::vector<int>& shape);

}  // namespace zq
