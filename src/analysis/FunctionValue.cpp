/*
 * Looks the kind up in a record table and runs its value callback, turning a missing record, a
 * missing callback or a NaN into an empty result.
 */
#include "analysis/FunctionValue.h"

#include <cmath>

#include "util/FunctionKinds.h"
#include "vars/FunctionNames.h"

namespace zq {

bool hasFunctionValue(int k) {
    const FunKindRecord* r = findFunKind(k);
    return r && r->value;
}

std::optional<double> functionValueAt(int k, double x, double a, double b) {
    if (std::isnan(x)) return std::nullopt;
    const FunKindRecord* rec = findFunKind(k);
    if (!rec || !rec->value) return std::nullopt;
    std::optional<double> r = rec->value(x, a, b);
    if (r && std::isnan(*r)) return std::nullopt;
    return r;
}

}  // namespace zq
