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
    // variables. With rewrite, every constant sub-expression met is replaced
    // in the operand rows of the expressions above it by the constant it
    // folds to, so whoever reads the model afterwards finds the catalogue's
    // values in place of those sub-expressions (only for a model of one
    // run's own: the stored expressions change).
    ConstantFolder(SdkModel& model, OperandRef* ref, const SdkModel* source, bool rewrite = false)
        : model_(&model), ref_(ref), source_(source), rewrite_(rewrite) {}

    // 0 with ref possibly rewritten to (S or D, index); on failure ref is
    // unchanged. UNBOUNDED_PARAM for a parameter anywhere in the graph.
    int fold();

    // After a failed fold: the expression that could not be evaluated and
    // its operator or function code, or the unbound parameter met (-1 when
    // the failure was elsewhere).
    int failedExpression() const { return failedExpr_; }
    int failedCode() const { return failedCode_; }
    int failedParameter() const { return failedParam_; }

private:
    SdkModel* model_;
    OperandRef* ref_;
    const SdkModel* source_;
    bool rewrite_ = false;
    int failedExpr_ = -1;
    int failedCode_ = 0;
    int failedParam_ = -1;
};
