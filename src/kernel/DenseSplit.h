// Dense products, Gram matrices and Cholesky factors and solves cut into
// pieces whose bounds depend on the sizes alone; `lanes` threads run the
// pieces (threadpool::parallelFor), each piece one single-threaded BLAS or
// LAPACK call. Results are therefore the same bits whatever the number of
// lanes, and below kSplitMinEntries each operation is the one plain call.
// Matrices are column-major with a leading dimension.
#pragma once

#include <cstdint>

namespace brask {

// Work (matrix entries touched) below which an operation is not cut.
inline constexpr std::int64_t kSplitMinEntries = std::int64_t(1) << 17;

// Whether an m x n operand is large enough to be cut.
inline bool splitPays(std::int64_t m, std::int64_t n) { return m * n >= kSplitMinEntries; }

// y := alpha A x + beta y (A m x n).
void splitGemv(const double* A, std::int64_t ld, int m, int n, double alpha, const double* x, double beta, double* y,
               int lanes);
// y := alpha A' x + beta y (A m x n, y of n).
void splitGemvT(const double* A, std::int64_t ld, int m, int n, double alpha, const double* x, double beta,
                double* y, int lanes);
// The upper triangle of C (n x n, leading dimension n) += alpha A' A.
void splitGramUpper(const double* A, std::int64_t ld, int m, int n, double alpha, double* C, int lanes);
// y1 := alpha1 A' x1 + beta1 y1 and y2 := alpha2 A' x2 + beta2 y2 in one pass
// over A: each piece of columns makes both products while it is in cache.
// Each result has the bits of its own splitGemvT.
void splitGemvTPair(const double* A, std::int64_t ld, int m, int n, double alpha1, const double* x1, double beta1,
                    double* y1, double alpha2, const double* x2, double beta2, double* y2, int lanes);
// The upper triangle of C := d I + alpha A' A without reading C: each piece
// clears and writes its own tile, so C may come straight from an allocation
// that was never written (its pages are touched by the threads that fill
// them). The strict lower triangle is left as it was. The bits are those of
// clearing C, adding d on its diagonal and calling splitGramUpper.
void splitGramUpperInto(const double* A, std::int64_t ld, int m, int n, double alpha, double d, double* C,
                        int lanes);
// The upper triangle of C (n x n) := d I, in pieces of columns.
void splitClearUpper(double* C, int n, double d, int lanes);
// The upper triangle of dst := that of src (both n x n), in pieces of columns.
void splitCopyUpper(const double* src, double* dst, int n, int lanes);
// The upper Cholesky factor U (U' U = H) over the upper triangle of H (n x n,
// leading dimension n), in place; the strict lower triangle is not read.
// Returns 0, or the LAPACK info of the first failing column (1-based).
int splitCholeskyFactor(double* H, int n, int lanes);
// b := (U' U)^-1 b for the factor of splitCholeskyFactor (leading dimension n).
void splitCholeskySolve(const double* U, int n, double* b, int lanes);

// Sets OpenBLAS to one thread for its lifetime and gives the caller's count
// back at the end, so pieces running at once do not each split again.
class SingleThreadedBlas {
public:
    SingleThreadedBlas();
    ~SingleThreadedBlas();
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    int saved_;
};

}  // namespace brask
