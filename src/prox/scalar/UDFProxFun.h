// A term whose function the caller supplies as C callbacks (the registry of
// user-defined functions, include/admm.h): a value callback, and a proximal
// or a gradient callback, each receiving the caller's context pointer, the
// argument count, the two shape lists and the arguments' values.
//
// The operators receive the arguments' blocks end to end, each block
// column-major; the callbacks see the same blocks at the same offsets, each
// row-major (a vector has the same order in both). Shapes are read from the
// argument views when a getter runs. Without a proximal callback the
// proximal point of lambda * f is found by gradient descent with
// backtracking on lambda * f(z) + ||z - v||^2 / 2 (at most 100 iterations).
// A callback that returns non-zero makes the operator throw UDFArgminError;
// the callback proximal operator then leaves its array unchanged, the
// gradient one leaves it at the last accepted iterate.
//
// The getters apply the weight (value times w, step times w). Float
// operators widen to double, call the same callbacks and round the results.
// Every function object owns its work buffers and refers to nothing of the
// object, so it outlives the object and its clones; calls on distinct
// arrays may run concurrently (the callbacks then run concurrently too).
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "admm.h"
#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class UDFProxFun : public PrecisionGetters<UDFProxFun>,
                   public ProximalFunctionHelperMixin<UDFProxFun> {
public:
    void* udfCtx = nullptr;
    std::string udfName;
    // Operators given directly (second constructor); empty otherwise.
    DVecFun valueFn;
    DVecProxFun proxFn;
    // Per argument: the number of dimensions of its shape.
    std::vector<int> argNdims;
    // Per argument: rows and columns of its view at construction.
    std::vector<int> argShapes;
    // The dimensions of all arguments' shapes, argument after argument.
    std::vector<int> argDims;
    admm_udf_value_fn valueCb = nullptr;
    admm_udf_prox_fn proxCb = nullptr;
    admm_udf_grad_fn gradCb = nullptr;

    // The lists are passed to the callbacks unchanged; they must hold
    // args.size() entries and the sum of argNdims entries respectively
    // (DimConsistentException otherwise).
    UDFProxFun(const std::string& name, void* ctx, std::vector<Var> args, std::vector<int> ndims,
               std::vector<int> dims, admm_udf_value_fn value, admm_udf_prox_fn prox, admm_udf_grad_fn grad);
    // Double operators given directly over the solver layout.
    UDFProxFun(const std::string& name, std::vector<Var> args, DVecFun value, DVecProxFun prox);

    std::string name() const override { return udfName; }
    void collectParams(std::set<ValuePtr>&) const override {}
    // name "(" the arguments' texts separated by ", " ")"
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;

    // valueFun: empty when there is no value callback (and no value
    // operator). proxFun: empty when there is neither a proximal nor a
    // gradient callback (or no value callback for the gradient descent), and
    // no proximal operator.
    ZQ_PRECISION_OPERATORS;
};

}  // namespace zq
