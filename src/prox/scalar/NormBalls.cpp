/*
 * Builds the membership tests and Euclidean projections behind four norm-ball indicators, and
 * describes the same sets to the solver as geometry objects. A getter captures shape, radius and,
 * where it matters, axis by value and returns a function object; the member templates near the end
 * only forward the view's shape to these getters. Projections take one of three routes:
 * subtracting the prox of the dual norm (Moreau), scaling or clipping entries directly, or
 * decomposing the matrix and shrinking its singular values. The value test, the projection and the
 * geometry each pick a case from axis and shape on their own, so a change to one choice has to be
 * made in all three.
 */
#include "prox/scalar/NormBalls.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kernel/EigenDecompositions.h"

#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"
#include "kernel/MatrixKernels.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/scalar/BallRounding.h"

namespace zq {

namespace {

using namespace ballround;

template <class T>
using ValueObj = std::function<T(const T*)>;
// The first argument is the step. The projections below leave it unnamed because projecting onto a
// set does not depend on it.
template <class T>
using ProxObj = std::function<void(T, T*)>;

inline bool isVectorShape(int rows, int cols) { return rows == 1 || cols == 1; }

// Both factors are widened before the multiplication, so a large shape does not overflow int. A
// zero or negative dimension gives 0 rather than wrapping to a huge unsigned size.
inline std::size_t count(int rows, int cols) {
    return rows > 0 && cols > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) : 0;
}

// Guards the decompositions, whose results mean nothing once an entry is NaN or infinite.
template <class T>
bool allFinite(const T* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Every entry of the list within the radius (a NaN is not).
inline bool allWithin(const Eigen::VectorXd& norms, double limit) {
    for (Eigen::Index i = 0; i < norms.size(); ++i)
        if (!(norms(i) <= limit)) return false;
    return true;
}

// Sums in double, so float entries such as 1e30 do not overflow when squared. A NaN entry makes
// the result NaN, which fails both the <= of the value test and the < of the projection.
template <class T>
double euclideanNorm(const T* x, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        s += v * v;
    }
    return std::sqrt(s);
}

// Multiplies every entry by `factor`, the float result rounded inwards.
template <class T>
void scaleInwards(T* x, std::size_t n, double factor) {
    // Rounding to nearest could land outside the ball: floats near 1000 are about 6e-5 apart, far
    // more than the 1e-8 tolerance of the value test.
    for (std::size_t i = 0; i < n; ++i) x[i] = towardZero<T>(static_cast<double>(x[i]) * factor);
}

// x := X - P entry by entry (the projection of a Moreau split).
template <class T>
void storeDifference(T* x, const std::vector<double>& X, const std::vector<double>& P) {
    for (std::size_t i = 0; i < X.size(); ++i) x[i] = towardZero<T>(X[i] - P[i]);
}

// Thin decomposition of the array, shrinks the singular values by `map` and
// writes U diag(s) V^T back; nothing happens when `map` returns false.
template <class T, class Map>
void projectSpectrum(T* x, int rows, int cols, Map map) {
    const std::size_t n = count(rows, cols);
    // An array with a NaN or an infinite entry is left untouched. Returning on n == 0 also
    // guarantees that map finds an s(0) to read.
    if (n == 0 || !allFinite(x, n)) return;
    const Eigen::MatrixXd X = toDenseMatrix(x, rows, cols);
    // Thin factors hold min(rows, cols) columns each, which is all the product below needs. Eigen
    // returns the singular values in decreasing order, and the maps passed in rely on that.
    Eigen::BDCSVD<Eigen::MatrixXd> svd(X, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Eigen::VectorXd s = svd.singularValues();
    // A false result means the point is already inside. Returning here keeps its exact bits
    // instead of writing back a recomposed matrix with rounding errors.
    if (!map(s)) return;
    const Eigen::MatrixXd R = (svd.matrixU() * s.asDiagonal()) * svd.matrixV().transpose();
    // This cast rounds to nearest, unlike towardZero in the other projections. That is why the
    // callers shrink to a value from spectralTarget and not to the radius itself.
    Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>>(x, rows, cols) = R.template cast<T>();
}

// ---- L1 ball -------------------------------------------------------------------

template <class T>
ValueObj<T> getL1BallFun(int rows, int cols, int axis, double r) {
    return [rows, cols, axis, r](const T* x) -> T {
        if (!(r >= 0.0)) return outside<T>();
        const std::size_t n = count(rows, cols);
        if (n == 0) return T(0);
        const bool lineAxis = axis == 0 || axis == 1;
        // A vector is one l1 ball whatever its orientation.
        const bool vec = !lineAxis && isVectorShape(rows, cols);
        // A vector is reshaped to one column and measured along axis 0, so a row and a column with
        // the same entries get the same single sum.
        const Eigen::MatrixXd X = toDenseMatrix(x, vec ? static_cast<int>(n) : rows, vec ? 1 : cols);
        return insideOrNot<T>(allWithin(axisL1Norms(X, vec ? 0 : axis), r + kBallTolerance));
    };
}

template <class T>
ProxObj<T> getL1BallProx(int rows, int cols, int axis, double r) {
    return [rows, cols, axis, r](T, T* x) {
        // The axis is checked when the projection runs, not when the getter builds it, and before
        // the radius, so a bad axis throws even for an empty ball or an empty array.
        if (axis < -1 || axis > 1) throw std::invalid_argument(kInvalidAxisMessage);
        const std::size_t n = count(rows, cols);
        if (!(r >= 0.0) || n == 0) return;
        // Groups of the l1 projections: the whole vector, each column (axis
        // -1 on a matrix: the largest column sum bounds every column), each
        // row.
        int gr = rows, gc = cols, ga = axis;
        if (axis == -1) {
            if (isVectorShape(rows, cols)) {
                gr = static_cast<int>(n);
                gc = 1;
            } else {
                ga = 0;
            }
        }
        // Moreau: the projection onto the l1 ball of radius r is the point
        // minus the prox of r times the largest magnitude of its group.
        const std::vector<double> X(x, x + n);
        // The prox works in place, so it gets a copy and X stays intact for the subtraction.
        // Example with r = 2 and the group (3, 1): the prox lowers magnitudes to the level 1 at
        // which the removed amounts add up to 2, giving P = (1, 1), and X - P = (2, 0) has l1 norm
        // 2.
        std::vector<double> P = X;
        getLinfProx<double>(1.0, gr, gc, ga)(r, P.data());
        storeDifference(x, X, P);
    };
}

// ---- L2 ball -------------------------------------------------------------------

template <class T>
ValueObj<T> getL2BallFun(int rows, int cols, int axis, double r) {
    return [rows, cols, axis, r](const T* x) -> T {
        if (!(r >= 0.0)) return outside<T>();
        const std::size_t n = count(rows, cols);
        if (n == 0) return T(0);
        const double limit = r + kBallTolerance;
        const bool lineAxis = axis == 0 || axis == 1;
        // A vector with axis 0 or 1 does not come here: it is still measured per column or per
        // row, so a row with axis 0 gives one ball per element.
        if (axis == 2 || (!lineAxis && isVectorShape(rows, cols))) {
            return insideOrNot<T>(euclideanNorm(x, n) <= limit);
        }
        // The remaining case for a non-line axis needs singular values, so non-finite input is
        // rejected first. With axis 0 or 1 a NaN reaches the norms and fails the comparison in
        // allWithin.
        if (!lineAxis && !allFinite(x, n)) return outside<T>();
        return insideOrNot<T>(allWithin(axisNorms(toDenseMatrix(x, rows, cols), axis), limit));
    };
}

template <class T>
ProxObj<T> getL2BallProx(int rows, int cols, int axis, double r) {
    return [rows, cols, axis, r](T, T* x) {
        const std::size_t n = count(rows, cols);
        if (!(r >= 0.0) || n == 0) return;
        if (axis == 0 || axis == 1) {
            // Each column (row) g becomes g - g * max(0, 1 - r / (|g| + 1e-16)).
            const std::vector<double> X(x, x + n);
            // Same split as for the l1 ball; the Euclidean norm is its own dual. With r = 1 the
            // column (3, 4) of norm 5 gives Q = 0.8 g = (2.4, 3.2) and leaves (0.6, 0.8). A column
            // within the radius gives Q = 0 and keeps its value.
            std::vector<double> Q = X;
            getL2NormProx<double>(1.0, rows, cols, axis)(r, Q.data());
            storeDifference(x, X, Q);
            return;
        }
        if (axis == 2 || isVectorShape(rows, cols)) {
            // One Euclidean ball: scale onto the sphere.
            const double f = euclideanNorm(x, n);
            // As r is not negative, r < f implies f > 0 and the division is defined. A point on
            // the sphere or inside is not touched.
            if (r < f) scaleInwards(x, n, r / f);
            return;
        }
        const double target = spectralTarget<T>(r, std::min(rows, cols));
        // Projecting onto the spectral-norm ball caps each singular value and keeps the singular
        // vectors. The largest comes first, so s(0) alone decides whether anything has to change:
        // with r = 2, values (3, 1) become (target, 1).
        projectSpectrum(x, rows, cols, [r, target](Eigen::VectorXd& s) {
            if (!(s(0) > r)) return false;
            for (Eigen::Index i = 0; i < s.size(); ++i) s(i) = std::min(s(i), target);
            return true;
        });
    };
}

// ---- L-infinity ball -------------------------------------------------------------

template <class T>
ValueObj<T> getLinfBallFun(int rows, int cols, int axis, double r) {
    return [rows, cols, r](const T* x) -> T {
        if (!(r >= 0.0)) return outside<T>();
        const std::size_t n = count(rows, cols);
        const double limit = r + kBallTolerance;
        // The negated comparison sends a NaN outside. An empty array skips the loop and counts as
        // inside.
        for (std::size_t i = 0; i < n; ++i)
            if (!(std::fabs(static_cast<double>(x[i])) <= limit)) return outside<T>();
        return T(0);
    };
}

template <class T>
ProxObj<T> getLinfBallProx(int rows, int cols, double r) {
    return [rows, cols, r](T, T* x) {
        const std::size_t n = count(rows, cols);
        if (!(r >= 0.0)) return;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = static_cast<double>(x[i]);
            // An infinite entry is clipped to the radius with its sign kept; a NaN fails the
            // comparison and stays.
            if (std::fabs(v) > r) x[i] = towardZero<T>(std::copysign(r, v));
        }
    };
}

// ---- nuclear-norm ball ------------------------------------------------------------

template <class T>
ValueObj<T> getNuclearNormBallFun(int rows, int cols, double r) {
    return [rows, cols, r](const T* x) -> T {
        if (!(r >= 0.0)) return outside<T>();
        const std::size_t n = count(rows, cols);
        if (n == 0) return T(0);
        // Must come before singularValues, which would otherwise decompose a matrix with NaN or
        // infinite entries.
        if (!allFinite(x, n)) return outside<T>();
        return insideOrNot<T>(singularValues(x, rows, cols).sum() <= r + kBallTolerance);
    };
}

template <class T>
ProxObj<T> getNuclearNormBallProx(int rows, int cols, double r) {
    return [rows, cols, r](T, T* x) {
        if (!(r >= 0.0)) return;
        const double target = spectralTarget<T>(r, std::min(rows, cols));
        projectSpectrum(x, rows, cols, [r, target](Eigen::VectorXd& s) {
            if (!(s.sum() > r)) return false;
            // The singular values (decreasing) onto the simplex of size target.
            double running = 0.0, kept = 0.0;
            Eigen::Index last = 0;
            // Finds how many leading values stay positive after a common shift theta that brings
            // their sum to target. With s = (3, 2, 0.1) and target 4 the test gives 4, then 2 -
            // 1/2 = 1.5, then 0.1 - 1.1/3 < 0, so last = 1 and kept = 5. Theta is then (5 - 4) / 2
            // = 0.5 and the result (2.5, 1.5, 0) sums to 4. This needs s in decreasing order.
            for (Eigen::Index k = 0; k < s.size(); ++k) {
                running += s(k);
                if (s(k) - (running - target) / static_cast<double>(k + 1) > 0.0) {
                    last = k;
                    kept = running;
                }
            }
            // With a target of 0 the test above fails even for the first value, and kept would
            // remain 0. Setting it to s(0) makes theta equal to s(0), so all values drop to 0
            // instead of staying unchanged.
            if (last == 0) kept = s(0);
            const double theta = (kept - target) / static_cast<double>(last + 1);
            for (Eigen::Index i = 0; i < s.size(); ++i) s(i) = std::max(0.0, s(i) - theta);
            return true;
        });
    };
}

}  // namespace

// The head carries the name and the opening bracket; the closing one is written here.
template <class X>
std::ostream& NormBall<X>::printBall(std::ostream& os, const char* head) const {
    return os << head << this->varText() << ", " << radius << " )";
}

// printBall is defined in this source file and not in the header, so the base is instantiated here
// for the four balls.
template class NormBall<L1Ball>;
template class NormBall<L2Ball>;
template class NormBall<LinfBall>;
template class NormBall<NuclearNormBall>;

L1Ball::L1Ball(const Var& x, double r, int a) : NormBall<L1Ball>(x, r, a) {}
template <class T>
VecProxFun<T> L1Ball::proxFun() const {
    return getL1BallProx<T>(viewRows(), viewCols(), axis, radius);
}
template <class T>
VecFun<T> L1Ball::valueFun() const {
    return getL1BallFun<T>(viewRows(), viewCols(), axis, radius);
}
std::ostream& L1Ball::print(std::ostream& os, DumpContext) const { return printBall(os, "L1Ball( "); }

L2Ball::L2Ball(const Var& x, double r, int a) : NormBall<L2Ball>(x, r, a) {}
template <class T>
VecProxFun<T> L2Ball::proxFun() const {
    return getL2BallProx<T>(viewRows(), viewCols(), axis, radius);
}
template <class T>
VecFun<T> L2Ball::valueFun() const {
    return getL2BallFun<T>(viewRows(), viewCols(), axis, radius);
}
std::ostream& L2Ball::print(std::ostream& os, DumpContext) const { return printBall(os, "L2Ball( "); }

LinfBall::LinfBall(const Var& x, double r, int a) : NormBall<LinfBall>(x, r, a) {}
template <class T>
VecProxFun<T> LinfBall::proxFun() const {
    // The axis is not passed on, because clipping entry by entry gives the same result for any
    // grouping.
    return getLinfBallProx<T>(viewRows(), viewCols(), radius);
}
template <class T>
VecFun<T> LinfBall::valueFun() const {
    return getLinfBallFun<T>(viewRows(), viewCols(), axis, radius);
}
std::ostream& LinfBall::print(std::ostream& os, DumpContext) const { return printBall(os, "LinfBall( "); }

// The base still needs an axis; -1 is a filler that neither the operators nor the geometry of this
// ball read.
NuclearNormBall::NuclearNormBall(const Var& x, double r) : NormBall<NuclearNormBall>(x, r, -1) {}
template <class T>
VecProxFun<T> NuclearNormBall::proxFun() const {
    return getNuclearNormBallProx<T>(viewRows(), viewCols(), radius);
}
template <class T>
VecFun<T> NuclearNormBall::valueFun() const {
    return getNuclearNormBallFun<T>(viewRows(), viewCols(), radius);
}
std::ostream& NuclearNormBall::print(std::ostream& os, DumpContext) const { return printBall(os, "NuclearNormBall( "); }

// The proxFun and valueFun templates have their bodies above, so the getters built on them are
// instantiated here for other source files to link against.
template class PrecisionGetters<L1Ball, MatrixProxFunction>;
template class PrecisionGetters<L2Ball, MatrixProxFunction>;
template class PrecisionGetters<LinfBall, MatrixProxFunction>;
template class PrecisionGetters<NuclearNormBall, MatrixProxFunction>;

namespace {

// The same shape test the operators use, so that geometry and projection agree on what counts as a
// vector.
bool vectorView(const MatrixProxFunction& f) { return f.viewRows() == 1 || f.viewCols() == 1; }

}  // namespace

// None of the balls is wrapped: a scaled or shifted argument gets a variable
// of its own.
std::unique_ptr<BlockGeometry> L2Ball::geometry(int n) const {
    const int r = viewRows(), c = viewCols();
    // An empty set has no ball to describe, and a block whose length differs from the view's size
    // cannot be read as r by c.
    if (isEmptySet() || r * c != n) return unknownGeometry(n);
    using P = BallGeometry::Parts;
    using D = BallGeometry::Dual;
    // The Dual argument names the norm dual to the ball's own: Euclidean for Euclidean, nuclear
    // for spectral. The default branch covers -1 and any unlisted axis, as the projection does.
    switch (axis) {
        case 0: return std::make_unique<BallGeometry>(r, c, radius, D::Euclidean, P::Columns);
        case 1: return std::make_unique<BallGeometry>(r, c, radius, D::Euclidean, P::Rows);
        case 2: return std::make_unique<BallGeometry>(r, c, radius, D::Euclidean);
        // The spectral-norm ball of a matrix, the Euclidean one of a vector.
        default:
            return vectorView(*this) ? std::make_unique<BallGeometry>(r, c, radius, D::Euclidean)
                                     : std::make_unique<BallGeometry>(r, c, radius, D::Nuclear);
    }
}

std::unique_ptr<BlockGeometry> L1Ball::geometry(int n) const {
    const int r = viewRows(), c = viewCols();
    if (isEmptySet() || r * c != n) return unknownGeometry(n);
    using P = BallGeometry::Parts;
    using D = BallGeometry::Dual;
    // The dual of the l1 norm is the largest magnitude.
    switch (axis) {
        case 0: return std::make_unique<BallGeometry>(r, c, radius, D::Largest, P::Columns);
        case 1: return std::make_unique<BallGeometry>(r, c, radius, D::Largest, P::Rows);
        // One ball per column of a matrix, one ball for a vector.
        case -1:
            return std::make_unique<BallGeometry>(r, c, radius, D::Largest, vectorView(*this) ? P::Whole : P::Columns);
        default: return unknownGeometry(n);  // the projection refuses the axis
    }
}

std::unique_ptr<BlockGeometry> NuclearNormBall::geometry(int n) const {
    const int r = viewRows(), c = viewCols();
    if (isEmptySet() || r * c != n) return unknownGeometry(n);
    // The spectral norm is dual to the nuclear norm. A vector needs no case of its own, since its
    // one singular value is its Euclidean length.
    return std::make_unique<BallGeometry>(r, c, radius, BallGeometry::Dual::Spectral);
}

std::unique_ptr<BlockGeometry> LinfBall::geometry(int n) const {
    // No comparison with the view's shape is needed: the n elements share one interval, whatever
    // their arrangement.
    if (isEmptySet()) return unknownGeometry(n);
    auto g = std::make_unique<IntervalGeometry>(n);
    for (int i = 0; i < n; ++i) {
        g->lo[static_cast<size_t>(i)] = -radius;
        g->hi[static_cast<size_t>(i)] = radius;
        g->up[static_cast<size_t>(i)] = g->down[static_cast<size_t>(i)] = geom::kInf;
    }
    return g;
}

}  // namespace zq
