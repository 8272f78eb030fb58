// Instantiations of the wrappers listed in PreCompInstances.h.
#include "prox/precomp/PreCompImpl.h"
#include "prox/precomp/PreCompInstances.h"

namespace zq {

// Generates the code of the precomposition wrappers for norms, extreme values and spectral
// functions. Instantiating a class explicitly does not instantiate the members of its base, so the
// Wrapper of each wrapped class has its own line ahead of the PreComp lines that derive from it.
// One Wrapper line serves several PreComp lines where only the constructor arguments differ, as
// for Max and Vapnik.
template class precomp::Wrapper<L1Norm>;
template class precomp::Wrapper<L2Norm>;
template class precomp::Wrapper<Linf>;
template class precomp::Wrapper<FroNorm>;
template class precomp::Wrapper<NuclearNorm>;
template class precomp::Wrapper<VecVarL2Norm>;
template class precomp::Wrapper<Max>;
template class precomp::Wrapper<Min>;
template class precomp::Wrapper<Rank>;
template class precomp::Wrapper<Vapnik>;
template class precomp::Wrapper<ProjectionToSM>;
template class precomp::Wrapper<LogDet>;

template class PreComp<L1Norm, double, Var>;
template class PreComp<L2Norm, double, Var>;
template class PreComp<Linf, double, Var>;
template class PreComp<FroNorm, double, Var>;
template class PreComp<NuclearNorm, double, Var>;
template class PreComp<VecVarL2Norm, double, Var>;
template class PreComp<Max, double, Var>;
template class PreComp<Max, double, Var, int>;
template class PreComp<Min, double, Var>;
template class PreComp<Min, double, Var, int>;
template class PreComp<Rank, double, Var>;
template class PreComp<Vapnik, double, Var>;
template class PreComp<Vapnik, double, Var, double>;
template class PreComp<Vapnik, double, Var, double, int>;
template class PreComp<ProjectionToSM, bool, Var>;
template class PreComp<LogDet, double, Var>;

}  // namespace zq
