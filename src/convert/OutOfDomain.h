// A constant argument outside a function's domain makes the problem
// infeasible. This is the one place the converters decide that; it is meant
// to give way to the shared constant-domain helper of the problem analysis
// once that exists.
#pragma once

namespace zq {

class RawModel;

// Adds the constant-false constraint 0 == 1 to the model.
void markConstantOutOfDomain(RawModel& model);

}  // namespace zq
