// The (file, line) pairs the problem analysis reports; callers and tests
// match on them.
#pragma once

#include "util/MyException.h"

namespace zq::analysis_error {

using util::ErrorSite;

// An equality whose body is not linear.
inline constexpr ErrorSite kNonLinearEquality{"ASTProblem", 1795};

}  // namespace zq::analysis_error
