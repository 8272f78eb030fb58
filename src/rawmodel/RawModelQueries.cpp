// Model-wide tests and queries of the raw model. Only the least check is here
// so far; the full validity test (terms, constraints, names) extends it.
#include "rawmodel/RawModel.h"

namespace zq {

bool RawModel::isValid() const { return objSense == 0; }

}  // namespace zq
