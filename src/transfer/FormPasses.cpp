/*
 * Thin passes that hand the work to the raw model or to a constraint's body. Only the merging pass
 * looks first whether there is anything to do.
 */
#include "transfer/FormPasses.h"

#include <set>

#include "rawmodel/RawModel.h"

namespace zq {

namespace {

// Two different views of one storage in the body.
bool hasRepeatedMemory(const Constraint& c) {
    // The set drops equal views, so x + 2x over one view is no repeat, while x[0,2) and x[2,4)
    // are.
    std::set<Var> views;
    c.collectVars(views);
    std::set<Memory> seen;
    for (const Var& v : views)
        if (!seen.insert(v.memory()).second) return true;
    return false;
}

}  // namespace

int ToAvaTrans::apply(Model& model, const AdmmSettings&) {
    asRawModel(model).toAvaForm();
    return 0;
}

bool MergeOneConstrTrans::isApplicable(Model& model, const AdmmSettings&) {
    for (const Constraint& c : asRawModel(model).constraints)
        if (hasRepeatedMemory(c)) return true;
    return false;
}

int MergeOneConstrTrans::apply(Model& model, const AdmmSettings&) {
    for (Constraint& c : asRawModel(model).constraints)
        if (hasRepeatedMemory(c)) c.body.groupByMemory();
    return 0;
}

int ToAxTrans::apply(Model& model, const AdmmSettings&) {
    asRawModel(model).toAxForm();
    return 0;
}

}  // namespace zq
