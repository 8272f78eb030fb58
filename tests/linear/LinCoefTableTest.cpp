// Sparse coefficient tables: entry order and equality, normalisation, shape
// moves, validity and text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "linear/LinCoefTable.h"

namespace zq {
namespace lin_coef_table_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Members are built in declaration order, x before y, and the ordering tests rely on x < y. c
// refers to the shared placeholder memory that marks a constant entry, which is different from a
// default-constructed Memory.
class Tables : public ::testing::Test {
protected:
    Memory x{"x", 10};
    Memory y{"y", 10};
    const Memory& c = emptyMemory();
};

TEST_F(Tables, EntryOrderIsRowColumnMemoryIndex) {
    // The rows that compare x with y rest on this order, so a change in how memories are ordered
    // stops the test here with a clear cause.
    ASSERT_TRUE(x < y);
    struct Row {
        LinCoefEntry a, b;
        bool less;
    };
    const std::vector<Row> rows = {
        {{0, 1, x, 5, 1.0}, {0, 1, x, 7, 1.0}, true},
        {{1, 0, x, 0, 1.0}, {0, 9, x, 0, 1.0}, false},
        {{0, 9, x, 0, 1.0}, {1, 0, x, 0, 1.0}, true},
        {{0, 0, y, 0, 1.0}, {0, 0, x, 9, 1.0}, false},
        {{0, 0, c, 0, 1.0}, {0, 0, x, 0, 1.0}, true},  // placeholder first
        {{0, 0, x, 3, 1.0}, {0, 0, x, 3, 2.0}, false},  // coefficient not compared
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].a < rows[k].b, rows[k].less);
    }
}

TEST_F(Tables, EntryEqualityToleranceAndNaN) {
    const LinCoefEntry e{0, 0, x, 1, 1.0};
    // The tolerance lies between the two probes: a difference of 5e-7 still counts as equal and
    // 2e-6 does not. Memory and index get no such slack.
    EXPECT_TRUE(e == (LinCoefEntry{0, 0, x, 1, 1.0 + 5e-7}));
    EXPECT_FALSE(e == (LinCoefEntry{0, 0, x, 1, 1.0 + 2e-6}));
    EXPECT_FALSE(e == (LinCoefEntry{0, 0, y, 1, 1.0}));
    EXPECT_FALSE(e == (LinCoefEntry{0, 0, x, 2, 1.0}));
    // A NaN coefficient equals nothing, itself included.
    const LinCoefEntry n{0, 0, x, 1, kNaN};
    EXPECT_FALSE(n == n);
    EXPECT_FALSE(e == n);
}

TEST_F(Tables, Normalize) {
    struct Case {
        const char* name;
        std::vector<LinCoefEntry> in;
        std::vector<LinCoefEntry> out;
    };
    // Zero entries are dropped before merging, not after: 2 and -2 at the same place leave one
    // entry of 0, while an entry that is 0 on its own goes. The shape is not consulted, so (7,7)
    // survives in a 2x2 table.
    const std::vector<Case> cases = {
        {"opposite coefficients keep a zero sum", {{0, 0, x, 1, 2.0}, {0, 0, x, 1, -2.0}}, {{0, 0, x, 1, 0.0}}},
        {"a lone entry outside the shape stays", {{7, 7, x, 1, 2.0}}, {{7, 7, x, 1, 2.0}}},
        {"a lone zero entry goes", {{0, 0, x, 1, 0.0}}, {}},
        {"merged and sorted",
         {{0, 0, x, 3, 1.0}, {0, 0, x, 3, 2.0}, {0, 0, x, 1, 0.0}},
         {{0, 0, x, 3, 3.0}}},
        {"sorted by position then element",
         {{1, 0, x, 0, 1.0}, {0, 0, y, 0, 2.0}, {0, 0, c, 0, 3.0}, {0, 0, x, 4, 4.0}},
         {{0, 0, c, 0, 3.0}, {0, 0, x, 4, 4.0}, {0, 0, y, 0, 2.0}, {1, 0, x, 0, 1.0}}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        LinCoefTable t(2, 2);
        t.entries = cs.in;
        t.normalize();
        LinCoefTable want(2, 2);
        want.entries = cs.out;
        EXPECT_EQ(t, want);
        ASSERT_EQ(t.entries.size(), cs.out.size());
        // Table equality tolerates small coefficient differences, so the coefficients are compared
        // again exactly. The size check before it keeps the index in range.
        for (std::size_t k = 0; k < cs.out.size(); ++k) EXPECT_EQ(t.entries[k].coef, cs.out[k].coef);
    }
}

TEST_F(Tables, NormalizeKeepsNaNCoefficients) {
    LinCoefTable t(1, 1);
    // NaN compares unequal to 0, so a filter for zero entries keeps it and removes just the second
    // entry.
    t.entries = {{0, 0, x, 1, kNaN}, {0, 0, x, 2, 0.0}};
    t.normalize();
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_TRUE(std::isnan(t.entries[0].coef));
}

TEST_F(Tables, AddSkipsZeroAndAppendNormalizes) {
    LinCoefTable t(2, 1);
    t.add(0, 0, x, 1, 0.0);
    EXPECT_TRUE(t.entries.empty());
    t.add(1, 0, x, 1, 1.5);
    LinCoefTable o(5, 5);
    o.add(1, 0, x, 1, 2.5);
    o.add(0, 0, x, 2, 1.0);
    // The two entries at (1,0) merge to 1.5 + 2.5 = 4, and sorting puts the row 0 entry first
    // although it was added last. The 5x5 shape of the argument is not taken over.
    t.append(o);
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.cols, 1);
    ASSERT_EQ(t.entries.size(), 2u);
    EXPECT_EQ(t.entries[0].row, 0);
    EXPECT_DOUBLE_EQ(t.entries[1].coef, 4.0);
    // Source and destination are the same vector here, so append must cope with its input growing
    // or moving while it is read.
    t.append(t);  // with itself: every coefficient doubles
    EXPECT_DOUBLE_EQ(t.entries[1].coef, 8.0);
}

TEST_F(Tables, ShiftAndVectorize) {
    LinCoefTable t(4, 5);
    t.add(1, 2, x, 0, 1.0);
    t.shift(0, 0);
    EXPECT_EQ(t.rows, 4);
    // A shift moves the entries and grows the shape by the same amounts: (1,2) in a 4x5 table
    // becomes (3,5) in a 6x8 one.
    t.shift(2, 3);
    EXPECT_EQ(t.rows, 6);
    EXPECT_EQ(t.cols, 8);
    EXPECT_EQ(t.entries[0].row, 3);
    EXPECT_EQ(t.entries[0].col, 5);

    LinCoefTable v(2, 3);
    v.add(1, 2, x, 0, 1.0);
    v.add(0, 1, x, 1, 1.0);
    // Positions are stacked column by column, new row = row + col * rows. With 2 rows, (1,2) goes
    // to 1 + 2*2 = 5 and (0,1) to 0 + 1*2 = 2. The entries keep their old sequence, so row 5 still
    // stands before row 2.
    v.vectorize();
    EXPECT_EQ(v.rows, 6);
    EXPECT_EQ(v.cols, 1);
    EXPECT_EQ(v.entries[0].row, 5);
    EXPECT_EQ(v.entries[1].row, 2);
    EXPECT_EQ(v.entries[0].col, 0);
}

TEST_F(Tables, MaxAbsCoef) {
    LinCoefTable t;
    EXPECT_EQ(t.maxAbsCoef(), 0.0);
    // The magnitude counts, so -3 beats 2, and the NaN at the end must not replace the maximum
    // found so far.
    t.entries = {{0, 0, x, 0, -3.0}, {0, 0, x, 1, 2.0}, {0, 0, x, 2, kNaN}};
    EXPECT_EQ(t.maxAbsCoef(), 3.0);
}

TEST_F(Tables, IsValid) {
    // A default-constructed Memory makes an entry invalid, whereas the placeholder c is accepted
    // even at (9,9).
    const Memory invalid;
    struct Case {
        LinCoefEntry e;
        bool valid;
    };
    const std::vector<Case> cases = {
        {{1, 1, x, 0, 1.0}, true},
        {{9, 9, c, 0, 1.0}, true},  // constants are not checked against the shape
        {{0, 0, x, -1, 1.0}, false},
        {{2, 0, x, 0, 1.0}, false},  // row == rows
        {{0, -1, x, 0, 1.0}, false},
        {{0, 0, invalid, 0, 1.0}, false},
    };
    EXPECT_TRUE(LinCoefTable(2, 2).isValid());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        LinCoefTable t(2, 2);
        t.entries = {cases[k].e};
        EXPECT_EQ(t.isValid(), cases[k].valid);
    }
}

TEST_F(Tables, TableEquality) {
    LinCoefTable a(2, 1), b(2, 1);
    a.add(0, 0, x, 1, 1.0);
    b.add(0, 0, x, 1, 1.0 + 5e-7);
    EXPECT_TRUE(a == b);
    // b is changed in one respect at a time and then put back, so the coefficient, the shape and
    // the number of entries are shown to matter separately.
    b.entries[0].coef = 1.0 + 2e-6;
    EXPECT_FALSE(a == b);
    b.entries[0].coef = 1.0;
    b.rows = 3;
    EXPECT_FALSE(a == b);
    b.rows = 2;
    b.add(1, 0, x, 1, 1.0);
    EXPECT_FALSE(a == b);
}

TEST_F(Tables, Dump) {
    std::ostringstream os;
    dumpLinCoefEntries(os, {});
    EXPECT_EQ(os.str(), "{}");
    os.str("");
    const LinCoefEntry e{1, 2, x, 7, 2.5};
    // The key index of x is looked up because it is assigned at run time. The placeholder prints
    // as 0:0, and -1.0 prints as -1 in default stream format.
    dumpLinCoefEntries(os, {e, {0, 0, c, 0, -1.0}});
    EXPECT_EQ(os.str(), "{{(1,2), (" + std::to_string(x.keyIndex()) + ":7), 2.5}, {(0,0), (0:0), -1}}");
}

}  // namespace
}  // namespace lin_coef_table_test
}  // namespace zq
