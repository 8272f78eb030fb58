// The sparse constraint form: bound entry lists, their uniformity and dense
// matrices, validity and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "matrix/DenseMat.h"
#include "util/MyException.h"
#include "linear/SparseConstraint.h"

namespace zq {
namespace sparse_constraint_test {
namespace {

// The text shows row, column, value, while a BoundEntry is written as value, column, row: {-0.5,
// 3, 2} prints as (2, 3, -0.5). Keep this in mind when reading the lists in these tests.
std::string text(const std::vector<BoundEntry>& list) {
    std::ostringstream os;
    dumpBoundEntries(os, list);
    return os.str();
}

// Ordering is by row, then column, then value. NaN needs a fixed place, here after the numbers,
// because std::sort requires a consistent ordering and plain < on NaN does not give one.
TEST(BoundEntryTest, OrderByRowColumnValue) {
    std::vector<BoundEntry> list = {{5, 1, 0}, {NAN, 0, 1}, {2, 0, 1}, {3, 0, 0}, {1, 0, 1}};
    std::sort(list.begin(), list.end());
    EXPECT_EQ(text(list), "{(0, 0, 3), (0, 1, 5), (1, 0, 1), (1, 0, 2), (1, 0, nan)}");
}

// Uniform means one and the same value exactly once at each position of the shape. Counting
// entries is not enough: the duplicate case has four entries for four elements but none at (1, 1),
// and the last case has two for two, one of them in row 2 of a one-row matrix.
TEST(BoundEntryTest, Uniformity) {
    struct Row {
        const char* what;
        std::vector<BoundEntry> list;
        int rows, cols;
        bool uniform;
    };
    const Row rows[] = {
        {"2x2 of 5 in any order", {{5, 1, 1}, {5, 0, 0}, {5, 1, 0}, {5, 0, 1}}, 2, 2, true},
        {"one value differs", {{5, 1, 1}, {5, 0, 0}, {4, 1, 0}, {5, 0, 1}}, 2, 2, false},
        {"one missing", {{5, 0, 0}, {5, 1, 0}, {5, 0, 1}}, 2, 2, false},
        {"duplicate instead of an element", {{5, 0, 0}, {5, 0, 0}, {5, 1, 0}, {5, 0, 1}}, 2, 2, false},
        {"empty", {}, 2, 2, false},
        {"empty 1x1", {}, 1, 1, false},
        {"NaN", {{NAN, 0, 0}}, 1, 1, false},
        {"outside the shape", {{5, 0, 0}, {5, 0, 2}}, 1, 2, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(isUniformDense(r.list, r.rows, r.cols), r.uniform);
    }
}

TEST(BoundEntryTest, DenseMatrices) {
    const auto m = denseFromEntries({{2, 1, 0}, {3, 0, 1}, {4, 1, 0}}, 2, 2);
    // Storage runs down the columns, so 3 at (1, 0) comes second and 4 at (0, 1) third. Positions
    // without an entry are 0.
    EXPECT_EQ(std::vector<double>(m->storage.begin(), m->storage.end()), (std::vector<double>{0, 3, 4, 0}));  // the later (0, 1) entry wins
    const auto empty = denseFromEntries({}, 1, 3);
    EXPECT_EQ(std::vector<double>(empty->storage.begin(), empty->storage.end()), std::vector<double>(3, 0.0));
    // Both empty shapes throw the same type, so line() tells them apart: 84 for no rows, 91 for no
    // columns. A change of either value fails this test. ADD_FAILURE is reached only when nothing
    // is thrown.
    try {
        denseFromEntries({}, 0, 2);
        ADD_FAILURE() << "no exception";
    } catch (const DimConsistentException& e) {
        EXPECT_EQ(e.line(), 84);
    }
    try {
        denseFromEntries({}, 2, 0);
        ADD_FAILURE() << "no exception";
    } catch (const DimConsistentException& e) {
        EXPECT_EQ(e.line(), 91);
    }
    // The first entry is in column 2 of two, the second in row -1: both ends of the range are
    // checked.
    EXPECT_THROW(denseFromEntries({{1, 2, 0}}, 2, 2), OUT_BOUNDARY_Exception);
    EXPECT_THROW(denseFromEntries({{1, 0, -1}}, 2, 2), OUT_BOUNDARY_Exception);
}

class SparseFormTest : public ::testing::Test {
protected:
    // Builds a 2 x 2 body whose one entry is 2 * x[1] at (0, 0), the default position. The members
    // x and form are initialized before this body runs, although they are declared below it.
    SparseFormTest() {
        form.body.rows = 2;
        form.body.cols = 2;
        LinCoefEntry e;
        e.memory = x;
        e.index = 1;
        e.coef = 2;
        form.body.entries.push_back(e);
    }
    Memory x{"x", 4};
    SparseConstraint form;
};

TEST_F(SparseFormTest, Validity) {
    EXPECT_TRUE(form.isValid());
    form.upper = {{5, 0, 0}, {5, 1, 1}};
    EXPECT_TRUE(form.isValid());

    // The cases start from a fresh copy of the valid form, so just one change at a time decides
    // the result.
    SparseConstraint s = form;
    s.upper.push_back({6, 1, 1});  // two upper entries at (1, 1)
    EXPECT_FALSE(s.isValid());
    s = form;
    s.lower = {{1, 0, 1}};
    s.upper.push_back({1, 0, 1});  // lower and upper are tested apart
    EXPECT_TRUE(s.isValid());
    s = form;
    // Column 2 lies outside the 2 x 2 body; the next case does the same with row -1, and the one
    // after with a body entry in row 2.
    s.lower = {{1, 2, 0}};
    EXPECT_FALSE(s.isValid());
    s = form;
    s.lower = {{1, 0, -1}};
    EXPECT_FALSE(s.isValid());
    s = form;
    s.body.entries[0].row = 2;
    EXPECT_FALSE(s.isValid());
    s = form;
    s.body.entries.push_back({});
    s.body.entries.back().memory = emptyMemory();
    s.body.entries.back().coef = 3;
    EXPECT_FALSE(s.isValid());  // a constant in the body
}

TEST_F(SparseFormTest, Text) {
    form.lower = {{2.5, 1, 0}};
    std::ostringstream os;
    form.dump(os);
    std::ostringstream table;
    // The body's text is taken from its own dump function, so only the bounds and the signs around
    // it are fixed here. A missing bound still prints, as an empty list.
    dumpLinCoefEntries(table, form.body.entries);
    EXPECT_EQ(os.str(), "{(0, 1, 2.5)}<=" + table.str() + "<=  {}");
    EXPECT_EQ(text({{1, 0, 0}, {-0.5, 3, 2}}), "{(0, 0, 1), (2, 3, -0.5)}");
}

TEST_F(SparseFormTest, NormalizeRowsScalesBoundsAlong) {
    Memory y("y", 2);
    auto add = [&](int r, int c, const Memory& m, int index, double coef) {
        LinCoefEntry e;
        e.row = r;
        e.col = c;
        e.memory = m;
        e.index = index;
        e.coef = coef;
        form.body.entries.push_back(e);
    };
    // Element (0, 0): 2 x1 - 4 y0 in [-8, 6]; element (1, 0): 0.5 x2 <= 1.
    add(0, 0, y, 0, -4);
    add(1, 0, x, 2, 0.5);
    form.lower = {{-8, 0, 0}};
    form.upper = {{1, 0, 1}, {6, 0, 0}};
    // Entries and bounds of an element are divided by its largest absolute coefficient. At (0, 0)
    // that is 4: 2 and -4 become 0.5 and -1, and [-8, 6] becomes [-2, 1.5]. At (1, 0) dividing by
    // 0.5 raises the coefficient to 1 and the bound to 2. The divisor is positive, so lower and
    // upper bounds keep their sides.
    form.normalizeRows();
    std::ostringstream os;
    form.dump(os);
    ASSERT_EQ(form.body.entries.size(), 3u);
    EXPECT_EQ(form.body.entries[0].coef, 0.5);   // x1 at (0, 0)
    EXPECT_EQ(form.body.entries[1].coef, -1.0);  // y0 at (0, 0)
    EXPECT_EQ(form.body.entries[2].coef, 1.0);   // x2 at (1, 0)
    EXPECT_EQ(text(form.lower), "{(0, 0, -2)}");
    // The entry at (0, 0) now comes first although it was given second.
    EXPECT_EQ(text(form.upper), "{(0, 0, 1.5), (1, 0, 2)}");
}

}  // namespace
}  // namespace sparse_constraint_test
}  // namespace zq
