// Whether the splitting method can take an analysed problem: an objective
// made of affine, quadratic and proximal pieces, and linear constraints.
#pragma once

#include <optional>
#include <string>

namespace zq {

class ASTProblem;
class ENode;

// The objective is proximable and every constraint linear. On the first
// failure one line goes to the error log and the answer is false.
bool isADMMComputable(const ASTProblem& problem);

// The expression splits into affine, quadratic and proximal terms.
bool isProximalExpr(const ENode* node);

// What isADMMComputable decides, with the reason for a refusal (the part of
// the problem that fails, named); nullopt when the problem is computable.
std::optional<std::string> computabilityFailure(const ASTProblem& problem);

}  // namespace zq
