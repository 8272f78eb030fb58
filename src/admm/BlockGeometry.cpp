#include "admm/BlockGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kernel/MatrixKernels.h"
#include "matrix/CSC.h"
#include "matrix/Matrix.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/matrix/FixedPartVarProx.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/precomp/PreComp.h"
#include "prox/scalar/NormBalls.h"
#include "prox/scalar/SecondOrderCone.h"
#include "prox/tv/TvFunctions.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VarBoundIndicator.h"
#include "prox/vector/VecVarNorms.h"
#include "vars/AbsentBound.h"

namespace zq {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Whether a departure from an exact certificate is within its tolerance;
// records the share of the tolerance it takes.
bool forgive(double amount, double tol, double& forgiven) {
    if (!(amount <= tol)) return false;
    if (tol > 0.0) forgiven = std::max(forgiven, amount / tol);
    return true;
}
// The same, recording what the forgiven departure may be worth: `perUnit`
// times the scale it meets (R for a support, the block's multipliers for a
// recession).
bool forgive(double amount, double tol, Forgiven& forgiven, double perUnit) {
    if (!forgive(amount, tol, forgiven.share)) return false;
    forgiven.slope += perUnit;
    return true;
}

// 0 when every entry is within its tolerance, else +inf.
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

// Element by element: a domain interval [lo, hi] and the growth rates up
// (f^inf(d) = up * d for d > 0) and down (f^inf(d) = down * |d| for d < 0),
// each possibly +inf.
class IntervalGeometry final : public BlockGeometry {
public:
    explicit IntervalGeometry(int n) : lo(n, -kInf), hi(n, kInf), up(n, 0.0), down(n, 0.0) {}

    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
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

    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override {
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

    // No growth inside: each infinite rate is the edge of a finite domain.
    bool constantOnDomain() const override {
        for (size_t i = 0; i < up.size(); ++i) {
            const bool upFlat = up[i] == 0.0 || (up[i] == kInf && std::isfinite(hi[i]));
            const bool downFlat = down[i] == 0.0 || (down[i] == kInf && std::isfinite(lo[i]));
            if (!upFlat || !downFlat) return false;
        }
        return true;
    }

    // Element i becomes one the tests know nothing of.
    void unknown(size_t i) {
        lo[i] = -kInf;
        hi[i] = kInf;
        up[i] = down[i] = kInf;
    }

    std::vector<double> lo, hi, up, down;
};

// Domain and rates of the scalar kernels in t.
struct Kernel {
    double tlo, thi;  // domain
    double up, down;  // rates for t rising / falling
    bool indicator;
};

bool kernelOf(int kind, Kernel& k) {
    switch (kind) {
        case PFUN_ABS: k = {-kInf, kInf, 1, 1, false}; return true;
        case PFUN_EXP: k = {-kInf, kInf, kInf, 0, false}; return true;
        case PFUN_HUBER: k = {-kInf, kInf, 1, 1, false}; return true;
        case PFUN_SQUARED_HINGE: k = {-kInf, kInf, 0, kInf, false}; return true;
        case PFUN_IDENTITY: k = {-kInf, kInf, 1, -1, false}; return true;
        case PFUN_IND_BOX01: k = {0, 1, kInf, kInf, true}; return true;
        case PFUN_IND_EQ0: k = {-1e-6, 1e-6, kInf, kInf, true}; return true;
        case PFUN_IND_GE0: k = {0, kInf, 0, kInf, true}; return true;
        case PFUN_IND_LE0: k = {-kInf, 0, kInf, 0, true}; return true;
        case PFUN_LOGISTIC: k = {-kInf, kInf, 1, 0, false}; return true;
        case PFUN_MAX_POS0: k = {-kInf, kInf, 1, 0, false}; return true;
        case PFUN_NEG_LOG: k = {0, kInf, 0, kInf, false}; return true;
        case PFUN_SQUARE: k = {-kInf, kInf, kInf, kInf, false}; return true;
        case PFUN_ZERO: k = {-kInf, kInf, 0, 0, false}; return true;
        default: return false;  // entropy, reciprocal, min(t, 0): left unknown
    }
}

// Rate of w*c*h along a rising t, given h's rate.
double scaled(double wc, double rate) { return rate == 0.0 ? 0.0 : wc * rate; }

std::unique_ptr<BlockGeometry> separableGeometry(const BasicPFun& f, int n) {
    auto g = std::make_unique<IntervalGeometry>(n);
    Kernel k{};
    if (!kernelOf(f.kind, k) || !f.a || !f.b || !f.c) return std::make_unique<FreeGeometry>(n, false);
    for (int i = 0; i < n; ++i) {
        const size_t e = static_cast<size_t>(i);
        const double a = f.a->getBroadcast(i, 0), b = f.b->getBroadcast(i, 0), c = f.c->getBroadcast(i, 0);
        const double wc = f.weight * c;
        if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(wc)) {
            g->unknown(e);
            continue;
        }
        // An indicator counts only with a positive factor, a convex kernel
        // only with a factor that is not negative; a linear one with any.
        const bool linear = f.kind == PFUN_IDENTITY || f.kind == PFUN_ZERO;
        if (k.indicator ? !(wc > 0.0) : !(wc >= 0.0 || linear)) {
            g->unknown(e);
            continue;
        }
        if (a == 0.0) {
            // Constant in x: no restriction it could vouch for, no growth.
            if (k.indicator) g->unknown(e);
            continue;
        }
        const double up = scaled(wc, k.up) * std::fabs(a), down = scaled(wc, k.down) * std::fabs(a);
        const bool restricted = k.indicator || (wc > 0.0 && !linear);
        const double lo = restricted ? k.tlo : -kInf, hi = restricted ? k.thi : kInf;
        // t = a x - b.
        if (a > 0.0) {
            g->lo[e] = (lo + b) / a;
            g->hi[e] = (hi + b) / a;
            g->up[e] = up;
            g->down[e] = down;
        } else {
            g->lo[e] = (hi + b) / a;
            g->hi[e] = (lo + b) / a;
            g->up[e] = down;
            g->down[e] = up;
        }
    }
    return g;
}

std::unique_ptr<BlockGeometry> boundGeometry(const VarBoundIndicator& f, int n) {
    auto g = std::make_unique<IntervalGeometry>(n);
    for (const VarBoundIndicator::BoundEntry& b : f.entries) {
        if (b.index < 0 || b.index >= n) return std::make_unique<FreeGeometry>(n, false);
        const size_t e = static_cast<size_t>(b.index);
        if (b.hasLower && lowerBoundPresent(b.lower)) {
            g->lo[e] = b.lower;
            g->down[e] = kInf;
        }
        if (b.hasUpper && upperBoundPresent(b.upper)) {
            g->hi[e] = b.upper;
            g->up[e] = kInf;
        }
    }
    return g;
}

// w * (0.5 x'Qx + c'x): the whole space; linear growth c'd along the null
// space of Q, faster otherwise.
class QuadraticGeometry final : public BlockGeometry {
public:
    QuadraticGeometry(const QuadPFun& f, int n) : n_(n), weight_(f.weight), quad_(f.quad), work_(n, 0.0) {
        linear_.assign(static_cast<size_t>(n), 0.0);
        if (f.lin) {
            const bool one = f.lin->rows * f.lin->cols == 1;
            for (int j = 0; j < n; ++j) linear_[static_cast<size_t>(j)] = one ? f.lin->get(0, 0) : f.lin->get(0, j);
        }
        if (quad_) {
            // Read in place when Q has compressed columns: a copy of a large
            // Q would cost more than the rest of the set-up of its block.
            brask::sparse::CscArraysD copy;
            const brask::sparse::CscView<double> q = brask::sparse::compressedColumns(*quad_, copy);
            const std::ptrdiff_t entries = q.colPtr[q.cols];
            for (std::ptrdiff_t k = 0; k < entries; ++k) quadScale_ = std::max(quadScale_, std::fabs(q.values[k]));
        }
    }
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        return onlyAtZero(v, tol, n_, forgiven);
    }
    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override {
        if (quad_ && quadScale_ > 0.0) {
            std::fill(work_.begin(), work_.end(), 0.0);
            quad_->gemv(d, work_.data(), false, 1.0, 0.0);
            for (double e : work_)
                if (e != 0.0 && !forgive(std::fabs(e) / quadScale_, tol, forgiven.share)) return kInf;
        }
        double r = 0.0;
        for (int j = 0; j < n_; ++j) {
            const double t = weight_ * linear_[static_cast<size_t>(j)] * d[j];
            r += t;
            magnitude += std::fabs(t);
        }
        return r;
    }

private:
    int n_;
    double weight_;
    std::shared_ptr<brask::Matrix> quad_;
    std::vector<double> linear_;
    double quadScale_ = 0.0;
    mutable std::vector<double> work_;
};

// Rows lo_i <= sum_k a_k x_k[i] <= hi_i, variable k's row i at k * n + i.
class SlabGeometry final : public BlockGeometry {
public:
    bool constantOnDomain() const override { return true; }
    SlabGeometry(const HyperPlaneIndicator& h) : K_(static_cast<int>(h.coefs.size())), n_(h.rows), a_(h.coefs) {
        const bool oneLo = h.lower->rows * h.lower->cols == 1, oneHi = h.upper->rows * h.upper->cols == 1;
        for (int i = 0; i < n_; ++i) {
            const double l = h.lower->get(oneLo ? 0 : i, 0), u = h.upper->get(oneHi ? 0 : i, 0);
            lo_.push_back(lowerBoundPresent(l) ? l : -kInf);
            hi_.push_back(upperBoundPresent(u) ? u : kInf);
        }
        for (double a : a_) {
            norm2_ += a * a;
            norm1_ += std::fabs(a);
        }
    }
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        double s = 0.0;
        for (int i = 0; i < n_; ++i) {
            // Finite only along the normal a: v's row = t a.
            double dot = 0.0;
            for (int k = 0; k < K_; ++k) dot += a_[static_cast<size_t>(k)] * v[k * n_ + i];
            const double t = dot / norm2_;
            bool significant = false;
            double along = 0.0;
            for (int k = 0; k < K_; ++k) {
                const double ak = a_[static_cast<size_t>(k)], off = std::fabs(v[k * n_ + i] - t * ak);
                if (off != 0.0 && !forgive(off, tol[k * n_ + i], forgiven, off)) return kInf;
                significant = significant || std::fabs(t * ak) > tol[k * n_ + i];
                along += std::fabs(t * ak);
            }
            const double bound = t > 0.0 ? hi_[static_cast<size_t>(i)] : lo_[static_cast<size_t>(i)];
            if (std::isfinite(bound)) s += t * bound;
            else if (significant) return kInf;
            else forgiven.slope += along;
        }
        return s;
    }
    double recession(const double* d, double tol, double&, Forgiven& forgiven) const override {
        for (int i = 0; i < n_; ++i) {
            double s = 0.0;
            for (int k = 0; k < K_; ++k) s += a_[static_cast<size_t>(k)] * d[k * n_ + i];
            s /= norm1_;
            if (!std::isfinite(s)) return kInf;
            // Undoing a crossing of s along a moves the elements by
            // |s| |a|_1^2 / |a|_2^2 in all.
            const double back = std::fabs(s) * norm1_ * norm1_ / norm2_;
            if (s < 0.0 && std::isfinite(lo_[static_cast<size_t>(i)]) && !forgive(-s, tol, forgiven, back)) return kInf;
            if (s > 0.0 && std::isfinite(hi_[static_cast<size_t>(i)]) && !forgive(s, tol, forgiven, back)) return kInf;
        }
        return 0.0;
    }

private:
    int K_, n_;
    std::vector<double> a_, lo_, hi_;
    double norm2_ = 0.0, norm1_ = 0.0;
};

// The cone ||x|| <= t over (x, t), t the last element. A shifted cone
// sqrt(||x||^2 + c0^2) <= t lies inside it and has the same recession cone,
// so the cone's support bounds it from above.
class ConeGeometry final : public BlockGeometry {
public:
    bool constantOnDomain() const override { return true; }
    explicit ConeGeometry(int n) : n_(n) {}
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        double s = 0.0, slack = 0.0;
        for (int i = 0; i + 1 < n_; ++i) s += v[i] * v[i];
        for (int i = 0; i < n_; ++i) slack = std::max(slack, tol[i]);
        // Finite (and 0) on the polar cone ||v_x|| <= -v_t.
        const double out = std::sqrt(s) + v[n_ - 1];
        return out <= 0.0 || forgive(out, slack, forgiven, out) ? 0.0 : kInf;
    }
    double recession(const double* d, double tol, double&, Forgiven& forgiven) const override {
        double s = 0.0;
        for (int i = 0; i + 1 < n_; ++i) s += d[i] * d[i];
        const double out = std::sqrt(s) - d[n_ - 1];
        // Lifting t by `out` enters the cone.
        return out <= 0.0 || forgive(out, tol, forgiven, out) ? 0.0 : kInf;
    }

private:
    int n_;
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
    double support(const double* v, const double*, Forgiven&) const override {
        const double s = dualNorm(v);
        return std::isfinite(s) ? radius_ * s : kInf;
    }
    double recession(const double* d, double tol, double&, Forgiven& forgiven) const override {
        return onlyAtZero(d, rows_ * cols_, tol, forgiven);
    }

private:
    double dualNorm(const double* v) const {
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

    int rows_, cols_;
    double radius_;
    Dual dual_;
    Parts parts_;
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

bool vectorView(const MatrixProxFunction& f) { return f.viewRows() == 1 || f.viewCols() == 1; }

using Geometry = std::unique_ptr<BlockGeometry>;

Geometry unknownGeometry(int n) { return std::make_unique<FreeGeometry>(n, false); }

// ---- the classes -------------------------------------------------------------------------
// Each reads only the fields of its class and the class's own value operator,
// so the same answer serves the class and a wrapper's wrapped part.

// Norms, sums of norms of parts, the largest and the smallest entry, total
// variations: convex and positively homogeneous of degree 1 on their whole
// space when convex at all.
template <class Fun>
Geometry classGeometry(const Fun& f, int n) {
    if (!f.isValid() || !f.isConvex()) return unknownGeometry(n);
    return std::make_unique<HomogeneousGeometry>(n, f.Fun::getDVecFun());
}

Geometry classGeometry(const ProjectionToSM& f, int n) {
    const int m = f.viewRows();
    if (!f.isValid() || m < 1 || m * m != n) return unknownGeometry(n);
    return std::make_unique<SemidefiniteGeometry>(m, f.positive ? 1.0 : -1.0, true);
}

Geometry classGeometry(const LogDet& f, int n) {
    const int m = f.viewRows();
    if (!f.isValid() || !(f.weight > 0.0) || m < 1 || m * m != n) return unknownGeometry(n);
    return std::make_unique<SemidefiniteGeometry>(m, 1.0, false);
}

// The insensitive zone is bounded: far out the loss grows as the norms do.
Geometry classGeometry(const Vapnik& f, int n) {
    if (!f.isValid() || !f.isConvex() || f.vars.empty()) return unknownGeometry(n);
    L2Norm norms(f.weight, f.vars.front());
    norms.axis = f.axis;
    return std::make_unique<HomogeneousGeometry>(n, norms.getDVecFun());
}

// The general forms add a constant (l1) or smooth the norm at 0 (l2); both
// grow as the norm of all their elements.
Geometry classGeometry(const VecVarL2Norm& f, int n) {
    if (!f.isValid() || f.operatorElements() != n) return unknownGeometry(n);
    const double w = f.weight;
    return std::make_unique<HomogeneousGeometry>(n, [w, n](const double* d) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += d[i] * d[i];
        return w * std::sqrt(s);
    });
}

Geometry classGeometry(const VecVarL1Norm& f, int n) {
    if (!f.isValid() || f.operatorElements() != n) return unknownGeometry(n);
    const double w = f.weight;
    return std::make_unique<HomogeneousGeometry>(n, [w, n](const double* d) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += std::fabs(d[i]);
        return w * s;
    });
}

// The class Fun itself, or a precomposition wrapper of it (when `wrapped`):
// f(t x + b) from Fun's answers.
template <class Fun, bool wrapped>
bool tryClass(const ProximalFunction& f, int n, Geometry& out) {
    if (typeid(f) == typeid(Fun)) {
        out = classGeometry(static_cast<const Fun&>(f), n);
        return true;
    }
    if constexpr (wrapped) {
        const auto* w = dynamic_cast<const precomp::Wrapper<Fun>*>(&f);
        if (!w) return false;
        const double t = w->scale();
        Geometry inner = classGeometry(static_cast<const Fun&>(*w), n);
        if (!inner->known() || !std::isfinite(t) || t == 0.0 || w->elementCount() != n ||
            !(w->offset().empty() || static_cast<int>(w->offset().size()) == n)) {
            out = unknownGeometry(n);
        } else {
            out = std::make_unique<ComposedGeometry>(std::move(inner), t, w->offset(), n);
        }
        return true;
    }
    return false;
}

Geometry matrixClassGeometry(const ProximalFunction& f, int n) {
    Geometry g;
    const bool found =
        tryClass<ProjectionToSM, true>(f, n, g) || tryClass<LogDet, true>(f, n, g) ||
        tryClass<L1Norm, true>(f, n, g) || tryClass<L2Norm, true>(f, n, g) || tryClass<Linf, true>(f, n, g) ||
        tryClass<FroNorm, true>(f, n, g) || tryClass<NuclearNorm, true>(f, n, g) ||
        tryClass<VecVarL2Norm, true>(f, n, g) || tryClass<Max, true>(f, n, g) || tryClass<Min, true>(f, n, g) ||
        tryClass<Vapnik, true>(f, n, g) || tryClass<TV1D, true>(f, n, g) || tryClass<TV2D, true>(f, n, g) ||
        tryClass<VecVarL1Norm, false>(f, n, g) || tryClass<Spectral, false>(f, n, g) ||
        tryClass<L21rows, false>(f, n, g) || tryClass<L21columns, false>(f, n, g) || tryClass<Linf1, false>(f, n, g);
    return found ? std::move(g) : nullptr;
}

// Balls of the norms of a matrix variable (none is wrapped: a scaled or
// shifted argument gets a variable of its own).
Geometry ballGeometry(const L2Ball& b, int n) {
    const int r = b.viewRows(), c = b.viewCols();
    if (b.isEmptySet() || r * c != n) return unknownGeometry(n);
    using P = BallGeometry::Parts;
    using D = BallGeometry::Dual;
    switch (b.axis) {
        case 0: return std::make_unique<BallGeometry>(r, c, b.radius, D::Euclidean, P::Columns);
        case 1: return std::make_unique<BallGeometry>(r, c, b.radius, D::Euclidean, P::Rows);
        case 2: return std::make_unique<BallGeometry>(r, c, b.radius, D::Euclidean);
        // The spectral-norm ball of a matrix, the Euclidean one of a vector.
        default:
            return vectorView(b) ? std::make_unique<BallGeometry>(r, c, b.radius, D::Euclidean)
                                 : std::make_unique<BallGeometry>(r, c, b.radius, D::Nuclear);
    }
}

Geometry ballGeometry(const L1Ball& b, int n) {
    const int r = b.viewRows(), c = b.viewCols();
    if (b.isEmptySet() || r * c != n) return unknownGeometry(n);
    using P = BallGeometry::Parts;
    using D = BallGeometry::Dual;
    switch (b.axis) {
        case 0: return std::make_unique<BallGeometry>(r, c, b.radius, D::Largest, P::Columns);
        case 1: return std::make_unique<BallGeometry>(r, c, b.radius, D::Largest, P::Rows);
        // One ball per column of a matrix, one ball for a vector.
        case -1:
            return std::make_unique<BallGeometry>(r, c, b.radius, D::Largest, vectorView(b) ? P::Whole : P::Columns);
        default: return unknownGeometry(n);  // the projection refuses the axis
    }
}

Geometry ballGeometry(const NuclearNormBall& b, int n) {
    const int r = b.viewRows(), c = b.viewCols();
    if (b.isEmptySet() || r * c != n) return unknownGeometry(n);
    return std::make_unique<BallGeometry>(r, c, b.radius, BallGeometry::Dual::Spectral);
}

}  // namespace

std::unique_ptr<BlockGeometry> makeBlockGeometry(const std::shared_ptr<ProximalFunction>& fn, int n) {
    auto unknown = [n] { return std::make_unique<FreeGeometry>(n, false); };
    if (!fn || n < 1 || fn->numElements() != n) return unknown();
    const ProximalFunction* f = fn.get();
    // A wrapped hyperplane indicator is stepped as the indicator itself.
    if (isHyperPlaneIndicator(fn))
        while (!f->asHyperPlaneIndicator() && f->wrappedFunction()) f = f->wrappedFunction().get();
    if (typeid(*f) == typeid(BasicPFun)) {
        const auto& b = static_cast<const BasicPFun&>(*f);
        if (b.operatorSize() != n) return unknown();
        return separableGeometry(b, n);
    }
    if (typeid(*f) == typeid(VarBoundIndicator)) return boundGeometry(static_cast<const VarBoundIndicator&>(*f), n);
    if (const auto* w = dynamic_cast<const FixedPartVarBatchProx*>(f)) {
        // The free elements of a separable function: its geometry at their
        // positions (the fixed ones do not move).
        if (static_cast<int>(w->freePositions.size()) != n || !w->wrappedFun) return unknown();
        const std::unique_ptr<BlockGeometry> inner = makeBlockGeometry(w->wrappedFun, w->wrappedElementCount());
        const auto* whole = dynamic_cast<const IntervalGeometry*>(inner.get());
        if (!whole) return unknown();
        auto g = std::make_unique<IntervalGeometry>(n);
        for (int i = 0; i < n; ++i) {
            const auto at = static_cast<size_t>(w->freePositions[static_cast<size_t>(i)]);
            if (at >= whole->lo.size()) return unknown();
            const auto e = static_cast<size_t>(i);
            g->lo[e] = whole->lo[at];
            g->hi[e] = whole->hi[at];
            g->up[e] = whole->up[at];
            g->down[e] = whole->down[at];
        }
        return g;
    }
    if (typeid(*f) == typeid(QuadPFun)) {
        const auto& q = static_cast<const QuadPFun&>(*f);
        if (q.dim != n || !(q.weight >= 0.0)) return unknown();
        if (q.quad && (q.quad->rows != n || q.quad->cols != n)) return unknown();
        if (q.lin && !(q.lin->rows == 1 && (q.lin->cols == n || q.lin->cols == 1))) return unknown();
        return std::make_unique<QuadraticGeometry>(q, n);
    }
    if (const auto* h = f->asHyperPlaneIndicator()) {
        if (!h->isValid() || static_cast<int>(h->coefs.size()) * h->rows != n || !h->lower || !h->upper) return unknown();
        return std::make_unique<SlabGeometry>(*h);
    }
    if (typeid(*f) == typeid(SOC)) {
        const auto& s = static_cast<const SOC&>(*f);
        if (!s.isValid() || s.isEmptySet()) return unknown();
        if (s.twoVarForm || s.isCone) return n >= 2 ? std::unique_ptr<BlockGeometry>(std::make_unique<ConeGeometry>(n)) : unknown();
        return std::make_unique<BallGeometry>(n, 1, std::sqrt(s.c1 * s.c1 - s.c0 * s.c0), BallGeometry::Dual::Euclidean);
    }
    if (typeid(*f) == typeid(L2Ball)) return ballGeometry(static_cast<const L2Ball&>(*f), n);
    if (typeid(*f) == typeid(L1Ball)) return ballGeometry(static_cast<const L1Ball&>(*f), n);
    if (typeid(*f) == typeid(NuclearNormBall)) return ballGeometry(static_cast<const NuclearNormBall&>(*f), n);
    if (typeid(*f) == typeid(LinfBall)) {
        const auto& b = static_cast<const LinfBall&>(*f);
        if (b.isEmptySet()) return unknown();
        auto g = std::make_unique<IntervalGeometry>(n);
        for (int i = 0; i < n; ++i) {
            g->lo[static_cast<size_t>(i)] = -b.radius;
            g->hi[static_cast<size_t>(i)] = b.radius;
            g->up[static_cast<size_t>(i)] = g->down[static_cast<size_t>(i)] = kInf;
        }
        return g;
    }
    if (Geometry g = matrixClassGeometry(*f, n)) return g;
    if (const auto* w = dynamic_cast<const FixedPartVarProx*>(f)) {
        // The free elements of any other function: its geometry with the
        // fixed elements left where they are.
        const int full = w->wrappedElementCount();
        if (static_cast<int>(w->freePositions.size()) != n || !w->wrappedFun || !w->isConvex() ||
            !(w->valueScale >= 0.0) || !std::isfinite(w->valueScale))
            return unknown();
        for (const std::int32_t at : w->freePositions)
            if (at < 0 || at >= full) return unknown();
        Geometry inner = makeBlockGeometry(w->wrappedFun, full);
        if (!inner->known()) return unknown();
        return std::make_unique<FreePartGeometry>(std::move(inner), w->freePositions, full, w->valueScale);
    }
    return unknown();
}

}  // namespace zq
