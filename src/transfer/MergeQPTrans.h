// Merges the square-kind separable objective terms over one storage into one
// quadratic function over the union of their elements.
#pragma once

#include "transfer/ModelTransfer.h"

namespace zq {

class MergeQPTrans : public ModelTransfer {
public:
    const char* name() const override { return "MergeQPTrans"; }
    // Some storage carries two or more square-kind terms.
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    // Square-kind terms leave the list; per storage, a lone term comes back
    // unchanged at the end and a larger group as one merged function, the
    // terms' weights applied and their constants moved to the objective's.
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

}  // namespace zq
