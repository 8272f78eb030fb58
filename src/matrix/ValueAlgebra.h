// Builders of derived constant and parameter expressions: sums, scalings,
// products, transposition, tiling, reshaping, vectorisation and stacking.
// Every node is made through makeChecked, so an inconsistent node throws
// DimConsistentException ("Value.h", 279).
#pragma once

#include <memory>
#include <vector>

#include "expr/Value.h"

namespace brask {
class Matrix;
struct Triplets;
}  // namespace brask

namespace zq {

// a + b; a 1 x 1 side is tiled to the other's shape; simplified.
ValuePtr plus(const ValuePtr& a, const ValuePtr& b);
// v + x (v itself for x == 0).
ValuePtr plus(ValuePtr&& v, double x);
ValuePtr plus(const ValuePtr& v, double x);
ValuePtr minus(const ValuePtr& a, const ValuePtr& b);
ValuePtr minus(const ValuePtr& v, double x);
ValuePtr minus(double x, const ValuePtr& v);
// x * v (v itself for x == 1); the node is not simplified itself.
ValuePtr constantTimes(ValuePtr&& v, double x);
ValuePtr constantTimes(const ValuePtr& v, double x);
// Matrix product; inner sizes that differ (neither side 1 x 1) throw
// DimConsistentException ("Value.cpp", 1377). Small products of constants are
// evaluated at once.
ValuePtr times(const ValuePtr& a, const ValuePtr& b);
// alpha * (op(a) .* op(b)), op the transpose where the flag is set. A zero
// alpha gives the zero of the result's shape.
ValuePtr dotTimes(int transA, const ValuePtr& a, int transB, const ValuePtr& b, double alpha);
ValuePtr transpose(const ValuePtr& v);
// v itself when it already has rows x cols, else a tiling node.
ValuePtr tile(int rows, int cols, ValuePtr v);
// Column-major reshape, evaluated into a matrix; another element count throws
// DimConsistentException ("Value.cpp", 1470).
ValuePtr reshape(ValuePtr v, const MatrixShape& shape);
// The columns stacked into one column; the rows side by side into one row.
ValuePtr vec(const ValuePtr& v);
ValuePtr rowVec(const ValuePtr& v);
// Stacking with narrower (shorter) parts tiled; a size that does not divide
// the largest throws ("Value.cpp", 1748) / ("Value.cpp", 1707).
ValuePtr colBlock(const std::vector<ValuePtr>& parts);
ValuePtr rowBlock(const std::vector<ValuePtr>& parts);
// Code 0: times; code 1: dotTimes; any other code: an empty handle.
ValuePtr productByOp(const ValuePtr& a, int code, const ValuePtr& b);
ValuePtr linearCombination(const ValuePtr& a, const ValuePtr& b, double ca, double cb);
ValuePtr scaledProduct(int transA, const ValuePtr& a, int transB, const ValuePtr& b, double alpha);
// The simplified value held as a matrix.
std::shared_ptr<brask::Matrix> asMatrix(const ValuePtr& v);
// The stored entries of a matrix as (row, column, value) lists.
brask::Triplets toTriplets(const brask::Matrix& m);

bool isCompatibleTransposed(int transA, MatrixShape a, int code, int transB, MatrixShape b);
// Result shape of a op b under a term operator code; code 1 with shapes that
// do not broadcast throws BroadcastingDimException.
MatrixShape resultShape(const MatrixShape& a, int code, const MatrixShape& b);

// The zero of a shape: a ScalarValue for 1 x 1, else an all-zero matrix.
ValuePtr zeroOfShape(const MatrixShape& shape);

}  // namespace zq
