/*
 * Speeds up a slow but steady run by jumping ahead along its recent direction. check counts
 * passing iterations, takes the first snapshot and later answers true; apply then moves x and z
 * and renews the snapshots. A failed progress or residual test usually calls reset, which starts
 * the count again.
 */
#include "admm/PrimalContinueOK.h"

#include <algorithm>
#include <cmath>

#include "admm/ADMM.h"
#include "rawmodel/RawModel.h"

namespace zq {

void PrimalContinueOK::reset() {
    factor = 1.8;
    streak = 0;
    threshold = 7;
    xSnapshot.clear();
    zSnapshot.clear();
}

bool PrimalContinueOK::check(ADMM& solver) {
    // Decided once and kept, as reset leaves it alone.
    if (applicability == -1) {
        // Extrapolating may leave the domain of a term other than plain bounds.
        const auto* raw = dynamic_cast<const RawModel*>(solver.model);
        applicability = (!raw || raw->hasMatrixFunctionExceptBounds()) ? 1 : 0;
    }
    if (applicability == 1) return false;
    const HistoryRing& obj = solver.objectiveHistory;
    if (obj.count() < 10) {
        reset();
        return false;
    }
    if (solver.dualStepNorm > 3.0) {
        reset();
        return false;
    }
    const auto [hi, lo] = obj.slotRange(10);
    // With a recorded objective of 100, the low must reach 99.9 or less. Failing here keeps the
    // streak.
    if (streak > 6 && lo + 0.001 * std::fabs(recordedObjective) > recordedObjective) return false;
    if (std::fabs(hi - lo) < 0.1) {
        reset();
        return false;
    }
    if (solver.primalResidual > (streak + 5) * solver.primalTolerance()) {
        reset();
        return false;
    }
    if (solver.dualResidual >= 10 * solver.dualTolerance()) {
        reset();
        return false;
    }
    ++streak;
    if (streak <= threshold) return false;
    // Raising the threshold with the streak lets consecutive passes keep firing.
    ++threshold;
    if (!xSnapshot.empty()) {
        recordedObjective = obj.recent(0);
        return true;
    }
    xSnapshot = solver.getX();
    zSnapshot = solver.getZ();
    return false;
}

void PrimalContinueOK::apply(ADMM& solver) {
    std::vector<double> x = solver.getX();
    // From snapshot 1 to x = 2, factor 1.8 gives 3.8.
    for (size_t i = 0; i < x.size() && i < xSnapshot.size(); ++i) x[i] += factor * (x[i] - xSnapshot[i]);
    std::vector<double> z = solver.getZ();
    for (size_t i = 0; i < z.size() && i < zSnapshot.size(); ++i) z[i] += factor * (z[i] - zSnapshot[i]);
    // The factor runs 1.8, 4.5, 11.25, then 20.
    factor = std::min(20.0, 2.5 * factor);
    solver.setX(x);
    solver.setZ(z);
    solver.computeResiduals();
    xSnapshot = solver.getX();
    zSnapshot = solver.getZ();
}

}  // namespace zq
