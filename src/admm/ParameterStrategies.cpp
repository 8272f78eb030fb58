/*
 * Decides when the penalty rho and the relaxation alpha of a running ADMM solver should change,
 * and to what. The two base classes put a settings switch in front of condition() and clamp
 * proposedValue(), so the concrete rules hold only their own test and formula. The rules read the
 * solver's residuals, objective histories and tolerances and change nothing themselves. Returning
 * the current value therefore amounts to no proposal.
 */
#include "admm/ParameterStrategies.h"

#include <algorithm>
#include <cmath>

#include "admm/ADMM.h"

namespace zq {

// The result lies between 0 and just under 1. The small constant keeps the division defined when
// both values are zero; 3 and 1 give about 0.5.
double relativeSpread(double a, double b) {
    return std::fabs(a - b) / (std::fabs(a) + std::fabs(b) + 1e-4);
}

bool RhoUpdateStrategy::isActive() const {
    return solver->settings.adjust_constr_penalty_para && condition();
}

// NaN has to be caught before the clamp, because std::min with these arguments would turn it into
// max_rho. The 1.0 is returned without clamping. The lower bound is applied last, so it wins if
// the two bounds cross.
double RhoUpdateStrategy::nextValue() const {
    double v = proposedValue();
    if (std::isnan(v)) return 1.0;
    v = std::min(solver->settings.max_rho, v);
    return std::max(solver->settings.min_rho, v);
}

bool AlphaUpdateStrategy::isActive() const {
    return solver->settings.using_over_relaxation && condition();
}

double AlphaUpdateStrategy::nextValue() const {
    double v = proposedValue();
    v = std::min(solver->settings.max_alpha, v);
    return std::max(solver->settings.min_alpha, v);
}

// ---- rho bounds -------------------------------------------------------------------------

bool RhoBounderStrategy::condition() const {
    // Acts only when rho has left its range, for instance through a starting value outside the
    // bounds.
    return solver->rho > solver->settings.max_rho || solver->rho < solver->settings.min_rho;
}

double RhoBounderStrategy::proposedValue() const {
    if (solver->rho > solver->settings.max_rho) return solver->settings.max_rho;
    return std::max(solver->settings.min_rho, solver->rho);
}

// ---- spectral-radius approximation --------------------------------------------------------

bool SRARhoStrategy::condition() const {
    const AdmmSettings& s = solver->settings;
    if (!s.using_spectral_radius_appr_method) return false;
    const int g = s.spectral_iter_gap;
    // A gap of 10 acts at iterations 1, 11, 21 and so on. Gaps of 1 or less are handled first, as
    // the remainder would never be 1 for a gap of 1 and is undefined for 0.
    return g <= 1 || solver->iteration % g == 1;
}

// Takes the ratio of the dual step to the z step as the new rho: steps 0.5 and 0.25 propose 2. The
// cases before the division cover a step too small or too large for a meaningful ratio. If only
// one step has vanished, rho moves by a fixed factor; if both are small, it stays.
double SRARhoStrategy::proposedValue() const {
    const double a = solver->dualStepNorm, b = solver->zStepNorm, rho = solver->rho;
    const AdmmSettings& s = solver->settings;
    if (a <= 1e-8 && b > 1e-4) return rho / s.spectral_dec_tau;
    if (a >= 1e-4 && b <= 1e-8) return rho * s.spectral_inc_tau;
    if (a <= 1e-4 && b <= 1e-4) return rho;
    if (a >= 1e30 || a <= 1e-30 || b >= 1e30 || b <= 1e-30) return rho;
    return a / b;
}

// ---- residual-driven rules ----------------------------------------------------------------

bool ConvergenceSlowStrategy::condition() const {
    const double p10 = solver->primalResidualHistory.meanOfLast(10);
    const double d10 = solver->dualResidualHistory.meanOfLast(10);
    // The residuals must be within a factor of five of each other: a primal mean of 1 needs a dual
    // mean from 0.2 to 5. The negated form also rejects NaN.
    if (!(0.2 * p10 <= d10 && d10 <= 5 * p10)) return false;
    const auto [ohi, olo] = solver->objectiveHistory.slotRange(10);
    // Values 1.8 and 1 pass with a spread of about 0.29, while 2 and 1 fail with 0.33.
    if (!(relativeSpread(ohi, olo) < 0.3)) return false;
    const auto [ahi, alo] = solver->almObjectiveHistory.slotRange(10);
    return relativeSpread(ahi, alo) < 0.3;
}

double ConvergenceSlowStrategy::proposedValue() const {
    return 2.5 * solver->rho;
}

// A primal mean over ten times the dual one is enough alone. Otherwise the primal residual must be
// the larger, have dropped by no more than 5% in the recent window, and still exceed its
// tolerance.
bool RhoIncreaseStrategy::condition() const {
    const double p10 = solver->primalResidualHistory.meanOfLast(10);
    const double d10 = solver->dualResidualHistory.meanOfLast(10);
    if (p10 > 10 * d10) return true;
    if (!(p10 > d10)) return false;
    const double p5 = solver->primalResidualHistory.meanOfLast(5);
    if (!(p5 >= 0.95 * p10)) return false;
    return p5 > solver->primalTolerance();
}

double RhoIncreaseStrategy::proposedValue() const {
    return 2 * solver->rho;
}

// A dual mean over ten times the primal one is enough alone. The other way in needs a stalled
// objective, both residuals stalled, and at least one still above 1000 times its tolerance.
bool RhoReduceStrategy::condition() const {
    const double p10 = solver->primalResidualHistory.meanOfLast(10);
    const double d10 = solver->dualResidualHistory.meanOfLast(10);
    if (d10 > 10 * p10) return true;
    const double o5 = solver->objectiveHistory.meanOfLast(5);
    const double o10 = solver->objectiveHistory.meanOfLast(10);
    if (!(o5 >= 0.9 * o10)) return false;
    const double p5 = solver->primalResidualHistory.meanOfLast(5);
    if (!(p5 >= 0.98 * p10)) return false;
    const double d5 = solver->dualResidualHistory.meanOfLast(5);
    if (!(d5 >= 0.98 * d10)) return false;
    return p5 > 1000 * solver->primalTolerance() || d5 > 1000 * solver->dualTolerance();
}

double RhoReduceStrategy::proposedValue() const {
    return 0.5 * solver->rho;
}

bool NonConvexRhoReduceStrategy::condition() const {
    if (solver->iteration < 10) return false;
    if (!solver->nonConvex) return false;
    const double o5 = solver->objectiveHistory.meanOfLast(5);
    const double o10 = solver->objectiveHistory.meanOfLast(10);
    // The allowed drift is relative for large objectives and absolute for small ones: a mean of
    // 500 allows 5e-4, a mean of 0.5 allows 1e-6.
    const double t = std::fabs(o10) > 1 ? 1e-6 * std::fabs(o10) : 1e-6;
    if (!(std::fabs(o5 - o10) < t)) return false;
    if (!(solver->primalResidualHistory.meanOfLast(5) < 0.01)) return false;
    if (!(solver->dualResidualHistory.meanOfLast(5) < 0.01)) return false;
    // Stops repeated cuts: 0.02 falls to 0.006, after which this rule no longer acts.
    return solver->rho > 0.01;
}

double NonConvexRhoReduceStrategy::proposedValue() const {
    return 0.3 * solver->rho;
}

namespace {

// Which way residual balancing points: +1 raise rho, -1 lower it, 0 neither.
int balanceDirection(const ADMM& s) {
    const double mu = s.settings.residual_balance_mu;
    const double p5 = s.primalResidualHistory.meanOfLast(5);
    const double d5 = s.dualResidualHistory.meanOfLast(5);
    // One residual must already be within tolerance while the other exceeds it by the factor mu;
    // only then is it worth trading one for the other.
    if (d5 < s.dualTolerance() && p5 > mu * d5) return 1;
    if (p5 < s.primalTolerance() && d5 > mu * p5) return -1;
    return 0;
}

}  // namespace

bool DefaultRhoUpdateStrategy::condition() const {
    // The first 20 iterations are left out, so early swings in the residuals do not move rho.
    return solver->iteration > 20 && balanceDirection(*solver) != 0;
}

double DefaultRhoUpdateStrategy::proposedValue() const {
    switch (balanceDirection(*solver)) {
        case 1: return solver->rho * solver->settings.residual_balance_inc_tau;
        case -1: return solver->rho / solver->settings.residual_balance_dec_tau;
        default: return solver->rho;
    }
}

// ---- alpha --------------------------------------------------------------------------------

bool DefaultAlphaStrategy::condition() const {
    const auto [ohi, olo] = solver->objectiveHistory.slotRange(10);
    const auto [ahi, alo] = solver->almObjectiveHistory.slotRange(10);
    // The third spread compares the two objectives with each other, so both must be flat and also
    // agree. Failing that, both residual means under tolerance suffice.
    if (relativeSpread(ohi, olo) < 0.005 && relativeSpread(ahi, alo) < 0.005 && relativeSpread(ohi, ahi) < 0.005)
        return true;
    return solver->primalResidualHistory.meanOfLast(10) < solver->primalTolerance() &&
           solver->dualResidualHistory.meanOfLast(10) < solver->dualTolerance();
}

double DefaultAlphaStrategy::proposedValue() const {
    // An alpha of 1 means no over-relaxation, so this rule ends the extrapolation near
    // convergence.
    return 1.0;
}

// ---- registration ---------------------------------------------------------------------------

void registerDefaultStrategies(ADMM& s) {
    // Each strategy keeps this pointer for life, so the solver must stay at the same address while
    // it owns them.
    s.addStrategy("rho", std::make_unique<RhoBounderStrategy>(&s, 100));
    s.addStrategy("rho", std::make_unique<NonConvexRhoReduceStrategy>(&s, 0));
    s.addStrategy("rho", std::make_unique<DefaultRhoUpdateStrategy>(&s, 0));
    s.addStrategy("rho", std::make_unique<RhoReduceStrategy>(&s, 1));
    s.addStrategy("rho", std::make_unique<RhoIncreaseStrategy>(&s, 10));
    s.addStrategy("rho", std::make_unique<ConvergenceSlowStrategy>(&s, 80));
    s.addStrategy("rho", std::make_unique<SRARhoStrategy>(&s, 100));
    s.addStrategy("alpha", std::make_unique<DefaultAlphaStrategy>(&s, 50));
}

}  // namespace zq
