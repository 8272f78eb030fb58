/*
 * An equality without terms demands 0 == 1, making the model infeasible.
 */
#include "convert/OutOfDomain.h"

#include <vector>

#include "rawmodel/RawModel.h"

namespace zq {

void markConstantOutOfDomain(RawModel& model) { model.addConstraint(std::vector<LinTerm>{}, kSenseEqual, 1.0); }

}  // namespace zq
