// Settings and read-back for the tests that solve small models to a known
// optimum through solveModel.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>

#include "rawmodel/ZQSolution.h"
#include "util/AdmmSettings.h"
#include "vars/Memory.h"
#include "support/ProductSettings.h"

namespace zq::support {

// The global defaults with little output, tolerances tight enough for
// hand-checked optima and room for the iterations they take; one thread
// solves the sub-problems.
inline AdmmSettings quietSettings(double epsilon, int iterLimit) {
    AdmmSettings s = productSettings();
    s.verbose_level = 3;
    s.abs_epsilon = epsilon;
    s.rel_epsilon = epsilon;
    s.iter_num_limit = iterLimit;
    s.iter_sub_solve_method = 0;
    return s;
}

// Entry i (column-major) of the solved value of m; a test failure and NaN
// when the solution holds no value for m.
inline double valueOf(const ZQSolution& s, const Memory& m, std::size_t i = 0) {
    if (auto it = s.scalarValues.find(m); it != s.scalarValues.end()) return it->second;
    if (auto it = s.vectorValues.find(m); it != s.vectorValues.end()) return it->second.at(i);
    ADD_FAILURE() << "no value for " << m.name();
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace zq::support
