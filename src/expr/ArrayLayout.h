// Conversions of plain r x c arrays of doubles between column-major storage
// (the library's) and row-major storage (user callbacks, tensor exchange).
// Source and destination must not overlap.
#pragma once

namespace zq {

void colMajorToRowMajor(double* dst, const double* src, int rows, int cols);
void rowMajorToColMajor(double* dst, const double* src, int rows, int cols);
// The symmetric n x n array whose upper triangle is `packed`, row by row.
void unpackUpperTriangle(double* full, const double* packed, int n);

}  // namespace zq
