// Helpers of the pass tests: solutions with values, entries of values and
// linear terms.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "../rawmodel/RawModelTestUtil.h"
#include "rawmodel/ZQSolution.h"
#include "util/AdmmSettings.h"
#include "util/SolveStatus.h"

namespace pass_test {

using namespace rmtest;

inline ValuePtr ninf() { return num(-INFINITY); }
inline ValuePtr pinf() { return num(INFINITY); }

// Entries of a value, column by column.
inline std::vector<double> entries(const Value& v) {
    std::vector<double> out;
    for (int j = 0; j < v.cols; ++j)
        for (int i = 0; i < v.rows; ++i) out.push_back(v.get(i, j));
    return out;
}

// The linear coefficients of a linear separable term, weight applied.
inline std::vector<double> weightedCoefficients(const ProximalFunction& f) {
    const auto& b = dynamic_cast<const BasicPFun&>(f);
    std::vector<double> c = b.linearCoefficients();
    for (double& x : c) x *= b.weight;
    return c;
}

// Sum of w * c_i a_i v_i of a linear separable term at the values.
inline double linearValue(const ProximalFunction& f, const std::vector<double>& values) {
    const std::vector<double> c = weightedCoefficients(f);
    double s = 0.0;
    for (size_t i = 0; i < c.size(); ++i) s += c[i] * values[i];
    return s;
}

}  // namespace pass_test
