// Parameter bindings collected for admm_optimize.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ParamBinding {
    std::string name;
    int32_t isDense = 1;
    int32_t count = 0;
    std::vector<int64_t> indices;  // sparse only
    std::vector<double> values;
};

struct ProblemContext {
    std::vector<ParamBinding> bindings;
};
