// Reading the model's dense data without a copy, for the solve run.
#pragma once

struct SdkModel;
struct SdkTensor;

namespace sdk {

// As admm_create_from_model for a dense entity (same codes), but the tensor
// shares the model's data rows instead of copying them: it keeps them alive
// and later changes of the model do not reach it. It also keeps the whole
// row block alive, so it is meant for tensors that live no longer than a
// run over the model, not for handing out.
int createSharedDenseFromModel(SdkTensor** out, SdkModel* h, int index);

}  // namespace sdk
