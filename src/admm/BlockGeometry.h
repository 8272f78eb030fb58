// The geometry of a block's objective term, as the certificates read it
// (util/TermGeometry.h): each function class gives its own.
#pragma once

#include <memory>

#include "util/TermGeometry.h"

namespace zq {

class ProximalFunction;

// The geometry of a block term over `length` elements, laid out as the
// block's values are.
std::unique_ptr<BlockGeometry> makeBlockGeometry(const std::shared_ptr<ProximalFunction>& f, int length);

}  // namespace zq
