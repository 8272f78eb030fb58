#include "admm/Certificates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "admm/AutoBGSolver.h"
#include "admm/TerminalRules.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "util/Log.h"
#include "util/ProcessInfo.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

using Tracker = CertificateTracker;

double largestMagnitude(const std::vector<double>& a, const std::vector<double>& b = {}) {
    double m = 0.0;
    for (double e : a) m = std::max(m, std::fabs(e));
    for (double e : b) m = std::max(m, std::fabs(e));
    return m;
}

bool allFinite(const std::vector<double>& v) {
    for (double e : v)
        if (!std::isfinite(e)) return false;
    return true;
}

// Windows whose average differences point the same way with the same size.
bool sameDifference(const std::vector<double>& a1, const std::vector<double>& a2, const std::vector<double>& b1,
                    const std::vector<double>& b2) {
    if (a1.size() != b1.size() || a2.size() != b2.size()) return false;
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (size_t i = 0; i < a1.size(); ++i) {
        dot += a1[i] * b1[i];
        na += a1[i] * a1[i];
        nb += b1[i] * b1[i];
    }
    for (size_t i = 0; i < a2.size(); ++i) {
        dot += a2[i] * b2[i];
        na += a2[i] * a2[i];
        nb += b2[i] * b2[i];
    }
    if (!(na > 0.0 && nb > 0.0)) return false;
    const double ratio = std::sqrt(na / nb);
    return dot / std::sqrt(na * nb) >= Tracker::kSameDirection && std::fabs(ratio - 1.0) <= Tracker::kSameSize;
}

void difference(const std::vector<double>& now, const std::vector<double>& then, double steps,
                std::vector<double>& out) {
    out.resize(now.size());
    for (size_t i = 0; i < now.size(); ++i) out[i] = (now[i] - then[i]) / steps;
}

const AutoBGSolver* blockSolver(const ADMM& solver) { return dynamic_cast<const AutoBGSolver*>(&solver); }

void report(const ADMM& solver, const std::string& text) {
    if (solver.settings.verbose_level <= 2) util::logText(util::LogLevel::Summary, text);
}

}  // namespace

// ---- the constraint matrix ---------------------------------------------------------------

void AutoBGSolver::transposeProduct(const double* y, double* vx, double* vz) const {
    std::fill(vx, vx + x.size(), 0.0);
    std::fill(vz, vz + z.size(), 0.0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        vx[rows_[i].xi] += rows_[i].a * y[i];
        vz[rows_[i].zi] += rows_[i].b * y[i];
    }
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        const double* yr = y + blockURow_[p];
        if (bc.xMatrix && blockXPos_[p] >= 0) bc.xMatrix->gemvT(yr, vx + blockXPos_[p], false, 1.0, 1.0);
        if (bc.zMatrix && blockZPos_[p] >= 0) bc.zMatrix->gemvT(yr, vz + blockZPos_[p], false, 1.0, 1.0);
    }
}

void AutoBGSolver::constraintProduct(const double* dx, const double* dz, double* r) const {
    for (size_t i = 0; i < rows_.size(); ++i) r[i] = rows_[i].a * dx[rows_[i].xi] + rows_[i].b * dz[rows_[i].zi];
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        double* rr = r + blockURow_[p];
        std::fill(rr, rr + blockRows_[p], 0.0);
        if (bc.xMatrix && blockXPos_[p] >= 0) bc.xMatrix->gemv(dx + blockXPos_[p], rr, false, 1.0, 1.0);
        if (bc.zMatrix && blockZPos_[p] >= 0) bc.zMatrix->gemv(dz + blockZPos_[p], rr, false, 1.0, 1.0);
    }
}

double AutoBGSolver::constantDot(const double* y) const {
    double s = 0.0;
    for (size_t i = 0; i < rows_.size(); ++i) s += rows_[i].c * y[i];
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed_.blockConstraints[p];
        if (bc.rhsIsZero) continue;
        const double* yr = y + blockURow_[p];
        for (int i = 0; i < blockRows_[p]; ++i) s += bc.rhs->getBroadcast(i, 0) * yr[i];
    }
    return s;
}

// The residuals are sums over the constraint rows of products with the
// iterate, and the z step a difference of two values of z: each carries the
// rounding of the iterate's size, which a huge iterate (one an extrapolation
// threw far out, or one far along a ray) lifts above the tolerances. There
// residuals of 0 say nothing: the steps were lost in the rounding.
bool AutoBGSolver::residualsResolved() const {
    constexpr double kUlps = 4.0;
    const Tracker& t = certificates_;
    const double eps = std::numeric_limits<double>::epsilon();
    const double wx = largestMagnitude(x), wz = largestMagnitude(z);
    const double primalFloor = kUlps * eps * (std::max(wx, wz) * t.rowNormNorm + constraintConstantNorm);
    const double dualFloor = kUlps * eps * rho * wz * t.largestRowNorm * t.xColumnNormNorm;
    return primalFloor <= primalTolerance() && dualFloor <= dualTolerance();
}

// ---- the tracker ---------------------------------------------------------------------------

double AutoBGSolver::sumOverBlocks(const std::function<double(const BlockGeometry&, bool, size_t, size_t)>& term) const {
    const CertificateTracker& t = certificates_;
    double sum = 0.0;
    for (size_t b = 0; b < xSolvers_.size() && std::isfinite(sum); ++b)
        sum += term(*t.xGeometry[b], true, static_cast<size_t>(xBlockOffsets[b]), static_cast<size_t>(xSolvers_[b]->length));
    for (size_t b = 0; b < zSolvers_.size() && std::isfinite(sum); ++b)
        sum += term(*t.zGeometry[b], false, static_cast<size_t>(zBlockOffsets[b]), static_cast<size_t>(zSolvers_[b]->length));
    return sum;
}

void AutoBGSolver::setupCertificates() {
    certificates_ = CertificateTracker{};
    infeasibilityFound_ = unboundednessFound_ = CertificateFinding{};
    certificateSeconds_ = 0.0;
    Tracker& t = certificates_;
    t.xColumnNorm.assign(x.size(), 0.0);
    t.zColumnNorm.assign(z.size(), 0.0);
    t.rowNorm.assign(u.size(), 0.0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        t.xColumnNorm[static_cast<size_t>(rows_[i].xi)] += std::fabs(rows_[i].a);
        t.zColumnNorm[static_cast<size_t>(rows_[i].zi)] += std::fabs(rows_[i].b);
        t.rowNorm[i] = std::fabs(rows_[i].a) + std::fabs(rows_[i].b);
    }
    std::vector<int> cp, ri;
    std::vector<double> v;
    auto addNorms = [&](const brask::Matrix& m, int colStart, std::vector<double>& columns, int rowStart) {
        // A dense matrix is read in place, in the order of its column arrays.
        // Four columns at a time: their sums are four independent chains
        // (one chain at a time waits on each add), and every sum still adds
        // its terms in the order of the plain loop. A zero adds nothing to
        // these sums of magnitudes, so it needs no test.
        if (const auto* d = dynamic_cast<const brask::Dense<double>*>(&m); d && d->dataPtr) {
            double* rowSum = t.rowNorm.data() + rowStart;
            const std::int64_t ld = d->leadingDim;
            int j = 0;
            for (; j + 4 <= d->cols; j += 4) {
                const double* c0 = d->dataPtr + static_cast<std::int64_t>(j) * ld;
                const double *c1 = c0 + ld, *c2 = c1 + ld, *c3 = c2 + ld;
                double* out = columns.data() + colStart + j;
                double s0 = out[0], s1 = out[1], s2 = out[2], s3 = out[3];
                for (int i = 0; i < d->rows; ++i) {
                    const double a0 = std::fabs(c0[i]), a1 = std::fabs(c1[i]), a2 = std::fabs(c2[i]),
                                 a3 = std::fabs(c3[i]);
                    s0 += a0;
                    s1 += a1;
                    s2 += a2;
                    s3 += a3;
                    rowSum[i] = rowSum[i] + a0 + a1 + a2 + a3;
                }
                out[0] = s0;
                out[1] = s1;
                out[2] = s2;
                out[3] = s3;
            }
            for (; j < d->cols; ++j) {
                const double* col = d->dataPtr + static_cast<std::int64_t>(j) * ld;
                double& c = columns[static_cast<size_t>(colStart + j)];
                for (int i = 0; i < d->rows; ++i) {
                    const double a = std::fabs(col[i]);
                    c += a;
                    rowSum[i] += a;
                }
            }
            return;
        }
        // Compressed columns likewise (a stored zero adds nothing).
        const int *colPtr, *rowIdx;
        const double* values;
        int cols;
        if (const auto* c = dynamic_cast<const brask::sparse::CSC<double>*>(&m)) {
            colPtr = c->colPtr;
            rowIdx = c->rowIdx;
            values = c->values;
            cols = c->cols;
        } else {
            m.toCSCArrays(cp, ri, v, brask::FULL);
            colPtr = cp.data();
            rowIdx = ri.data();
            values = v.data();
            cols = static_cast<int>(cp.size()) - 1;
        }
        for (int j = 0; j < cols; ++j)
            for (int p = colPtr[j]; p < colPtr[j + 1]; ++p) {
                const double a = std::fabs(values[p]);
                columns[static_cast<size_t>(colStart + j)] += a;
                t.rowNorm[static_cast<size_t>(rowStart + rowIdx[p])] += a;
            }
    };
    // The blocks of a run of the x-side image are read as its stacked matrix,
    // along whole columns: its rows are theirs in order, so each column sum
    // adds the same terms in the same order and each row sum is its block's
    // (its z matrix's terms after the x ones, as block by block).
    const std::vector<XSideImage::Run>& runs = xImage_.runs();
    std::size_t nextRun = 0;
    for (size_t p = 0; p < decomposed_.blockConstraints.size();) {
        std::size_t last = p + 1;
        if (nextRun < runs.size() && runs[nextRun].first == p) {
            const XSideImage::Run& r = runs[nextRun++];
            addNorms(*r.stacked, r.xPos, t.xColumnNorm, r.uRow);
            last = p + r.count;
        } else {
            const BlockConstraint& bc = decomposed_.blockConstraints[p];
            if (bc.xMatrix && blockXPos_[p] >= 0) addNorms(*bc.xMatrix, blockXPos_[p], t.xColumnNorm, blockURow_[p]);
        }
        for (; p < last; ++p) {
            const BlockConstraint& bc = decomposed_.blockConstraints[p];
            if (bc.zMatrix && blockZPos_[p] >= 0) addNorms(*bc.zMatrix, blockZPos_[p], t.zColumnNorm, blockURow_[p]);
        }
    }
    double rows2 = 0.0, columns2 = 0.0;
    for (double e : t.rowNorm) {
        rows2 += e * e;
        t.largestRowNorm = std::max(t.largestRowNorm, e);
    }
    for (double e : t.xColumnNorm) columns2 += e * e;
    t.rowNormNorm = std::sqrt(rows2);
    t.xColumnNormNorm = std::sqrt(columns2);
    if (!certificateChecks_) return;
    for (const auto& s : xSolvers_) t.xGeometry.push_back(makeBlockGeometry(s->function, s->length));
    for (const auto& s : zSolvers_) t.zGeometry.push_back(makeBlockGeometry(s->function, s->length));
    t.xTol.resize(x.size());
    t.zTol.resize(z.size());
    for (size_t j = 0; j < x.size(); ++j) t.xTol[j] = Tracker::kZeroTolerance * t.xColumnNorm[j];
    for (size_t j = 0; j < z.size(); ++j) t.zTol[j] = Tracker::kZeroTolerance * t.zColumnNorm[j];
    t.vx.assign(x.size(), 0.0);
    t.vz.assign(z.size(), 0.0);
    t.md.assign(u.size(), 0.0);
}

void AutoBGSolver::snapshotCertificates() {
    Tracker& t = certificates_;
    t.xSnap = x;
    t.zSnap = z;
    t.uSnap = u;
    t.snapIteration = iteration;
    t.snapRho = rho;
    t.snapObjective = primalObjective;
    t.objectiveTracked = std::isfinite(primalObjective);
}

bool AutoBGSolver::certificateWindowOpen() const {
    const Tracker& t = certificates_;
    return certificateChecks_ && t.snapIteration >= 0 && t.xSnap.size() == x.size();
}

void AutoBGSolver::shiftCertificateWindow(const double* dx, const double* dz, const double* du,
                                          double objectiveChange, double sign) {
    if (!certificateWindowOpen()) return;
    Tracker& t = certificates_;
    auto shift = [sign](std::vector<double>& snap, const double* d) {
        if (!d) return;
        for (size_t i = 0; i < snap.size(); ++i) snap[i] += sign * d[i];
    };
    shift(t.xSnap, dx);
    shift(t.zSnap, dz);
    shift(t.uSnap, du);
    // An extrapolated point outside a term's domain has no finite value:
    // the window's objective is then lost until the next window.
    if (std::isfinite(objectiveChange)) t.snapObjective += sign * objectiveChange;
    else t.objectiveTracked = false;
}

void AutoBGSolver::updateCertificates() {
    infeasibilityFound_ = unboundednessFound_ = CertificateFinding{};
    Tracker& t = certificates_;
    if (!certificateChecks_ || t.xGeometry.size() != xSolvers_.size() || t.zGeometry.size() != zSolvers_.size()) return;
    const double start = util::secondsSinceFirstCall();
    struct Clock {
        double start;
        double& total;
        ~Clock() { total += util::secondsSinceFirstCall() - start; }
    } clock{start, certificateSeconds_};
    // The window runs from the first check at the current rho: a new rho
    // moves the scaled dual and restarts the transient. A long window
    // averages out the slow drift of the differences; past its longest it
    // starts again.
    if (t.snapIteration < 0 || t.snapIteration >= iteration || !(rho == t.snapRho) || t.xSnap.size() != x.size() ||
        iteration - t.snapIteration > Tracker::kLongestWindow) {
        t.lastInfeasible = t.lastUnbounded = false;
        snapshotCertificates();
        return;
    }
    const double steps = iteration - t.snapIteration;
    difference(u, t.uSnap, steps, t.du);
    difference(x, t.xSnap, steps, t.dx);
    difference(z, t.zSnap, steps, t.dz);

    CertificateFinding found;
    const bool infeasible = infeasibilityHolds(steps, found);
    if (infeasible && t.lastInfeasible && sameDifference(t.du, {}, t.lastDu, {})) infeasibilityFound_ = found;
    t.lastInfeasible = infeasible;
    t.lastDu.swap(t.du);

    found = CertificateFinding{};
    const bool unbounded = unboundednessHolds(steps, found);
    if (unbounded && t.lastUnbounded && sameDifference(t.dx, t.dz, t.lastDx, t.lastDz)) unboundednessFound_ = found;
    t.lastUnbounded = unbounded;
    t.lastDx.swap(t.dx);
    t.lastDz.swap(t.dz);
}

bool AutoBGSolver::infeasibilityHolds(double, CertificateFinding& found) {
    Tracker& t = certificates_;
    const size_t m = u.size();
    if (m == 0 || !allFinite(t.du)) return false;
    const double size = largestMagnitude(t.du);
    if (!(size > 0.0)) return false;
    // The constraints must be violated by more than the convergence test
    // forgives, or the model counts as feasible.
    const double tolP = primalTolerance();
    double gap = 0.0;
    for (double e : t.du) gap += e * e;
    if (!(primalResidual > tolP) || !(std::sqrt(gap) > tolP)) return false;

    // y = du / |du|_inf, v = -M'y.
    std::vector<double>& y = t.md;
    double y2 = 0.0;
    for (size_t i = 0; i < m; ++i) {
        y[i] = t.du[i] / size;
        y2 += y[i] * y[i];
    }
    transposeProduct(y.data(), t.vx.data(), t.vz.data());
    for (double& e : t.vx) e = -e;
    for (double& e : t.vz) e = -e;
    Forgiven forgiven;
    const double support = sumOverBlocks([&](const BlockGeometry& g, bool xSide, size_t at, size_t) {
        return xSide ? g.support(t.vx.data() + at, t.xTol.data() + at, forgiven)
                     : g.support(t.vz.data() + at, t.zTol.data() + at, forgiven);
    });
    if (!std::isfinite(support)) return false;
    const double value = support + constantDot(y.data());
    // At the limit the value is -|du|^2 / |du|_inf: the gap the iterates leave.
    if (!(value <= -Tracker::kGapShare * y2 * size)) return false;
    // Reported for the rows as given: y = E du, whose value is the scaled
    // rows' value of du (c'E du and M'E du are the scaled rows' products).
    double sizeGiven = size;
    if (rowScaling_.active()) {
        sizeGiven = 0.0;
        for (size_t i = 0; i < m; ++i) sizeGiven = std::max(sizeGiven, std::fabs(rowScaling_.rowScale(i) * t.du[i]));
    }
    // The forgiven directions may lift the support by slope * R over the
    // points within R of the origin; a feasible point the iterates approach
    // is taken to be within twice their size. A value those could overturn
    // is a gap the model's boundary leaves, not a contradiction.
    if (!(value + Tracker::kForgivenReach * forgiven.slope * largestMagnitude(x, z) <= -Tracker::kGapShare * y2 * size))
        return false;
    found = {SOLVE_INFEASIBLE, iteration, value * size / sizeGiven, forgiven.share, sizeGiven};
    return true;
}

bool AutoBGSolver::unboundednessHolds(double steps, CertificateFinding& found) {
    Tracker& t = certificates_;
    if (!allFinite(t.dx) || !allFinite(t.dz)) return false;
    const double size = largestMagnitude(t.dx, t.dz);
    if (!(size > 0.0)) return false;
    const double fall = primalObjective - t.snapObjective;
    if (t.objectiveTracked && !(fall < 0.0)) return false;

    // d = (dx, dz) / |d|_inf.
    for (size_t j = 0; j < x.size(); ++j) t.vx[j] = t.dx[j] / size;
    for (size_t j = 0; j < z.size(); ++j) t.vz[j] = t.dz[j] / size;
    double forgiven = 0.0;
    constraintProduct(t.vx.data(), t.vz.data(), t.md.data());
    for (size_t r = 0; r < u.size(); ++r) {
        const double e = std::fabs(t.md[r]);
        if (e == 0.0) continue;
        const double tol = Tracker::kZeroTolerance * t.rowNorm[r];
        if (!(e <= tol)) return false;
        forgiven = std::max(forgiven, e / tol);
    }
    // The blocks' multipliers rho M'u: what a forgiven step out of a block's
    // recession cone may be worth to a finite optimum.
    t.wx.resize(x.size());
    t.wz.resize(z.size());
    transposeProduct(u.data(), t.wx.data(), t.wz.data());
    double magnitude = 0.0, departures = 0.0;
    const double rate = sumOverBlocks([&](const BlockGeometry& g, bool xSide, size_t at, size_t length) {
        Forgiven block;
        const double r = g.recession((xSide ? t.vx : t.vz).data() + at, Tracker::kConeTolerance, magnitude, block);
        forgiven = std::max(forgiven, block.share);
        if (block.slope > 0.0) {
            const std::vector<double>& w = xSide ? t.wx : t.wz;
            double largest = 0.0;
            for (size_t i = at; i < at + length && i < w.size(); ++i) largest = std::max(largest, std::fabs(w[i]));
            departures += block.slope * rho * largest;
        }
        return r;
    });
    if (!std::isfinite(rate)) return false;
    // A descent direction that is not a cancellation of larger rates, and
    // that the objective's own fall over the window bears out.
    if (!(rate <= -1e-3 * magnitude) || !(rate < 0.0)) return false;
    if (t.objectiveTracked && !(fall <= Tracker::kFallShare * rate * size * steps)) return false;
    // A finite optimum bounds the fall along d by what the multipliers pay
    // for M d (f(x + t d) >= f* - t y'M d at its multipliers y): a descent
    // the current ones can pay for is the way to an optimum, not a ray.
    double payable = 0.0;
    for (size_t r = 0; r < u.size(); ++r) payable += std::fabs(rho * u[r] * t.md[r]);
    payable += departures;
    if (!(-rate > Tracker::kPayShare * payable)) return false;
    // A ray moves the iterate at its own speed since the start: a direction
    // that could not have carried the iterate this far is the slow end of a
    // convergence.
    if (!(size * iteration >= Tracker::kReach * largestMagnitude(x, z))) return false;
    found = {SOLVE_UNBOUNDED, iteration, rate, forgiven, size};
    return true;
}

// ---- the rules ---------------------------------------------------------------------------------

namespace {

// What the solver's last check found for the status, or null.
const CertificateFinding* findingFor(const ADMM& solver, int status) {
    const AutoBGSolver* s = blockSolver(solver);
    if (!s) return nullptr;
    const CertificateFinding& f = status == SOLVE_INFEASIBLE ? s->infeasibilityFound() : s->unboundednessFound();
    return f.status == status ? &f : nullptr;
}

// "<what> certificate at iteration k: <measure> = v for the <step> y scaled
// to |y|_inf = 1 (|y|_inf s per iteration), residual r of its tolerance".
void reportFinding(const ADMM& solver, const CertificateFinding& f, const char* what, const char* measure,
                   const char* step, char symbol) {
    std::ostringstream os;
    os << what << " certificate at iteration " << f.iteration << ": " << measure << " = " << f.value << " for the "
       << step << " " << symbol << " scaled to |" << symbol << "|_inf = 1 (|" << symbol << "|_inf " << f.size
       << " per iteration), residual " << f.residual << " of its tolerance\n";
    report(solver, os.str());
}

}  // namespace

int infeasibilityCertificate(const ADMM& solver) {
    const CertificateFinding* f = findingFor(solver, SOLVE_INFEASIBLE);
    if (!f) return 0;
    reportFinding(solver, *f, "Primal infeasibility", "sup over the domain of c'y - (Ax + Bz)'y", "dual step", 'y');
    infeasibleDebugTrap();
    infeasibleDebugExit();
    return SOLVE_INFEASIBLE;
}

int unboundednessCertificate(const ADMM& solver) {
    const CertificateFinding* f = findingFor(solver, SOLVE_UNBOUNDED);
    if (!f) return 0;
    reportFinding(solver, *f, "Unboundedness", "the objective's rate of change", "primal step", 'd');
    return SOLVE_UNBOUNDED;
}

void addCertificateCheckers(TerminalCheckerList& list) {
    list.push_back(std::make_unique<TerminalCheckerFun>("infeasibilityCertificate", 97, &infeasibilityCertificate));
    list.push_back(std::make_unique<TerminalCheckerFun>("unboundednessCertificate", 96, &unboundednessCertificate));
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->priority > b->priority; });
}

}  // namespace zq
