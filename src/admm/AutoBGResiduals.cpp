// What the automatic block solver measures of an iterate: the residuals,
// the objective and penalty values, the scales of the tolerances, the
// terminal check and the convergence test.
#include "admm/AutoBGSolver.h"

#include <algorithm>
#include <cmath>

#include "admm/BlockBatch.h"
#include "matrix/Matrix.h"
#include "matrix/solver/LinSolver.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

double squaredNorm(const double* v, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

// An empty vector passes, so a side without any elements does not count as a failure.
bool allFinite(const std::vector<double>& v) {
    for (double e : v)
        if (!std::isfinite(e)) return false;
    return true;
}

}  // namespace

// Fills primalResidualVector_ with A x + B z - c, scalar rows first and then the block constraints
// at blockURow_, and gathers |A x|^2 and |B z|^2 in the same pass. When the rows were scaled
// (rowInverse_ is not empty), both products are also kept row by row, because the measures of the
// rows as given need them divided by the row's own factor before they are squared.
void AutoBGSolver::computePrimalResidual() {
    double ax = 0.0, bz = 0.0;
    const bool track = !rowInverse_.empty();
    // Regular rows share one a, b and c, and their x and z positions advance by one from rowsX0_
    // and rowsZ0_, so the first row stands for them all. The flag implies that rows_ is not empty,
    // which front() relies on.
    if (rowsRegular_) {
        const ScalarRow r = rows_.front();
        const double* xr = x.data() + rowsX0_;
        const double* zr = z.data() + rowsZ0_;
        double* pr = primalResidualVector_.data();
        for (size_t i = 0; i < rows_.size(); ++i) {
            const double av = r.a * xr[i], bv = r.b * zr[i];
            pr[i] = av + bv - r.c;
            ax += av * av;
            bz += bv * bv;
        }
        if (track)
            for (size_t i = 0; i < rows_.size(); ++i) rowAx_[i] = r.a * xr[i], rowBz_[i] = r.b * zr[i];
    } else {
        for (size_t i = 0; i < rows_.size(); ++i) {
            const ScalarRow& r = rows_[i];
            const double av = r.a * x[static_cast<size_t>(r.xi)], bv = r.b * z[static_cast<size_t>(r.zi)];
            primalResidualVector_[i] = av + bv - r.c;
            ax += av * av;
            bz += bv * bv;
            if (track) rowAx_[i] = av, rowBz_[i] = bv;
        }
    }
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        double* rr = primalResidualVector_.data() + blockURow_[p];
        const int rows = blockRows_[p];
        const double* c = blockRhs_.data() + blockURow_[p];
        // Assigning -c clears the residual of the previous iterate; the two products are then
        // added on top.
        for (int i = 0; i < rows; ++i) rr[i] = bc.rhsIsZero ? 0.0 : -c[i];
        double* rax = track ? rowAx_.data() + blockURow_[p] : nullptr;
        double* rbz = track ? rowBz_.data() + blockURow_[p] : nullptr;
        // A side without a matrix or a variable writes nothing below, so its share stays at the 0
        // set here.
        if (track) std::fill(rax, rax + rows, 0.0), std::fill(rbz, rbz + rows, 0.0);
        // When the x-side image holds A x for this constraint it is read as it is, so it has to
        // match the current x. Otherwise the product is formed in scratch, which set-up sized for
        // the largest block.
        if (const double* image = xImage_.of(p)) {
            ax += squaredNorm(image, rows);
            for (int i = 0; i < rows; ++i) rr[i] += image[i];
            if (track) std::copy(image, image + rows, rax);
        } else if (bc.xMatrix && blockXPos_[p] >= 0) {
            std::fill(scratch.begin(), scratch.begin() + rows, 0.0);
            bc.xMatrix->gemv(x.data() + blockXPos_[p], scratch.data(), false, 1.0, 0.0);
            ax += squaredNorm(scratch.data(), rows);
            for (int i = 0; i < rows; ++i) rr[i] += scratch[static_cast<size_t>(i)];
            if (track) std::copy(scratch.begin(), scratch.begin() + rows, rax);
        }
        // The flat flag is also set for a constraint with no z part, so hasZ has to be tested
        // before a row is read.
        if (flatZ_[p].flat && flatZ_[p].hasZ) {
            double sq = 0.0;
            for (int i = 0; i < rows; ++i) {
                const double bv = flatZRow(p, z.data(), i);
                sq += bv * bv;
                rr[i] += bv;
                if (track) rbz[i] = bv;
            }
            bz += sq;
        } else if (bc.zMatrix && blockZPos_[p] >= 0) {
            std::fill(scratch.begin(), scratch.begin() + rows, 0.0);
            bc.zMatrix->gemv(z.data() + blockZPos_[p], scratch.data(), false, 1.0, 0.0);
            bz += squaredNorm(scratch.data(), rows);
            for (int i = 0; i < rows; ++i) rr[i] += scratch[static_cast<size_t>(i)];
            if (track) std::copy(scratch.begin(), scratch.begin() + rows, rbz);
        }
    }
    // These are stored as squares; primalResidualScale takes the roots.
    axSquaredNorm = ax;
    bzSquaredNorm = bz;
    primalResidual = std::sqrt(squaredNorm(primalResidualVector_.data(), static_cast<int>(primalResidualVector_.size())));
    if (track) {
        double r2 = 0.0, a2 = 0.0, b2 = 0.0;
        // Scaling multiplied row i by e_i, and w = 1 / e_i takes that back: with e_i = 4, a
        // residual of 0.8 in the scaled row counts as 0.2 in the row as given.
        for (size_t i = 0; i < rowInverse_.size(); ++i) {
            const double w = rowInverse_[i];
            const double r = primalResidualVector_[i] * w, a = rowAx_[i] * w, b = rowBz_[i] * w;
            r2 += r * r;
            a2 += a * a;
            b2 += b * b;
        }
        asGiven_.primalResidual = std::sqrt(r2);
        asGiven_.axNorm = std::sqrt(a2);
        asGiven_.bzNorm = std::sqrt(b2);
    }
}

// Forms rho A'B dz from zStep in the space of x and marks the norms fresh at the end. Scalar rows
// are added directly. Block constraints in a stacked run first leave B dz in rowWork_ for one
// common product, while the others go through scratch one at a time.
void AutoBGSolver::computeDualResidual() {
    std::fill(dualResidualVector.begin(), dualResidualVector.end(), 0.0);
    if (rowsRegular_) {
        const ScalarRow r = rows_.front();
        double* dr = dualResidualVector.data() + rowsX0_;
        const double* dz = zStep.data() + rowsZ0_;
        for (size_t i = 0; i < rows_.size(); ++i) dr[i] += r.a * r.b * dz[i];
    } else {
        // Several rows may refer to the same x element, so their shares are added up.
        for (const ScalarRow& r : rows_)
            dualResidualVector[static_cast<size_t>(r.xi)] += r.a * r.b * zStep[static_cast<size_t>(r.zi)];
    }
    // Stacked blocks: B dz of all of them, then one product with the stack.
    std::fill(rowWork_.begin(), rowWork_.end(), 0.0);
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        // Without a z part B dz is 0, and without an x part there is nothing to map it back to, so
        // such a constraint contributes nothing.
        if (!bc.xMatrix || !bc.zMatrix || blockXPos_[p] < 0 || blockZPos_[p] < 0) continue;
        const int rows = blockRows_[p];
        if (xImage_.stacked(p)) {
            double* out = rowWork_.data() + blockURow_[p];
            if (flatZ_[p].flat)
                for (int i = 0; i < rows; ++i) out[i] = flatZRow(p, zStep.data(), i);
            else
                bc.zMatrix->gemv(zStep.data() + blockZPos_[p], out, false, 1.0, 0.0);
            continue;
        }
        std::fill(scratch.begin(), scratch.begin() + rows, 0.0);
        bc.zMatrix->gemv(zStep.data() + blockZPos_[p], scratch.data(), false, 1.0, 0.0);
        // Where planProductsAhead matched this matrix with the linear system of a quadratic x
        // block, that block forms the product itself in place of gemvT.
        if (BiProxDouble* q = aheadOfBlock_[p])
            productAhead(*q, scratch.data(), dualResidualVector.data() + blockXPos_[p]);
        else
            bc.xMatrix->gemvT(scratch.data(), dualResidualVector.data() + blockXPos_[p], false, 1.0, 1.0);
    }
    // This has to follow the loop above, which fills rowWork_ for the members of a run; a member
    // without a z part left its rows at 0.
    for (size_t r = 0; r < xImage_.runs().size(); ++r) {
        const XSideImage::Run& run = xImage_.runs()[r];
        if (BiProxDouble* q = aheadOfRun_[r])
            productAhead(*q, rowWork_.data() + run.uRow, dualResidualVector.data() + run.xPos);
        else
            xImage_.addTransposedRun(r, rowWork_.data(), dualResidualVector.data());
    }
    // A block solved with a proximal regularisation is stationary only when
    // its last step was 0: the step's share of its optimality condition
    // counts, on either side.
    double zSide = 0.0;
    // An offset of 0 or more is the place of an x block in the vector. A z block carries -1: its
    // step lives in another space, so only its sum of squares is kept.
    for (const auto& [block, offset] : proximalBlocks_) {
        const std::vector<double>& step = block->proximalStep;
        if (offset >= 0) {
            double* dr = dualResidualVector.data() + offset;
            for (size_t i = 0; i < step.size(); ++i) dr[i] += step[i];
        } else {
            zSide += squaredNorm(step.data(), static_cast<int>(step.size()));
        }
    }
    // The vector takes the factor rho here, so zSide needs rho squared below. With rho = 2, a
    // vector of norm 3 before scaling and zSide = 16, the result is sqrt(36 + 64) = 10.
    for (double& e : dualResidualVector) e *= rho;
    dualResidual = std::sqrt(squaredNorm(dualResidualVector.data(), static_cast<int>(dualResidualVector.size())) +
                             rho * rho * zSide);
    normsFresh = true;
}

// The sum so far is passed in and handed on, so single blocks and batches add to one running total
// in the order of the runs. The value functions receive a pointer to the start of their own block.
double AutoBGSolver::addSideValues(double v, const std::vector<ValueRun>& runs, const std::vector<DVecFun>& fns,
                                   const std::vector<int>& offsets, const double* values) const {
    for (const ValueRun& r : runs) {
        if (r.batch) {
            v = r.batch->addValues(v);
            continue;
        }
        for (int b = r.first; b < r.first + r.count; ++b)
            v += fns[static_cast<size_t>(b)](values + offsets[static_cast<size_t>(b)]);
    }
    return v;
}

double AutoBGSolver::objectiveValue() const {
    double v = 0.0;
    v = addSideValues(v, xValueRuns_, xValueFns, xBlockOffsets, x.data());
    v = addSideValues(v, zValueRuns_, zValueFns, zBlockOffsets, z.data());
    return v;
}

// Measures the current iterate completely. The primal residual comes first because the penalties
// read its vector; the values as given are filled only when the rows were scaled, and the model
// accessors read them under that same condition.
void AutoBGSolver::refreshAll() {
    computePrimalResidual();
    computeDualResidual();
    primalObjective = objectiveValue();
    double pen = 0.0;
    // With the scaled dual u this is rho (r^2 / 2 + u r) per row: rho = 2, r = 0.5 and u = 1 give
    // (0.25 + 1) * 1 = 1.25.
    for (size_t i = 0; i < u.size(); ++i) pen += (primalResidualVector_[i] / 2.0 + u[i]) * (rho * primalResidualVector_[i]);
    almObjective = primalObjective + pen;
    if (settings.using_spectral_radius_appr_method) zStepNorm = zStepImageNorm();
    metric1 = computeMetric1();
    if (!rowInverse_.empty()) {
        asGiven_.almObjective = primalObjective + penaltyAsGiven();
        asGiven_.metric1 = metricOf(true);
    }
    refreshedAt = iteration;
}

// Check iterations, statistics iterations and stale norms lead to a full refresh. Otherwise the
// residual norms and metric1 keep their last values, and only the objective, the penalties and, if
// in use, zStepNorm are taken anew.
void AutoBGSolver::computeResiduals() {
    const int k = iteration;
    // A gap of 0 or less would break the modulo below, so it counts as 1.
    const int n = std::max(1, settings.statistics_info_collect_iter_gap);
    if (k % kCheckInterval == 0 || k % n == 0 || k == 0 || !normsFresh) {
        refreshAll();
        // The values describe the iterate after this iteration.
        refreshedAt = k + 1;
    } else {
        primalObjective = objectiveValue();
        double pen = 0.0;
        for (size_t i = 0; i < u.size(); ++i) pen += (primalResidualVector_[i] / 2.0 + u[i]) * (rho * primalResidualVector_[i]);
        almObjective = primalObjective + pen;
        if (!rowInverse_.empty()) asGiven_.almObjective = primalObjective + penaltyAsGiven();
        if (settings.using_spectral_radius_appr_method) zStepNorm = zStepImageNorm();
    }
}

// The norms are tested besides the entries because finite entries can still overflow when squared:
// 1e200 is finite, its square is not.
bool AutoBGSolver::iterateFinite() const {
    return allFinite(x) && allFinite(z) && allFinite(u) && std::isfinite(primalResidual) &&
           std::isfinite(dualResidual) && std::isfinite(primalObjective);
}

// Returns true when the run has to stop. Between check iterations it only marks the norms stale,
// which makes computeResiduals refresh everything unless they are renewed first.
bool AutoBGSolver::checkTerminal() {
    const int k = iteration;
    if (k % kCheckInterval != 0 && k != 0) {
        normsFresh = false;
        return false;
    }
    lastCheckIteration_ = k;
    // The decision, its objective and its gaps refer to the iterate as it
    // stands now, not to the last iteration that computed residuals.
    if (refreshedAt != k) refreshAll();
    normsFresh = true;
    // Comes before the certificates, so they are updated only from finite values.
    if (!iterateFinite()) {
        status = SOLVE_NAN_FOUND;
        return true;
    }
    updateCertificates();
    return checkTerminalRules();
}

// ---- scales ------------------------------------------------------------------------------

double AutoBGSolver::primalResidualScale() const {
    // The largest of |c|, |A x| and |B z|, in the scaled rows when scaling is active.
    return std::max({constraintConstantNorm, std::sqrt(axSquaredNorm), std::sqrt(bzSquaredNorm)});
}

double AutoBGSolver::dualResidualScale() const {
    // A'u and B'u gathered per element first: an element in several records
    // adds up. The dual's image on the z side counts too: when no x block
    // has an objective (the copies the passes add), A'u equals the dual
    // residual itself after every x step, and a scale of A'u alone would
    // leave the relative threshold no part in the test.
    transposeDual();
    // The multiplier is rho u, hence the factor. The larger square is picked first, so one root is
    // enough.
    return rho * std::sqrt(std::max(squaredNorm(xWork_.data(), static_cast<int>(xWork_.size())),
                                    squaredNorm(zWork_.data(), static_cast<int>(zWork_.size()))));
}

double AutoBGSolver::dualScaleOfGradients() const {
    // At a stationary point M'y is the gradient of the block's term; the
    // multiplier of a bound or a cone may be as large as it likes, and would
    // make any dual residual look small.
    transposeDual();
    auto side = [](const std::vector<std::unique_ptr<ADMMProx<double>>>& subs, const std::vector<char>& grows,
                   const std::vector<int>& offsets, const std::vector<double>& work) {
        double s = 0.0;
        for (size_t b = 0; b < subs.size(); ++b) {
            // Blocks that are constant on their domain are left out. If no block grows, the scale
            // is 0 and the dual test in hasConverged rests on its absolute part alone.
            if (!grows[b]) continue;
            const double* v = work.data() + offsets[b];
            for (int i = 0; i < subs[b]->length; ++i) s += v[i] * v[i];
        }
        return s;
    };
    return rho * std::sqrt(std::max(side(xSolvers_, xGrows_, xBlockOffsets, xWork_), side(zSolvers_, zGrows_, zBlockOffsets, zWork_)));
}

// Leaves A'u in xWork_ and B'u in zWork_, without the factor rho. Both buffers are overwritten by
// each call, so a result has to be used before the next one.
void AutoBGSolver::transposeDual() const {
    std::fill(xWork_.begin(), xWork_.end(), 0.0);
    std::fill(zWork_.begin(), zWork_.end(), 0.0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        xWork_[static_cast<size_t>(rows_[i].xi)] += rows_[i].a * u[i];
        zWork_[static_cast<size_t>(rows_[i].zi)] += rows_[i].b * u[i];
    }
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        // Stacked constraints are skipped here because addTransposed adds them after the loop;
        // doing both would count them twice.
        if (bc.xMatrix && blockXPos_[p] >= 0 && !xImage_.stacked(p))
            bc.xMatrix->gemvT(u.data() + blockURow_[p], xWork_.data() + blockXPos_[p], false, 1.0, 1.0);
        if (bc.zMatrix && blockZPos_[p] >= 0)
            bc.zMatrix->gemvT(u.data() + blockURow_[p], zWork_.data() + blockZPos_[p], false, 1.0, 1.0);
    }
    xImage_.addTransposed(u.data(), xWork_.data());
}

double AutoBGSolver::zStepImageNorm() const {
    double s = 0.0;
    if (rowsRegular_) {
        const double b = rows_.front().b;
        const double* dz = zStep.data() + rowsZ0_;
        for (size_t i = 0; i < rows_.size(); ++i) {
            const double v = b * dz[i];
            s += v * v;
        }
    } else {
        for (const ScalarRow& r : rows_) {
            const double v = r.b * zStep[static_cast<size_t>(r.zi)];
            s += v * v;
        }
    }
    // scratch serves as a work buffer even in this const method, so a caller must not keep
    // anything in it across the call.
    std::vector<double>& work = const_cast<std::vector<double>&>(scratch);
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        if (!bc.zMatrix || blockZPos_[p] < 0) continue;
        const int rows = blockRows_[p];
        if (flatZ_[p].flat) {
            double sq = 0.0;
            for (int i = 0; i < rows; ++i) {
                const double v = flatZRow(p, zStep.data(), i);
                sq += v * v;
            }
            s += sq;
            continue;
        }
        std::fill(work.begin(), work.begin() + rows, 0.0);
        bc.zMatrix->gemv(zStep.data() + blockZPos_[p], work.data(), false, 1.0, 0.0);
        s += squaredNorm(work.data(), rows);
    }
    return std::sqrt(s);
}

double AutoBGSolver::computeMetric1() const { return metricOf(false); }

// |u - B z|_inf; as given: u_i = e_i u'_i and (B z)_i = (B' z)_i / e_i.
double AutoBGSolver::metricOf(bool asGiven) const {
    // Null pointers select the scaled rows. With e = 2, u = 3 and B z = 8 the gap is |3 - 8| = 5
    // in the scaled rows and |6 - 4| = 2 as given.
    const double* e = asGiven ? rowScaling_.rowScale().data() : nullptr;
    const double* inv = asGiven ? rowInverse_.data() : nullptr;
    auto gap = [e, inv](size_t row, double ui, double bz) {
        return e ? std::fabs(e[row] * ui - bz * inv[row]) : std::fabs(ui - bz);
    };
    double m = 0.0;
    if (rowsRegular_) {
        const double b = rows_.front().b;
        const double* zr = z.data() + rowsZ0_;
        for (size_t i = 0; i < rows_.size(); ++i) m = std::max(m, gap(i, u[i], b * zr[i]));
    } else {
        for (size_t i = 0; i < rows_.size(); ++i)
            m = std::max(m, gap(i, u[i], rows_[i].b * z[static_cast<size_t>(rows_[i].zi)]));
    }
    std::vector<double>& work = const_cast<std::vector<double>&>(scratch);
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        const int rows = blockRows_[p];
        const size_t first = static_cast<size_t>(blockURow_[p]);
        const double* ur = u.data() + first;
        if (flatZ_[p].flat && flatZ_[p].hasZ) {
            for (int i = 0; i < rows; ++i) m = std::max(m, gap(first + i, ur[i], flatZRow(p, z.data(), i)));
            continue;
        }
        // For a constraint without a z part the buffer stays 0, and the gap is |u| itself.
        std::fill(work.begin(), work.begin() + rows, 0.0);
        if (bc.zMatrix && blockZPos_[p] >= 0) bc.zMatrix->gemv(z.data() + blockZPos_[p], work.data(), false, 1.0, 0.0);
        for (int i = 0; i < rows; ++i) m = std::max(m, gap(first + i, ur[i], work[static_cast<size_t>(i)]));
    }
    return m;
}

// The factors cancel in the product of dual and residual and remain only in the square. With w =
// 0.5, r = 4, u = 1 and rho = 1 this gives (0.5 + 1) * 4 = 6, the same as 2^2 / 2 + 2 * 2 with the
// residual and dual as given.
double AutoBGSolver::penaltyAsGiven() const {
    double pen = 0.0;
    for (size_t i = 0; i < u.size(); ++i) {
        const double r = primalResidualVector_[i], w = rowInverse_[i];
        pen += (r * w * w / 2.0 + u[i]) * (rho * r);
    }
    return pen;
}

double AutoBGSolver::modelPrimalResidual() const {
    return rowInverse_.empty() ? primalResidual : asGiven_.primalResidual;
}
double AutoBGSolver::modelAlmObjective() const { return rowInverse_.empty() ? almObjective : asGiven_.almObjective; }
double AutoBGSolver::modelMetric1() const { return rowInverse_.empty() ? metric1 : asGiven_.metric1; }

bool AutoBGSolver::hasConverged() const {
    // The test of the base on the rows as given, with the dual scale of the
    // blocks whose terms have a gradient to measure.
    const double ea = settings.abs_epsilon, er = settings.rel_epsilon;
    const bool given = !rowInverse_.empty();
    const double primal = given ? asGiven_.primalResidual : primalResidual;
    const double primalScale = given ? std::max({asGiven_.constantNorm, asGiven_.axNorm, asGiven_.bzNorm})
                                     : primalResidualScale();
    // Written as a negated comparison so that a NaN fails the test. With 10000 as the dimension,
    // both epsilons at 1e-4 and a scale of 50, the limit is 0.01 + 0.005 = 0.015.
    if (!(primal <= std::sqrt(static_cast<double>(primalDimension())) * ea + er * primalScale)) return false;
    if (!(dualResidual <= std::sqrt(static_cast<double>(dualDimension())) * ea + er * dualScaleOfGradients()))
        return false;
    const double p = attrValue(SolverAttr::PrimalObj);
    const double a = attrValue(SolverAttr::AlmObj);
    // The floor of 1 makes the gap absolute for small objectives: 0.3 against 0.2 gives 0.1, while
    // 300 against 200 gives about 0.2.
    const double gap = std::fabs(p - a) / std::max(std::fabs(p) + std::fabs(a) + 1e-6, 1.0);
    if (!(gap < settings.sub_opt_gap)) return false;
    return residualsResolved() && meetsModelAsGiven();
}

}  // namespace zq
