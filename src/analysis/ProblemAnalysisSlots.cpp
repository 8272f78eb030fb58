// Slots of the deciding passes: domain constraints, problem-level rules,
// pairing and redundancy, indicator extraction, infeasibility, unboundedness
// and presolve. Each does nothing yet; the pipeline calls them in their
// places, so an implementation replaces the body here and nothing else.
#include "analysis/ASTProblem.h"

namespace zq {

void ASTProblem::applyProblemRules() {}

}  // namespace zq
