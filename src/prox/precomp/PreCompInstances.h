// The wrapper instances that exist. A converter that needs another one adds
// its line here and its instantiation (with that of precomp::Wrapper of its
// wrapped class, once per class) to the matching source.
#pragma once

#include <string>
#include <vector>

#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/precomp/PreComp.h"
#include "prox/scalar/ScalarPenalties.h"
#include "prox/scalar/UDFProxFun.h"
#include "prox/tv/TvFunctions.h"
#include "prox/vector/VecVarNorms.h"
#include "vars/Var.h"

namespace zq {

// Norms, extreme values and spectral functions (PreCompMatrix.cpp).
extern template class PreComp<L1Norm, double, Var>;
extern template class PreComp<L2Norm, double, Var>;
extern template class PreComp<Linf, double, Var>;
extern template class PreComp<FroNorm, double, Var>;
extern template class PreComp<NuclearNorm, double, Var>;
extern template class PreComp<VecVarL2Norm, double, Var>;
extern template class PreComp<Max, double, Var>;
extern template class PreComp<Max, double, Var, int>;
extern template class PreComp<Min, double, Var>;
extern template class PreComp<Min, double, Var, int>;
extern template class PreComp<Rank, double, Var>;
extern template class PreComp<Vapnik, double, Var>;
extern template class PreComp<Vapnik, double, Var, double>;
extern template class PreComp<Vapnik, double, Var, double, int>;
extern template class PreComp<ProjectionToSM, bool, Var>;
extern template class PreComp<LogDet, double, Var>;

// Total variation (PreCompTv.cpp).
extern template class PreComp<TV1D, double, Var>;
extern template class PreComp<TV1D, double, Var, int>;
extern template class PreComp<TV1D, double, const std::vector<double>&, Var, int>;
extern template class PreComp<TV2D, double, Var>;
extern template class PreComp<TV2D, double, Var, int>;

// The user-defined function over the registered callbacks (PreCompUdf.cpp).
using UdfPreComp = PreComp<UDFProxFun, const std::string&, void*, std::vector<Var>, std::vector<int>,
                           std::vector<int>, admm_udf_value_fn, admm_udf_prox_fn, admm_udf_grad_fn>;
// With a mapped point, the double operators call the callbacks on the
// wrapper's own work buffer (matrix blocks transposed while they are mapped),
// without the user function's copy.
template <>
DVecFun precomp::Wrapper<UDFProxFun>::getDVecFun() const;
template <>
DVecProxFun precomp::Wrapper<UDFProxFun>::getDVecProxFun() const;
extern template class PreComp<UDFProxFun, const std::string&, void*, std::vector<Var>, std::vector<int>,
                              std::vector<int>, admm_udf_value_fn, admm_udf_prox_fn, admm_udf_grad_fn>;

// Separable scalar penalties (PreBathScalarComp.cpp).
extern template class PreBathScalarComp<Power, double, Var, double>;
extern template class PreBathScalarComp<NegativeRoot, double, Var, double>;
extern template class PreBathScalarComp<Huber, double, Var>;
extern template class PreBathScalarComp<Huber, double, Var, double>;
extern template class PreBathScalarComp<SquaredHinge, Var>;
extern template class PreBathScalarComp<SquaredHinge, double, Var>;
extern template class PreBathScalarComp<Bathtub, double, Var, double>;
extern template class PreBathScalarComp<SquaredBathtub, double, Var, double>;
extern template class PreBathScalarComp<Thresholder, double, Var, double, double>;

}  // namespace zq
