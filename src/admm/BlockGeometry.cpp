#include "admm/BlockGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <vector>

#include "matrix/CSC.h"
#include "matrix/Matrix.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/matrix/FixedPartVarProx.h"
#include "prox/scalar/NormBalls.h"
#include "prox/scalar/SecondOrderCone.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VarBoundIndicator.h"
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

// 0 when every entry is within its tolerance, else +inf.
double onlyAtZero(const double* v, const double* tol, int n, double& forgiven) {
    for (int i = 0; i < n; ++i)
        if (v[i] != 0.0 && !forgive(std::fabs(v[i]), tol[i], forgiven)) return kInf;
    return 0.0;
}
double onlyAtZero(const double* v, int n, double tol, double& forgiven) {
    for (int i = 0; i < n; ++i)
        if (v[i] != 0.0 && !forgive(std::fabs(v[i]), tol, forgiven)) return kInf;
    return 0.0;
}

// The whole space, growing faster than linearly everywhere: what an unknown
// term is taken for.
class FreeGeometry final : public BlockGeometry {
public:
    FreeGeometry(int n, bool recognised) : n_(n), known_(recognised) {}
    double support(const double* v, const double* tol, double& forgiven) const override {
        return onlyAtZero(v, tol, n_, forgiven);
    }
    double recession(const double* d, double tol, double&, double& forgiven) const override {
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

    double support(const double* v, const double* tol, double& forgiven) const override {
        double s = 0.0;
        for (size_t i = 0; i < lo.size(); ++i) {
            const double vi = v[i];
            if (vi == 0.0) continue;
            const double bound = vi > 0.0 ? hi[i] : lo[i];
            if (std::isfinite(bound)) s += bound * vi;
            else if (!forgive(std::fabs(vi), tol[i], forgiven)) return kInf;
        }
        return s;
    }

    double recession(const double* d, double tol, double& magnitude, double& forgiven) const override {
        double r = 0.0;
        for (size_t i = 0; i < lo.size(); ++i) {
            const double di = d[i];
            if (di == 0.0) continue;
            const double rate = di > 0.0 ? up[i] : down[i];
            const double step = std::fabs(di);
            if (rate == kInf) {
                if (!forgive(step, tol, forgiven)) return kInf;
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
    double support(const double* v, const double* tol, double& forgiven) const override {
        return onlyAtZero(v, tol, n_, forgiven);
    }
    double recession(const double* d, double tol, double& magnitude, double& forgiven) const override {
        if (quad_ && quadScale_ > 0.0) {
            std::fill(work_.begin(), work_.end(), 0.0);
            quad_->gemv(d, work_.data(), false, 1.0, 0.0);
            for (double e : work_)
                if (e != 0.0 && !forgive(std::fabs(e) / quadScale_, tol, forgiven)) return kInf;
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
    double support(const double* v, const double* tol, double& forgiven) const override {
        double s = 0.0;
        for (int i = 0; i < n_; ++i) {
            // Finite only along the normal a: v's row = t a.
            double dot = 0.0;
            for (int k = 0; k < K_; ++k) dot += a_[static_cast<size_t>(k)] * v[k * n_ + i];
            const double t = dot / norm2_;
            bool significant = false;
            for (int k = 0; k < K_; ++k) {
                const double ak = a_[static_cast<size_t>(k)], off = std::fabs(v[k * n_ + i] - t * ak);
                if (off != 0.0 && !forgive(off, tol[k * n_ + i], forgiven)) return kInf;
                significant = significant || std::fabs(t * ak) > tol[k * n_ + i];
            }
            const double bound = t > 0.0 ? hi_[static_cast<size_t>(i)] : lo_[static_cast<size_t>(i)];
            if (std::isfinite(bound)) s += t * bound;
            else if (significant) return kInf;
        }
        return s;
    }
    double recession(const double* d, double tol, double&, double& forgiven) const override {
        for (int i = 0; i < n_; ++i) {
            double s = 0.0;
            for (int k = 0; k < K_; ++k) s += a_[static_cast<size_t>(k)] * d[k * n_ + i];
            s /= norm1_;
            if (!std::isfinite(s)) return kInf;
            if (s < 0.0 && std::isfinite(lo_[static_cast<size_t>(i)]) && !forgive(-s, tol, forgiven)) return kInf;
            if (s > 0.0 && std::isfinite(hi_[static_cast<size_t>(i)]) && !forgive(s, tol, forgiven)) return kInf;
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
    double support(const double* v, const double* tol, double& forgiven) const override {
        double s = 0.0, slack = 0.0;
        for (int i = 0; i + 1 < n_; ++i) s += v[i] * v[i];
        for (int i = 0; i < n_; ++i) slack = std::max(slack, tol[i]);
        // Finite (and 0) on the polar cone ||v_x|| <= -v_t.
        const double out = std::sqrt(s) + v[n_ - 1];
        return out <= 0.0 || forgive(out, slack, forgiven) ? 0.0 : kInf;
    }
    double recession(const double* d, double tol, double&, double& forgiven) const override {
        double s = 0.0;
        for (int i = 0; i + 1 < n_; ++i) s += d[i] * d[i];
        const double out = std::sqrt(s) - d[n_ - 1];
        return out <= 0.0 || forgive(out, tol, forgiven) ? 0.0 : kInf;
    }

private:
    int n_;
};

// A ball of radius r about 0 in the norm whose dual norm is `dual`
// (1, 2 or infinity).
class BallGeometry final : public BlockGeometry {
public:
    bool constantOnDomain() const override { return true; }
    BallGeometry(int n, double radius, double dual) : n_(n), radius_(radius), dual_(dual) {}
    double support(const double* v, const double*, double&) const override {
        double s = 0.0;
        for (int i = 0; i < n_; ++i) {
            const double a = std::fabs(v[i]);
            if (dual_ == 1.0) s += a;
            else if (dual_ == 2.0) s += a * a;
            else s = std::max(s, a);
        }
        if (dual_ == 2.0) s = std::sqrt(s);
        return std::isfinite(s) ? radius_ * s : kInf;
    }
    double recession(const double* d, double tol, double&, double& forgiven) const override {
        return onlyAtZero(d, n_, tol, forgiven);
    }

private:
    int n_;
    double radius_, dual_;
};

bool vectorView(const MatrixProxFunction& f) { return f.viewRows() == 1 || f.viewCols() == 1; }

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
        return std::make_unique<BallGeometry>(n, std::sqrt(s.c1 * s.c1 - s.c0 * s.c0), 2.0);
    }
    if (typeid(*f) == typeid(L2Ball)) {
        const auto& b = static_cast<const L2Ball&>(*f);
        if (b.isEmptySet() || !((b.axis == -1 && vectorView(b)) || b.axis == 2)) return unknown();
        return std::make_unique<BallGeometry>(n, b.radius, 2.0);
    }
    if (typeid(*f) == typeid(L1Ball)) {
        const auto& b = static_cast<const L1Ball&>(*f);
        if (b.isEmptySet() || !(b.axis == -1 && vectorView(b))) return unknown();
        return std::make_unique<BallGeometry>(n, b.radius, kInf);
    }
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
    return unknown();
}

}  // namespace zq
