// Detection of primal infeasibility and of unboundedness for the automatic
// block solver, from the differences of its iterates. For a convex model
// whose ADMM iteration has no fixed point the differences converge: the dual
// difference to a certificate of primal infeasibility (a y with
// sup over dom F of -(Ax + Bz)'y + c'y < 0), the primal difference to a
// direction d of unbounded descent (A dx + B dz = 0, d in the recession
// cone of every term's domain, objective recession F^inf(d) < 0); see Banjac,
// Goulart, Stellato and Boyd, "Infeasibility detection in the alternating
// direction method of multipliers for convex optimization" (2019).
//
// At each terminal check the average difference over the window since the
// first check at the current rho is tested against the terms' support functions and recession functions
// (BlockGeometry). A certificate counts only when it also agrees with the
// iterates' own progress (the dual gap it predicts, the objective fall it
// predicts) and when it passed at the previous check too, pointing the same
// way with the same size; a change of rho starts the windows again.
//
// The differences are those of the ADMM steps alone: an extrapolation
// (Anderson acceleration, an accelerator that sets the iterate) moves the
// window's start with the iterate, and moves it back when a safeguard undoes
// the extrapolation. Over-relaxed steps count as they are: the
// theory holds for the relaxed iteration with its own differences.
#pragma once

#include <memory>
#include <vector>

#include "admm/BlockGeometry.h"
#include "admm/SolverInterfaces.h"

namespace zq {

class ADMM;

// A certificate found at a check: status 2 or 3 (0: none).
struct CertificateFinding {
    int status = 0;
    int iteration = 0;
    // Infeasibility: sup over the domain of -(Ax + Bz)'y + c'y for the dual
    // difference scaled to |y|_inf = 1. Unboundedness: the objective's rate
    // of change along the direction scaled to |d|_inf = 1.
    double value = 0.0;
    // The largest departure from an exact certificate, as a share of the
    // tolerance it was given (0 exact, at most 1).
    double residual = 0.0;
    // |y|_inf or |d|_inf per iteration, before scaling.
    double size = 0.0;
};

struct CertificateTracker {
    // Relative tolerance of the zero tests.
    static constexpr double kZeroTolerance = 1e-4;
    // A direction's step out of a term's recession cone that is forgiven, as
    // a share of its largest entry: elements bound for a far face drift for
    // long before they settle, and the multipliers' test below is the guard.
    static constexpr double kConeTolerance = 1e-3;
    // A direction counts when its objective rate is more than this many times
    // what the multipliers pay for its constraint residual.
    static constexpr double kPayShare = 2.0;
    // ... and when its speed times the iterations is at least this share of
    // the iterate's size.
    static constexpr double kReach = 0.1;
    // A dual difference y passes when its value is at most -kGapShare * |y|^2
    // (the gap the iterates leave is |y|^2 at the limit).
    static constexpr double kGapShare = 0.5;
    // A direction passes when the objective fell by at least this share of
    // what its rate predicts over the window.
    static constexpr double kFallShare = 0.5;
    // Consecutive windows: cosine at least this, sizes within this ratio.
    static constexpr double kSameDirection = 0.999;
    static constexpr double kSameSize = 0.02;
    // Iterations a window may span.
    static constexpr int kLongestWindow = 1000;

    std::vector<std::unique_ptr<BlockGeometry>> xGeometry, zGeometry;
    std::vector<double> xColumnNorm, zColumnNorm, rowNorm;  // 1-norms of the constraint matrix
    double largestRowNorm = 0.0, rowNormNorm = 0.0, xColumnNormNorm = 0.0;  // max and 2-norms of those
    std::vector<double> xSnap, zSnap, uSnap;
    int snapIteration = -1;
    double snapRho = 0.0;
    double snapObjective = 0.0;
    // The window's objective is known (an extrapolation did not leave a
    // term's domain).
    bool objectiveTracked = false;
    bool lastInfeasible = false, lastUnbounded = false;
    std::vector<double> lastDu, lastDx, lastDz;
    std::vector<double> du, dx, dz, vx, vz, md, xTol, zTol;  // work
};

// The two rules of the automatic block solver: "infeasibilityCertificate"
// (97, status 2) and "unboundednessCertificate" (96, status 3). They answer
// what the solver's last terminal check found and write one line saying so.
int infeasibilityCertificate(const ADMM& solver);
int unboundednessCertificate(const ADMM& solver);
void addCertificateCheckers(TerminalCheckerList& list);

}  // namespace zq
