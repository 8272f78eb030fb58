// The (file, line) pairs the admm_optimize run reports; callers and tests
// match on them.
#pragma once

#include "util/MyException.h"

namespace zq::pipeline_error {

using util::ErrorSite;

// Translation of the objective and the constraints into the raw model.
inline constexpr ErrorSite kTermNotScalar{"ASTToRawModel", 407};
inline constexpr ErrorSite kFunctionNotConverted{"ASTToRawModel", 958};
inline constexpr ErrorSite kConstantFactorNotElementwise{"ASTToRawModel", 1015};
inline constexpr ErrorSite kTermRefused{"ASTToRawModel", 1020};
// A term that is neither affine nor a function with a proximal operator.
inline constexpr ErrorSite kTermNotProximable{"ASTToRawModel", 1040};
inline constexpr ErrorSite kSummandShape{"ASTToRawModel", 1045};
inline constexpr ErrorSite kConstraintRefused{"ASTToRawModel", 1100};
// The run itself: no objective, an objective that is not a scalar or not
// computable, a result that cannot be read back, a structured variable
// that is not square, a division by zero.
inline constexpr ErrorSite kNoObjective{"PyInterface", 367};
inline constexpr ErrorSite kObjectiveNotScalar{"PyInterface", 667};
inline constexpr ErrorSite kObjectiveNotProximable{"PyInterface", 670};
inline constexpr ErrorSite kReadBack{"PyInterface", 569};
inline constexpr ErrorSite kStructuredNotSquare{"PyInterface", 210};
inline constexpr ErrorSite kDivisionByZero{"ENode", 1830};

}  // namespace zq::pipeline_error
