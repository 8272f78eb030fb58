// Text form of the raw model. A plain listing for now: the full text form
// (sections, sense, matrix data) replaces this body.
#include <ostream>

#include "rawmodel/RawModel.h"

namespace zq {

std::ostream& RawModel::dump(std::ostream& os, DumpContext ctx) const {
    os << (objSense == 0 ? "MIN:\n" : "MAX:\n");
    for (const auto& f : objTerms)
        if (f) f->dump(os, ctx) << "\n";
    if (objConstant != 0.0) os << objConstant << "\n";
    if (!constraints.empty()) os << "S.T.:\n";
    for (const auto& c : constraints) c.dump(os, ctx) << "\n";
    return os;
}

}  // namespace zq
