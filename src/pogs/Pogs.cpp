/*
 * Minimises row functions of y plus column functions of x subject to y = A x by ADMM, on an
 * equilibrated matrix. Setup scales the matrix once and folds the scaling into the functions;
 * iterate then applies the proximal functions, projects onto the graph of A and measures the
 * residuals. computeResiduals completes the step with the update of zt and may adapt rho, and
 * extractSolution converts the result back to the caller's units. The vectors of length m + n hold
 * the x part first and the y part from offset n, but de holds the m row factors first and the n
 * column factors from offset m. z and zt outlive a solve and start the next one.
 */
#include "pogs/Pogs.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "expr/Value.h"
#include "kernel/BlasOverloads.h"
#include "util/Log.h"
#include "util/ProcessInfo.h"
#include "util/SolveStatus.h"

namespace pogs {

using namespace blas;
using zq::SOLVE_OPT_SUCCESS;
using zq::SOLVE_MAX_ITER;
using zq::SOLVE_EXCEPT_ERROR;
using zq::solveStatusName;

namespace {

// Over-relaxation weight: the new point counts 1.7 and the previous one -0.7. The projection input
// in iterate and the update of zt in computeResiduals must use the same value.
constexpr double kAlpha = 1.7;
constexpr double kRhoMax = 1e4;
constexpr double kRhoMin = 1e-4;
constexpr const char* kRule = "----------------------------------------------------------------------------\n";

// Short lists are not worth a thread team: on a busy machine waking one
// costs more than the few function calls it would share.
int threadCount(long long items) {
    constexpr long long kItemsPerThread = 2048;
    // For example, 5000 items ask for 5000 / 2048 = 2 threads, and fewer than 4096 run on one. The
    // OpenMP maximum caps the result.
    const long long wanted = std::max(1LL, items / kItemsPerThread);
    return static_cast<int>(std::min<long long>(std::max(1, omp_get_max_threads()), wanted));
}

template <typename T>
double norm2(std::uint64_t count, const T* v) {
    if (count == 0) return 0.0;
    return static_cast<double>(nrm2(static_cast<int>(count), v, 1));
}

template <typename T>
double dotOf(std::uint64_t count, const T* a, const T* b) {
    double s = 0.0;
    if constexpr (sizeof(T) == 8)
        s = cblas_ddot(static_cast<int>(count), a, 1, b, 1);
    else
        s = static_cast<double>(cblas_sdot(static_cast<int>(count), a, 1, b, 1));
    return s;
}

// y += a * x over count entries.
template <typename T>
void addScaled(std::uint64_t count, T a, const T* xs, T* ys) {
    if (count) axpy(static_cast<int>(count), a, xs, 1, ys, 1);
}

// Entry i of the result belongs to term i of the list, which is what lets applyProx pair functions
// with vector entries by index. The size of T selects the double or the single precision variant.
template <typename T>
std::vector<std::function<T(T, T)>> makeProx(const std::vector<zq::BasicPFun>& list) {
    std::vector<std::function<T(T, T)>> out;
    out.reserve(list.size());
    for (const auto& f : list) {
        if constexpr (sizeof(T) == 8)
            out.push_back(f.getDProxFun());
        else
            out.push_back(f.getSProxFun());
    }
    return out;
}

template <typename T>
std::vector<std::function<T(T)>> makeValue(const std::vector<zq::BasicPFun>& list) {
    std::vector<std::function<T(T)>> out;
    out.reserve(list.size());
    for (const auto& f : list) {
        if constexpr (sizeof(T) == 8)
            out.push_back(f.getDFun());
        else
            out.push_back(f.getSFun());
    }
    return out;
}

// Sum of fs[i](v[i]) in T, over the functions in parallel.
template <typename T>
double sumValues(const std::vector<std::function<T(T)>>& fs, const T* v) {
    // The reduction splits the sum by thread, so the last digits can change with the number of
    // threads.
    const long long count = static_cast<long long>(fs.size());
    T total = T(0);
#pragma omp parallel for schedule(static) reduction(+ : total) num_threads(threadCount(count))
    for (long long i = 0; i < count; ++i) total += fs[static_cast<size_t>(i)](v[i]);
    return static_cast<double>(total);
}

template <typename T>
void applyProx(const std::vector<std::function<T(T, T)>>& fs, T lambda, const T* in, T* out) {
    const long long count = static_cast<long long>(fs.size());
#pragma omp parallel for schedule(static) num_threads(threadCount(count))
    for (long long i = 0; i < count; ++i) out[i] = fs[static_cast<size_t>(i)](lambda, in[i]);
}

// Without a stored scale the factor is 1, so scaling such a term sets plain 1 / d or e.
double scaleOf(const zq::BasicPFun& f) { return f.a ? f.a->getBroadcast(0, 0) : 1.0; }

}  // namespace

// The solver works on d * y, so a row function has to divide its argument by d to keep its value:
// scale 2 with d = 4 becomes 0.5. Each call scales what is already in the list, so it must run
// once per fresh list.
template <typename T>
void scaleRowFunctions(std::vector<zq::BasicPFun>& list, const T* d) {
    for (size_t i = 0; i < list.size(); ++i) list[i].setScale(scaleOf(list[i]) / static_cast<double>(d[i]));
}

// The counterpart for columns: the solver's variable is x / e, so the argument is multiplied by e.
template <typename T>
void scaleColumnFunctions(std::vector<zq::BasicPFun>& list, const T* e) {
    for (size_t j = 0; j < list.size(); ++j) list[j].setScale(scaleOf(list[j]) * static_cast<double>(e[j]));
}

template void scaleRowFunctions<double>(std::vector<zq::BasicPFun>&, const double*);
template void scaleRowFunctions<float>(std::vector<zq::BasicPFun>&, const float*);
template void scaleColumnFunctions<double>(std::vector<zq::BasicPFun>&, const double*);
template void scaleColumnFunctions<float>(std::vector<zq::BasicPFun>&, const float*);

template <typename T, typename M, typename P>
Pogs<T, M, P>::Pogs() {
    // The default accelerator needs a raw model; this solver's is not one.
    accelerators.clear();
}

template <typename T, typename M, typename P>
Pogs<T, M, P>::~Pogs() = default;

// Loose at first and tighter as the iteration proceeds: 0.01 at k = 0, about 5e-4 at k = 9, and
// never below 1e-8. The single precision branch starts from float constants, so its values differ
// slightly.
template <typename T, typename M, typename P>
double Pogs<T, M, P>::projectionTolerance(int32_t k) {
    if constexpr (sizeof(T) == 8)
        return std::max(1e-8, 0.01 / std::pow(static_cast<double>(k) + 1.0, 1.3));
    else
        return std::max(static_cast<double>(1e-8f),
                        static_cast<double>(0.01f) / std::pow(static_cast<double>(k) + 1.0, static_cast<double>(1.3f)));
}

template <typename T, typename M, typename P>
int32_t Pogs<T, M, P>::setup() {
    startTime = util::secondsSinceFirstCall();
    // The model must be a POGSModel with exactly these matrix and projector types, because
    // prepareData uses the pointer directly.
    pogsModel = dynamic_cast<POGSModel<M, P>*>(model);
    prepareData();
    registerIteration();
    return 0;
}

template <typename T, typename M, typename P>
void Pogs<T, M, P>::prepareData() {
    m = pogsModel->matrix.RowCount();
    n = pogsModel->matrix.ColumnCount();
    x.assign(n, T(0));
    y.assign(m, T(0));
    mu.assign(n, T(0));
    lambda.assign(m, T(0));
    zero = T(0);
    one = T(1);
    // Has to come before the functions are scaled, since it fills de. A repeated setup skips it
    // and goes on with the kept de, z and zt, so the matrix must still be the one that was
    // equilibrated.
    if (!initialised) initOnce();
    zprev.assign(m + n, T(0));
    ztemp.assign(m + n, T(0));
    z12.assign(m + n, T(0));
    scaledRowFunctions = *pogsModel->rowFunctions;
    scaledColumnFunctions = *pogsModel->columnFunctions;
    // The scaling precedes makeProx and makeValue because those build their function objects from
    // the scaled terms.
    scaleRowFunctions(scaledRowFunctions, de.data());
    scaleColumnFunctions(scaledColumnFunctions, de.data() + m);
    rowProxFunctions = makeProx<T>(scaledRowFunctions);
    columnProxFunctions = makeProx<T>(scaledColumnFunctions);
    rowValueFunctions = makeValue<T>(scaledRowFunctions);
    columnValueFunctions = makeValue<T>(scaledColumnFunctions);
    // No initial-guess mode is selectable: the iterate starts from z and zt.
    initX = false;
    initLambda = false;
    if (settings.verbose_level <= 2)
        util::logOut("%s Iter | pri res | pri tol | dua res | dua tol |   gap   | eps gap | pri obj\n%s", kRule, kRule);
    setupTime = util::secondsSinceFirstCall() - startTime;
    lastRhoDecrease = 0;
    lastRhoIncrease = 0;
    // delta is the factor of the next change of rho, and xi narrows the tolerances that decide on
    // such a change; computeResiduals adjusts both.
    delta = (sizeof(T) == 8) ? 1.05 : static_cast<double>(1.05f);
    xi = 1.0;
}

// The order is fixed: Init copies the entries, Equilibrate scales that copy and fills de, and the
// projector is initialised last, when the matrix already holds its scaled entries.
template <typename T, typename M, typename P>
int Pogs<T, M, P>::initOnce() {
    if (initialised) return 1;
    initialised = true;
    de.assign(m + n, T(0));
    z.assign(m + n, T(0));
    zt.assign(m + n, T(0));
    pogsModel->matrix.Init();
    pogsModel->matrix.Equilibrate(de.data(), de.data() + m);
    pogsModel->projector.Init();
    return 0;
}

// Clearing first keeps a repeated setup from adding a second step. The step function captures
// nothing and finds the solver through the owner pointer, so owner must be set before the first
// step.
template <typename T, typename M, typename P>
void Pogs<T, M, P>::registerIteration() {
    stages.clear();
    stages.emplace_back();
    addSubSolver(0, 0, [](void* owner, int32_t) -> zq::StepStatus {
        static_cast<Pogs*>(owner)->iterate();
        return zq::StepStatus::Done;
    });
    stages[0].back()->owner = this;
}

// One ADMM step without the update of zt. z is reused along the way: it is the prox input, then
// the prox residual, and finally the projected point. The tolerances and the gap read the middle
// state and must therefore be computed before Project overwrites it.
template <typename T, typename M, typename P>
void Pogs<T, M, P>::iterate() {
    const double absTol = settings.abs_epsilon, relTol = settings.rel_epsilon;
    double An, Am, Amn;
    // The absolute tolerance grows with the root of the vector length: with m = 100 and 1e-4, Am
    // is 1e-3.
    if constexpr (sizeof(T) == 8) {
        An = std::sqrt(static_cast<double>(n)) * absTol;
        Am = std::sqrt(static_cast<double>(m)) * absTol;
        Amn = std::sqrt(static_cast<double>(m + n)) * absTol;
    } else {
        const float a = static_cast<float>(absTol);
        An = static_cast<double>(std::sqrt(static_cast<float>(n)) * a);
        Am = static_cast<double>(std::sqrt(static_cast<float>(m)) * a);
        Amn = static_cast<double>(std::sqrt(static_cast<float>(m + n)) * a);
    }
    const std::uint64_t N = m + n;
    T* zx = z.data();
    T* zy = z.data() + n;
    // The previous point is needed for the relaxation, for the dual residual and again in
    // computeResiduals and extractSolution.
    zprev = z;
    // The prox input is z - zt, and the prox parameter is 1 / rho.
    addScaled(N, T(-1), zt.data(), z.data());
    const T lam = static_cast<T>(1.0 / rho);
    applyProx(columnProxFunctions, lam, zx, z12.data());
    applyProx(rowProxFunctions, lam, zy, z12.data() + n);
    // z now holds the prox input minus the prox output. Its x part times rho is the dual magnitude
    // in epsDua, and its product with z12 is the gap.
    addScaled(N, T(-1), z12.data(), z.data());
    gap = std::fabs(dotOf(N, z.data(), z12.data()));
    const double nz = norm2(N, z.data()), nz12 = norm2(N, z12.data());
    epsGap = Amn + relTol * nz * nz12;
    epsPri = Am + relTol * norm2(m, z12.data() + n);
    epsDua = An + relTol * rho * norm2(n, zx);
    // Over-relaxed projection input.
    const T a = static_cast<T>(kAlpha);
    // With zt = 0, z12 = 1 and zprev = 2 the entry is 1.7 - 1.4 = 0.3.
    for (std::uint64_t i = 0; i < N; ++i) ztemp[i] = zt[i] + a * z12[i] + (T(1) - a) * zprev[i];
    pogsModel->projector.Project(ztemp.data(), ztemp.data() + n, zx, zy, one,
                                 static_cast<T>(projectionTolerance(iteration)));
    // Exact residuals.
    residualsExact = false;
    ztemp = z12;
    // With beta = -1 the y part becomes A x - y, the violation of the graph constraint at the prox
    // point.
    pogsModel->matrix.Multiply('n', one, z12.data(), -one, ztemp.data() + n);
    primalResidual = norm2(m, ztemp.data() + n);
    // Uses zt from before its update. The product with the transpose then adds A' times the y part
    // to the x part, and the norm of that sum times rho is the dual residual.
    for (std::uint64_t i = 0; i < N; ++i) ztemp[i] = z12[i] + zt[i] - zprev[i];
    pogsModel->matrix.Multiply('t', one, ztemp.data() + n, one, ztemp.data());
    dualResidual = rho * norm2(n, ztemp.data());
    residualsExact = true;
}

// The functions contain the scaling, so their value at the scaled point is the objective in the
// caller's units. This holds only until extractSolution unscales z12.
template <typename T, typename M, typename P>
double Pogs<T, M, P>::objectiveAtProxPoint() const {
    return sumValues(rowValueFunctions, z12.data() + n) + sumValues(columnValueFunctions, z12.data());
}

// Completes the step begun by iterate and must run once for it, because zt accumulates. Afterwards
// rho is moved towards a balance between the primal and the dual residual.
template <typename T, typename M, typename P>
void Pogs<T, M, P>::computeResiduals() {
    primalObjective = objectiveAtProxPoint();
    const std::uint64_t N = m + n;
    const T a = static_cast<T>(kAlpha);
    // Together the three additions give zt + 1.7 z12 - 0.7 zprev - z, which is the projection
    // input minus the projected point.
    addScaled(N, a, z12.data(), zt.data());
    addScaled(N, T(1) - a, zprev.data(), zt.data());
    addScaled(N, T(-1), z.data(), zt.data());
    if (!adaptiveRho) return;
    const double r = primalResidual, s = dualResidual;
    const auto k = static_cast<std::uint32_t>(std::max(iteration, 0));
    const bool f32 = sizeof(T) == 4;
    const double spacing = f32 ? static_cast<double>(0.8f) : 0.8;
    const double growth = f32 ? static_cast<double>(1.01f) : 1.01;
    const double lower = f32 ? static_cast<double>(1e-4f) : kRhoMin;
    const double oldRho = rho;
    double newRho = rho;
    // The primal residual lags while the dual one is met, so rho goes up. The spacing test holds
    // this back after a decrease: one at iteration 40 blocks increases until k = 51, where 0.8 *
    // 51 = 40.8 exceeds 40.
    if (s < xi * epsDua && r > xi * epsPri && spacing * k > lastRhoDecrease) {
        // The limit is compared with rho before the change, so the last step may end above it.
        if (rho < kRhoMax) {
            newRho = rho * delta;
            // Successive changes get bolder: the factor 1.05 becomes 1.0605 for the next one.
            delta *= growth;
            lastRhoIncrease = k;
            if (settings.verbose_level <= 1) util::logOut("+ rho %e\n", newRho);
        }
    } else if (s > xi * epsDua && r < xi * epsPri && spacing * k > lastRhoIncrease) {
        // The mirror case: the dual residual lags, so rho goes down, unless an increase was too
        // recent.
        if (rho > lower) {
            newRho = rho / delta;
            delta *= growth;
            lastRhoDecrease = k;
            if (settings.verbose_level <= 1) util::logOut("- rho %e\n", newRho);
        }
    } else if (s < xi * epsDua && r < xi * epsPri) {
        // Both residuals meet the narrowed tolerances, so these shrink further, from 1 to 0.9 to
        // 0.81, and the balancing can go on if the solve does.
        xi *= f32 ? static_cast<double>(0.9f) : 0.9;
    } else {
        // No clear imbalance, or a change came too soon: the next change starts again from the
        // small factor.
        delta = f32 ? static_cast<double>(1.05f) : 1.05;
    }
    if (newRho != oldRho) {
        rho = newRho;
        // zt is a multiplier divided by rho, so it has to follow each change of rho.
        rescaleDual(oldRho, newRho);
    }
}

template <typename T, typename M, typename P>
bool Pogs<T, M, P>::checkTerminal() {
    // The comparisons are strict and a NaN fails them, so an undefined residual never counts as
    // converged. The gap matters only when gapStop is set.
    if (residualsExact && primalResidual < epsPri && dualResidual < epsDua && (!gapStop || gap < epsGap)) {
        status = SOLVE_OPT_SUCCESS;
        return true;
    }
    return false;
}

template <typename T, typename M, typename P>
int32_t Pogs<T, M, P>::runIterations() {
    for (;;) {
        // Tested before the step, so a limit of 0 ends the solve without iterating.
        if (iteration >= settings.iter_num_limit) {
            status = SOLVE_MAX_ITER;
            break;
        }
        zq::StepStatus r;
        try {
            // The qualified name selects the base class step; a plain call would run only this
            // class's own iterate.
            r = DecomposeSolver::iterate();
        } catch (const std::exception&) {
            status = SOLVE_EXCEPT_ERROR;
            break;
        }
        if (r != zq::StepStatus::Done) {
            status = zq::outcomeOf(r);
            break;
        }
        if (checkTermination()) {
            status = SOLVE_OPT_SUCCESS;
            break;
        }
    }
    // All breaks of the loop lead here, so a solve stopped by the limit or by an exception in the
    // step also has its solution restored.
    restoreSolution();
    return status;
}

// Reports the result, converts it to the caller's units and drops the working storage. The
// objective comes first because it needs the scaled z12 and the value functions, both of which are
// gone at the end.
template <typename T, typename M, typename P>
void Pogs<T, M, P>::extractSolution() {
    primalObjective = objectiveAtProxPoint();
    solution.primalObjective = primalObjective;
    if (settings.verbose_level <= 2) {
        const double relTol = settings.rel_epsilon;
        util::logOut("%sStatus: %s\nTiming: Total = %3.2e s, Init = %3.2e s\nIter  : %u\n", kRule,
                     solveStatusName(static_cast<uint32_t>(status)), util::secondsSinceFirstCall() - startTime,
                     setupTime, static_cast<unsigned>(iteration));
        // Each figure is rescaled so that it compares directly with the relative tolerance: with a
        // tolerance of 1e-3, a residual at half its limit prints as 5e-4.
        util::logOut(
            "%sError Metrics:\n"
            "Pri: |Ax - y|    / (abs_tol sqrt(m)     / rel_tol + |y|)          = %.2e\n"
            "Dua: |A'l + u|   / (abs_tol sqrt(n)     / rel_tol + |u|)          = %.2e\n"
            "Gap: |x'u + y'l| / (abs_tol sqrt(m + n) / rel_tol + |x,u| |y,l|)  = %.2e\n%s",
            kRule, relTol * primalResidual / epsPri, relTol * dualResidual / epsDua, relTol * gap / epsGap, kRule);
    }
    const std::uint64_t N = m + n;
    // After an earlier call the working vectors are empty, and x, y, mu and lambda then keep their
    // values.
    if (ztemp.size() == N && z12.size() == N && zprev.size() == N) {
        const T* d = de.data();
        const T* e = de.data() + m;
        const T r = static_cast<T>(-rho);
        for (std::uint64_t i = 0; i < N; ++i) ztemp[i] = r * (zt[i] - zprev[i] + z12[i]);
        // Primal and dual parts are unscaled in opposite directions, which preserves their
        // products. With d = 2, y goes from 6 to 3 and its multiplier from 5 to 10, so the product
        // stays 30.
        for (std::uint64_t i = 0; i < m; ++i) ztemp[n + i] *= d[i];
        for (std::uint64_t j = 0; j < n; ++j) ztemp[j] /= e[j];
        for (std::uint64_t i = 0; i < m; ++i) z12[n + i] /= d[i];
        for (std::uint64_t j = 0; j < n; ++j) z12[j] *= e[j];
        std::copy(z12.begin(), z12.begin() + static_cast<long>(n), x.begin());
        std::copy(z12.begin() + static_cast<long>(n), z12.end(), y.begin());
        std::copy(ztemp.begin(), ztemp.begin() + static_cast<long>(n), mu.begin());
        std::copy(ztemp.begin() + static_cast<long>(n), ztemp.end(), lambda.begin());
        // The next solve starts from this point and the kept zt, since setup clears neither after
        // the first time.
        z = zprev;
    }
    // The next prepareData builds all of these again from the model.
    z12.clear();
    zprev.clear();
    ztemp.clear();
    rowValueFunctions.clear();
    columnValueFunctions.clear();
    rowProxFunctions.clear();
    columnProxFunctions.clear();
    scaledRowFunctions.clear();
    scaledColumnFunctions.clear();
}

template <typename T, typename M, typename P>
void Pogs<T, M, P>::copyPrimalValues(double* out) {
    // out needs room for n values. x holds zeros from prepareData until extractSolution fills it.
    for (std::uint64_t j = 0; j < n; ++j) out[j] = static_cast<double>(x[j]);
}

template <typename T, typename M, typename P>
void Pogs<T, M, P>::copyRowValues(double* out) {
    for (std::uint64_t i = 0; i < m; ++i) out[i] = static_cast<double>(y[i]);
}

template <typename T, typename M, typename P>
double Pogs<T, M, P>::primalResidualScale() const {
    // The norm of the y part of the prox point, or 0 when z12 is not allocated, as after
    // extractSolution.
    double s = 0.0;
    if (z12.size() == m + n)
        for (std::uint64_t i = 0; i < m; ++i) s += static_cast<double>(z12[n + i]) * static_cast<double>(z12[n + i]);
    return std::sqrt(s);
}

template <typename T, typename M, typename P>
double Pogs<T, M, P>::dualResidualScale() const {
    // Taken from the x part of z, which extractSolution keeps, and without the factor rho.
    double s = 0.0;
    if (z.size() == m + n)
        for (std::uint64_t j = 0; j < n; ++j) s += static_cast<double>(z[j]) * static_cast<double>(z[j]);
    return std::sqrt(s);
}

template <typename T, typename M, typename P>
void Pogs<T, M, P>::rescaleDual(double oldRho, double newRho) {
    // Keeps rho * zt unchanged: when rho goes from 1 to 1.05, zt is multiplied by 1 / 1.05, about
    // 0.952.
    if (!zt.empty()) scal(static_cast<int>(zt.size()), static_cast<T>(oldRho / newRho), zt.data(), 1);
}

template class Pogs<double, MatrixDense<double>, ProjectorDirect<double, MatrixDense<double>>>;
template class Pogs<float, MatrixDense<float>, ProjectorDirect<float, MatrixDense<float>>>;

}  // namespace pogs
