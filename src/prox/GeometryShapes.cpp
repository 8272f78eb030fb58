#include "prox/GeometryShapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/MatrixKernels.h"

namespace zq {

namespace geom {

bool forgive(double amount, double tol, double& forgiven) {
    if (!(amount <= tol)) return false;
    if (tol > 0.0) forgiven = std::max(forgiven, amount / tol);
    return true;
}
bool forgive(double amount, double tol, Forgiven& forgiven, double perUnit) {
    if (!forgive(amount, tol, forgiven.share)) return false;
    forgiven.slope += perUnit;
    return true;
}

double onlyAtZero(const double* v, const double* tol, int n, Forgiven& forgiven) {
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(v[i]);
        if (a != 0.0 && !forgive(a, tol[i], forgiven, a)) return kInf;
    }
    return 0.0;
}
double onlyAtZero(const double* v, int n, double tol, Forgiven& forgiven) {
    for (int i = 0; i < n; ++i) {
        const double a = std::fabs(v[i]);
        if (a != 0.0 && !forgive(a, tol, forgiven, a)) return kInf;
    }
    return 0.0;
}

}  // namespace geom

using geom::forgive;
using geom::kInf;
using geom::onlyAtZero;

namespace {

// The whole space, growing faster than linearly everywhere: what an unknown
// term is taken for.
class FreeGeometry final : public BlockGeometry {
public:
    FreeGeometry(int n, bool recognised) : n_(n), known_(recognised) {}
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        return onlyAtZero(v, tol, n_, forgiven);
    }
    double recession(const double* d, double tol, double&, Forgiven& forgiven) const override {
        return onlyAtZero(d, n_, tol, forgiven);
    }
    bool known() const override { return known_; }

private:
    int n_;
    bool known_;
};

// ---- the semidefinite cone -----------------------------------------------------------

// sign times the symmetric part of the n x n column-major v.
void symmetricPart(const double* v, int n, double sign, std::vector<double>& out) {
    const auto m = static_cast<size_t>(n);
    out.resize(m * m);
    for (size_t j = 0; j < m; ++j)
        for (size_t i = 0; i < m; ++i) out[i + j * m] = sign * 0.5 * (v[i + j * m] + v[j + i * m]);
}

// Eigenvalues (increasing) of a symmetric buffer; empty when an entry is not
// finite.
Eigen::VectorXd eigenvaluesOf(const std::vector<double>& s, int n) {
    for (double e : s)
        if (!std::isfinite(e)) return {};
    return symmetricEigenvalues(s.data(), n);
}

// The symmetric positive (sign 1) or negative (sign -1) semidefinite n x n
// matrices in the block's n^2 entries, column-major: the set the cone's
// projection maps onto, whichever triangle it reads, and the closure of the
// domain of -log det. Its support is 0 where the symmetric part of sign * v
// is negative semidefinite and +inf elsewhere; its recession cone is the set
// itself, along which -log det grows slower than linearly.
class SemidefiniteGeometry final : public BlockGeometry {
public:
    SemidefiniteGeometry(int n, double sign, bool indicator) : n_(n), sign_(sign), indicator_(indicator) {}
    bool constantOnDomain() const override { return indicator_; }
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        symmetricPart(v, n_, sign_, work_);
        const Eigen::VectorXd lambda = eigenvaluesOf(work_, n_);
        if (lambda.size() != n_) return kInf;
        const double top = lambda(n_ - 1);
        if (top <= 0.0) return 0.0;
        // Taking `top` off the diagonal makes it semidefinite: within the
        // tolerance when every diagonal entry may move that far.
        double slack = kInf;
        for (int i = 0; i < n_; ++i) slack = std::min(slack, tol[static_cast<size_t>(i) * static_cast<size_t>(n_ + 1)]);
        // <V, X> <= top * trace X <= top * n R.
        return forgive(top, slack, forgiven, top * n_) ? 0.0 : kInf;
    }
    double recession(const double* d, double tol, double&, Forgiven& forgiven) const override {
        const auto m = static_cast<size_t>(n_);
        // Out of the cone by its asymmetry or by its most negative eigenvalue.
        double out = 0.0;
        for (size_t j = 0; j < m; ++j)
            for (size_t i = j + 1; i < m; ++i) out = std::max(out, std::fabs(d[i + j * m] - d[j + i * m]));
        symmetricPart(d, n_, sign_, work_);
        const Eigen::VectorXd lambda = eigenvaluesOf(work_, n_);
        if (lambda.size() != n_) return kInf;
        out = std::max(out, -lambda(0));
        if (out <= 0.0) return 0.0;
        // The part outside the cone, N = the asymmetry plus the negative
        // eigenvalues' share, meets a multiplier W by <W, N> <= n |W|_max
        // (the asymmetric entries' sum plus the negative eigenvalues' sum).
        double outside = 0.0;
        for (size_t j = 0; j < m; ++j)
            for (size_t i = j + 1; i < m; ++i) outside += std::fabs(d[i + j * m] - d[j + i * m]);
        for (int i = 0; i < n_; ++i) outside += static_cast<double>(n_) * std::max(0.0, -lambda(i));
        return forgive(out, tol, forgiven, outside) ? 0.0 : kInf;
    }

private:
    int n_;
    double sign_;
    bool indicator_;
    mutable std::vector<double> work_;
};

// ---- functions that grow linearly ---------------------------------------------------

// A convex function of the whole space that is positively homogeneous of
// degree 1 (a norm, a sum of norms of parts, a largest entry, a total
// variation): its recession function is the function itself, evaluated by
// the class's own value operator on the block's layout.
class HomogeneousGeometry final : public BlockGeometry {
public:
    HomogeneousGeometry(int n, DVecFun value) : n_(n), value_(std::move(value)) {}
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        return onlyAtZero(v, tol, n_, forgiven);
    }
    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override {
        double r = kInf;
        try {
            if (value_) r = value_(d);
        } catch (...) {
            r = kInf;
        }
        // No usable value: as an unknown term.
        if (!std::isfinite(r)) return onlyAtZero(d, n_, tol, forgiven);
        magnitude += std::fabs(r);
        return r;
    }

private:
    int n_;
    DVecFun value_;
};

// ---- wrappers ----------------------------------------------------------------------------

// g(x) = f(t x + b) for f of known geometry: dom g = (dom f - b) / t, so
// sigma_g(v) = sigma_f(v / t) - v'b / t, and g^inf(d) = f^inf(t d); both
// through f's answers for sign(t) v and sign(t) d (supports and recession
// functions are positively homogeneous).
class ComposedGeometry final : public BlockGeometry {
public:
    ComposedGeometry(std::unique_ptr<BlockGeometry> inner, double t, std::vector<double> b, int n)
        : inner_(std::move(inner)), t_(t), b_(std::move(b)), n_(n) {}
    bool known() const override { return inner_->known(); }
    bool constantOnDomain() const override { return inner_->constantOnDomain(); }
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        double s = inner_->support(oriented(v), tol, forgiven);
        if (!std::isfinite(s)) return kInf;
        s /= std::fabs(t_);
        if (!b_.empty())
            for (int i = 0; i < n_; ++i) s -= v[i] * b_[static_cast<size_t>(i)] / t_;
        return std::isfinite(s) ? s : kInf;
    }
    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override {
        double m = 0.0;
        const double r = inner_->recession(oriented(d), tol, m, forgiven);
        if (!std::isfinite(r)) return kInf;
        magnitude += std::fabs(t_) * m;
        return std::fabs(t_) * r;
    }

private:
    const double* oriented(const double* v) const {
        if (t_ > 0.0) return v;
        work_.assign(v, v + n_);
        for (double& e : work_) e = -e;
        return work_.data();
    }

    std::unique_ptr<BlockGeometry> inner_;
    double t_;
    std::vector<double> b_;
    int n_;
    mutable std::vector<double> work_;
};

// The free elements of a function whose other elements are held fixed: its
// recession function along directions that leave the fixed elements alone,
// and a support bounded by the wrapped domain's support along the free
// elements (the fixed ones' values can only lower it; for a separable
// function the bound is exact).
class FreePartGeometry final : public BlockGeometry {
public:
    FreePartGeometry(std::unique_ptr<BlockGeometry> inner, std::vector<std::int32_t> freePositions, int full, double scale)
        : inner_(std::move(inner)), free_(std::move(freePositions)), full_(static_cast<size_t>(full)), scale_(scale) {}
    bool known() const override { return inner_->known(); }
    bool constantOnDomain() const override { return inner_->constantOnDomain(); }
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        return inner_->support(embed(v, work_), embed(tol, tolWork_), forgiven);
    }
    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override {
        double m = 0.0;
        const double r = inner_->recession(embed(d, work_), tol, m, forgiven);
        if (!std::isfinite(r)) return kInf;
        magnitude += scale_ * m;
        return scale_ * r;
    }

private:
    const double* embed(const double* v, std::vector<double>& out) const {
        out.assign(full_, 0.0);
        for (size_t i = 0; i < free_.size(); ++i) out[static_cast<size_t>(free_[i])] = v[i];
        return out.data();
    }

    std::unique_ptr<BlockGeometry> inner_;
    std::vector<std::int32_t> free_;
    size_t full_;
    double scale_;
    mutable std::vector<double> work_, tolWork_;
};

}  // namespace

std::unique_ptr<BlockGeometry> unknownGeometry(int n) { return std::make_unique<FreeGeometry>(n, false); }

std::unique_ptr<BlockGeometry> termGeometry(const ProximalFunction* f, int n) {
    if (!f || n < 1 || f->numElements() != n) return unknownGeometry(n);
    return f->geometry(n);
}

// ---- intervals -------------------------------------------------------------------------

IntervalGeometry::IntervalGeometry(int n) : lo(n, -kInf), hi(n, kInf), up(n, 0.0), down(n, 0.0) {}

double IntervalGeometry::support(const double* v, const double* tol, Forgiven& forgiven) const {
    double s = 0.0;
    for (size_t i = 0; i < lo.size(); ++i) {
        const double vi = v[i];
        if (vi == 0.0) continue;
        const double bound = vi > 0.0 ? hi[i] : lo[i];
        if (std::isfinite(bound)) s += bound * vi;
        else if (!forgive(std::fabs(vi), tol[i], forgiven, std::fabs(vi))) return kInf;
    }
    return s;
}

double IntervalGeometry::recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const {
    double r = 0.0;
    for (size_t i = 0; i < lo.size(); ++i) {
        const double di = d[i];
        if (di == 0.0) continue;
        const double rate = di > 0.0 ? up[i] : down[i];
        const double step = std::fabs(di);
        if (rate == kInf) {
            if (!forgive(step, tol, forgiven, step)) return kInf;
            continue;
        }
        r += rate * step;
        magnitude += std::fabs(rate * step);
    }
    return r;
}

bool IntervalGeometry::constantOnDomain() const {
    for (size_t i = 0; i < up.size(); ++i) {
        const bool upFlat = up[i] == 0.0 || (up[i] == kInf && std::isfinite(hi[i]));
        const bool downFlat = down[i] == 0.0 || (down[i] == kInf && std::isfinite(lo[i]));
        if (!upFlat || !downFlat) return false;
    }
    return true;
}

void IntervalGeometry::unknown(size_t i) {
    lo[i] = -kInf;
    hi[i] = kInf;
    up[i] = down[i] = kInf;
}

// ---- balls -----------------------------------------------------------------------------

double BallGeometry::support(const double* v, const double*, Forgiven&) const {
    const double s = dualNorm(v);
    return std::isfinite(s) ? radius_ * s : kInf;
}

double BallGeometry::recession(const double* d, double tol, double&, Forgiven& forgiven) const {
    return onlyAtZero(d, rows_ * cols_, tol, forgiven);
}

double BallGeometry::dualNorm(const double* v) const {
    const auto r = static_cast<size_t>(rows_), c = static_cast<size_t>(cols_);
    if (dual_ == Dual::Nuclear || dual_ == Dual::Spectral) {
        for (size_t i = 0; i < r * c; ++i)
            if (!std::isfinite(v[i])) return kInf;
        const Eigen::VectorXd sigma = singularValues(v, rows_, cols_);
        if (sigma.size() == 0) return 0.0;
        return dual_ == Dual::Nuclear ? sigma.sum() : sigma.maxCoeff();
    }
    // Part k's entries: a column, a row, or everything as one part.
    const size_t parts = parts_ == Parts::Columns ? c : parts_ == Parts::Rows ? r : 1;
    const size_t length = parts_ == Parts::Columns ? r : parts_ == Parts::Rows ? c : r * c;
    double total = 0.0;
    for (size_t k = 0; k < parts; ++k) {
        double part = 0.0;
        for (size_t e = 0; e < length; ++e) {
            const size_t at = parts_ == Parts::Columns ? e + k * r : parts_ == Parts::Rows ? k + e * r : e;
            const double a = std::fabs(v[at]);
            if (dual_ == Dual::Largest) part = std::max(part, a);
            else part += a * a;
            if (std::isnan(a)) return kInf;
        }
        total += dual_ == Dual::Euclidean ? std::sqrt(part) : part;
    }
    return total;
}

// ---- factories -------------------------------------------------------------------------

std::unique_ptr<BlockGeometry> semidefiniteGeometry(int n, double sign, bool indicator) {
    return std::make_unique<SemidefiniteGeometry>(n, sign, indicator);
}

std::unique_ptr<BlockGeometry> linearGrowth(int n, DVecFun value) {
    return std::make_unique<HomogeneousGeometry>(n, std::move(value));
}

std::unique_ptr<BlockGeometry> composedGeometry(std::unique_ptr<BlockGeometry> inner, double t,
                                                const std::vector<double>& b, int elements, int n) {
    if (!inner->known() || !std::isfinite(t) || t == 0.0 || elements != n ||
        !(b.empty() || static_cast<int>(b.size()) == n))
        return unknownGeometry(n);
    return std::make_unique<ComposedGeometry>(std::move(inner), t, b, n);
}

std::unique_ptr<BlockGeometry> freePartGeometry(std::unique_ptr<BlockGeometry> inner,
                                                std::vector<std::int32_t> freePositions, int full, double scale) {
    return std::make_unique<FreePartGeometry>(std::move(inner), std::move(freePositions), full, scale);
}

}  // namespace zq
