// One iteration of the automatic block solver, step by step
// (runIteration), and the steps: the penalty, the extrapolation, the x, z
// and dual stages and the safeguard.
#include "admm/AutoBGSolver.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>

#include "admm/AndersonAcceleration.h"
#include "admm/BlockBatch.h"
#include "matrix/Matrix.h"
#include "matrix/solver/LinSolver.h"
#include "util/HotLoops.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace zq {

// One iteration. The steps below are the whole of it: the slots the
// framework names (updateParameters, solveSubProblem, endIteration,
// checkTerminal) are made of the same steps.
IterationOutcome AutoBGSolver::runIteration(const std::function<void()>* recordRow) {
    const double start = startIteration();
    adaptPenalty();                             // rho and alpha, rescaling u with rho
    ageNorms();                                 // the norms kept from the last check expire
    extrapolate();                              // Anderson, every acceleration interval
    StepStatus r = stepX();                     // the x blocks against z and u
    if (r == StepStatus::Done) r = stepZ();     // the z blocks against the new x and u
    if (r == StepStatus::Done) r = stepDual();  // u += A x + B z - c, relaxed by alpha
    // Every extrapolated sweep is tested, whether or not the iteration
    // computes residuals; a rejected one is taken again from the plain state.
    if (r == StepStatus::Done && extrapolationRejected()) r = plainSteps();
    if (r != StepStatus::Done) return {r, false};
    if (onStatisticsInterval()) {
        computeResiduals();                     // residuals, objective, penalty value, metric
        applyAccelerators();                    // an accelerator may move the iterate
        pushHistory();                          // what the penalty strategies read
    }
    finishIteration(start);                     // count and time
    // Through iterate(): the caller records the row and tests termination.
    if (!recordRow) return {r, false};
    (*recordRow)();                             // the runner's log row of this iteration
    return {r, checkTermination()};             // at the check interval: a full refresh, the
                                                // certificates, the terminal rules
}

StepStatus AutoBGSolver::runXBlock(void* owner, int32_t i) {
    auto* s = static_cast<AutoBGSolver*>(static_cast<DecomposeSolver*>(owner));
    s->xSolvers_[static_cast<size_t>(i)]->solve();
    return StepStatus::Done;
}

StepStatus AutoBGSolver::runZBlock(void* owner, int32_t i) {
    auto* s = static_cast<AutoBGSolver*>(static_cast<DecomposeSolver*>(owner));
    s->zSolvers_[static_cast<size_t>(i)]->solve();
    return StepStatus::Done;
}

StepStatus AutoBGSolver::runDual(void* owner, int32_t) {
    static_cast<AutoBGSolver*>(static_cast<DecomposeSolver*>(owner))->dualUpdate();
    return StepStatus::Done;
}

void AutoBGSolver::adaptPenalty() {
    ADMM::updateParameters();
}

void AutoBGSolver::ageNorms() {
    if (iteration > 0 && iteration % kCheckInterval == 0) normsFresh = false;
}

void AutoBGSolver::extrapolate() {
    const int k = iteration;
    acceleratedNow_ = false;
    if (!anderson_ || anderson_->memory() < 1) return;
    safeguardDone_ = false;
    const int N = std::max(1, settings.anderson_acceleration_interval);
    if (k <= 0 || k % N != 0) {
        // The extrapolation reads the state from before the iteration
        // ahead of it only: a copy at every iteration would be overwritten.
        if (k <= 0 || (k + 1) % N == 0) storeState(andersonPrevious);
        return;
    }
    storeState(andersonCurrent_);
    andersonNorm = anderson_->accelerate(andersonCurrent_.data(), andersonPrevious.data());
    if (andersonNorm > 0) {
        andersonBackup = andersonCurrent_;
        // The certificates see the ADMM steps only: the window's start moves
        // with the extrapolated state.
        const bool window = certificateWindowOpen();
        if (window) {
            storeState(andersonJump_);
            for (size_t i = 0; i < andersonJump_.size(); ++i) andersonJump_[i] = andersonCurrent_[i] - andersonJump_[i];
            andersonJumpObjective_ = -objectiveValue();
        }
        loadState(andersonCurrent_);
        if (window) {
            andersonJumpObjective_ += objectiveValue();
            shiftJump(1.0);
        }
        andersonPrevious = andersonCurrent_;
        acceleratedNow_ = true;
        if (settings.verbose_level <= 0) {
            std::ostringstream os;
            os << "[Anderson] Applied at iter=" << k << ", norm=" << andersonNorm << "\n";
            util::logText(util::LogLevel::Info, os.str());
        }
    } else {
        andersonPrevious = andersonCurrent_;
    }
}

StepStatus AutoBGSolver::stepX() {
    // The x step is about to change x; the image follows it (stageDone).
    xImage_.invalidate();
    return runStage(0);
}

StepStatus AutoBGSolver::stepZ() { return runStage(1); }

StepStatus AutoBGSolver::stepDual() { return runStage(2); }

StepStatus AutoBGSolver::plainSteps() {
    StepStatus r = stepX();
    if (r == StepStatus::Done) r = stepZ();
    if (r == StepStatus::Done) r = stepDual();
    return r;
}

bool AutoBGSolver::extrapolationRejected() {
    if (!acceleratedNow_ || !anderson_ || safeguardDone_) return false;
    safeguardDone_ = true;
    storeState(andersonCurrent_);
    if (anderson_->safeguard(andersonCurrent_.data(), andersonBackup.data()) >= 0) return false;
    // Back to the state before the extrapolation; the plain step from it
    // replaces the one thrown away, so the iteration's steps, residuals and
    // statistics all belong to the plain iteration.
    loadState(andersonCurrent_);
    shiftJump(-1.0);
    andersonPrevious = andersonCurrent_;
    if (settings.verbose_level <= 0)
        util::logText(util::LogLevel::Info, "[Anderson] Safeguard rejected at iter=" + std::to_string(iteration) + "\n");
    acceleratedNow_ = false;
    return true;
}

void AutoBGSolver::updateParameters() {
    adaptPenalty();
    ageNorms();
    extrapolate();
}

StepStatus AutoBGSolver::solveSubProblem() {
    StepStatus r = plainSteps();
    if (r == StepStatus::Done && extrapolationRejected()) r = plainSteps();
    return r;
}

void AutoBGSolver::stageDone(size_t stage) {
    if (stage == 0 && reuseXImage_) xImage_.compute(x.data());
}

const double* AutoBGSolver::xSideImage(int record) const {
    const int p = record - static_cast<int>(rows_.size());
    return p >= 0 && p < static_cast<int>(blockXPos_.size()) ? xImage_.of(static_cast<size_t>(p)) : nullptr;
}

namespace {

// The dual update's passes over one block's rows (constant, x image, z, the
// relaxed z step), taken row by row: each pass touches row i alone.
template <bool HasC, bool HasX, int Z, bool Relax, bool Spectral>
double dualRows(double* __restrict ur, int rows, const double* __restrict c, const double* __restrict ax,
                const double* __restrict z, const double* __restrict dz, const int* __restrict col,
                const double* __restrict val, double zv, double f, double g, double norm) {
    const double zf = zv * f, zg = zv * g;
    for (int i = 0; i < rows; ++i) {
        const double old = ur[i];
        double v = old;
        if constexpr (HasC) v -= f * c[i];
        if constexpr (HasX) v += f * ax[i];
        if constexpr (Z == 1) {
            v = zf * z[i] + v;
            if constexpr (Relax) v = zg * dz[i] + v;
        } else if constexpr (Z == 2) {
            v = val[i] * f * z[col[i]] + v;
            if constexpr (Relax) v = val[i] * g * dz[col[i]] + v;
        }
        ur[i] = v;
        if constexpr (Spectral) norm += (v - old) * (v - old);
    }
    return norm;
}

}  // namespace

double AutoBGSolver::flatDualUpdate(size_t p, const double* ax, double f, bool relax, double a, bool spectral,
                                    double norm) {
    const FlatZ& fz = flatZ_[p];
    const int rows = fz.spanRows;
    double* ur = u.data() + blockURow_[p];
    const double* c = decomposed_.blockConstraints[p].rhsIsZero ? nullptr : blockRhs_.data() + blockURow_[p];
    const double* zp = fz.hasZ ? z.data() + blockZPos_[p] : nullptr;
    const double* dz = fz.hasZ ? zStep.data() + blockZPos_[p] : nullptr;
    const int* col = flatZColumns_.data() + fz.first;
    const double* val = flatZValues_.data() + fz.first;
    const int zKind = !fz.hasZ ? 0 : fz.unit ? 1 : 2;
    auto run = [&](auto zk) {
        util::withFlag(c != nullptr, [&](auto hc) {
            util::withFlag(ax != nullptr, [&](auto hx) {
                util::withFlag(relax, [&](auto r) {
                    util::withFlag(spectral, [&](auto sp) {
                        norm = dualRows<decltype(hc)::value, decltype(hx)::value, decltype(zk)::value, decltype(r)::value,
                                        decltype(sp)::value>(ur, rows, c, ax, zp, dz, col, val, fz.value, f, 1.0 - a, norm);
                    });
                });
            });
        });
    };
    if (zKind == 0) run(std::integral_constant<int, 0>{});
    else if (zKind == 1) run(std::integral_constant<int, 1>{});
    else run(std::integral_constant<int, 2>{});
    return norm;
}

void AutoBGSolver::dualUpdate() {
    const int k = iteration;
    const double a = alpha;
    const bool relax = settings.using_over_relaxation && k > 5 && !(a == 1.0);
    const double s = dualStepScale;
    double norm = 0.0;
    if (rowsRegular_) {
        const ScalarRow r = rows_.front();
        const double* xr = x.data() + rowsX0_;
        const double* zr = z.data() + rowsZ0_;
        const double* dz = zStep.data() + rowsZ0_;
        double* ur = u.data();
        const size_t m = rows_.size();
        if (relax) {
            for (size_t i = 0; i < m; ++i) {
                const double res = r.a * xr[i] + r.b * zr[i] - r.c;
                const double step = a * res + (1.0 - a) * r.b * dz[i];
                ur[i] += step;
                norm += step * step;
            }
        } else {
            for (size_t i = 0; i < m; ++i) {
                const double step = (r.a * xr[i] + r.b * zr[i] - r.c) * s;
                ur[i] += step;
                norm += step * step;
            }
        }
    } else {
        for (size_t i = 0; i < rows_.size(); ++i) {
            const ScalarRow& r = rows_[i];
            const double res = r.a * x[static_cast<size_t>(r.xi)] + r.b * z[static_cast<size_t>(r.zi)] - r.c;
            const double step = relax ? a * res + (1.0 - a) * r.b * zStep[static_cast<size_t>(r.zi)] : res * s;
            u[i] += step;
            norm += step * step;
        }
    }
    const bool spectral = settings.using_spectral_radius_appr_method;
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        const double f = relax ? a : s;
        const double* image = xImage_.of(p);
        if (flatZ_[p].span > 0 && (image || !flatZ_[p].hasX)) {
            norm = flatDualUpdate(p, image, f, relax, a, spectral, norm);
            p += static_cast<size_t>(flatZ_[p].span) - 1;
            continue;
        }
        double* ur = u.data() + blockURow_[p];
        const int rows = blockRows_[p];
        if (spectral) std::copy(ur, ur + rows, scratch.begin());
        if (!bc.rhsIsZero) {
            const double* c = blockRhs_.data() + blockURow_[p];
            for (int i = 0; i < rows; ++i) ur[i] -= f * c[i];
        }
        if (const double* ax = xImage_.of(p)) {
            for (int i = 0; i < rows; ++i) ur[i] += f * ax[i];
        } else if (bc.xMatrix && blockXPos_[p] >= 0) {
            bc.xMatrix->gemv(x.data() + blockXPos_[p], ur, false, f, 1.0);
        }
        if (bc.zMatrix && blockZPos_[p] >= 0) {
            bc.zMatrix->gemv(z.data() + blockZPos_[p], ur, false, f, 1.0);
            if (relax) bc.zMatrix->gemv(zStep.data() + blockZPos_[p], ur, false, 1.0 - a, 1.0);
        }
        if (spectral)
            for (int i = 0; i < rows; ++i) norm += (ur[i] - scratch[static_cast<size_t>(i)]) * (ur[i] - scratch[static_cast<size_t>(i)]);
    }
    dualStepNorm = rho * std::sqrt(norm);
}

void AutoBGSolver::productAhead(BiProxDouble& block, const double* v, double* out) {
    block.formTargets();
    block.linSolver->transposedProductAhead(v, out, 1.0, 1.0, block.targets.data());
}

}  // namespace zq
