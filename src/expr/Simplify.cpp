/*
 * Hands back the given handle as it is, without rewriting.
 */
#include "expr/Simplify.h"

namespace zq {

ValuePtr simplify(const ValuePtr& v) { return v; }

}  // namespace zq
