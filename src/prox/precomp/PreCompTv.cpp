// Instantiations of the wrappers listed in PreCompInstances.h.
#include "prox/precomp/PreCompImpl.h"
#include "prox/precomp/PreCompInstances.h"

namespace zq {

// Generates the code of the total variation wrappers, with one Wrapper for each function class
// shared by the PreComp lines that differ only in constructor arguments.
template class precomp::Wrapper<TV1D>;
template class precomp::Wrapper<TV2D>;

template class PreComp<TV1D, double, Var>;
template class PreComp<TV1D, double, Var, int>;
template class PreComp<TV1D, double, const std::vector<double>&, Var, int>;
template class PreComp<TV2D, double, Var>;
template class PreComp<TV2D, double, Var, int>;

}  // namespace zq
