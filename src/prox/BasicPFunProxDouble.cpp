// The double proximal operators of the separable scalar function.
#include "prox/BasicPFunProx.h"
#include "prox/ProxOperators.h"

namespace zq {

using CValue = std::shared_ptr<const Value>;

template struct GetProxFunGen3<double, CValue, CValue, CValue>;
template std::function<void(const double*, double*)> getMProxFun3Impl<double, ValuePtr, ValuePtr, ValuePtr>(
    double, const BasicPFun*, ValuePtr, ValuePtr, ValuePtr);
// BasicPFun::proxFun in BasicPFunValue.cpp sees only the declaration in BasicPFunProx.h, so its
// double form links against this instantiation.
template std::function<void(double, double*)> getProxFun3<double>(const BasicPFun&);
// BasicPFun::mlamProxFun passes the function's own weight as the second argument.
template std::function<void(const double*, double*)> getMProxFun3<double>(const BasicPFun&, double);

}  // namespace zq
