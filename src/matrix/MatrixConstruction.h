// Making matrices out of triplets, compressed columns, lists of matrices and
// expression values, with the kind chosen by content.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "matrix/Matrix.h"

namespace brask {

template <typename T>
class DenseMat;

// A matrix of at least rows x cols whose entry (r, c) is the sum of the values
// listed at (r, c), added in ascending order. No entries: a ZeroMat. Dense when
// the merged entries fill at least 5% of the shape, else compressed columns
// for more than 29 entries, coordinate form otherwise. Indices beyond the
// shape grow it; negative indices throw OUT_BOUNDARY_Exception.
MatrixPtr fromTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                       const std::vector<double>& values, int rows, int cols);

// fromTriplets of the entries at row-major positions flat (of a rows x cols
// shape, cols > 0), built without the general merge when the positions
// ascend strictly within the shape.
MatrixPtr fromRowMajorEntries(const std::int64_t* flat, const double* values, size_t count, int rows, int cols);

// (M + M^T) / 2 for the n x n matrix M the triplets list (summed as by
// fromTriplets), of the kind fromTriplets would give for that many merged
// entries. Linear in the entries: counting sorts, no comparison sort.
MatrixPtr symmetricPartOfTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                                  const std::vector<double>& values, int n);

// Dense when more than 10% of rows x cols is stored, else compressed columns
// (a matrix without entries included). colPtr has cols + 1 entries from 0.
MatrixPtr fromCSCArrays(int rows, int cols, const std::vector<int>& colPtr,
                        const std::vector<int>& rowIdx, const std::vector<double>& values);

// The matrices one below the other (column count of the first) or side by
// side (row count of the first); null for an empty list.
MatrixPtr stackRows(const std::vector<MatrixPtr>& list);
MatrixPtr stackCols(const std::vector<MatrixPtr>& list);
// stackRows of full dense blocks of one width whose stack is dense by its
// rule, written into rows first.. of `whole` (of the blocks' width) and read
// there: a DenseRowBlock of it. Null for other blocks, a sparse stack or rows
// that do not fit; rows of `whole` may then hold a part of the copy.
MatrixPtr stackRowsInto(const std::vector<MatrixPtr>& list, const std::shared_ptr<DenseMat<double>>& whole, int first);

// The matrix of a value: null for null, a clone of a matrix (callers may then
// scale and grow it), otherwise a new matrix of at least the value's shape in
// double (asDouble) or single precision, products inside the value multiplied
// out now.
MatrixPtr toMatrix(const std::shared_ptr<zq::Value>& value, bool asDouble);
// The simplified value itself when it is a matrix, else its toMatrix.
MatrixPtr simplifiedToMatrix(const std::shared_ptr<zq::Value>& value, bool asDouble);
// toMatrix of a value that is not a matrix, before growth to its shape.
MatrixPtr buildDMatrix(const std::shared_ptr<zq::Value>& value);
MatrixPtr buildSMatrix(const std::shared_ptr<zq::Value>& value);
// Whether no row of the value holds two nonzeros; a zero scaling answers
// without converting its operand.
bool valueHasAtMostOneNonzeroPerRow(const std::shared_ptr<zq::Value>& value);

}  // namespace brask
