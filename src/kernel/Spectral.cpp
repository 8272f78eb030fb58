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

// Dense 2-norms up to this many multiply-adds (a 160 x 160 matrix) are solved
// exactly; the Lanczos run pays off above.
constexpr uint64_t kExactNormOperations = uint64_t{4} << 20;

// The 2-norm's Lanczos run: at most this many products with the Gram
// operator (each two with the matrix), stopped as soon as the estimated
// error of the largest Ritz value is within kNormAccuracy of it. Its
// Krylov space holds up to kNormProducts vectors while they take no more
// memory than the matrix's entries (a dense matrix of 300 or more rows and
// columns never restarts), else kMinKrylov, restarted from the Ritz vector.
constexpr int kNormProducts = 300;
constexpr double kNormAccuracy = 1e-13;
constexpr Eigen::Index kMinKrylov = 30;

// The Gram operator of the shorter side of A (A A' when A has fewer rows,
// A' A otherwise), applied as two products with A.
template <class Mat>
class GramProduct {
public:
    using Scalar = double;
    explicit GramProduct(const Mat& A) : A_(A), outer_(A.rows() < A.cols()), t_(outer_ ? A.cols() : A.rows()) {}
    Eigen::Index rows() const { return outer_ ? A_.rows() : A_.cols(); }
    Eigen::Index cols() const { return rows(); }
    void perform_op(const double* in, double* out) const {
        const Eigen::Map<const Eigen::VectorXd> x(in, rows());
        Eigen::Map<Eigen::VectorXd> y(out, rows());
        if (outer_) {
            t_.noalias() = A_.transpose() * x;
            y.noalias() = A_ * t_;
        } else {
            t_.noalias() = A_ * x;
            y.noalias() = A_.transpose() * t_;
        }
    }

private:
    const Mat& A_;
    bool outer_;
    mutable Eigen::VectorXd t_;
};

// How a Lanczos run may spend: Krylov vectors, products with the operator
// in all, the relative accuracy that ends it, and the multiply-adds of one
// product, charged to the operation check as each product is made (with
// the orthogonalisation against the basis it runs over).
struct LanczosBudget {
    Eigen::Index krylov = kMinKrylov;
    long long products = 0;
    double accuracy = kNormAccuracy;
    uint64_t productOps = 0;
};

// The largest eigenvalue of a symmetric operator (perform_op, rows) by
// Lanczos with full reorthogonalisation, restarted from the Ritz vector
// when the Krylov space is full. Written here rather than taken from the
// eigen-solver library, which fails or returns garbage when the operator's
// rank is below its Krylov dimension (a rank-one matrix): there this run
// simply ends, exactly. diag is the operator's diagonal (no eigenvalue is
// below its largest entry), weight where the start vector puts its mass
// (fixed, so results repeat), scale an estimate of the operator's norm for
// the tolerances.
//
// A Ritz value theta with residual r lies within min(r, r^2 / gap) of an
// eigenvalue (gap: to the next Ritz value), and never above the largest.
// The run ends when that is within the accuracy asked of theta, when the
// space is invariant or whole, when theta stops moving over a restart, or
// when the products are spent; false only in that last case (out is then
// the best value found, below the largest eigenvalue by at most its last
// estimate unless the run has not reached the top of the spectrum at all).
template <class Op>
bool largestEigenvalue(const Op& op, const Eigen::VectorXd& diag, const Eigen::VectorXd& weight,
                       double scale, const LanczosBudget& budget, const SpectralLimits& limits,
                       const char* what, double& out) {
    const Eigen::Index n = op.rows();
    Eigen::Index heaviest = 0;
    const double diagMax = diag.maxCoeff(&heaviest);
    if (!(scale > 0.0)) {
        out = std::max(diagMax, 0.0);
        return true;
    }
    const Eigen::Index k = std::clamp<Eigen::Index>(budget.krylov, 1, n);
    limits.check(static_cast<uint64_t>(n) * static_cast<uint64_t>(k + 2), sizeof(double), what);
    Eigen::VectorXd v(n);
    for (Eigen::Index i = 0; i < n; ++i)
        v(i) = weight(i) * (1.0 + 0.5 * static_cast<double>((static_cast<uint64_t>(i) * 2654435761u) % 1024) / 1024.0);
    if (!(v.norm() > 0.0)) v = Eigen::VectorXd::Unit(n, heaviest);
    Eigen::MatrixXd V(n, k + 1);
    Eigen::VectorXd alpha(k), beta(k), w(n);
    double previous = -HUGE_VAL, best = -HUGE_VAL;
    bool retriedHeaviest = false;
    long long spent = 0;
    // Ritz values are checked at these step counts of a cycle and at its end.
    auto checkpoint = [&](Eigen::Index m) {
        return m == k || (m >= 8 && (m & (m - 1)) == 0) || m % 64 == 0;
    };
    while (spent < budget.products) {
        V.col(0) = v / v.norm();
        Eigen::Index m = 0;
        bool invariant = false, settled = false;
        double theta = -HUGE_VAL;
        Eigen::VectorXd s;
        for (Eigen::Index j = 0; j < k && spent < budget.products; ++j) {
            limits.checkOperations(
                budget.productOps + 4 * static_cast<uint64_t>(n) * static_cast<uint64_t>(j + 1),
                what);
            op.perform_op(V.col(j).data(), w.data());
            ++spent;
            alpha(j) = V.col(j).dot(w);
            // Twice is enough to keep the basis orthogonal to working precision.
            for (int pass = 0; pass < 2; ++pass) w -= V.leftCols(j + 1) * (V.leftCols(j + 1).transpose() * w);
            beta(j) = w.norm();
            m = j + 1;
            invariant = beta(j) <= 1e-13 * scale;
            if (!invariant) V.col(j + 1) = w / beta(j);
            if (!(invariant || checkpoint(m) || m == n || spent == budget.products)) continue;
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
            es.computeFromTridiagonal(alpha.head(m), beta.head(std::max<Eigen::Index>(m - 1, 0)),
                                      Eigen::ComputeEigenvectors);
            theta = es.eigenvalues()(m - 1);
            s = es.eigenvectors().col(m - 1);
            best = std::max(best, theta);
            const double residual = invariant ? 0.0 : beta(m - 1) * std::fabs(s(m - 1));
            const double gap = m >= 2 ? theta - es.eigenvalues()(m - 2) : 0.0;
            const double error = gap > residual ? residual * residual / gap : residual;
            const double tolerance = std::max(std::fabs(theta), scale);
            settled = invariant || m == n || error <= budget.accuracy * tolerance;
            if (settled || invariant) break;
        }
        if (m == 0) break;
        const double tolerance = std::max(std::fabs(theta), scale);
        // A Ritz value only grows over restarts: one that stops moving has settled.
        settled = settled || (m == k && theta - previous <= 4 * DBL_EPSILON * tolerance);
        if (settled) {
            // A value below the largest diagonal entry means the start missed
            // the top direction: once more from that entry's axis.
            if (theta < diagMax - 1e-12 * tolerance && !retriedHeaviest &&
                spent < budget.products) {
                retriedHeaviest = true;
                v = Eigen::VectorXd::Unit(n, heaviest) + 1e-3 * V.leftCols(m) * s;
                previous = -HUGE_VAL;
                continue;
            }
            out = std::max(theta, diagMax);
            return true;
        }
        previous = theta;
        v = V.leftCols(m) * s;
    }
    out = std::max(best, diagMax);
    return false;
}

// The largest eigenvalue of A's Gram operator; A has finite entries and
// `entries` stored entries. Always answers: when the products are spent the
// best Ritz value stands.
template <class Mat>
double largestGramEigenvalue(const Mat& A, uint64_t entries, const SpectralLimits& limits) {
    const GramProduct<Mat> op(A);
    const bool outer = A.rows() < A.cols();
    // The Gram diagonal: squared norms of the rows (A A') or columns (A' A).
    const Eigen::VectorXd diag = outer ? Eigen::VectorXd(A.cwiseAbs2() * Eigen::VectorXd::Ones(A.cols()))
                                       : Eigen::VectorXd(A.cwiseAbs2().transpose() * Eigen::VectorXd::Ones(A.rows()));
    const uint64_t order = static_cast<uint64_t>(op.rows());
    LanczosBudget budget;
    budget.products = kNormProducts;
    // As many vectors as the products may use, while they take no more
    // memory than the matrix's entries and their orthogonalisation no more
    // time than the products.
    const uint64_t room = entries / std::max<uint64_t>(order, 1);
    budget.krylov = std::max<Eigen::Index>(
        kMinKrylov, static_cast<Eigen::Index>(std::min<uint64_t>(kNormProducts, room)));
    // Two products with A, and the vector of the other side.
    budget.productOps = 2 * entries + static_cast<uint64_t>(A.rows() + A.cols());
    double lambda = 0.0;
    largestEigenvalue(op, diag, diag.cwiseSqrt(), diag.maxCoeff(), budget, limits,
                      "the 2-norm of a matrix", lambda);
    return lambda;
}

// The symmetric matrix given by its lower triangle, negated for the smallest
// eigenvalue.
class SignedSymmetricProduct {
public:
    SignedSymmetricProduct(const SpRow& A, double sign) : A_(A), sign_(sign) {}
    Eigen::Index rows() const { return A_.rows(); }
    void perform_op(const double* in, double* out) const {
        const Eigen::Map<const Eigen::VectorXd> x(in, rows());
        Eigen::Map<Eigen::VectorXd> y(out, rows());
        y.noalias() = A_.selfadjointView<Eigen::Lower>() * x;
        if (sign_ < 0) y = -y;
    }

private:
    const SpRow& A_;
    double sign_;
};

// The diagonal and the row norms of the symmetric matrix whose lower
// triangle A holds.
struct SymmetricProfile {
    Eigen::VectorXd diag, rowNorm;
    double scale = 0.0;  // the largest row norm: at most the matrix's 2-norm

    explicit SymmetricProfile(const SpRow& A)
        : diag(Eigen::VectorXd::Zero(A.rows())), rowNorm(Eigen::VectorXd::Zero(A.rows())) {
        for (Eigen::Index r = 0; r < A.outerSize(); ++r)
            for (SpRow::InnerIterator it(A, r); it; ++it) {
                if (it.col() > r) continue;  // the upper triangle is not read
                const double a2 = it.value() * it.value();
                rowNorm(r) += a2;
                if (it.col() == r) diag(r) = it.value();
                else rowNorm(it.col()) += a2;
            }
        rowNorm = rowNorm.cwiseSqrt();
        scale = A.rows() > 0 ? rowNorm.maxCoeff() : 0.0;
    }
};

// The own Lanczos run on the lower triangle of A, for where the library's
// answer does not hold up.
bool extremeEigenvalueByLanczos(bool largest, const SpRow& A, const SymmetricProfile& p, int maxRestarts, int ncv,
                                double& out) {
    const double sign = largest ? 1.0 : -1.0;
    const Eigen::VectorXd weight = p.rowNorm.array() + 1e-2 * p.rowNorm.mean();
    LanczosBudget budget;
    budget.krylov = std::max(ncv, 1);
    budget.products = static_cast<long long>(maxRestarts + 1) * budget.krylov;
    budget.accuracy = 1e-12;
    double lambda;
    if (!largestEigenvalue(SignedSymmetricProduct(A, sign), Eigen::VectorXd(sign * p.diag), weight,
                           p.scale, budget, {}, "the eigenvalues of a matrix", lambda))
        return false;
    out = sign * lambda;
    return true;
}

// NaN where any value is NaN, infinity where one is infinite, 0 otherwise.
double nonFiniteNorm(const double* v, uint64_t n) {
    double out = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        if (std::isnan(v[i])) return v[i];
        if (std::isinf(v[i])) out = HUGE_VAL;
    }
    return out;
}

// The 2-norm of a matrix from its Gram matrix, solved exactly.
double normFromGram(const Eigen::MatrixXd& G) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(G, Eigen::EigenvaluesOnly);
    return std::sqrt(std::max(es.eigenvalues().maxCoeff(), 0.0));
}

double exactSpectralNorm(const Eigen::MatrixXd& A, const SpectralLimits& limits) {
    const uint64_t rows = static_cast<uint64_t>(A.rows()), cols = static_cast<uint64_t>(A.cols());
    // The Gram matrix of the shorter side: a (1, n) matrix needs a 1 x 1 one,
    // not n x n.
    const uint64_t order = std::min(rows, cols);
    limits.check(order * order, sizeof(double), "the 2-norm of a matrix");
    limits.checkOperations(rows * cols * order + order * order * order, "the 2-norm of a matrix");
    return normFromGram(rows <= cols ? Eigen::MatrixXd(A * A.transpose()) : Eigen::MatrixXd(A.transpose() * A));
}

}  // namespace

double spectralNormDense(int rows, int cols, const double* data, const SpectralLimits& limits) {
    if (rows <= 0 || cols <= 0) return 0.0;
    const uint64_t r = static_cast<uint64_t>(rows), c = static_cast<uint64_t>(cols);
    const uint64_t order = std::min(r, c);
    if (r * c * order <= kExactNormOperations) return exactSpectralNorm(Eigen::Map<const RowMat>(data, rows, cols), limits);
    if (order == 1) {
        // A row or a column: its length.
        double s = 0.0;
        for (uint64_t i = 0; i < r * c; ++i) s += data[i] * data[i];
        return std::sqrt(s);
    }
    if (const double bad = nonFiniteNorm(data, r * c); bad != 0.0) return bad;
    const Eigen::Map<const RowMat> A(data, rows, cols);
    return std::sqrt(largestGramEigenvalue(A, r * c, limits));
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
    auto A = assemble<Eigen::SparseMatrix<double>>(m.rows, m.cols, nnz, m.positions.data(), values);
    const double eps = limits.zeroThreshold;
    A.prune([eps](Eigen::Index, Eigen::Index, double v) { return !(std::fabs(v) <= eps); });
    if (const double bad = nonFiniteNorm(A.valuePtr(), static_cast<uint64_t>(A.nonZeros())); bad != 0.0) {
        out = bad;
        return true;
    }
    if (A.nonZeros() == 0) {
        out = 0.0;
        return true;
    }
    const int order = std::min(m.rows, m.cols);
    if (order <= 6) {
        // A Gram matrix of at most 6 x 6, formed and solved exactly.
        out = normFromGram(m.rows < m.cols ? Eigen::MatrixXd(A * Eigen::SparseMatrix<double>(A.transpose()))
                                           : Eigen::MatrixXd(Eigen::SparseMatrix<double>(A.transpose()) * A));
        return true;
    }
    out = std::sqrt(largestGramEigenvalue(A, static_cast<uint64_t>(A.nonZeros()), limits));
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
    const SymmetricProfile profile(A);
    try {
        Spectra::SymEigsSolver<decltype(op)> eigs(op, 1, ncv);
        eigs.init();
        const Spectra::SortRule rule =
            largest ? Spectra::SortRule::LargestAlge : Spectra::SortRule::SmallestAlge;
        const Eigen::Index nconv = eigs.compute(rule, maxRestarts, 1e-10, rule);
        // Not converged within the restarts: the caller decides what next.
        if (eigs.info() != Spectra::CompInfo::Successful || nconv < 1) return false;
        // Its answer holds when it is an eigenpair and no diagonal entry lies
        // beyond it; on operators of low rank it may be neither.
        const double lambda = eigs.eigenvalues()(0);
        const Eigen::VectorXd v = eigs.eigenvectors().col(0);
        const double residual = (A.selfadjointView<Eigen::Lower>() * v - lambda * v).norm();
        const double tolerance = 1e-8 * std::max(std::fabs(lambda), profile.scale);
        const bool bounded = largest ? lambda >= profile.diag.maxCoeff() - tolerance
                                     : lambda <= profile.diag.minCoeff() + tolerance;
        if (residual <= tolerance && bounded) {
            out = lambda;
            return true;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // The solver gives up on a numerical breakdown: the own run answers.
    }
    return extremeEigenvalueByLanczos(largest, A, profile, maxRestarts, std::max(ncv, 20), out);
}

void singularValuesDense(int rows, int cols, const double* data, const SpectralLimits& limits,
                         std::vector<double>& out) {
    if (rows <= 0 || cols <= 0) return;
    const uint64_t r = static_cast<uint64_t>(rows), c = static_cast<uint64_t>(cols);
    limits.checkOperations(r * c * std::min(r, c), "the singular values of a matrix");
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
    limits.checkOperations(static_cast<uint64_t>(m.rows) * static_cast<uint64_t>(m.cols) *
                               static_cast<uint64_t>(std::min(m.rows, m.cols)),
                           "the singular values of a sparse matrix");
    const auto A = assemble<Eigen::SparseMatrix<double>>(m.rows, m.cols, nnz, m.positions.data(), values);
    const Eigen::MatrixXd D(A);
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& s = svd.singularValues();
    out.insert(out.end(), s.data(), s.data() + s.size());
}

}  // namespace zq
