// The (file, line) pairs the raw model reports at fixed sites; callers and
// tests match on them.
#pragma once

#include "util/MyException.h"

namespace zq::rawmodel_error {

using util::ErrorSite;

// Rebinding a storage onto one of another size.
inline constexpr ErrorSite kReplaceMemorySize{"RawModel", 75};

}  // namespace zq::rawmodel_error
