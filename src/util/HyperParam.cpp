/*
 * Keeps two process-wide lists of named option records, refuses a second record of the same name,
 * and fills the writable one with two defaults guarded by a run-once flag.
 */
#include "util/HyperParam.h"

void HyperParamRegistry::add(const HyperParamRecord& record) {
    if (contains(record.name)) return;
    HyperParamRecord copy = record;
    // Counts both lists before the push: on an empty registry the two options below get 0 and 1,
    // though both go to reals.
    copy.index = static_cast<int32_t>(size());
    (copy.is_integer ? ints : reals).push_back(std::move(copy));
}

bool HyperParamRegistry::contains(const std::string& name) const {
    for (const auto* list : {&ints, &reals})
        for (const HyperParamRecord& r : *list)
            if (r.name == name) return true;
    return false;
}

HyperParamRegistry& writableHyperParams() {
    static HyperParamRegistry registry;
    return registry;
}

HyperParamRegistry& readOnlyHyperParams() {
    static HyperParamRegistry registry;
    return registry;
}

void defineHyperOptionRecords() {
    static bool defined = false;
    if (defined) return;
    defined = true;
    HyperParamRegistry& writable = writableHyperParams();
    writable.add({"constr_penalty", false, 0, 1.0, 1e-6, 1e6, "约束惩罚因子",
                  "Constraint penalty factor"});
    writable.add({"over_relaxation_alpha", false, 0, 1.0, 0.1, 1.618, "超松弛因子",
                  "Over-relaxation factor"});
}
