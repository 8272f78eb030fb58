#include "kernel/tv/TvLp.h"

#include "kernel/tv/LpBall.h"
#include "kernel/tv/TvCommon.h"

#include <cmath>
#include <cstring>

using namespace tvdetail;

namespace {

constexpr double kInnerTol = 1e-15;

enum class Start { Failed, Done, Iterate };

// State shared by the dual first-order solvers.
class DualProblem {
public:
    DualProblem(const char* name, const double* y, double* x, tv_info* info, int n, tv_workspace* ws,
                double lambda, double p, double tol)
        : name_(name), y_(y), x_(x), info_(info), n_(n), m_(n - 1), ws_(ws), lambda_(lambda), p_(p),
          pstar_(1.0 / (1.0 - 1.0 / p)), tol_(tol), buf_(ws) {}
    DualProblem(const DualProblem&) = delete;
    DualProblem& operator=(const DualProblem&) = delete;
    ~DualProblem() { tv_workspace_free(inner_); }

    // Takes the working vectors and solves the unconstrained dual. Done when
    // the constraint is inactive (x is then the mean of y).
    Start start(int vectors, bool resetWorkspace, bool innerWorkspace, const char* allocMessage) {
        if (!workspaceFits(ws_, n_, name_, info_)) return Start::Failed;
        if (trivialSignal(y_, x_, n_, info_)) return Start::Done;
        if (!(lambda_ > 0)) {
            std::memcpy(x_, y_, sizeof(double) * static_cast<size_t>(n_));
            setInfo(info_, 0, 0, 0);
            return Start::Done;
        }
        if (ws_ && resetWorkspace) tv_workspace_reset(ws_);
        double** slots[4] = {&u, &d, &e, &g};
        bool ok = true;
        for (int i = 0; i < vectors; ++i) ok = ok && (*slots[i] = buf_.doubles(m_)) != nullptr;
        if (ok && innerWorkspace) ok = (inner_ = tv_workspace_new(n_)) != nullptr;
        if (!ok) {
            report(name_, allocMessage);
            setFailure(info_);
            return Start::Failed;
        }
        // d and the last vector are free scratch for the tridiagonal solve.
        leastSquaresDual(y_, n_, u, d, vectors > 2 ? e : g);
        if (lambda_ >= lp_norm(u, m_, pstar_)) {
            primal();
            setInfo(info_, 0, gap(), 0);
            return Start::Done;
        }
        return Start::Iterate;
    }

    // x and g at the current u.
    void primal() {
        primalFromDual(y_, u, x_, n_);
        dualGradient(x_, g, n_);
    }
    void primalAt(const double* v) {
        primalFromDual(y_, v, x_, n_);
        dualGradient(x_, g, n_);
    }
    double gap() const {
        double ug = 0;
        for (int i = 0; i < m_; ++i) ug += u[i] * g[i];
        return std::fabs(lambda_ * lp_norm(g, m_, p_) + ug);
    }
    double objective() const { return dualObjective(y_, u, n_); }

    // out = projection of v onto the dual ball {||.||_{p*} <= lambda}, by the
    // Moreau identity from the prox of lambda ||.||_p. v is left unchanged.
    bool projectBall(double* v, double* out) {
        tv_workspace_reset(inner_);
        if (!PN_LPp(v, out, nullptr, m_, inner_, 0, lambda_, p_, kInnerTol)) return projectionFailed();
        for (int i = 0; i < m_; ++i) out[i] = v[i] - out[i];
        intoBall(out);
        return true;
    }
    // u <- projection of u onto the dual ball, through `scratch`.
    bool projectStart(double* scratch) {
        tv_workspace_reset(inner_);
        if (!LPp_project(u, scratch, nullptr, m_, inner_, lambda_, pstar_, tol_)) return projectionFailed();
        std::memcpy(u, scratch, sizeof(double) * static_cast<size_t>(m_));
        return true;
    }
    // The prox behind a projection is exact to about 1e-9 relative at best,
    // so the projected point can lie just outside the ball, where the gap no
    // longer bounds the error of x: scale such a point back onto the ball.
    void intoBall(double* v) const { lp_scale_to_radius(v, m_, lp_norm(v, m_, pstar_), lambda_); }
    bool projectionFailed() {
        report(name_, "error when invoking Lp ball projection subroutine");
        setFailure(info_);
        return false;
    }

    void finish(double iterations, double gapValue, double status) { setInfo(info_, iterations, gapValue, status); }

    int m() const { return m_; }
    int n() const { return n_; }
    double lambda() const { return lambda_; }
    double pstar() const { return pstar_; }

    double* u = nullptr;
    double* d = nullptr;
    double* e = nullptr;
    double* g = nullptr;

private:
    const char* name_;
    const double* y_;
    double* x_;
    tv_info* info_;
    int n_, m_;
    tv_workspace* ws_;
    double lambda_, p_, pstar_, tol_;
    Buffers buf_;
    tv_workspace* inner_ = nullptr;
};

// Stop rule of the projected-gradient family: gap at most tol, limit 9999,
// stall after 10 iterations without a lower dual objective. Returns true to
// stop.
struct GradientStop {
    double tol;
    int it = 1;
    int stall = 0;
    double best = kHuge;
    double status = 0;

    bool next(double phi, double gap) {
        if (phi < best) {
            if (gap <= tol) return stop(0);
            if (it == 9999) return stop(1);
            stall = 0;
            best = phi;
        } else {
            ++stall;
            if (gap <= tol) return stop(stall == 10 ? 2 : 0);
            if (it == 9999) return stop(1);
            if (stall == 10) return stop(2);
        }
        ++it;
        return false;
    }
    bool stop(double s) {
        status = s;
        return true;
    }
};

// Momentum variants of projected gradient: z is the extrapolated point.
template <class Momentum>
int acceleratedGradient(const char* name, const double* y, double* x, tv_info* info, int n, tv_workspace* ws,
                        double lambda, double p, double tol, Momentum momentum) {
    DualProblem dp(name, y, x, info, n, ws, lambda, p, tol);
    const Start st = dp.start(4, true, true, "out of memory");
    if (st != Start::Iterate) return st == Start::Done ? 1 : 0;
    const int m = dp.m();
    if (!dp.projectStart(dp.d)) return 0;
    Buffers heap(nullptr);
    double* z = heap.doubles(m);
    if (!z) {
        report(name, "out of memory");
        setFailure(info);
        return 0;
    }
    std::memcpy(z, dp.u, sizeof(double) * static_cast<size_t>(m));
    GradientStop stop{tol};
    double gap = kHuge;
    for (;;) {
        dp.primalAt(z);
        for (int i = 0; i < m; ++i) dp.d[i] = z[i] - 0.25 * dp.g[i];
        if (!dp.projectBall(dp.d, dp.e)) return 0;
        const double w = momentum();
        for (int i = 0; i < m; ++i) {
            z[i] = dp.e[i] + w * (dp.e[i] - dp.u[i]);
            dp.u[i] = dp.e[i];
        }
        dp.primal();
        gap = dp.gap();
        if (stop.next(dp.objective(), gap)) break;
    }
    dp.finish(stop.status == 1 ? 9999 : stop.it, gap, stop.status);
    return 1;
}

}  // namespace

int GP_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
           double tol) {
    DualProblem dp("GP_TVp", y, x, info, n, ws, lambda, p, tol);
    const Start st = dp.start(4, true, true, "out of memory");
    if (st != Start::Iterate) return st == Start::Done ? 1 : 0;
    const int m = dp.m();
    if (!dp.projectStart(dp.d)) return 0;
    GradientStop stop{tol};
    double gap = kHuge;
    for (;;) {
        dp.primal();
        for (int i = 0; i < m; ++i) dp.d[i] = dp.u[i] - 0.25 * dp.g[i];
        if (!dp.projectBall(dp.d, dp.u)) return 0;
        dp.primal();
        gap = dp.gap();
        if (stop.next(dp.objective(), gap)) break;
    }
    dp.finish(stop.status == 1 ? 9999 : stop.it, gap, stop.status);
    return 1;
}

int GPFW_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
             double tol) {
    if (p > 10) return GP_TVp(y, x, info, n, ws, lambda, p, tol);
    DualProblem dp("GPFW_TVp", y, x, info, n, ws, lambda, p, tol);
    const Start st = dp.start(4, true, true, "out of memory");
    if (st != Start::Iterate) return st == Start::Done ? 1 : 0;
    const int m = dp.m();
    double *u = dp.u, *d = dp.d, *e = dp.e, *g = dp.g;
    if (!dp.projectStart(d)) return 0;
    dp.primal();
    long k = 0;
    int it = 1, stall = 0;
    double best = kHuge, gap = kHuge;
    for (;;) {
        double num = 0;
        if (k < 0 || k % 10 == 0) {
            // Projected-gradient step with an exact line search towards v.
            for (int i = 0; i < m; ++i) e[i] = u[i] - 0.25 * g[i];
            if (!dp.projectBall(e, d)) return 0;  // d = v
            for (int i = 0; i < m; ++i) {
                e[i] = d[i] - u[i];
                num -= e[i] * g[i];
            }
            const double kappa = dualCurvature(e, m);
            double t = kappa > 0 ? num / kappa : 0;
            if (t < 0 || k < 0) {
                k = -1000000;
                std::memcpy(u, d, sizeof(double) * static_cast<size_t>(m));
            } else {
                t = tv_min(tv_max(t, 0.0), 1.0);
                if (t == 1)
                    std::memcpy(u, d, sizeof(double) * static_cast<size_t>(m));
                else
                    for (int i = 0; i < m; ++i) u[i] = (1 - t) * u[i] + t * d[i];
            }
            dp.primal();
            gap = dp.gap();
        } else {
            // Frank–Wolfe step towards the ball's vertex for g.
            lp_ball_vertex(g, m, d, dp.pstar(), dp.lambda());
            for (int i = 0; i < m; ++i) {
                e[i] = d[i] - u[i];
                num -= e[i] * g[i];
            }
            const double kappa = dualCurvature(e, m);
            const double t = kappa > 0 ? tv_min(tv_max(num / kappa, 0.0), 1.0) : 0.0;
            for (int i = 0; i < m; ++i) u[i] = (1 - t) * u[i] + t * d[i];
            dp.primal();
            gap = num <= tol ? dp.gap() : num;
        }
        const double phi = dp.objective();
        if (best - 1e-10 > phi) {
            stall = 0;
            if (k < 0) k = 0;
        } else {
            ++stall;
        }
        best = tv_min(phi, best);
        const int done = it;
        ++it;
        ++k;
        if (gap <= tol) {
            dp.finish(done, gap, stall == 100 ? 2 : 0);
            break;
        }
        if (stall == 100) {
            dp.finish(done, gap, 2);
            break;
        }
        if (it >= 1000000) {
            dp.finish(done, gap, 1);
            break;
        }
    }
    return 1;
}

int OGP_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
            double tol) {
    const double pi = std::acos(-1.0);
    const double f = n > 1 ? std::sqrt(2 - 2 * std::cos(pi / n)) : 0.0;
    const double omega = (2 - f) / (2 + f);
    return acceleratedGradient("OGP_TVp", y, x, info, n, ws, lambda, p, tol, [omega] { return omega; });
}

int FISTA_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
              double tol) {
    double tau = 1;
    return acceleratedGradient("FISTA_TVp", y, x, info, n, ws, lambda, p, tol, [&tau] {
        const double next = 0.5 * (1 + std::sqrt(1 + 4 * tau * tau));
        const double w = (tau - 1) / next;
        tau = next;
        return w;
    });
}

int FW_TVp(const double* y, double* x, tv_info* info, int n, tv_workspace* ws, double lambda, double p,
           double tol) {
    DualProblem dp("FW_TVp", y, x, info, n, ws, lambda, p, tol);
    const Start st = dp.start(4, false, false, "Error retrieving memory from workspace");
    if (st != Start::Iterate) return st == Start::Done ? 1 : 0;
    const int m = dp.m();
    double *u = dp.u, *d = dp.d, *e = dp.e, *g = dp.g;
    const double scale = dp.lambda() / lp_norm(u, m, dp.pstar());
    for (int i = 0; i < m; ++i) u[i] *= scale;
    int it = 0;
    double previous = kHuge, current = dp.objective(), measure = kHuge;
    // With an exact line search a step lowers the objective by about num^2 /
    // (2 kappa), so once it gains less than tol^2 (1e-10 at the default) its
    // Frank–Wolfe gap is of the order of tol and the loop has stalled.
    const double stall = tol > 0 ? tv_min(1e-10, tol * tol) : 0.0;
    while (previous - current > stall && it < 1000000) {
        dp.primal();
        lp_ball_vertex(g, m, d, dp.pstar(), dp.lambda());
        double num = 0;
        for (int i = 0; i < m; ++i) {
            e[i] = d[i] - u[i];
            num -= e[i] * g[i];
        }
        const double kappa = dualCurvature(e, m);
        const double t = kappa > 0 ? tv_min(tv_max(num / kappa, 0.0), 1.0) : 0.0;
        for (int i = 0; i < m; ++i) u[i] = (1 - t) * u[i] + t * d[i];
        measure = num;
        if (num <= tol) {
            dp.primal();
            measure = dp.gap();
        }
        ++it;
        if (measure <= tol) break;
        previous = current;
        current = dp.objective();
    }
    // x is the primal point of the final dual whichever test ended the loop.
    dp.primal();
    dp.finish(it, measure, measure <= tol ? 0 : (it >= 1000000 ? 1 : 2));
    return 1;
}
