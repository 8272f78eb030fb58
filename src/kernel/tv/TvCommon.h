// Helpers shared by the total-variation solvers (not part of their interface).
#pragma once

#include "kernel/tv/TvWorkspace.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace tvdetail {

inline constexpr double kHuge = DBL_MAX;

// Prints "<routine>: <message>" on standard output.
void report(const char* routine, const char* message);

inline void setInfo(tv_info* info, double iterations, double gap, double status) {
    if (!info) return;
    info->iterations = iterations;
    info->gap = gap;
    info->status = status;
}

inline void setFailure(tv_info* info) {
    if (info) info->status = 3;
}

// True when no entry of v is infinite or NaN.
bool allFinite(const double* v, long n);
// Writes a quiet NaN to x[0 .. n-1]: the answer for a signal that has none.
void fillNaN(double* x, long n);

// Reports the message, marks info failed and returns a solver's failure result.
inline int failWith(const char* routine, const char* message, tv_info* info) {
    report(routine, message);
    setFailure(info);
    return 0;
}

// When the minimiser of 0.5 ||x - y||^2 + sum_k w_k |x_{k+1} - x_k| + offset * x_0
// is the constant signal, writes it to x and returns true: every prefix sum of
// y minus that level (the offset counted at the first sample) lies within its
// weight. `weights` holds the n - 1 weights, or is null for lambda on every
// difference. The scans carry the weight in their running sums, so a weight
// far beyond the data would cost them about weight * eps of the answer.
bool writeConstantIfFlat(const double* y, int n, const double* weights, double lambda, double offset, double* x);

// Signals of fewer than two samples have no differences: the prox is the
// identity. Returns true when it handled the call.
bool trivialSignal(const double* y, double* x, int n, tv_info* info);

// True when ws is null or its buffers hold at least n values; otherwise
// prints "<routine>: workspace too small", marks info failed and returns false.
bool workspaceFits(const tv_workspace* ws, int n, const char* routine, tv_info* info);

// x = y - D^T u for a dual u of n - 1 entries.
void primalFromDual(const double* y, const double* u, double* x, int n);
// g_i = x_i - x_{i+1}, the gradient of the dual objective.
void dualGradient(const double* x, double* g, int n);
// 0.5 * ||D^T u||^2 - y . D^T u.
double dualObjective(const double* y, const double* u, int n);
// ||D^T e||^2, the curvature of the dual objective along e.
double dualCurvature(const double* e, int m);

// Solves (D D^T + alpha I) u = rhs in place for the m x m tridiagonal matrix
// with 2 + alpha on the diagonal and -1 beside it. diag and off are scratch
// (m and m - 1 entries) and hold the L D L^T factors afterwards.
void solveShiftedLaplacian(int m, double alpha, double* diag, double* off, double* rhs);

// Least-squares dual u = (D D^T)^{-1} D y; diag and off are scratch.
void leastSquaresDual(const double* y, int n, double* u, double* diag, double* off);

// Heap arrays released together by the destructor. Every array gets at least
// one entry, so empty vectors are not failures. It holds a fixed number of
// arrays; a request beyond that fails (null) without allocating.
class HeapArrays {
public:
    static constexpr int kCapacity = 16;

    HeapArrays() = default;
    HeapArrays(const HeapArrays&) = delete;
    HeapArrays& operator=(const HeapArrays&) = delete;
    ~HeapArrays();
    // Null on failure.
    double* doubles(long count);
    int* ints(long count);
    std::int64_t* longs(long count);

private:
    void* keep(void* p);

    void* owned_[kCapacity] = {};
    int count_ = 0;
};

// Buffer source: the caller's workspace when given, else the heap.
class Buffers {
public:
    explicit Buffers(tv_workspace* ws) : ws_(ws) {}
    // Null on failure. `count` is used only for heap buffers.
    double* doubles(long count) { return ws_ ? tv_workspace_take_doubles(ws_) : heap_.doubles(count); }
    int* ints(long count) { return ws_ ? tv_workspace_take_ints(ws_) : heap_.ints(count); }

private:
    tv_workspace* ws_;
    HeapArrays heap_;
};

}  // namespace tvdetail
