#include "kernel/Spectral.h"

#include "kernel/EigenDecompositions.h"
#include "kernel/EigenSparse.h"
#include <Spectra/MatOp/SparseSymMatProd.h>
#include <Spectra/SymEigsSolver.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <stdexcept>

#include "kernel/SparseExport.h"

namespace zq {

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using SpRow = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

template <class Sparse>
Sparse assemble(int rows, int cols, uint64_t nnz, const uint64_t* pos, const double* val) {
    std::vector<Eigen::Triplet<double, int>> t;
    t.reserve(static_cast<std::size_t>(nnz));
    const uint64_t c = static_cast<uint64_t>(cols), total = static_cast<uint64_t>(rows) * c;
    for (uint64_t i = 0; i < nnz && total; ++i) {
        const uint64_t p = pos[i] % total;
        t.emplace_back(static_cast<int>(p / c), static_cast<int>(p % c), val[i]);
    }
    Sparse A(rows, cols);
    A.setFromTriplets(t.begin(), t.end());
    return A;
}

// Row-major zero-filled array with a later duplicate overwriting.
std::vector<double> spread(int rows, int cols, uint64_t nnz, const uint64_t* pos, const double* val) {
    const uint64_t total = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    std::vector<double> d(static_cast<std::size_t>(total), 0.0);
    for (uint64_t i = 0; i < nnz && total; ++i) d[static_cast<std::size_t>(pos[i] % total)] = val[i];
    return d;
}

// The rows and the columns that hold entries, renumbered in order: a matrix
// with the same non-zero singular values as the whole one, of a size that
// follows the entries instead of the shape.
struct Compacted {
    int rows = 0, cols = 0;
    std::vector<uint64_t> positions;  // row-major in rows x cols
};

Compacted compact(int rows, int cols, uint64_t nnz, const uint64_t* pos) {
    Compacted out;
    const uint64_t c = static_cast<uint64_t>(cols), total = static_cast<uint64_t>(rows) * c;
    if (total == 0) return out;
    std::vector<uint64_t> r(static_cast<std::size_t>(nnz)), k(static_cast<std::size_t>(nnz));
    for (uint64_t i = 0; i < nnz; ++i) {
        const uint64_t p = pos[i] % total;
        r[i] = p / c;
        k[i] = p % c;
    }
    auto renumber = [](std::vector<uint64_t> keys) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return keys;
    };
    const std::vector<uint64_t> rowKeys = renumber(r), colKeys = renumber(k);
    auto rank = [](const std::vector<uint64_t>& keys, uint64_t v) {
        return static_cast<uint64_t>(std::lower_bound(keys.begin(), keys.end(), v) - keys.begin());
    };
    out.rows = static_cast<int>(rowKeys.size());
    out.cols = static_cast<int>(colKeys.size());
    out.positions.resize(static_cast<std::size_t>(nnz));
    for (uint64_t i = 0; i < nnz; ++i)
        out.positions[i] = rank(rowKeys, r[i]) * static_cast<uint64_t>(out.cols) + rank(colKeys, k[i]);
    return out;
}

// Orders above this one are solved on the rows and columns that hold entries
// when fewer entries than rows are stored.
constexpr int kCompactOrder = 1024;

}  // namespace

double spectralNormDense(int rows, int cols, const double* data, const SpectralLimits& limits) {
    if (rows <= 0 || cols <= 0) return 0.0;
    const Eigen::MatrixXd A = Eigen::Map<const RowMat>(data, rows, cols);
    // The Gram matrix of the shorter side: a (1, n) matrix needs a 1 x 1 one,
    // not n x n.
    const uint64_t order = static_cast<uint64_t>(std::min(rows, cols));
    limits.check(order * order, sizeof(double), "the 2-norm of a matrix");
    const Eigen::MatrixXd G = rows <= cols ? Eigen::MatrixXd(A * A.transpose()) : Eigen::MatrixXd(A.transpose() * A);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(G, Eigen::EigenvaluesOnly);
    return std::sqrt(std::max(es.eigenvalues().maxCoeff(), 0.0));
}

bool spectralNormSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions, const double* values,
                        const SpectralLimits& limits, double& out) {
    if (rows <= 0 || cols <= 0) {
        out = 0.0;
        return true;
    }
    if (static_cast<int64_t>(rows) * cols < 50) {
        const std::vector<double> d = spread(rows, cols, nnz, positions, values);
        out = spectralNormDense(rows, cols, d.data(), limits);
        return true;
    }
    // Empty rows and columns add nothing but zero singular values.
    const Compacted m = compact(rows, cols, nnz, positions);
    if (m.rows == 0) {
        out = 0.0;
        return true;
    }
    const auto A = assemble<Eigen::SparseMatrix<double>>(m.rows, m.cols, nnz, m.positions.data(), values);
    Eigen::SparseMatrix<double> G;
    if (m.rows < m.cols) G = A * Eigen::SparseMatrix<double>(A.transpose());
    else G = Eigen::SparseMatrix<double>(A.transpose()) * A;
    int gr, gc;
    std::vector<uint64_t> p;
    std::vector<double> v;
    exportSparseRowMajor(G, limits.zeroThreshold, gr, gc, p, v);
    double lambda;
    if (!extremeEigenvalueSparse(true, gr, p.size(), p.data(), v.data(), lambda)) return false;
    out = std::sqrt(lambda);
    return true;
}

void extremeEigenvalueDense(bool largest, int n, const double* data, double& out) {
    double best = largest ? -DBL_MAX : DBL_MAX;
    if (n > 0) {
        Eigen::MatrixXd A = Eigen::Map<const RowMat>(data, n, n);
        A.triangularView<Eigen::StrictlyUpper>() = A.transpose().triangularView<Eigen::StrictlyUpper>();
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(A, Eigen::EigenvaluesOnly);
        for (int i = 0; i < n; ++i)
            best = largest ? std::max(best, es.eigenvalues()(i)) : std::min(best, es.eigenvalues()(i));
    }
    out = best;
}

bool extremeEigenvalueSparse(bool largest, int n, uint64_t nnz, const uint64_t* positions, const double* values,
                             double& out, int maxRestarts, int ncv) {
    if (n > kCompactOrder && nnz < static_cast<uint64_t>(n)) {
        // Rows and columns without entries add only zero eigenvalues: the rest
        // is solved on the indices that hold entries, so a huge, nearly empty
        // matrix costs its entries.
        const uint64_t total = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
        std::vector<uint64_t> keys;
        for (uint64_t i = 0; i < nnz; ++i) {
            const uint64_t p = positions[i] % total;
            keys.push_back(p / static_cast<uint64_t>(n));
            keys.push_back(p % static_cast<uint64_t>(n));
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        const int m = static_cast<int>(keys.size());
        if (m < n) {
            auto rank = [&](uint64_t v) {
                return static_cast<uint64_t>(std::lower_bound(keys.begin(), keys.end(), v) - keys.begin());
            };
            std::vector<uint64_t> compacted(static_cast<std::size_t>(nnz));
            for (uint64_t i = 0; i < nnz; ++i) {
                const uint64_t p = positions[i] % total;
                compacted[i] = rank(p / static_cast<uint64_t>(n)) * static_cast<uint64_t>(m) +
                               rank(p % static_cast<uint64_t>(n));
            }
            double inner = 0.0;
            if (m > 0 &&
                !extremeEigenvalueSparse(largest, m, nnz, compacted.data(), values, inner, maxRestarts, ncv))
                return false;
            out = largest ? std::max(inner, 0.0) : std::min(inner, 0.0);
            return true;
        }
    }
    if (n <= 6) {
        const std::vector<double> d = spread(n, n, nnz, positions, values);
        extremeEigenvalueDense(largest, n, d.data(), out);
        return true;
    }
    const SpRow A = assemble<SpRow>(n, n, nnz, positions, values);
    Spectra::SparseSymMatProd<double, Eigen::Lower, Eigen::RowMajor, int> op(A);
    if (ncv <= 0) ncv = std::max(6, static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))));
    ncv = std::clamp(ncv, 2, n);
    try {
        Spectra::SymEigsSolver<decltype(op)> eigs(op, 1, ncv);
        eigs.init();
        const Spectra::SortRule rule =
            largest ? Spectra::SortRule::LargestAlge : Spectra::SortRule::SmallestAlge;
        const Eigen::Index nconv = eigs.compute(rule, maxRestarts, 1e-10, rule);
        if (eigs.info() != Spectra::CompInfo::Successful || nconv < 1) return false;
        out = eigs.eigenvalues()(0);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The solver gives up on a numerical breakdown: as not converged.
        return false;
    }
}

void singularValuesDense(int rows, int cols, const double* data, std::vector<double>& out) {
    if (rows <= 0 || cols <= 0) return;
    const Eigen::MatrixXd A = Eigen::Map<const RowMat>(data, rows, cols);
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& s = svd.singularValues();
    out.insert(out.end(), s.data(), s.data() + s.size());
}

void singularValuesSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions, const double* values,
                          const SpectralLimits& limits, std::vector<double>& out) {
    if (rows <= 0 || cols <= 0) return;
    // The singular values of the rows and columns that hold entries; the
    // others are zeros, left out.
    const Compacted m = compact(rows, cols, nnz, positions);
    if (m.rows == 0) return;
    limits.check(static_cast<uint64_t>(m.rows) * static_cast<uint64_t>(m.cols), sizeof(double),
                 "the singular values of a sparse matrix");
    const auto A = assemble<Eigen::SparseMatrix<double>>(m.rows, m.cols, nnz, m.positions.data(), values);
    const Eigen::MatrixXd D(A);
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& s = svd.singularValues();
    out.insert(out.end(), s.data(), s.data() + s.size());
}

}  // namespace zq
