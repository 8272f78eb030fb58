// The objective's terms as proximal functions: the result record of every
// translation, the accumulator of affine parts and products of affine forms,
// and the ordered table of term kinds (constant, linear, quadratic, base
// function) that the computability check and the term driver consult.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "expr/MatrixShape.h"
#include "vars/SliceRange.h"
#include "expr/Value.h"
#include "linear/Linear.h"
#include "linear/QuadForm.h"

namespace zq {

class ENode;
class ProximalFunction;
class RawModel;

// Proximal functions and a constant to add to the objective. An empty handle
// stands for a function node that could not be converted; an offset of
// +infinity for a constant term outside its function's domain.
struct ProxTerms {
    std::vector<std::shared_ptr<ProximalFunction>> functions;
    double offset = 0.0;
};

// One objective's affine parts (`linear`, a 1 x 1 form) and products of two
// affine forms, each already carrying the weight of its place in the tree.
// With `absorbSquares` set (the objective holds a product of two affine
// forms), squares and sums of squares of affine forms join the products too,
// so the one quadratic function sees the whole quadratic: a coupling x'My
// is indefinite on its own, x'x + y'y + x'My need not be.
struct QuadProductSum {
    std::vector<QuadProduct> products;
    Linear linear;
    bool absorbSquares = false;
};

// An entry of the term table. The flag is true when the node is summed over
// its elements (or one matrix slice of them); the context, when set, a
// constant multiplying the node elementwise; the counter the next free
// variable id for variables a converter creates.
class ProximalTrans {
public:
    virtual ~ProximalTrans() = default;
    virtual bool isApplicable(bool summed, const ENode* node) const = 0;
    virtual ProxTerms apply(bool summed, double weight, ValuePtr context, const ENode* node, SliceRange slice,
                            RawModel& model, std::int64_t& counter) const = 0;
};

class ProximalTransFun final : public ProximalTrans {
public:
    using Test = std::function<bool(bool, const ENode*)>;
    using Transform =
        std::function<ProxTerms(bool, double, ValuePtr, const ENode*, SliceRange, RawModel&, std::int64_t&)>;

    Test applicable;
    Transform transform;

    ProximalTransFun(Test t, Transform f) : applicable(std::move(t)), transform(std::move(f)) {}
    bool isApplicable(bool summed, const ENode* node) const override { return applicable(summed, node); }
    ProxTerms apply(bool summed, double weight, ValuePtr context, const ENode* node, SliceRange slice,
                    RawModel& model, std::int64_t& counter) const override {
        return transform(summed, weight, std::move(context), node, std::move(slice), model, counter);
    }
};

// The four entries in the order they are tried: constant, linear, quadratic,
// base function. Built once; every call hands out copies of the same handles.
std::vector<std::shared_ptr<ProximalTransFun>> getTermTransTable();

// Identity terms whose sum is the form's variable part; the constant (once
// per entry of the form) as the offset.
ProxTerms linearToIdentityTerms(Linear form);

// a .* b, a 1 x 1 constant scaling the other; unequal shapes throw
// OpMisMatchException.
ValuePtr elementwiseProduct(const ValuePtr& a, const ValuePtr& b);

// The matrix of one term of a dimension list: (1, 1) for none, a column for
// one, the last two dimensions otherwise (one matrix slice of a tensor; the
// flattened view is matrixShapeOfDims in expr/TensorShape.h).
MatrixShape termMatrixShape(const std::vector<int>& dims);

// The accumulator as at most one quadratic function over the merged layout
// of the variable elements it uses (weight inside Q, the linear row and the
// offset), or the identity terms of its linear part when no quadratic part
// remains.
ProxTerms quadraticToTerms(const QuadProductSum& sum, double weight);

// The base-function entry's conversion of one function node (also used for
// a function node under a sum whose elements carry a context): the value of
// a function of constants, else the converter's functions. Throws the
// converter's reason when it refuses the node.
ProxTerms functionNodeTerms(bool summed, double weight, const ValuePtr& context, const ENode* node,
                            const SliceRange& slice, RawModel& model, std::int64_t& counter);

}  // namespace zq
