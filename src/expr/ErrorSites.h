// The (file, line) pairs the expression layer reports for shape errors. The
// pairs are part of the error interface: callers and tests match on them, and
// the matrix family reports the shape-setter pairs too.
#pragma once

#include "util/MyException.h"

namespace zq::expr_error {

using util::ErrorSite;

// Shape setters: a row or column count below 1 (or beyond the int range).
inline constexpr ErrorSite kRowsNotPositive{"MatrixShape.h", 84};
inline constexpr ErrorSite kColsNotPositive{"MatrixShape.h", 91};
// The same sites as the tree's matrix helpers and the hyperplane report them.
inline constexpr ErrorSite kRowsBelowOne{"MatrixShape", 84};
inline constexpr ErrorSite kColsBelowOne{"MatrixShape", 91};
// Shapes that cannot be broadcast together.
inline constexpr ErrorSite kNotBroadcastable{"MatrixShape.cpp", 740};
// A value whose shape check failed, or a sum of shapes that do not broadcast.
inline constexpr ErrorSite kValueShape{"Value.h", 279};
// Inner dimensions of a product differ.
inline constexpr ErrorSite kProductInnerDims{"Value.cpp", 1377};
// A reshape to a different element count.
inline constexpr ErrorSite kReshapeCount{"Value.cpp", 1470};
// Block parts whose row (column) counts do not divide the largest.
inline constexpr ErrorSite kRowBlockTiling{"Value.cpp", 1707};
inline constexpr ErrorSite kColBlockTiling{"Value.cpp", 1748};
// Replacing an operand: index outside the list, or a value of another shape.
inline constexpr ErrorSite kOperandIndex{"MultiArgOp.cpp", 19};
inline constexpr ErrorSite kOperandShape{"MultiArgOp.cpp", 22};
inline constexpr ErrorSite kUnaryOperandShape{"UnitaryOp.cpp", 12};
inline constexpr ErrorSite kBinaryLeftShape{"BinaryOp.cpp", 20};
inline constexpr ErrorSite kBinaryRightShape{"BinaryOp.cpp", 27};
// Slice shapes that are refused: a leading axis beyond the shape that is not
// 0:1, an empty range on an axis of the shape, and an empty range on a matrix
// sliced by one axis, on a vector, or otherwise.
inline constexpr ErrorSite kSliceLeadingAxis{"BroadcastSlice.cpp", 636};
inline constexpr ErrorSite kSliceEmptyAxis{"BroadcastSlice.cpp", 675};
inline constexpr ErrorSite kSliceEmptyMatrixRows{"BroadcastSlice.cpp", 775};
inline constexpr ErrorSite kSliceEmptyVector{"BroadcastSlice.cpp", 883};
inline constexpr ErrorSite kSliceEmptyRange{"BroadcastSlice.cpp", 724};

}  // namespace zq::expr_error
