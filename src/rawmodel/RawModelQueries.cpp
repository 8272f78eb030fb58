// Model-wide tests and queries of the raw model. Only the least check is here
// so far; the full validity test (terms, constraints, names) extends it.
#include "rawmodel/RawModel.h"

namespace zq {

bool RawModel::isValid() const { return objSense == 0; }

bool RawModel::hasMatrixFunction() const {
    for (const auto& f : objTerms)
        if (restrictsDomain(f.get())) return true;
    return false;
}

bool RawModel::hasMatrixFunctionExceptBounds() const {
    for (const auto& f : objTerms)
        if (f && f->proxClass() != ProxClass::VarBoundIndicator && restrictsDomain(f.get()))
            return true;
    return false;
}

}  // namespace zq
