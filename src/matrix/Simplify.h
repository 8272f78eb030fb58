// Simplification of value trees: constant folding and rewriting.
#pragma once

#include "expr/Value.h"

namespace zq {

// An equivalent value of the same shape, possibly the same object.
ValuePtr simplify(const ValuePtr& v);

}  // namespace zq
