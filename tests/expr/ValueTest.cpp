/*
 * Checks the identity, zero and constant rules, element access, text output and checked
 * construction of expression values. Most tests build a scalar or a column, or a TestLeaf whose
 * entries, numeric flag and shape verdict they set by hand to reach the base class rules. Every
 * value made takes an id from one shared counter, so the id tests compare against a count read
 * just before and never against a fixed start. Where a key or a text must be exact, setId fixes
 * the id first.
 */
#include "expr/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace zq {
namespace value_test {
namespace {

// A leaf whose entries and flags a test chooses.
class TestLeaf : public Value {
public:
    // The cast comes before the product, so the entry count is computed in size_t and not in int.
    TestLeaf(int r, int c, bool isNumeric = true, double fill = 0.0)
        : data(static_cast<std::size_t>(r) * c, fill) {
        setRows(r);
        setCols(c);
        numeric = isNumeric;
    }
    // Entries are stored by columns: in a 2 x 2 leaf, (1, 1) is data[3]. Nothing is range checked
    // here; the checked paths are at and setAt.
    double get(int i, int j) const override { return data[i + j * rows]; }
    void set(int i, int j, double x) override { data[i + j * rows] = x; }
    bool checkShape() const override { return shapeOk; }
    std::vector<double> data;
    bool shapeOk = true;
};

// The difference of exactly one holds because no other value is made between a and b.
TEST(IdTest, CounterAndKeys) {
    auto a = std::make_shared<ScalarValue>(1.0);
    auto b = std::make_shared<ScalarValue>(2.0);
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(IdAbleMixin<Value>::peekNextId(), b->id + 1);

    ScalarValue s(0.0);
    s.setId(5);
    // A key is the id times 1024 plus a kind in the low ten bits: 5 * 1024 + 0 = 5120 for a
    // scalar, 5121 for a column of kind 1 and 5130 for a leaf of kind 10. The invalid key is kind
    // 10 with all 52 index bits set.
    EXPECT_EQ(s.key().word, 5120u);
    OneColMatrixValue c({1, 2});
    c.setId(5);
    EXPECT_EQ(c.key().word, 5121u);
    TestLeaf n(2, 2);
    n.setId(5);
    EXPECT_EQ(n.key().word, 5130u);
    EXPECT_EQ(n.key().kind(), 10u);
    EXPECT_EQ(n.key().index(), 5u);

    // A copy keeps the id; the key follows setId.
    ScalarValue copy = s;
    EXPECT_EQ(copy.id, 5);
    EXPECT_EQ(ID::invalid().word, 0x3ffffffffffffc0aull);
    EXPECT_EQ(ID::invalid().kind(), 10u);
    EXPECT_EQ(ID::invalid().index(), (1ull << 52) - 1);
}

TEST(IdTest, CounterIsNeverResetSoKeysStayDistinct) {
    // Ids come from one 64-bit counter that only grows: a long run of values
    // never repeats a key, whatever happened before.
    std::int64_t before = IdAbleMixin<Value>::peekNextId();
    std::map<ID, int> seen;
    for (int k = 0; k < 1000; ++k) {
        ScalarValue v(k);
        // emplace reports false when the key is already in the map, so one repeated key fails the
        // test.
        EXPECT_TRUE(seen.emplace(v.key(), k).second);
    }
    EXPECT_EQ(IdAbleMixin<Value>::peekNextId(), before + 1000);
}

TEST(IdTest, Ordering) {
    struct Row {
        ID x, y;
        bool less, greater, equal;
    };
    // The first row shows that the raw words do not decide the order: 7 * 1024 + 0 = 7168 is
    // larger than 3 * 1024 + 1 = 3073, yet kind 0 sorts before kind 1.
    const std::vector<Row> rows = {
        {ID::make(7, 0), ID::make(3, 1), true, false, false},
        {ID::make(4, 10), ID::make(9, 10), true, false, false},
        {ID::make(9, 10), ID::make(4, 10), false, true, false},
        {ID::make(4, 8), ID::make(4, 9), true, false, false},
        {ID::make(4, 9), ID::make(4, 9), false, false, true},
        {ID::invalid(), ID::make(0, 10), false, true, false},
        {ID::make(1, 4), ID::make(1000, 1), false, true, false},  // kind first
        {ID::make(-1, 10), ID::make(5, 10), false, true, false},  // negative ids sort last
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.x.word) + " vs " + std::to_string(r.y.word));
        EXPECT_EQ(r.x < r.y, r.less);
        EXPECT_EQ(r.x > r.y, r.greater);
        EXPECT_EQ(r.x == r.y, r.equal);
        EXPECT_EQ(r.x != r.y, !r.equal);
    }
}

TEST(ValueTest, ConstantsAndDefaults) {
    ScalarValue zero(0.0), two(2.0);
    OneColMatrixValue zeros({0, 0, 0}), mixed({1, 0, 2}), withNan({0, std::nan("")});
    EXPECT_TRUE(zero.isZero());
    EXPECT_TRUE(zeros.isZero());
    EXPECT_FALSE(mixed.isZero());
    EXPECT_FALSE(withNan.isZero());

    TestLeaf nanLeaf(2, 1);
    nanLeaf.data[1] = std::nan("");
    EXPECT_FALSE(nanLeaf.isZero());  // default rule: NaN is not 0
    TestLeaf zeroLeaf(2, 2);
    EXPECT_TRUE(zeroLeaf.isZero());
    TestLeaf symbolic(2, 2, false);
    EXPECT_FALSE(symbolic.isZero());  // not numeric

    EXPECT_EQ(mixed.rows, 3);
    EXPECT_EQ(mixed.cols, 1);
    EXPECT_TRUE(mixed.numeric);
    EXPECT_FALSE(mixed.writable);
    EXPECT_EQ(mixed.get(2, 0), 2.0);
    EXPECT_TRUE(two.isConstScalar());
    EXPECT_TRUE(OneColMatrixValue({4}).isConstScalar());  // kind 1, yet a constant scalar
    EXPECT_FALSE(mixed.isConstScalar());
    EXPECT_TRUE(two.isConstant());
    EXPECT_TRUE(two.children().empty());
    EXPECT_EQ(two.depth, 1);
    EXPECT_EQ(two.leafCount, 1);
    EXPECT_TRUE(two.isLeaf());

    EXPECT_THROW(OneColMatrixValue({}), DimConsistentException);
}

TEST(ValueTest, GetBroadcastAndEquals) {
    // The one entry answers for every position. Passing (5, 9) on to get would read data[14] of a
    // vector that holds one element.
    TestLeaf one(1, 1, true, 7.0);
    EXPECT_EQ(one.getBroadcast(5, 9), 7.0);
    // A non-numeric 1 x 1 value is asked at the given position.
    class Probe : public Value {
    public:
        double get(int i, int j) const override { return i * 10 + j; }
        bool checkShape() const override { return true; }
    } probe;
    EXPECT_EQ(probe.getBroadcast(3, 4), 34.0);

    auto two = std::make_shared<ScalarValue>(2.0);
    EXPECT_TRUE(two->equals(std::make_shared<ScalarValue>(2.0)));
    EXPECT_TRUE(two->equals(std::make_shared<TestLeaf>(1, 1, true, 2.0)));
    // Both entries are 2.0, so only the shape makes these differ; in the next check only the
    // numeric flag does.
    EXPECT_FALSE(two->equals(std::make_shared<TestLeaf>(1, 2, true, 2.0)));
    EXPECT_FALSE(two->equals(std::make_shared<TestLeaf>(1, 1, false, 2.0)));
    EXPECT_FALSE(two->equals(nullptr));
    auto col = std::make_shared<OneColMatrixValue>(std::vector<double>{1, 2});
    // Equal entries do not make two separate columns equal, so equals cannot serve as an entrywise
    // comparison.
    EXPECT_FALSE(col->equals(std::make_shared<OneColMatrixValue>(std::vector<double>{1, 2})));
}

TEST(ValueTest, TextForms) {
    EXPECT_EQ(toString(OneColMatrixValue({1, 2, 3})), "[1; 2; 3]");
    EXPECT_EQ(toString(ScalarValue(2.5)), "2.5");
    TestLeaf node(3, 1);
    node.setId(12);
    EXPECT_EQ(toString(node), "Value@12[3 * 1]");
    std::ostringstream os;
    os.precision(3);
    os << ScalarValue(1.0 / 3);  // the stream's number format applies
    EXPECT_EQ(os.str(), "0.333");
}

TEST(ValueTest, CheckedAccessFromOutside) {
    OneColMatrixValue col({1, 2, 3});
    EXPECT_EQ(col.at(2, 0), 3.0);
    struct Row {
        int i, j;
    };
    // Each row breaks one bound of the 3 x 1 column, starting with the row just past the end.
    for (Row r : {Row{3, 0}, Row{-1, 0}, Row{0, 1}, Row{0, -1}}) {
        SCOPED_TRACE(std::to_string(r.i) + "," + std::to_string(r.j));
        EXPECT_THROW(col.at(r.i, r.j), OUT_BOUNDARY_Exception);
        EXPECT_THROW(col.setAt(r.i, r.j, 1.0), OUT_BOUNDARY_Exception);
    }
    // Constants are not writable: the checked write refuses, entries stay.
    EXPECT_THROW(col.setAt(0, 0, 9.0), OpMisMatchException);
    EXPECT_EQ(col.get(0, 0), 1.0);
    TestLeaf w(2, 2);
    w.writable = true;
    w.setAt(1, 1, 4.0);
    EXPECT_EQ(w.get(1, 1), 4.0);
    TestLeaf symbolic(2, 2, false);
    // Position (0, 0) lies inside 2 x 2; the refusal comes from the value not being numeric, with
    // the same exception type as a bad index.
    EXPECT_THROW(symbolic.at(0, 0), OUT_BOUNDARY_Exception);
}

TEST(MakeCheckedTest, RefusalsAndCounter) {
    auto a = makeChecked<ScalarValue>(3);
    auto b = makeChecked<ScalarValue>(3.0);
    EXPECT_NE(a->id, b->id);
    EXPECT_TRUE(a->equals(b));
    EXPECT_TRUE(a->numeric);

    // A plain try block is used because the file and line carried by the exception are checked
    // too, and ADD_FAILURE is reached only if nothing was thrown.
    try {
        makeChecked<OneColMatrixValue>(std::vector<double>{});
        ADD_FAILURE();
    } catch (const DimConsistentException& e) {
        EXPECT_EQ(e.file(), "MatrixShape.h");  // the setter fires first, not ("Value.h", 279)
        EXPECT_EQ(e.line(), 84);
    }

    // The 2 x 2 base is well formed, so construction succeeds and a refusal can come only from the
    // two flags set afterwards.
    struct Refused : TestLeaf {
        explicit Refused(bool validFlag, bool shapeOk) : TestLeaf(2, 2) {
            valid = validFlag;
            this->shapeOk = shapeOk;
        }
    };
    for (auto [v, s] : {std::pair{false, true}, std::pair{true, false}}) {
        // Read again in each round, since the value refused in the round before has already moved
        // the counter.
        std::int64_t before = IdAbleMixin<Value>::peekNextId();
        try {
            makeChecked<Refused>(v, s);
            ADD_FAILURE();
        } catch (const DimConsistentException& e) {
            EXPECT_EQ(e.file(), "Value.h");
            EXPECT_EQ(e.line(), 279);
        }
        EXPECT_EQ(IdAbleMixin<Value>::peekNextId(), before + 1);  // the refused value took its id
    }
}

}  // namespace
}  // namespace value_test
}  // namespace zq
