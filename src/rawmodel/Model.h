// The interface through which the solvers see any model.
#pragma once

#include <cstddef>

#include "expr/DumpAble.h"

namespace zq {

class Model : public DumpAble {
public:
    ~Model() override = default;
    // 0 minimise, 1 maximise, 2 unset.
    virtual int sense() const = 0;
    // Factor applied to the objective values of a solution.
    virtual double objectiveScale() const = 0;
    virtual double objectiveConstant() const = 0;
    virtual std::size_t numVars() const = 0;
    virtual std::size_t numConstraints() const = 0;
    // Whether the solver keeps an untransformed copy for its run summary.
    virtual bool needsSummaryCopy() const = 0;
    // Whether the model is well formed for the solver.
    virtual bool isValid() const = 0;
};

}  // namespace zq
