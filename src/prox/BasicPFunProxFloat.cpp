// The float proximal operators of the separable scalar function.
#include "prox/BasicPFunProx.h"
#include "prox/ProxOperators.h"

namespace zq {

using CValue = std::shared_ptr<const Value>;

template struct GetProxFunGen3<float, CValue, CValue, CValue>;
template std::function<void(const float*, float*)> getMProxFun3Impl<float, ValuePtr, ValuePtr, ValuePtr>(
    double, const BasicPFun*, ValuePtr, ValuePtr, ValuePtr);
template std::function<void(float, float*)> getProxFun3<float>(const BasicPFun&);
template std::function<void(const float*, float*)> getMProxFun3<float>(const BasicPFun&, double);

}  // namespace zq
