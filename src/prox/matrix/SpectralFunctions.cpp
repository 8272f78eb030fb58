// Nuclear norm, rank, negative log-determinant and semidefinite projection.
#include "prox/matrix/SpectralFunctions.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "kernel/EigenDecompositions.h"

#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"
#include "kernel/MatrixKernels.h"
#include "util/MyException.h"

namespace zq {

namespace {

// Turns each of four matrix functions into two callables on a raw column-major buffer: one returns
// the value, the other overwrites the buffer with the proximal point. The builders come first, and
// the class methods near the end pass them the weight and the view's shape. These are captured by
// value, so a callable keeps the settings it was built with. A prox decomposes the buffer, changes
// the singular values or eigenvalues one at a time and writes the matrix back. The eigenvalue
// proxes check for a square shape and symmetrise first, because their decomposition expects a
// symmetric matrix.
constexpr double kInf = std::numeric_limits<double>::infinity();

// t = s * w in double; the float functions use it rounded to float.
template <class T>
double roundedStep(T s, double w) {
    return static_cast<double>(static_cast<T>(static_cast<double>(s) * w));
}

// ---- singular values ----------------------------------------------------------

template <class T>
VecFun<T> getNuclearNormFun(double w, int rows, int cols) {
    return [rows, cols, w](const T* x) -> T {
        if (rows <= 0 || cols <= 0) return T(0);
        return static_cast<T>(w * singularValues(x, rows, cols).sum());
    };
}

template <class T>
VecProxFun<T> getNuclearNormProx(double w, int rows, int cols) {
    return [w, rows, cols](T s, T* x) {
        const double t = roundedStep(s, w);
        mapSingularValues(x, rows, cols, [t](Eigen::VectorXd& sigma) {
            // t >= 0: soft threshold. t < 0 (a concave term): the minimiser
            // moves every singular value up by |t|.
            for (Eigen::Index i = 0; i < sigma.size(); ++i) {
                // With t = 1 the values 3 and 0.5 become 2 and 0; with t = -1 they become 4 and
                // 1.5.
                sigma(i) = t >= 0.0 ? std::max(sigma(i) - t, 0.0) : sigma(i) - t;
            }
        });
    };
}

template <class T>
VecFun<T> getRankFun(double w, int rows, int cols) {
    return [rows, cols, w](const T* x) -> T {
        if (rows <= 0 || cols <= 0) return T(0);
        const Eigen::VectorXd sigma = singularValues(x, rows, cols);
        int count = 0;
        // The cutoff is absolute, not relative to the largest singular value, so scaling a matrix
        // down far enough lowers its counted rank. A NaN fails the comparison and is not counted.
        for (Eigen::Index i = 0; i < sigma.size(); ++i)
            if (std::fabs(sigma(i)) > 1e-10) ++count;
        return static_cast<T>(count * w);
    };
}

template <class T>
VecProxFun<T> getRankProx(double w, int rows, int cols) {
    return [w, rows, cols](T s, T* x) {
        const double t = roundedStep(s, w);
        mapSingularValues(x, rows, cols, [t](Eigen::VectorXd& sigma) {
            // Dropping a singular value costs sigma^2 / 2 and keeping it costs t, so the cheaper
            // choice wins and a tie keeps it. With t = 2, sigma = 3 stays (4 < 9) and 1.5 becomes
            // 0 (4 > 2.25). A negative t changes nothing.
            for (Eigen::Index i = 0; i < sigma.size(); ++i)
                if (2.0 * t > sigma(i) * sigma(i)) sigma(i) = 0.0;
        });
    };
}

// ---- eigenvalues --------------------------------------------------------------

template <class T>
VecFun<T> getLogDetFun(double w, int rows, int cols) {
    const int n = rows;
    return [n, w, cols](const T* x) -> T {
        requireSquareShape(n, cols, LogDet::kName);
        if (n <= 0) return T(0);
        // Positive definite exactly when the Cholesky factorisation succeeds;
        // anything else is outside the domain.
        const Eigen::LLT<Eigen::MatrixXd> llt(toSymmetricMatrix(x, n));
        // Returned before the weight is applied, so a point outside the domain gives +inf even
        // under a negative weight.
        if (llt.info() != Eigen::Success) return static_cast<T>(kInf);
        // Only the diagonal of the factor is needed: det X is the squared product of its entries.
        // For X = diag(4, 9) they are 2 and 3, and -2 * log 6 = -log 36. Summing logarithms avoids
        // the overflow or underflow of the product itself.
        const Eigen::MatrixXd& L = llt.matrixLLT();
        double logs = 0.0;
        for (int i = 0; i < n; ++i) {
            // The negated test also catches NaN, which is passed on to the caller instead of being
            // reported as +inf.
            if (!(L(i, i) > 0.0)) return std::isnan(L(i, i)) ? static_cast<T>(L(i, i)) : static_cast<T>(kInf);
            logs += std::log(L(i, i));
        }
        const T body = static_cast<T>(T(-2) * static_cast<T>(logs));
        return static_cast<T>(static_cast<double>(body) * w);
    };
}

template <class T>
VecProxFun<T> getLogDetProx(double w, int rows, int cols, bool lowerIsTruth) {
    const int n = rows;
    return [n, lowerIsTruth, w, cols](T s, T* x) {
        requireSquareShape(n, cols, LogDet::kName);
        const T t = static_cast<T>(static_cast<double>(s) * w);
        // Written as a negation so that a NaN step throws too. The check precedes every write, so
        // x is unchanged when it throws.
        if (!(t >= T(0))) {
            std::ostringstream msg;
            msg << LogDet::kName << ": proximal step with step x weight = " << t
                << " < 0; a negatively weighted log-determinant is concave and has no proximal point";
            throw std::domain_error(msg.str());
        }
        symmetrizeInPlace(x, n, lowerIsTruth);
        mapSymmetricEigenvalues<T>(x, n, [t](Eigen::Matrix<T, Eigen::Dynamic, 1>& lambda) {
            for (Eigen::Index i = 0; i < lambda.size(); ++i) {
                const T l = lambda(i);
                // The new eigenvalue m is the non-negative root of m^2 - l*m - t = 0. For t = 4
                // the root term is 5 when l is 3 or -3, giving 4 and 8 / 8 = 1. With l = 0 and t =
                // 0 the first branch is taken, which avoids 0 / 0.
                const T root = std::sqrt(l * l + T(4) * t);
                // (l + root) / 2, written without cancellation for l < 0.
                lambda(i) = l >= T(0) ? (l + root) * T(0.5) : (T(2) * t) / (root - l);
            }
        });
    };
}

template <class T>
VecFun<T> getProjectionToSMFun(int rows, int cols, bool positive) {
    const int n = rows;
    return [n, positive, cols](const T* x) -> T {
        requireSquareShape(n, cols, "ProjectionToSM");
        if (n <= 0) return T(0);
        const auto lambda = symmetricEigenvalues(x, n);
        // The smallest eigenvalue alone decides membership: -1e-11 still counts as inside, -1e-9
        // does not.
        if (positive) return static_cast<double>(lambda.minCoeff()) >= -1e-10 ? T(0) : static_cast<T>(kInf);
        return static_cast<double>(lambda.maxCoeff()) <= 1e-10 ? T(0) : static_cast<T>(kInf);
    };
}

template <class T>
VecProxFun<T> getProjectionToSMProx(int rows, int cols, bool positive, bool lowerIsTruth) {
    // The step is ignored because scaling an indicator leaves it unchanged.
    return [rows, lowerIsTruth, positive, cols](T, T* x) {
        requireSquareShape(rows, cols, "ProjectionToSM");
        if (rows <= 0) return;
        // The nearest semidefinite matrix to a general X is that of its symmetric part, which is
        // what averaging the mirrored pairs produces.
        symmetrizeInPlace(x, rows, lowerIsTruth);
        mapSymmetricEigenvalues<T>(x, rows, [positive](Eigen::Matrix<T, Eigen::Dynamic, 1>& d) {
            for (Eigen::Index i = 0; i < d.size(); ++i) {
                // Eigenvalues 2 and -1 become 2 and 0 for the positive cone, 0 and -1 for the
                // negative one.
                if (positive ? d(i) < T(0) : d(i) > T(0)) d(i) = T(0);
            }
        });
    };
}

template <class T>
void symmetrize(T* x, int n, bool lowerIsTruth) {
    // Must come before the cast, which would turn a negative n into a huge size.
    if (n <= 0) return;
    const std::size_t N = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < N; ++i) {
        // Starting at i + 1 visits each mirrored pair once and leaves the diagonal alone. The 2 x
        // 2 buffer 1, 4, 2, 3 becomes 1, 4, 4, 3 from the lower triangle, or 1, 3, 3, 3 by
        // averaging.
        for (std::size_t j = i + 1; j < N; ++j) {
            T& lower = x[j + i * N];  // (j, i), j > i
            T& upper = x[i + j * N];  // (i, j)
            if (lowerIsTruth) {
                upper = lower;
            } else {
                const T m = static_cast<T>((lower + upper) * T(0.5));
                lower = m;
                upper = m;
            }
        }
    }
}

}  // namespace

void symmetrizeInPlace(double* x, int n, bool lowerIsTruth) { symmetrize(x, n, lowerIsTruth); }
void symmetrizeInPlace(float* x, int n, bool lowerIsTruth) { symmetrize(x, n, lowerIsTruth); }

// ---- classes ----------------------------------------------------------------

NuclearNorm::NuclearNorm(double w, const Var& x) : MatrixFunction<NuclearNorm>(w, x) {}

template <class T>
VecProxFun<T> NuclearNorm::proxFun() const {
    return getNuclearNormProx<T>(weight, viewRows(), viewCols());
}
template <class T>
VecFun<T> NuclearNorm::valueFun() const {
    return getNuclearNormFun<T>(weight, viewRows(), viewCols());
}

std::ostream& NuclearNorm::print(std::ostream& os, DumpContext) const {
    return os << "NuclearNorm(" << varText() << ")";
}

Rank::Rank(double w, const Var& x) : MatrixFunction<Rank>(w, x) {}

template <class T>
VecProxFun<T> Rank::proxFun() const {
    return getRankProx<T>(weight, viewRows(), viewCols());
}
template <class T>
VecFun<T> Rank::valueFun() const {
    return getRankFun<T>(weight, viewRows(), viewCols());
}

std::ostream& Rank::print(std::ostream& os, DumpContext) const { return os << "Rank(" << varText() << ")"; }

LogDet::LogDet(double w, const Var& x) : MatrixFunction<LogDet>(w, x) { requireSquareView(kName); }

template <class T>
VecProxFun<T> LogDet::proxFun() const {
    // The lower triangle is taken as the truth whether or not the variable is declared symmetric.
    return getLogDetProx<T>(weight, viewRows(), viewCols(), true);
}
template <class T>
VecFun<T> LogDet::valueFun() const {
    return getLogDetFun<T>(weight, viewRows(), viewCols());
}

std::ostream& LogDet::print(std::ostream& os, DumpContext) const {
    return os << "-log( det(" << varText() << ") )";
}

ProjectionToSM::ProjectionToSM(bool pos, const Var& x) : positive(pos) {
    // The variable has to be installed before its shape can be checked.
    installVar(x);
    requireSquareView("ProjectionToSM");
}

template <class T>
VecProxFun<T> ProjectionToSM::proxFun() const {
    // Only a variable declared symmetric has its lower triangle copied; otherwise both triangles
    // carry data and are averaged. The empty test guards the call to front().
    return getProjectionToSMProx<T>(viewRows(), viewCols(), positive,
                                    !vars.empty() && vars.front().isSymmetric());
}
template <class T>
VecFun<T> ProjectionToSM::valueFun() const {
    return getProjectionToSMFun<T>(viewRows(), viewCols(), positive);
}

std::ostream& ProjectionToSM::print(std::ostream& os, DumpContext) const {
    return os << (positive ? "PSD(" : "NSD(") << varText() << ")";
}

template class PrecisionGetters<NuclearNorm, MatrixProxFunction>;
template class PrecisionGetters<Rank, MatrixProxFunction>;
template class PrecisionGetters<LogDet, MatrixProxFunction>;
template class PrecisionGetters<ProjectionToSM, MatrixProxFunction>;

std::unique_ptr<BlockGeometry> NuclearNorm::geometry(int n) const { return homogeneousGeometry(*this, n); }


std::unique_ptr<BlockGeometry> ProjectionToSM::geometry(int n) const {
    const int m = viewRows();
    // The cone describes a whole m x m matrix, so m = 3 needs a block of length 9; another length
    // gets the unknown geometry.
    if (!isValid() || m < 1 || m * m != n) return unknownGeometry(n);
    return semidefiniteGeometry(m, positive ? 1.0 : -1.0, true);
}

std::unique_ptr<BlockGeometry> LogDet::geometry(int n) const {
    const int m = viewRows();
    // A zero, negative or NaN weight also falls back to the unknown geometry, since the cone is
    // claimed only for the convex case.
    if (!isValid() || !(weight > 0.0) || m < 1 || m * m != n) return unknownGeometry(n);
    return semidefiniteGeometry(m, 1.0, false);
}

}  // namespace zq
