// The geometry of the separable function: each element's domain and growth
// rates, from the kernel's in t = a x - b scaled by w * c.
#include "prox/BasicPFun.h"

#include <cmath>
#include <memory>

#include "prox/GeometryShapes.h"

namespace zq {

namespace {

using geom::kInf;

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
    if (!kernelOf(f.kind, k) || !f.a || !f.b || !f.c) return unknownGeometry(n);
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

}  // namespace

std::unique_ptr<BlockGeometry> BasicPFun::geometry(int n) const {
    if (operatorSize() != n) return unknownGeometry(n);
    return separableGeometry(*this, n);
}

}  // namespace zq
