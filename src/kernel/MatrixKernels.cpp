/*
 * Computes norms, singular values and symmetric eigenvalues of dense matrices, and rebuilds a
 * matrix in place after a callback has changed its spectrum. Raw buffers are column-major; the
 * singular-value path copies them into double first, while the eigenvalue path works in the
 * buffer's own type. Both rebuilds run in the same order: decompose, hand a copy of the spectrum
 * to the callback, form the product in a temporary, and write the caller's buffer last. The
 * functions share no state between calls.
 */
#include "kernel/MatrixKernels.h"

#include <algorithm>
#include <vector>

#include "kernel/EigenDecompositions.h"

namespace zq {

namespace {

// Thin singular value decomposition. The divide-and-conquer solver falls back
// to two-sided Jacobi on small blocks itself, so it serves every size.
Eigen::BDCSVD<Eigen::MatrixXd> decompose(const Eigen::MatrixXd& A, bool vectors) {
    // With no options only the values are computed, so matrixU() and matrixV() may be read only
    // after a call with vectors set.
    const unsigned options = vectors ? (Eigen::ComputeThinU | Eigen::ComputeThinV) : 0u;
    return Eigen::BDCSVD<Eigen::MatrixXd>(A, options);
}

}  // namespace

Eigen::VectorXd axisNorms(const Eigen::MatrixXd& X, int mode) {
    switch (mode) {
    case 0: return X.colwise().norm().transpose();
    case 1: return X.rowwise().norm();
    case 2: return Eigen::VectorXd::Constant(1, X.norm());
    default: {
        Eigen::VectorXd out = Eigen::VectorXd::Zero(1);
        // Eigen's maxCoeff() needs at least one coefficient, so an empty matrix skips the
        // decomposition and keeps the 0 set above.
        if (X.size() > 0) out(0) = decompose(X, false).singularValues().maxCoeff();
        return out;
    }
    }
}

Eigen::VectorXd frobeniusAxisNorms(const Eigen::MatrixXd& X, int mode) {
    // Other modes must not be passed on: for diag(3, 4) and mode 3, axisNorms would give the
    // largest singular value, 4, while this function gives sqrt(9 + 16) = 5.
    if (mode == 0 || mode == 1) return axisNorms(X, mode);
    return Eigen::VectorXd::Constant(1, X.norm());
}

Eigen::VectorXd axisL1Norms(const Eigen::MatrixXd& X, int axis) {
    if (axis == 0) return X.cwiseAbs().colwise().sum().transpose();
    if (axis == 1) return X.cwiseAbs().rowwise().sum();
    double best = 0.0;
    for (Eigen::Index j = 0; j < X.cols(); ++j) {
        const double s = X.col(j).cwiseAbs().sum();
        if (j == 0 || s > best) best = s;
    }
    return Eigen::VectorXd::Constant(1, best);
}

template <class T>
Eigen::MatrixXd toDenseMatrix(const T* x, int rows, int cols) {
    // Negative sizes count as 0 and x is not read; the other side is kept, so (0, 5) gives a 0 x 5
    // matrix.
    if (rows <= 0 || cols <= 0) return Eigen::MatrixXd(std::max(rows, 0), std::max(cols, 0));
    return Eigen::Map<const Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>>(x, rows, cols).template cast<double>();
}

// The template body is visible only in this .cpp, so another element type needs its own
// instantiation here to link.
template Eigen::MatrixXd toDenseMatrix<double>(const double*, int, int);
template Eigen::MatrixXd toDenseMatrix<float>(const float*, int, int);

namespace {

template <class T>
Eigen::MatrixXd symmetricFromLower(const T* x, int n) {
    if (n <= 0) return Eigen::MatrixXd(0, 0);
    Eigen::MatrixXd M(n, n);
    for (int j = 0; j < n; ++j) {
        for (int i = j; i < n; ++i) {
            // The column offset is computed in size_t because it can pass the int range: n = 50000
            // and j = 49999 give 2499950000.
            const double v = static_cast<double>(x[i + static_cast<std::size_t>(j) * n]);
            M(i, j) = v;
            M(j, i) = v;
        }
    }
    return M;
}

}  // namespace

Eigen::MatrixXd toSymmetricMatrix(const double* x, int n) { return symmetricFromLower(x, n); }
Eigen::MatrixXd toSymmetricMatrix(const float* x, int n) { return symmetricFromLower(x, n); }

template <class T>
Eigen::VectorXd singularValues(const T* x, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return Eigen::VectorXd(0);
    return decompose(toDenseMatrix(x, rows, cols), false).singularValues();
}

template Eigen::VectorXd singularValues<double>(const double*, int, int);
template Eigen::VectorXd singularValues<float>(const float*, int, int);

template <class T>
void mapSingularValues(T* x, int rows, int cols, const SpectrumMap& map) {
    if (rows <= 0 || cols <= 0) return;
    const auto svd = decompose(toDenseMatrix(x, rows, cols), true);
    Eigen::VectorXd sigma = svd.singularValues();
    // The callback must keep the length, since sigma(i) is paired with column i of U and V below.
    map(sigma);
    // Every allocation happens before the array is written. Singular values
    // mapped to zero drop out of the rebuild.
    Eigen::Index k = 0;
    for (Eigen::Index i = 0; i < sigma.size(); ++i)
        if (sigma(i) != 0.0) ++k;
    Eigen::MatrixXd P;
    if (k == sigma.size()) {
        P = (svd.matrixU() * sigma.asDiagonal()) * svd.matrixV().transpose();
    } else {
        // Sigma mapped to (5, 0, 2) gives k = 2 and P = 5 * u0 * v0^T + 2 * u2 * v2^T. The factor
        // goes into Uk alone; scaling Vk too would square it. With k = 0 the product is a zero
        // matrix.
        Eigen::MatrixXd Uk(rows, k), Vk(cols, k);
        for (Eigen::Index i = 0, c = 0; i < sigma.size(); ++i) {
            if (sigma(i) == 0.0) continue;
            Uk.col(c) = svd.matrixU().col(i) * sigma(i);
            Vk.col(c) = svd.matrixV().col(i);
            ++c;
        }
        P = Uk * Vk.transpose();
    }
    Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>>(x, rows, cols) = P.template cast<T>();
}

template void mapSingularValues<double>(double*, int, int, const SpectrumMap&);
template void mapSingularValues<float>(float*, int, int, const SpectrumMap&);

template <class T>
Eigen::Matrix<T, Eigen::Dynamic, 1> symmetricEigenvalues(const T* x, int n) {
    using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    if (n <= 0) return Eigen::Matrix<T, Eigen::Dynamic, 1>(0);
    Eigen::SelfAdjointEigenSolver<Mat> es(Eigen::Map<const Mat>(x, n, n), Eigen::EigenvaluesOnly);
    return es.eigenvalues();
}

template Eigen::VectorXd symmetricEigenvalues<double>(const double*, int);
template Eigen::VectorXf symmetricEigenvalues<float>(const float*, int);

template <class T>
void mapSymmetricEigenvalues(T* x, int n, const EigenMap<T>& map) {
    using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    if (n <= 0) return;
    Eigen::Map<Mat> X(x, n, n);
    // The solver reads the lower triangle only.
    Eigen::SelfAdjointEigenSolver<Mat> es(X);
    // A copy, because the solver exposes its eigenvalues as const. The callback must keep all n
    // entries, which match the columns of V by index.
    Eigen::Matrix<T, Eigen::Dynamic, 1> mu = es.eigenvalues();
    map(mu);
    const Mat& V = es.eigenvectors();
    // Only the eigenpairs with a nonzero new eigenvalue contribute, and only
    // the lower triangle of the rebuild is formed.
    std::vector<Eigen::Index> keep;
    keep.reserve(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < mu.size(); ++i)
        if (mu(i) != T(0)) keep.push_back(i);
    // When every new eigenvalue is 0 neither branch below runs, and these zeros are what the
    // buffer receives.
    Mat R = Mat::Zero(n, n);
    if (static_cast<Eigen::Index>(keep.size()) == mu.size()) {
        const Mat W = V * mu.asDiagonal();
        R.template triangularView<Eigen::Lower>() = W * V.transpose();
    } else if (!keep.empty()) {
        const Eigen::Index k = static_cast<Eigen::Index>(keep.size());
        // Eigenvalues mapped to (0, 2, 4) give keep = (1, 2), Wk = (2 * v1, 4 * v2) and R = 2 * v1
        // * v1^T + 4 * v2 * v2^T.
        Mat Vk(n, k), Wk(n, k);
        for (Eigen::Index c = 0; c < k; ++c) {
            Vk.col(c) = V.col(keep[static_cast<std::size_t>(c)]);
            Wk.col(c) = Vk.col(c) * mu(keep[static_cast<std::size_t>(c)]);
        }
        R.template triangularView<Eigen::Lower>() = Wk * Vk.transpose();
    }
    // Written back from the lower triangle, so the result is exactly
    // symmetric.
    for (int j = 0; j < n; ++j) {
        for (int i = j; i < n; ++i) {
            const T v = R(i, j);
            X(i, j) = v;
            X(j, i) = v;
        }
    }
}

template void mapSymmetricEigenvalues<double>(double*, int, const EigenMap<double>&);
template void mapSymmetricEigenvalues<float>(float*, int, const EigenMap<float>&);

}  // namespace zq
