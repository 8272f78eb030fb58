// The quadratic objective term F(x) = w * (0.5 * x^T Q x + c^T x) over the
// concatenated elements of its variables. It has no proximal operator: the
// solvers recognise it and solve a quadratic program instead, reading Q, c,
// the element count and the weight directly.
#pragma once

#include <memory>
#include <vector>

#include "prox/QuadraticForm.h"
#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace brask {
class Matrix;
}

namespace QP {
class LdlPattern;
}

namespace zq {

class QuadPFun : public PrecisionGetters<QuadPFun>, public ProximalFunctionHelperMixin<QuadPFun> {
public:
    std::shared_ptr<brask::Matrix> quad;  // Q, n x n; null: no quadratic part
    std::shared_ptr<brask::Matrix> lin;   // c as a 1 x n row (or 1 x 1 for every element); null: none
    std::int32_t dim = 0;                 // n: the variables' row counts added up

    // Parts are simplified and kept as matrices (a matrix is shared, anything
    // else converted); a null value leaves the part absent.
    QuadPFun(const ValuePtr& Q, const ValuePtr& c, const std::vector<Var>& vars, double w);
    QuadPFun(const ValuePtr& Q, const std::vector<Var>& vars, double w);
    QuadPFun(const std::vector<Var>& vars, double w);
    QuadPFun(const QuadPFun&) = default;

    std::string name() const override { return "QuadPFun"; }
    void collectParams(std::set<ValuePtr>& out) const override;
    // The value operators co-own Q and c and copy n and the weight. A Q that
    // is not n x n or a c that is neither 1 x n nor 1 x 1 throws
    // DimConsistentException here rather than be read past its entries.
    template <class T>
    VecFun<T> valueFun() const;
    // Empty: there is no proximal step of this class.
    template <class T>
    VecProxFun<T> proxFun() const { return {}; }
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ProxClass proxClass() const override { return ProxClass::Quadratic; }
    const QuadPFun* asQuadPFun() const final { return this; }
    // Whether w * (Q + Q^T) / 2 is positive semidefinite (to a relative
    // tolerance of about 1e-9 of its largest row sum): a diagonal dominance
    // test, else a dense Cholesky or a sparse L*D*L^T attempt on a slightly
    // shifted matrix. Without a quadratic part the term is linear, hence
    // convex. The answer is kept for this Q and weight, shared by copies.
    bool isConvex() const override;
    // The ordering of the symmetric part's pattern the sparse test made (null
    // when none did): the x-step system of the term's block reuses it when
    // its pattern is the same.
    std::shared_ptr<QP::LdlPattern> convexityOrdering() const;
    int operatorElements() const override { return dim; }
    // The whole space; linear growth along the null space of Q, faster
    // otherwise (QuadPFunGeometry.cpp).
    std::unique_ptr<BlockGeometry> geometry(int length) const override;

    // Variables disjoint and one column each, w >= 0, Q n x n, c 1 x n.
    bool isWellFormed() const;

private:
    struct ConvexityMemo;
    std::shared_ptr<ConvexityMemo> memo_;
    void finish(const ValuePtr& Q, const ValuePtr& c);
};

// One quadratic function of weight 1 over the union of the views (one
// storage) of the forms, each form's Q and c entries placed at its elements'
// positions in that union and summed. The forms' constants are not read.
std::shared_ptr<QuadPFun> mergeQuadPFuns(const std::vector<VarQuadraticForm>& forms);

}  // namespace zq
