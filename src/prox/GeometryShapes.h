// The shapes the function classes describe their geometry with
// (util/TermGeometry.h, ProximalFunction::geometry): element-wise intervals
// and growth rates, norm balls, the semidefinite cone, functions that grow
// linearly, and the wrappers that carry a geometry through a scaled and
// shifted argument or onto the free elements of a partly fixed function.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "prox/ProximalFunction.h"
#include "util/TermGeometry.h"

namespace zq {

namespace geom {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Whether a departure from an exact certificate is within its tolerance;
// records the share of the tolerance it takes.
bool forgive(double amount, double tol, double& forgiven);
// The same, recording what the forgiven departure may be worth: `perUnit`
// times the scale it meets (R for a support, the block's multipliers for a
// recession).
bool forgive(double amount, double tol, Forgiven& forgiven, double perUnit);

// 0 when every entry is within its tolerance, else +inf.
double onlyAtZero(const double* v, const double* tol, int n, Forgiven& forgiven);
double onlyAtZero(const double* v, int n, double tol, Forgiven& forgiven);

}  // namespace geom

// The whole space, growing faster than linearly everywhere: what a term of
// no known geometry is taken for.
std::unique_ptr<BlockGeometry> unknownGeometry(int n);

// The geometry of term f over n elements (ProximalFunction::geometry);
// unknown for a null f, n < 1 or n other than f's element count.
std::unique_ptr<BlockGeometry> termGeometry(const ProximalFunction* f, int n);

// Element by element: a domain interval [lo, hi] and the growth rates up
// (f^inf(d) = up * d for d > 0) and down (f^inf(d) = down * |d| for d < 0),
// each possibly +inf.
class IntervalGeometry final : public BlockGeometry {
public:
    explicit IntervalGeometry(int n);

    double support(const double* v, const double* tol, Forgiven& forgiven) const override;
    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override;
    // No growth inside: each infinite rate is the edge of a finite domain.
    bool constantOnDomain() const override;

    // Element i becomes one the tests know nothing of.
    void unknown(size_t i);

    std::vector<double> lo, hi, up, down;
};

// A ball of radius r about 0 over the block's rows x cols matrix (column-
// major): its support is r times the dual norm. The balls bound a sum of
// magnitudes (l1) or a Euclidean norm (l2) of the whole matrix or of each
// column or row (a product of balls, whose supports add up over the parts),
// the spectral norm or the nuclear norm; the duals are the largest
// magnitude or the Euclidean norm of each part, the nuclear norm and the
// spectral norm.
class BallGeometry final : public BlockGeometry {
public:
    enum class Parts { Whole, Columns, Rows };
    enum class Dual { Largest, Euclidean, Nuclear, Spectral };

    bool constantOnDomain() const override { return true; }
    BallGeometry(int rows, int cols, double radius, Dual dual, Parts parts = Parts::Whole)
        : rows_(rows), cols_(cols), radius_(radius), dual_(dual), parts_(parts) {}
    double support(const double* v, const double* tol, Forgiven& forgiven) const override;
    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override;

private:
    double dualNorm(const double* v) const;

    int rows_, cols_;
    double radius_;
    Dual dual_;
    Parts parts_;
};

// The symmetric positive (sign 1) or negative (sign -1) semidefinite n x n
// matrices in the block's n^2 entries, column-major: the set the cone's
// projection maps onto, whichever triangle it reads, and the closure of the
// domain of -log det (an indicator or not).
std::unique_ptr<BlockGeometry> semidefiniteGeometry(int n, double sign, bool indicator);

// A convex function of the whole space that is positively homogeneous of
// degree 1 (a norm, a sum of norms of parts, a largest entry, a total
// variation): its recession function is the function itself, `value` on
// the block's layout.
std::unique_ptr<BlockGeometry> linearGrowth(int n, DVecFun value);

// linearGrowth by the value operator of class Fun itself (not a wrapper's)
// when f passes its own validity test and is convex.
template <class Fun>
std::unique_ptr<BlockGeometry> homogeneousGeometry(const Fun& f, int n) {
    if (!f.isValid() || !f.isConvex()) return unknownGeometry(n);
    return linearGrowth(n, f.Fun::getDVecFun());
}

// g(x) = f(t x + b) over n elements from f's geometry `inner`; unknown
// unless inner is known, t finite and not 0, f of n elements and b empty or
// of n values.
std::unique_ptr<BlockGeometry> composedGeometry(std::unique_ptr<BlockGeometry> inner, double t,
                                                const std::vector<double>& b, int elements, int n);

// The free elements of a function of `full` elements whose other elements
// are held fixed, its value scaled by `scale`.
std::unique_ptr<BlockGeometry> freePartGeometry(std::unique_ptr<BlockGeometry> inner,
                                                std::vector<std::int32_t> freePositions, int full, double scale);

}  // namespace zq
