// Shape and index helpers of tensors given as shape vectors (first axis
// outermost, the empty vector a scalar). Every 64-bit product and sum is
// checked: overflow answers 0 (or (0, 0)), never a wrapped number.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace zq {

// Row-major strides; 0 for a zero size or an overflowing product (and every
// axis before it). The shape must not be empty.
std::vector<std::uint64_t> shapeStrides(const std::vector<int>& shape);
// Row-major linear index of a full or prefix multi-index; 0 for a negative
// entry, an index longer than the shape or 64-bit overflow.
std::uint64_t linearIndex(const std::vector<int>& shape, const std::vector<int>& index);
// Inverse of linearIndex for 0 <= linear < element count.
std::vector<int> multiIndexOf(const std::vector<int>& shape, int linear);
// Odometer step; the first entry is never reset (reaching its limit ends).
void nextMultiIndex(const std::vector<int>& limits, std::vector<int>& index);
// Product of the sizes; 1 for the empty shape; 0 for a size below 1 or overflow.
std::uint64_t shapeElementCount(const std::vector<int>& shape);
// (row, col) in the matrix view: rank 2 as is, else one column in column-major
// order of all axes (first axis fastest); (0, 0) on bad input or overflow.
std::pair<int, int> matrixPosition(const std::vector<int>& shape, const std::vector<int>& index);
std::vector<int> leadingMultiIndexOfPosition(const std::vector<int>& shape, int row, int col);
bool isTensorShape(const std::vector<int>& shape);
std::pair<int, int> matrixShapeOfDims(const std::vector<int>& shape);
bool isScalarShape(const std::vector<int>& shape);
// Sizes added along `axis` (negative counts from the end); empty on mismatch.
std::vector<int> concatShape(const std::vector<std::vector<int>>& shapes, int axis);
std::vector<int> broadcastTwoShapes(const std::vector<int>& a, const std::vector<int>& b,
                                    bool promote);
std::vector<int> broadcastBatchShape(const std::vector<int>& a, const std::vector<int>& b);
// Two-entry shapes only; anything else is empty.
std::vector<int> matmulResultShape(const std::vector<int>& a, const std::vector<int>& b);
std::vector<int> innerProductShape(const std::vector<int>& a, const std::vector<int>& b);
// x^T Q y is defined (x a row, y a column).
bool isProductShape(const std::vector<int>& x, const std::vector<int>& q,
                    const std::vector<int>& y);
std::vector<int> tripleProductShape(const std::vector<int>& a, const std::vector<int>& b,
                                    const std::vector<int>& c);

}  // namespace zq
