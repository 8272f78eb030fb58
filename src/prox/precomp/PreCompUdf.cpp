// Instantiation of the user-defined function wrapper listed in PreCompInstances.h.
#include "prox/precomp/PreCompImpl.h"
#include "prox/precomp/PreCompInstances.h"

namespace zq {

template class PreComp<UDFProxFun, const std::string&, void*, std::vector<Var>, std::vector<int>, std::vector<int>,
                       admm_udf_value_fn, admm_udf_prox_fn, admm_udf_grad_fn>;

}  // namespace zq
