// Hyper-parameter records: named quantities of a running solve that the
// caller's callback may read and, for the writable ones, change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HyperParamRecord {
    std::string name;
    bool is_integer = false;
    int32_t index = 0;  // records held (both lists) when this one was added
    double value = 0;   // default
    double min = 0;
    double max = 0;
    std::string text_zh;
    std::string text_en;
};

struct HyperParamRegistry {
    std::vector<HyperParamRecord> ints;
    std::vector<HyperParamRecord> reals;

    // Ignored when either list already has the name; otherwise the copy gets
    // the running index and goes to ints or reals by is_integer.
    void add(const HyperParamRecord& record);
    bool contains(const std::string& name) const;
    size_t size() const { return ints.size() + reals.size(); }
};

// The two process-wide registries, created on first use.
HyperParamRegistry& writableHyperParams();
HyperParamRegistry& readOnlyHyperParams();

// Adds "constr_penalty" and "over_relaxation_alpha" to the writable registry
// on the first call; later calls return at once.
void defineHyperOptionRecords();
