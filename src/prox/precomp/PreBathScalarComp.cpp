// Instantiations of the wrappers listed in PreCompInstances.h.
#include "prox/precomp/PreCompImpl.h"
#include "prox/precomp/PreCompInstances.h"

namespace zq {

// Explicitly instantiating a derived template does not do the same for its base, so the shared
// part has its own line, once per Fun whatever the argument lists.
template class precomp::Wrapper<Power>;
template class precomp::Wrapper<NegativeRoot>;
template class precomp::Wrapper<Huber>;
template class precomp::Wrapper<SquaredHinge>;
template class precomp::Wrapper<Bathtub>;
template class precomp::Wrapper<SquaredBathtub>;
template class precomp::Wrapper<Thresholder>;

template class PreBathScalarComp<Power, double, Var, double>;
template class PreBathScalarComp<NegativeRoot, double, Var, double>;
// Args are part of the class type, so the two Huber forms are distinct classes over the one base
// Wrapper<Huber>.
template class PreBathScalarComp<Huber, double, Var>;
template class PreBathScalarComp<Huber, double, Var, double>;
template class PreBathScalarComp<SquaredHinge, Var>;
template class PreBathScalarComp<SquaredHinge, double, Var>;
template class PreBathScalarComp<Bathtub, double, Var, double>;
template class PreBathScalarComp<SquaredBathtub, double, Var, double>;
template class PreBathScalarComp<Thresholder, double, Var, double, double>;

}  // namespace zq
