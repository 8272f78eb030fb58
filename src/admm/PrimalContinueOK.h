// The accelerator every ADMM solver carries: while the objective makes steady
// progress near feasibility it snapshots the iterate and then extrapolates
// along the step made since the snapshot, with a growing factor.
#pragma once

#include <vector>

#include "admm/SolverInterfaces.h"

namespace zq {

class PrimalContinueOK : public ADMMAccelerator {
public:
    const char* name() const override { return "PrimalContinueOK"; }
    bool check(ADMM& solver) override;
    void apply(ADMM& solver) override;

    // Factor 1.8, streak 0, threshold 7, snapshots emptied.
    void reset();

    int streak = 0;
    int threshold = 7;
    double recordedObjective = 0.0;
    double factor = 1.8;
    std::vector<double> xSnapshot;
    std::vector<double> zSnapshot;
    int applicability = -1;  // -1 undecided, 0 on, 1 off
};

}  // namespace zq
