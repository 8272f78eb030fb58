#include "kernel/tv/Tv2D.h"

#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvCommon.h"
#include "kernel/tv/TvL1.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "util/ParallelFor.h"

using namespace tvdetail;

namespace {

// Threads for a parallel sweep over `elements` entries: at most `requested`,
// and few enough that each has real work. Small images run on the caller's
// thread alone; a team's start-up and barriers would cost more than the sweep.
int teamSize(int requested, int64_t elements, int64_t minElementsPerThread = 16384) {
    const int64_t useful = elements / minElementsPerThread;
    if (useful < 2) return 1;
    return useful < requested ? static_cast<int>(useful) : requested;
}

// Heap arrays and workspaces of one solver call, released when it returns.
class Scratch : public HeapArrays {
public:
    ~Scratch() {
        tv_workspace_array_free(table_, count_);
        tv_workspace_free(single_);
    }
    tv_workspace** workspaces(int n, int count) {
        table_ = tv_workspace_array_new(n, count);
        count_ = count;
        return table_;
    }
    tv_workspace* workspace(int n) { return single_ = tv_workspace_new(n); }

private:
    tv_workspace** table_ = nullptr;
    int count_ = 0;
    tv_workspace* single_ = nullptr;
};

// A 1-D subproblem of a sweep ended at its iteration limit (status 1).
inline bool hitLimit(const tv_info& inner) { return inner.status == 1; }

// The start of every M x N image solver: sets total = M * N and returns -1 to go
// on, or the solver's result when there is nothing to iterate (0 for a size
// that overflows, 1 for an empty image).
int imageStart(int64_t M, int64_t N, const char* routine, tv_info* info, int64_t* total) {
    if (M < 0 || N < 0 || M > INT_MAX || N > INT_MAX || (M != 0 && N > INT64_MAX / M))
        return failWith(routine, "size overflow", info);
    *total = M * N;
    if (*total == 0) {
        setInfo(info, 0, 0, 0);
        return 1;
    }
    return -1;
}

// One 1-D subproblem of a sweep (a row or a column), solved from in into out;
// sets `limited` when it stopped at its iteration limit. False when it failed.
bool lineProx(const double* in, double* out, int64_t n, tv_workspace* ws, double lambda, double p, double tol,
              int& limited) {
    tv_info inner{0, 0, 0};
    if (!TVopt(in, out, &inner, static_cast<int>(n), ws, lambda, p, tol)) return false;
    if (hitLimit(inner)) limited = 1;
    return true;
}

// One parallel sweep of 1-D solves over `lines` lines of length len, each
// thread on its own workspace of the table: load(line, in) fills the input,
// store(line, in, out) writes the result. The solves use the workspace as
// their scratch too when shareWorkspace is set. Sets innerLimit when a solve
// stopped at its iteration limit; false when one failed.
template <class Load, class Store>
bool sweepLines(tv_workspace** wss, int T, int64_t lines, int64_t len, bool shareWorkspace, double lambda,
                double p, double tol, bool& innerLimit, Load load, Store store) {
    int failed = 0, limited = 0;
#pragma omp parallel num_threads(T) reduction(| : failed, limited)
    {
        tv_workspace* ws = wss[omp_get_thread_num()];
        ws->warm_valid = 0;
#pragma omp for schedule(static)
        for (int64_t line = 0; line < lines; ++line) {
            tv_workspace_reset(ws);
            load(line, ws->in);
            if (!lineProx(ws->in, ws->out, len, shareWorkspace ? ws : nullptr, lambda, p, tol, limited)) {
                failed = 1;
                continue;
            }
            store(line, static_cast<const double*>(ws->in), static_cast<const double*>(ws->out));
        }
    }
    innerLimit = innerLimit || limited;
    return failed == 0;
}

// The result of a solver one of whose 1-D subproblems failed.
int subproblemFailed(const char* routine, tv_info* info) {
    return failWith(routine, "error in a one-dimensional subproblem", info);
}

}  // namespace

int PD2_TV(const double* y, const double* lambdas, const double* norms, const double* dims, double* x,
           tv_info* info, const int* ns, int nds, int npen, int ncores, int maxIters, double tol,
           double innerTol) {
    const char* name = "PD2_TV";
    const int requested = ncores > 0 ? static_cast<int16_t>(ncores > INT16_MAX ? INT16_MAX : ncores) : 1;
    if (maxIters <= 0) maxIters = 35;
    if (npen > 2) return failWith(name, "this algorithm can not work with more than 2 penalties", info);
    if (npen < 1 || nds < 1) {
        return failWith(name, npen < 1 ? "at least one penalty is needed" : "at least one dimension is needed",
                        info);
    }
    int penDim[2] = {0, 0};
    for (int k = 0; k < npen; ++k) {
        penDim[k] = static_cast<int>(dims[k] - 1.0);
        if (!(dims[k] >= 1.0) || penDim[k] >= nds)
            return failWith(name, "penalty dimension out of range", info);
    }
    int64_t n = 1;
    int maxSize = 0;
    for (int d = 0; d < nds; ++d) {
        const int s = ns[d];
        if (s < 0) return failWith(name, "negative size", info);
        if (s > 0 && INT64_MAX / s < n) return failWith(name, "size overflow", info);
        n *= s;
        if (s > maxSize) maxSize = s;
    }
    if (n > (int64_t(1) << 60) - 1) return failWith(name, "size overflow", info);
    if (n == 0) {
        setInfo(info, 0, 0, 0);
        return 1;
    }

    const int T = teamSize(requested, n);
    Scratch scratch;
    double* P = scratch.doubles(n);
    double* Z = scratch.doubles(n);
    double* Q = scratch.doubles(n);
    double* D = scratch.doubles(n);
    int64_t* inc = scratch.longs(nds);
    int64_t* slices = scratch.longs(nds);
    tv_workspace** wss = (P && Z && Q && D && inc && slices) ? scratch.workspaces(maxSize, T) : nullptr;
    if (!wss)
        return failWith(name, "out of memory", info);

#pragma omp parallel for num_threads(T) schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        x[i] = y[i];
        P[i] = 0;
        Q[i] = 0;
    }
    inc[0] = 1;
    for (int d = 1; d < nds; ++d) inc[d] = inc[d - 1] * ns[d - 1];
    for (int d = 0; d < nds; ++d) slices[d] = n / ns[d];

    bool innerLimit = false;
    // One sweep of 1-D solves along dimension dim: out = prox(a + b) slice by slice.
    auto sweep = [&](int dim, const double* a, const double* b, double* out, double lambda, double p) {
        const int64_t step = inc[dim], size = ns[dim];
        auto base = [step, size](int64_t j) { return (j % step) + (j / step) * step * size; };
        return sweepLines(
            wss, T, slices[dim], size, true, lambda, p, innerTol, innerLimit,
            [&](int64_t j, double* in) {
                const int64_t b0 = base(j);
                for (int64_t k = 0; k < size; ++k) in[k] = a[b0 + k * step] + b[b0 + k * step];
            },
            [&](int64_t j, const double*, const double* prox) {
                const int64_t b0 = base(j);
                for (int64_t k = 0; k < size; ++k) out[b0 + k * step] = prox[k];
            });
    };
    auto meanChange = [&]() {
        double sum = 0;
#pragma omp parallel for num_threads(T) schedule(static) reduction(+ : sum)
        for (int64_t i = 0; i < n; ++i) sum += std::fabs(x[i] - D[i]);
        return sum / static_cast<double>(n);
    };

    int it = 0;
    double stop = 0;
    do {
#pragma omp parallel for num_threads(T) schedule(static)
        for (int64_t i = 0; i < n; ++i) D[i] = x[i];
        if (!sweep(penDim[0], x, P, Z, lambdas[0], norms[0])) return subproblemFailed(name, info);
#pragma omp parallel for num_threads(T) schedule(static)
        for (int64_t i = 0; i < n; ++i) P[i] += x[i] - Z[i];
        if (npen != 2) {
            std::memcpy(x, Z, sizeof(double) * static_cast<size_t>(n));
            stop = meanChange();
            ++it;
            break;
        }
        if (!sweep(penDim[1], Z, Q, x, lambdas[1], norms[1])) return subproblemFailed(name, info);
#pragma omp parallel for num_threads(T) schedule(static)
        for (int64_t i = 0; i < n; ++i) Q[i] += Z[i] - x[i];
        stop = meanChange();
        ++it;
    } while (stop > tol && it < maxIters);

    // A single penalty is solved exactly by its one sweep.
    const bool converged = npen != 2 || stop <= tol;
    setInfo(info, it, stop, (converged && !innerLimit) ? 0 : 1);
    return 1;
}

int Kolmogorov2_TV(int64_t M, int64_t N, const double* y, double* x, int maxIters, tv_info* info,
                   double lambda, double tol, int ncores) {
    const char* name = "Kolmogorov2_TV";
    int64_t total = 0;
    if (const int done = imageStart(M, N, name, info, &total); done >= 0) return done;
    // The sweeps are cut into pieces of whole lines, fixed by the image's
    // size; a sweep below kSweepPiece elements stays one piece on the calling
    // thread. The pieces run on the shared pool's threads with the caller
    // taking its share, so a busy machine slows a sweep down but never makes
    // it wait on a thread that is not running.
    constexpr int64_t kSweepPiece = int64_t(1) << 15;
    const int64_t colPieces = total >= 2 * kSweepPiece ? std::min<int64_t>(N, total / kSweepPiece) : 1;
    const int64_t rowPieces = total >= 2 * kSweepPiece ? std::min<int64_t>(M, total / kSweepPiece) : 1;
    const int lanes = ncores > 1 ? ncores : 1;
    Scratch scratch;
    double* u = scratch.doubles(total);
    double* xprev = scratch.doubles(total);
    double* z = scratch.doubles(total);
    // A gathered row and its result for each piece of the row sweep.
    double* rows = scratch.doubles(N * rowPieces);
    double* rowsOut = scratch.doubles(N * rowPieces);
    int64_t* flags = scratch.longs(2 * (colPieces > rowPieces ? colPieces : rowPieces));
    if (!u || !xprev || !z || !rows || !rowsOut || !flags)
        return failWith(name, "insufficient memory", info);
    const size_t bytes = sizeof(double) * static_cast<size_t>(total);
    std::memcpy(x, y, bytes);
    std::memcpy(xprev, y, bytes);
    std::memcpy(u, y, bytes);
    double tau = 1, theta = 1, sigma = 0.5;
    if (maxIters <= 0) maxIters = 2500;
    int it = 0;
    double change = 0;
    int innerLimit = 0;
    int failed = 0;
    // Every line is solved on its own, so cutting a sweep changes no bit.
    // Each piece keeps its own failure and limit flags, read in piece order.
    auto sweep = [&](int64_t lines, int64_t pieces, auto&& line) {
        std::fill(flags, flags + 2 * pieces, int64_t(0));
        threadpool::parallelFor(static_cast<int>(pieces), lanes, [&](int p) {
            int limited = 0;
            for (int64_t l = lines * p / pieces; l < lines * (p + 1) / pieces; ++l)
                if (!line(l, p, limited)) flags[2 * p] = 1;
            flags[2 * p + 1] = limited;
        });
        for (int64_t p = 0; p < pieces; ++p) {
            failed |= static_cast<int>(flags[2 * p]);
            innerLimit |= static_cast<int>(flags[2 * p + 1]);
        }
    };
    do {
        for (int64_t i = 0; i < total; ++i) z[i] = (((x[i] - xprev[i]) * theta + x[i]) * tau + u[i]) / tau;
        sweep(N, colPieces, [&](int64_t c, int64_t, int& limited) {
            double* uc = u + c * M;
            const double* zc = z + c * M;
            if (!lineProx(zc, uc, M, nullptr, lambda / tau, 1, TV_GAP_TOL, limited)) return false;
            for (int64_t i = 0; i < M; ++i) uc[i] = (zc[i] - uc[i]) * tau;
            return true;
        });
        if (failed) break;
        std::memcpy(xprev, x, bytes);
        const double invSigma = 1 / sigma, shrink = 1 / (invSigma + 1);
        for (int64_t i = 0; i < total; ++i) z[i] = ((x[i] - sigma * u[i]) * invSigma + y[i]) * shrink;
        sweep(M, rowPieces, [&](int64_t r, int64_t p, int& limited) {
            double* row = rows + N * p;
            double* rowOut = rowsOut + N * p;
            for (int64_t j = 0; j < N; ++j) row[j] = z[r + j * M];
            if (!lineProx(row, rowOut, N, nullptr, lambda * shrink, 1, TV_GAP_TOL, limited)) return false;
            for (int64_t j = 0; j < N; ++j) x[r + j * M] = rowOut[j];
            return true;
        });
        if (failed) break;
        theta = 1 / std::sqrt(1 + sigma);
        sigma *= theta;
        tau /= theta;
        double num = 0, den = 0;
        for (int64_t i = 0; i < total; ++i) {
            const double d = xprev[i] - x[i];
            num += d * d;
            den += x[i] * x[i];
        }
        change = std::sqrt(num / den);
        ++it;
    } while (change > tol && it < maxIters);
    if (failed) return subproblemFailed(name, info);
    // An all-zero x gives 0 / 0: nothing is moving, which counts as converged.
    if (std::isnan(change)) change = 0;
    setInfo(info, it, change, (change > tol || innerLimit) ? 1 : 0);
    return 1;
}

int DR2_TV(int64_t M, int64_t N, const double* y, double* x, int ncores, int maxIters, tv_info* info,
           double lambda1, double lambda2, double p1, double p2, double innerTol) {
    const char* name = "DR2_TV";
    int64_t total = 0;
    if (const int done = imageStart(M, N, name, info, &total); done >= 0) return done;
    const int T = teamSize(ncores > 1 ? ncores : 1, total);
    Scratch scratch;
    double* t = scratch.doubles(total);
    double* t2 = scratch.doubles(total);
    tv_workspace** wss = (t && t2) ? scratch.workspaces(static_cast<int>(M > N ? M : N), T) : nullptr;
    if (!wss)
        return failWith(name, "out of memory", info);
    if (maxIters <= 0) maxIters = 35;

    // dst's column = the Moreau complement in - prox(in) of src's column.
    bool innerLimit = false;
    auto columnPass = [&](const double* src, double* dst) {
        return sweepLines(
            wss, T, N, M, false, lambda1, p1, innerTol, innerLimit,
            [&](int64_t c, double* in) { std::memcpy(in, src + c * M, sizeof(double) * static_cast<size_t>(M)); },
            [&](int64_t c, const double* in, const double* prox) {
                for (int64_t i = 0; i < M; ++i) dst[c * M + i] = in[i] - prox[i];
            });
    };
    // dst's row = y's row - complement(y - src along the row).
    auto rowPass = [&](const double* src, double* dst) {
        return sweepLines(
            wss, T, M, N, false, lambda2, p2, innerTol, innerLimit,
            [&](int64_t r, double* in) {
                for (int64_t j = 0; j < N; ++j) in[j] = y[r + j * M] - src[r + j * M];
            },
            [&](int64_t r, const double* in, const double* prox) {
                for (int64_t j = 0; j < N; ++j) dst[r + j * M] = y[r + j * M] - (in[j] - prox[j]);
            });
    };

    double sum = 0;
    for (int64_t i = 0; i < total; ++i) sum += y[i];
    const double start = 2 * sum / static_cast<double>(total);
    for (int64_t i = 0; i < total; ++i) t[i] = start;
    double change = 0;
    for (int it = 0; it < maxIters; ++it) {
        if (!columnPass(t, x)) return subproblemFailed(name, info);
#pragma omp parallel for num_threads(T) schedule(static)
        for (int64_t i = 0; i < total; ++i) x[i] = 2 * x[i] - t[i];
        if (!rowPass(x, t2)) return subproblemFailed(name, info);
        double num = 0, den = 0;
#pragma omp parallel for num_threads(T) schedule(static) reduction(+ : num, den)
        for (int64_t i = 0; i < total; ++i) {
            t2[i] = 2 * t2[i] - x[i];
            const double next = 0.5 * (t[i] + t2[i]);
            num += (next - t[i]) * (next - t[i]);
            den += next * next;
            t[i] = next;
        }
        change = den > 0 ? std::sqrt(num / den) : 0;
    }
    if (!columnPass(t, x) || !rowPass(x, t2)) return subproblemFailed(name, info);
    for (int64_t i = 0; i < total; ++i) x[i] = t2[i] - x[i];
    // The iteration has no convergence test: it always runs out its budget.
    setInfo(info, maxIters, change, 1);
    (void)innerLimit;
    return 1;
}

int Condat2_TV(int64_t M, int64_t N, const double* y, double* x, uint16_t algorithm, int maxIters,
               tv_info* info, double lambda) {
    const char* name = "Condat2_TV";
    if (algorithm > 2)
        return failWith(name, "Algorithm parameter has an invalid value", info);
    int64_t total = 0;
    if (const int done = imageStart(M, N, name, info, &total); done >= 0) return done;
    Scratch scratch;
    const int64_t M1 = M - 1, N1 = N - 1;
    double* U1 = scratch.doubles(M1 * N);
    double* U2 = scratch.doubles(M * N1);
    double* X2 = scratch.doubles(total);
    double* Xbar = scratch.doubles(total);
    if (!U1 || !U2 || !X2 || !Xbar)
        return failWith(name, "insufficient memory", info);
    std::memcpy(x, y, sizeof(double) * static_cast<size_t>(total));
    for (int64_t j = 0; j < N; ++j)
        for (int64_t i = 0; i < M1; ++i) U1[i + j * M1] = y[i + 1 + j * M] - y[i + j * M];
    for (int64_t j = 0; j < N1; ++j)
        for (int64_t i = 0; i < M; ++i) U2[i + j * M] = y[i + (j + 1) * M] - y[i + j * M];
    double sigma = 10, tau = 0.01125, theta = 1;
    const double gamma = algorithm == 2 ? 1 / lambda : 0;
    if (maxIters <= 0) maxIters = 2500;
    int it = 0;
    double change = 0;
    auto clip = [lambda](double v) { return v > lambda ? lambda : (v < -lambda ? -lambda : v); };
    do {
        // X2 = D^T (U1, U2), the adjoint of the forward differences.
        for (int64_t i = 0; i < total; ++i) X2[i] = 0;
        for (int64_t j = 0; j < N; ++j)
            for (int64_t i = 0; i < M1; ++i) {
                const double u = U1[i + j * M1];
                X2[i + j * M] -= u;
                X2[i + 1 + j * M] += u;
            }
        for (int64_t j = 0; j < N1; ++j)
            for (int64_t i = 0; i < M; ++i) {
                const double u = U2[i + j * M];
                X2[i + j * M] -= u;
                X2[i + (j + 1) * M] += u;
            }
        double num = 0, den = 0;
        for (int64_t i = 0; i < total; ++i) {
            const double v = algorithm == 0 ? x[i] - tau * (x[i] - y[i] + X2[i])
                                             : (x[i] + tau * (y[i] - X2[i])) / (1 + tau);
            X2[i] = v;
            Xbar[i] = v + theta * (v - x[i]);
        }
        if (algorithm == 2) {
            tau *= theta;
            sigma /= theta;
            theta = 1 / std::sqrt(1 + 2 * gamma * tau);
        }
        for (int64_t i = 0; i < total; ++i) {
            const double d = X2[i] - x[i];
            num += d * d;
            den += x[i] * x[i];
            x[i] = X2[i];
        }
        change = std::sqrt(num / den);
        for (int64_t j = 0; j < N; ++j)
            for (int64_t i = 0; i < M1; ++i) {
                double& u = U1[i + j * M1];
                u = clip(u + sigma * (Xbar[i + 1 + j * M] - Xbar[i + j * M]));
            }
        for (int64_t j = 0; j < N1; ++j)
            for (int64_t i = 0; i < M; ++i) {
                double& u = U2[i + j * M];
                u = clip(u + sigma * (Xbar[i + (j + 1) * M] - Xbar[i + j * M]));
            }
        ++it;
    } while (change > 0 && it < maxIters);
    if (std::isnan(change)) change = 0;
    setInfo(info, it, change, change > 0 ? 1 : 0);
    return 1;
}

int Yang2_TV(int64_t M, int64_t N, const double* y, double* x, int maxIters, tv_info* info, double lambda) {
    const char* name = "Yang2_TV";
    int64_t total = 0;
    if (const int done = imageStart(M, N, name, info, &total); done >= 0) return done;
    Scratch scratch;
    double* U1 = scratch.doubles(total);
    double* U2 = scratch.doubles(total);
    double* Z1 = scratch.doubles(total);
    double* Z2 = scratch.doubles(total);
    tv_workspace* ws = (U1 && U2 && Z1 && Z2) ? scratch.workspace(static_cast<int>(M > N ? M : N)) : nullptr;
    if (!ws)
        return failWith(name, "insufficient memory", info);
    const size_t bytes = sizeof(double) * static_cast<size_t>(total);
    std::memset(U1, 0, bytes);
    std::memset(U2, 0, bytes);
    std::memcpy(Z1, y, bytes);
    std::memcpy(Z2, y, bytes);
    std::memcpy(x, y, bytes);
    if (maxIters <= 0) maxIters = 35;
    const double mu = lambda / 10;
    double residual = 0;
    int innerLimit = 0;  // not part of the result: the iteration runs out its budget anyway
    for (int it = 1; it <= maxIters; ++it) {
        for (int64_t i = 0; i < total; ++i) x[i] = (y[i] + U1[i] + U2[i] + 10 * (Z1[i] + Z2[i])) / 21;
        for (int64_t r = 0; r < M; ++r) {
            tv_workspace_reset(ws);
            for (int64_t j = 0; j < N; ++j) ws->in[j] = x[r + j * M] - 0.1 * U1[r + j * M];
            if (!lineProx(ws->in, ws->out, N, ws, mu, 1, TV_GAP_TOL, innerLimit))
                return subproblemFailed(name, info);
            for (int64_t j = 0; j < N; ++j) Z1[r + j * M] = ws->out[j];
        }
        for (int64_t c = 0; c < N; ++c) {
            tv_workspace_reset(ws);
            for (int64_t i = 0; i < M; ++i) ws->in[i] = x[i + c * M] - 0.1 * U2[i + c * M];
            if (!lineProx(ws->in, Z2 + c * M, M, ws, mu, 1, TV_GAP_TOL, innerLimit))
                return subproblemFailed(name, info);
        }
        double r2 = 0;
        for (int64_t i = 0; i < total; ++i) {
            const double a = Z1[i] - x[i], b = Z2[i] - x[i];
            U1[i] += 10 * a;
            U2[i] += 10 * b;
            r2 += a * a + b * b;
        }
        residual = std::sqrt(r2 / static_cast<double>(total));
    }
    // No convergence test ends the iteration early; the residual says how
    // far the splitting is from consensus.
    setInfo(info, maxIters, residual, 1);
    return 1;
}
