// Kernels over compressed-sparse-column arrays. They know nothing of the
// matrix classes: the compressed-column matrices, the benchmarks and the
// linear-system solvers call them on raw arrays.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace brask::sparse {

// Strict weak order on values that keeps NaN last, so sorting never sees an
// inconsistent comparison; a NaN makes any sum NaN, so where it lands is moot.
// Every sort of matrix entries by value uses it.
inline bool valueLess(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// A read-only view of compressed-column arrays: column j holds the entries
// colPtr[j] .. colPtr[j+1]-1; row indices ascend within a column.
template <typename T>
struct CscView {
    int rows = 0;
    int cols = 0;
    const int* colPtr = nullptr;
    const int* rowIdx = nullptr;
    const T* values = nullptr;

    int nnz() const { return cols > 0 ? colPtr[cols] : 0; }
};

// Compressed-column arrays owned in vectors, values in double.
struct CscArraysD {
    std::vector<int> colPtr;
    std::vector<int> rowIdx;
    std::vector<double> values;
};

// y := alpha*A*x + beta*y and y := alpha*A^T*x + beta*y, in the arithmetic of
// the argument types: V is the stored value type, S the vector type.
//  - V = S = double: double arithmetic.
//  - V = float, S = double: values widened, double arithmetic.
//  - V = double, S = float: every update formed in double and rounded to float
//    when stored (the transposed product rounds after every entry).
//  - V = S = float: float arithmetic.
// Unless keepY is set the output is first brought to beta*y (beta == 0 writes
// zeros without reading y); nothing is added when alpha == 0.
template <typename V, typename S>
void cscGemv(const CscView<V>& a, const S* x, S* y, bool keepY, S alpha, S beta);
template <typename V, typename S>
void cscGemvT(const CscView<V>& a, const S* x, S* y, bool keepY, S alpha, S beta);

// Sorts the triplets by (column, row, value), sums repeated positions in
// ascending order of their values (rounding each partial sum to V) and keeps
// stored zeros. colPtr gets 1 + largest column index + 1 entries (just {0, 0}
// for an empty list). Returns the largest row index, -1 when there is none.
template <typename V>
int cscFromTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                    const std::vector<double>& values, std::vector<int>& colPtr,
                    std::vector<int>& outRows, std::vector<V>& outValues);

// What makes compressed-column arrays unusable, or null when nothing does:
// `pointers` column pointers (cols + 1 of them) starting at 0, never going
// down and ending within the `entries` row indices and values held; row
// indices not negative, below rows unless rows is negative (no bound), and
// ascending strictly within each column. Every kernel here takes such arrays
// as given: callers that accept arrays from outside check them here once.
const char* cscArraysDefect(int rows, int cols, const int* colPtr, size_t pointers,
                            const int* rowIdx, size_t entries);

// Whether the square matrix equals its transpose entry for entry (pattern
// and values, stored zeros included).
bool isSymmetric(const CscView<double>& a);
// The same with values equal bit for bit: the arrays are then those of the
// transpose (a signed zero or a NaN must meet its own bits).
bool isBitwiseSymmetric(const CscView<double>& a);

// Transpose by a counting sort: the result has rows+1 column pointers (one per
// row of A), rows of each new column ascending, stored zeros kept.
template <typename V>
void cscTranspose(const CscView<V>& a, std::vector<int>& colPtr, std::vector<int>& rowIdx,
                  std::vector<V>& values);

// The part of A^T*A that trianglePart selects, as compressed columns with only
// the products that are not exactly 0.0 (NaN kept). Entry (r, i) is the sum,
// over the common rows k in ascending order, of A(k,r)*A(k,i), each product
// formed in V and added to a double sum. Accumulated row by row through the
// transpose, so the cost is that of the nonzero products, not of the column
// pairs.
template <typename V>
CscArraysD cscGramAtA(const CscView<V>& a, int trianglePart);

// Dot product of columns p and q of A (a merge of the two row lists); products
// are formed in V and summed in double.
template <typename V>
double cscColumnDot(const CscView<V>& a, int p, int q);

}  // namespace brask::sparse
