// Folding of constant expressions: an operand reference whose expression can
// be computed from constants (and, with a solution source, from variable
// solutions) is evaluated bottom-up and replaced by a reference to a new
// dense or sparse constant of the model. Stored expressions never change;
// constants made for sub-expressions stay in the model.
#pragma once

#include "sdk/ModelStore.h"

struct SdkModel;

class ConstantFolder {
public:
    // source may be null; otherwise its variable solutions stand for the
    // variables.
    ConstantFolder(SdkModel& model, OperandRef* ref, const SdkModel* source)
        : model_(&model), ref_(ref), source_(source) {}

    // 0 with ref possibly rewritten to (S or D, index); on failure ref is
    // unchanged. UNBOUNDED_PARAM for a parameter anywhere in the graph.
    int fold();

private:
    SdkModel* model_;
    OperandRef* ref_;
    const SdkModel* source_;
};
