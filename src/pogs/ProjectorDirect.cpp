/*
 * Finds the projection by solving a system of size k = min(m, n) instead of m + n. Init builds the
 * k x k Gram matrix once; Project copies it, adds s to the diagonal, factors the copy and solves
 * with it, skipping copy and factorisation while s repeats. Changing the entries of A after Init
 * would leave the Gram matrix out of step with the products Project takes with A.
 */
#include "pogs/ProjectorDirect.h"

#include <algorithm>
#include <vector>

#include "kernel/BlasOverloads.h"
#include "pogs/DenseLinAlg.h"
#include "pogs/PogsAssert.h"

namespace pogs {

template <typename T, typename M>
struct ProjectorDirect<T, M>::FactorRecord {
    // k x k, storage order of A, leading dimension k; lower triangles only.
    std::unique_ptr<T[]> gram;
    std::unique_ptr<T[]> factor;
    // Shift s of the factor held; -1 before the first factorisation.
    T shift = T(-1);
    std::uint64_t factorCount = 0;
};

namespace {

template <typename T, int Order>
void shiftAndFactor(T* factor, const T* gram, std::size_t k, T s) {
    // Starting from gram each time keeps shifts from adding up: s = 1 and then s = 2 factors gram
    // + 2 I, not gram + 3 I. The diagonal sits at i * k + i in either storage order.
    copyMatrix<T, Order>(MatrixView<T>{k, k, k, factor}, MatrixView<const T>{k, k, k, gram});
    for (std::size_t i = 0; i < k; ++i) factor[i * k + i] += s;
    choleskyFactor<T, Order>(MatrixView<T>{k, k, k, factor});
}

template <typename T>
void solveInPlace(int order, const T* factor, std::size_t k, T* v) {
    const MatrixView<const T> l{k, k, k, factor};
    const VectorView<T> view{k, 1, v};
    if (order == kRowMajor)
        choleskySolve<T, kRowMajor>(l, view);
    else
        choleskySolve<T, kColMajor>(l, view);
}

}  // namespace

template <typename T, typename M>
ProjectorDirect<T, M>::ProjectorDirect(M& A) : factor_(std::make_unique<FactorRecord>()), A_(A) {}

// Defined here because unique_ptr can delete a FactorRecord only where the type is complete.
template <typename T, typename M>
ProjectorDirect<T, M>::~ProjectorDirect() = default;

template <typename T, typename M>
std::uint64_t ProjectorDirect<T, M>::FactorCount() const {
    return factor_->factorCount;
}

template <typename T, typename M>
int ProjectorDirect<T, M>::Init() {
    if (initialised_) return 1;
    if (!A_.IsInitialised()) assertFailed(pogs_error::kProjectorMatrixNotReady, "Init");

    const std::uint64_t m = A_.RowCount();
    const std::uint64_t n = A_.ColumnCount();
    const std::uint64_t k = std::min(m, n);
    std::unique_ptr<T[]> gram(new T[k * k]());
    std::unique_ptr<T[]> factor(new T[k * k]());
    if (k > 0) {
        // Gram of the smaller side: AᵀA for a tall A, A Aᵀ otherwise.
        const int order = A_.StorageOrder();
        const int lda = static_cast<int>(order == kRowMajor ? n : m);
        // A 5 x 2 matrix gives the 2 x 2 product AᵀA; a 2 x 5 or a square one gives A Aᵀ. Project
        // branches on the same n < m test, and the two must agree.
        const CBLAS_TRANSPOSE trans = n < m ? CblasTrans : CblasNoTrans;
        blas::syrk(blas::order(order), CblasLower, trans, static_cast<int>(k),
                   static_cast<int>(std::max(m, n)), T(1), A_.Values(), lda, T(0), gram.get(),
                   static_cast<int>(k));
    }
    factor_->gram = std::move(gram);
    factor_->factor = std::move(factor);
    initialised_ = true;
    return 0;
}

template <typename T, typename M>
int ProjectorDirect<T, M>::Project(const T* x0, const T* y0, T* x, T* y, T s, T /*tol*/) {
    if (!initialised_ || s < T(0)) return 1;

    const std::uint64_t m = A_.RowCount();
    const std::uint64_t n = A_.ColumnCount();
    const std::size_t k = std::min(m, n);
    const int order = A_.StorageOrder();
    std::copy_n(x0, n, x);
    std::copy_n(y0, m, y);

    FactorRecord& f = *factor_;
    // The initial shift of -1 equals no accepted s, since negative ones are refused above, so the
    // first call always factors.
    if (!(s == f.shift)) {
        if (order == kRowMajor)
            shiftAndFactor<T, kRowMajor>(f.factor.get(), f.gram.get(), k, s);
        else
            shiftAndFactor<T, kColMajor>(f.factor.get(), f.gram.get(), k, s);
        ++f.factorCount;
    }

    if (n < m) {
        // x = (s I + AᵀA)^-1 (x0 + Aᵀ y0), y = A x
        A_.Multiply('t', T(1), y, T(1), x);
        // For A = (1, 1)ᵀ, x0 = 1, y0 = (2, 3) and s = 1, this gives x = (1 + 5) / (1 + 2) = 2,
        // and then y = (2, 2).
        solveInPlace(order, f.factor.get(), k, x);
        A_.Multiply('n', T(1), x, T(0), y);
    } else {
        // w = (s I + A Aᵀ)^-1 (A x0 - y0), x = x0 - Aᵀ w, y = y0 + w
        A_.Multiply('n', T(1), x, T(-1), y);
        solveInPlace(order, f.factor.get(), k, y);
        // y holds w at this point, so x must be updated before y0 is added back in.
        A_.Multiply('t', T(-1), y, T(1), x);
        if (m > 0) blas::axpy(static_cast<int>(m), T(1), y0, 1, y, 1);
    }
    f.shift = s;
    return 0;
}

template <typename T, typename M>
int ProjectorDirect<T, M>::Project(const T* x0, const T* y0, T* x, T s) {
    if (!initialised_ || s < T(0)) return 1;
    std::vector<T> y(A_.RowCount(), T(0));
    return Project(x0, y0, x, y.data(), s, T(0));
}

template class ProjectorDirect<double, MatrixDense<double>>;
template class ProjectorDirect<float, MatrixDense<float>>;

}  // namespace pogs
