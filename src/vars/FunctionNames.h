// Names and text forms of the two function numberings: the user function
// kinds of model expressions (their records are in util/FunctionKinds.h) and
// the scalar kernels of separable functions.
#pragma once

#include <string>

#include "util/FunctionKindCodes.h"

namespace zq {

// Static text of a user function kind; "" above 41.
const char* funTypeName(unsigned code);
// Short name of a scalar kernel (util/BasicPFunKinds.h); "unknown" past the
// last.
std::string basicPFunKindName(unsigned kind);
// The indicator kernels, PFUN_IND_BOX01 to PFUN_IND_LE0.
bool isIndicatorPFunKind(unsigned kind);
// Formula text of kernel `kind` applied to the argument text x; `single` when
// the function has exactly one term. An empty x with the square and zero kernels throws
// std::invalid_argument from the variable-name test.
std::string basicPFunFormula(bool single, int kind, const std::string& x);

}  // namespace zq
