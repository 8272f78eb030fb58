/*
 * Checks the order of coefficient entries with a table of pairs, comparing both entries of a pair
 * through operator< and matching the answer against the expected one. Row decides first, then
 * column, then memory, then index, and the coefficient takes no part. Some pairs appear in both
 * directions, so a comparison that answers true both ways fails.
 */
#include "linear/LinCoefTable.h"

#include <gtest/gtest.h>

namespace zq {
namespace lin_coef_entry_order_test {
namespace {

LinCoefEntry entry(int r, int c, const Memory& m, int index, double coef = 1.0) {
    LinCoefEntry e;
    e.row = r;
    e.col = c;
    e.memory = m;
    e.index = index;
    e.coef = coef;
    return e;
}

TEST(LinCoefEntryOrderTest, RowColumnMemoryIndex) {
    // The second argument of ID::make outranks the first: (4, 6) sorts before (1, 7), while (3, 6)
    // sorts before (4, 6).
    Memory m(ID::make(3, 6), 10), later(ID::make(4, 6), 10), aux(ID::make(1, 7), 10);
    struct Row {
        const char* name;
        LinCoefEntry a, b;
        bool less;
    };
    const std::vector<Row> rows = {
        {"index decides", entry(0, 1, m, 5), entry(0, 1, m, 7), true},
        {"index decides back", entry(0, 1, m, 7), entry(0, 1, m, 5), false},
        {"row first", entry(0, 9, m, 0), entry(1, 0, m, 0), true},
        {"row first back", entry(1, 0, m, 0), entry(0, 9, m, 0), false},
        {"column second", entry(2, 1, later, 0), entry(2, 3, m, 0), true},
        {"memory by id", entry(0, 0, m, 9), entry(0, 0, later, 0), true},
        {"memory by kind first", entry(0, 0, later, 0), entry(0, 0, aux, 0), true},
        {"placeholder first", entry(0, 0, emptyMemory(), 0), entry(0, 0, m, 0), true},
        {"coefficient ignored", entry(0, 0, m, 1, 2.0), entry(0, 0, m, 1, 3.0), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.a < r.b, r.less);
    }
}

}  // namespace
}  // namespace lin_coef_entry_order_test
}  // namespace zq
