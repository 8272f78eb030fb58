// Precision-overloaded wrappers of the CBLAS routines used by the dense matrix
// and the direct projector. Private to src/pogs sources.
#pragma once

#include "kernel/Blas.h"

namespace pogs::blas {

// Computes y := alpha op(A) x + beta y, where m and n are the sizes of A before any transposition.
// In all these wrappers the pointer types pick the precision: double and float pointers do not
// convert into each other, while a scalar of the other type is converted silently.
inline void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, double alpha, const double* a,
                 int lda, const double* x, int incx, double beta, double* y, int incy) {
    cblas_dgemv(o, t, m, n, alpha, a, lda, x, incx, beta, y, incy);
}
inline void gemv(CBLAS_ORDER o, CBLAS_TRANSPOSE t, int m, int n, float alpha, const float* a,
                 int lda, const float* x, int incx, float beta, float* y, int incy) {
    cblas_sgemv(o, t, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

// C is n x n and k is the other size of A. Only the triangle named by u is updated; the opposite
// one keeps its old contents.
inline void syrk(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, int n, int k, double alpha,
                 const double* a, int lda, double beta, double* c, int ldc) {
    cblas_dsyrk(o, u, t, n, k, alpha, a, lda, beta, c, ldc);
}
inline void syrk(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, int n, int k, float alpha,
                 const float* a, int lda, float beta, float* c, int ldc) {
    cblas_ssyrk(o, u, t, n, k, alpha, a, lda, beta, c, ldc);
}

// Solves with the triangular matrix a on side s and overwrites the m x n block b with the
// solution. No test for a zero on the diagonal is made.
inline void trsm(CBLAS_ORDER o, CBLAS_SIDE s, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d,
                 int m, int n, double alpha, const double* a, int lda, double* b, int ldb) {
    cblas_dtrsm(o, s, u, t, d, m, n, alpha, a, lda, b, ldb);
}
inline void trsm(CBLAS_ORDER o, CBLAS_SIDE s, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d,
                 int m, int n, float alpha, const float* a, int lda, float* b, int ldb) {
    cblas_strsm(o, s, u, t, d, m, n, alpha, a, lda, b, ldb);
}

// x holds the right-hand side on entry and the solution on return.
inline void trsv(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n,
                 const double* a, int lda, double* x, int incx) {
    cblas_dtrsv(o, u, t, d, n, a, lda, x, incx);
}
inline void trsv(CBLAS_ORDER o, CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n,
                 const float* a, int lda, float* x, int incx) {
    cblas_strsv(o, u, t, d, n, a, lda, x, incx);
}

// Adds alpha times x to y in place.
inline void axpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
    cblas_daxpy(n, alpha, x, incx, y, incy);
}
inline void axpy(int n, float alpha, const float* x, int incx, float* y, int incy) {
    cblas_saxpy(n, alpha, x, incx, y, incy);
}

// Scales x in place.
inline void scal(int n, double alpha, double* x, int incx) { cblas_dscal(n, alpha, x, incx); }
inline void scal(int n, float alpha, float* x, int incx) { cblas_sscal(n, alpha, x, incx); }

// The norm comes back in the precision of the entries.
inline double nrm2(int n, const double* x, int incx) { return cblas_dnrm2(n, x, incx); }
inline float nrm2(int n, const float* x, int incx) { return cblas_snrm2(n, x, incx); }

// Only 0 means row-major; every other number selects column-major.
inline CBLAS_ORDER order(int storageOrder) {
    return storageOrder == 0 ? CblasRowMajor : CblasColMajor;
}

}  // namespace pogs::blas
