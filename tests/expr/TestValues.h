// Small values for the expression tests: the shared named leaves and
// exception check, and entry-by-entry comparisons.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "expr/Value.h"
#include "support/ExpectThrow.h"
#include "support/NamedLeaf.h"

namespace zq::testing {

using support::expectThrowAt;
using support::Leaf;
using support::leaf;

// Entry (i, j) of A, read directly.
inline double entry(const ValuePtr& v, int i, int j) { return v->get(i, j); }

// Every entry of v against the expected rule.
inline void expectEntries(const ValuePtr& v, int r, int c, const std::function<double(int, int)>& f) {
    ASSERT_EQ(v->rows, r);
    ASSERT_EQ(v->cols, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) EXPECT_DOUBLE_EQ(v->get(i, j), f(i, j)) << "at " << i << "," << j;
}

}  // namespace zq::testing
