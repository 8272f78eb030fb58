/*
 * Routes a matrix product either to the split dense kernels or to the matrix's own virtual gemv or
 * gemvT. Each entry point asks denseDouble for a usable dense view and falls back when it gets
 * null. Only the kernels receive lanes; the fallback ignores it.
 */
#include "matrix/SplitProduct.h"

#include "matrix/DenseMat.h"
#include "kernel/DenseSplit.h"

namespace brask {

namespace {

// Null also comes back for a dense double matrix without a data pointer, so the kernels never get
// a null array.
const Dense<double>* denseDouble(const Matrix& M) {
    const auto* d = dynamic_cast<const Dense<double>*>(&M);
    return d && d->dataPtr ? d : nullptr;
}

}  // namespace

void splitProduct(const Matrix& M, const double* x, double* y, double alpha, double beta, int lanes) {
    if (const Dense<double>* d = denseDouble(M))
        splitGemv(d->dataPtr, d->leadingDim, d->rows, d->cols, alpha, x, beta, y, lanes);
    else
        M.gemv(x, y, false, alpha, beta);
}

void splitProductT(const Matrix& M, const double* x, double* y, double alpha, double beta, int lanes) {
    if (const Dense<double>* d = denseDouble(M))
        splitGemvT(d->dataPtr, d->leadingDim, d->rows, d->cols, alpha, x, beta, y, lanes);
    else
        M.gemvT(x, y, false, alpha, beta);
}

void splitProductTPair(const Matrix& M, double alpha1, const double* x1, double beta1, double* y1, double alpha2,
                       const double* x2, double beta2, double* y2, int lanes) {
    if (const Dense<double>* d = denseDouble(M)) {
        splitGemvTPair(d->dataPtr, d->leadingDim, d->rows, d->cols, alpha1, x1, beta1, y1, alpha2, x2, beta2, y2,
                       lanes);
    } else {
        // These run in sequence, so y1 is finished before x2 is read.
        M.gemvT(x1, y1, false, alpha1, beta1);
        M.gemvT(x2, y2, false, alpha2, beta2);
    }
}

}  // namespace brask
