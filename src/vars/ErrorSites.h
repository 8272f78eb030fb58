// The (file, line) pairs the variable layer reports at fixed sites; callers and
// tests match on them.
#pragma once

#include "util/MyException.h"

namespace zq::vars_error {

using util::ErrorSite;

// A position beyond the elements of a view.
inline constexpr ErrorSite kPositionOutsideView{"Memory", 1216};

}  // namespace zq::vars_error
