// Slot of the problem-level rules pass: it does nothing yet; the pipeline
// calls it in its place, so an implementation replaces the body here.
#include "analysis/ASTProblem.h"

namespace zq {

void ASTProblem::applyProblemRules() {}

}  // namespace zq
