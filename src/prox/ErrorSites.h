// The (file, line) pairs the proximal-function framework reports; callers and
// tests match on them. Line 0 marks a site that the message alone tells apart.
#pragma once

#include "util/MyException.h"

namespace zq::prox_error {

using util::ErrorSite;

inline constexpr ErrorSite kQuadPFun{"QuadPFun", 0};
inline constexpr ErrorSite kBasicPFun{"BasicPFun", 0};
// The linear view of a function that is not linear.
inline constexpr ErrorSite kBasicPFunNotLinear{"BasicPFun", 460};
inline constexpr ErrorSite kProximalFunction{"ProximalFunction", 0};

}  // namespace zq::prox_error
