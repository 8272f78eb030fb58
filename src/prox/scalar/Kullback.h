// The relative entropy of two variables x and y with n elements each,
//
//   F(x, y) = w * sum_i c_i * x_i * log(x_i / y_i),
//
// closed at the boundary: a pair with x_i = 0 and y_i >= 0 adds 0, a pair
// with x_i > 0 and y_i = 0 or a negative element makes the value 1e30. Every
// operator works on one array of 2n elements, x's block then y's. The
// proximal point of each pair (a, b) for step t minimises
// t * x log(x / y) + ((x - a)^2 + (y - b)^2) / 2; it is found from the ratio
// y / x by a safeguarded Newton search per pair. A zero step projects onto
// x, y >= 0.
//
// The absolute difference w * sum |x_i - y_i| over nonnegative x and y has
// operators over the same layout but no class.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class Kullback : public BatchPrecisionGetters<Kullback>,
                 public ProximalFunctionHelperMixin<Kullback> {
public:
    static constexpr const char* kName = "Kullback";
    ValuePtr coef;

    Kullback(const Var& x, const Var& y, double w);

    std::string name() const override { return kName; }
    bool solvesPairs() const override { return true; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    void scaleCoef(const ValuePtr& s) override;
    // Two variables of equal shape.
    bool paramsValid() const;

    ZQ_PRECISION_OPERATORS;
    // Pair i takes step i. Of entries n to 2n - 1 only a NaN is read: it
    // holds y_i at its value (a pinned element, see FixedPartVarBatchProx)
    // and x_i takes the proximal point of t_i * x log(x / y_i).
    template <class T>
    MLamVecProxFun<T> mlamProxFun() const;
};

// ---- absolute difference over (x, y), n pairs ------------------------------
// Value: +inf when an element is negative. Proximal point for step t, with
// e = sign(x - y) * max(0, |x - y| - 2t): (0, y - t) when y > t and x <= -t;
// (x - t, 0) when x > t and y <= -t; ((x + y + e) / 2, (x + y - e) / 2) when
// x + y > |e|; (0, 0) otherwise.
template <class T>
std::function<T(const T*)> getAbsDiffFun(double w, int n);
template <class T>
std::function<void(T, T*)> getAbsDiffProx(double w, int n);
template <class T>
std::function<void(const T*, T*)> getMLamAbsDiffProx(double w, int n);
// "abs_div( " x ", " y " )"
std::ostream& printAbsDiff(std::ostream& os, const Var& x, const Var& y);

}  // namespace zq
