#include "admm/BlockGeometry.h"

#include "prox/GeometryShapes.h"
#include "prox/ProximalFunction.h"

namespace zq {

// Each class answers for itself (ProximalFunction::geometry); a term of
// another length than its own is of unknown geometry.
std::unique_ptr<BlockGeometry> makeBlockGeometry(const std::shared_ptr<ProximalFunction>& f, int n) {
    return termGeometry(f.get(), n);
}

}  // namespace zq
