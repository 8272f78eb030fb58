/*
 * Checks parameters as leaves of an expression: the kind in their key, how entries are stored and
 * reached, which sizes and names are refused, and the zero test. Two helpers capture the two text
 * forms, one by streaming the pointer and one by calling print on the object. The sample test
 * reads the id counter just before it builds a parameter, so no other value may be built between
 * those two steps.
 */
#include "expr/Param.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestValues.h"
#include "matrix/BinaryOp.h"

namespace zq {
namespace param_test {
namespace {

// Streams the shared pointer itself, which lets the last test pass a null one and compare the text
// it gives.
std::string listing(const ParamPtr& p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

std::string declaration(const Param& p) {
    std::ostringstream os;
    p.print(os);
    return os.str();
}

TEST(ParamTest, KindsShapesAndEntries) {
    ScalarParam s("s", 2.5);
    EXPECT_EQ(s.key().kind(), 8u);
    EXPECT_TRUE(s.containsParam());
    EXPECT_FALSE(s.isConstant());
    // A scalar answers with its value at an index outside 1 by 1 as well.
    EXPECT_EQ(s.get(3, 4), 2.5);
    EXPECT_EQ(toString(s), "s");
    // Sizes are in bytes, 8 for each double, so three entries give 24 and a 2 by 3 matrix gives
    // 48.
    EXPECT_EQ(s.dataSize(), 8u);
    EXPECT_EQ(s.dataPtr(0), nullptr);

    OneColMatrixParam one("c", 1), two("c", std::vector<double>{4, 5});
    // The kind follows the shape and not the class: a column with one entry has the same kind as a
    // scalar, one with two entries does not.
    EXPECT_EQ(one.key().kind(), 8u);
    EXPECT_EQ(two.key().kind(), 9u);
    EXPECT_EQ(two.get(1, 0), 5.0);
    EXPECT_FALSE(two.writable);

    OneColMatrixParam col("v", std::vector<double>{1, 2, 3});
    EXPECT_EQ(col.dataSize(), 24u);
    EXPECT_EQ(col.dataPtr(2), col.values().data() + 2);
    EXPECT_EQ(*col.mutableDataPtr(2), 3.0);
    EXPECT_THROW(col.dataPtr(3), OUT_BOUNDARY_Exception);
    EXPECT_THROW(col.dataPtr(-1), OUT_BOUNDARY_Exception);
    double raw[] = {7, 8, 9, 10};
    // The count limits the read, so the fourth number of the array is left out.
    OneColMatrixParam fromPtr("w", 3, raw);
    EXPECT_EQ(fromPtr.values(), (std::vector<double>{7, 8, 9}));

    DenseMatParam d("A", {{1, 2}, {3, 4}});
    EXPECT_EQ(d.get(0, 1), 2.0);
    EXPECT_EQ(d.get(1, 0), 3.0);
    // Storage runs down the columns, so the rows {1, 2} and {3, 4} are kept as 1, 3, 2, 4. Entry
    // (1, 1) sits at 1 + 1 * 2 = 3, the slot checked after the set below.
    EXPECT_EQ(d.entries, (std::vector<double>{1, 3, 2, 4}));
    EXPECT_TRUE(d.writable);
    d.set(1, 1, 9);
    EXPECT_EQ(d.entries[3], 9.0);
    EXPECT_EQ(DenseMatParam("B", 2, 3).dataSize(), 48u);
    // Six values for a 2 x 3 matrix, column-major: element (1, 1) is the fourth.
    const double six[] = {7, 8, 9, 10, 11, 12};
    EXPECT_EQ(DenseMatParam("B", 2, 3, six).get(1, 1), 10.0);
    EXPECT_EQ(d.dataPtr(0), nullptr);

    Param plain("p", 3, 2);
    EXPECT_FALSE(plain.numeric);
    // A plain parameter has a shape but no numbers. Its 0.0 is only a filler, which is why isZero
    // stays false.
    EXPECT_EQ(plain.get(1, 1), 0.0);
    EXPECT_FALSE(plain.isZero());
    EXPECT_EQ(plain.key().kind(), 9u);
}

TEST(ParamTest, BadSizesAndRowsRefused) {
    // A negative count never wraps into a small store; neither does a huge one.
    EXPECT_THROW(DenseMatParam("A", -1, 3), std::length_error);
    EXPECT_THROW(DenseMatParam("A", 3, -1), std::length_error);
    EXPECT_THROW(OneColMatrixParam("c", -2), std::length_error);
    try {
        DenseMatParam("A", -1, 3);
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
    }
    // Rows shorter than the first one are refused instead of read past their end.
    EXPECT_THROW(DenseMatParam("A", std::vector<std::vector<double>>{{1, 2, 3}, {4}}), DimConsistentException);
    // Without a first row there is no column count to take.
    EXPECT_THROW(DenseMatParam("A", std::vector<std::vector<double>>{}), DimConsistentException);
    EXPECT_THROW(DenseMatParam("A", 2, 2, nullptr), OpMisMatchException);
}

TEST(ParamTest, NamesCheckedByBuilder) {
    for (const char* good : {"x", "_a1", "A_2"}) {
        SCOPED_TRACE(good);
        EXPECT_NO_THROW(makeChecked<ScalarParam>(good, 1.0));
    }
    for (const char* bad : {"", "1x", "a-b", "a b"}) {
        SCOPED_TRACE(bad);
        // The refusal is tied to one line of Value.h, so a change that shifts that line needs the
        // number updated here.
        testing::expectThrowAt([&] { makeChecked<ScalarParam>(bad, 1.0); }, "Value.h", 279);
    }
}

TEST(ParamTest, SampleAndZeroTests) {
    std::int64_t next = IdAbleMixin<Value>::peekNextId();
    auto p = makeSampleParam(2, 3);
    // The name runs one ahead of the id: with a next id of 7 the parameter gets id 7 and the name
    // sample8.
    EXPECT_EQ(p->name, "sample" + std::to_string(next + 1));
    EXPECT_EQ(p->id, next);
    ASSERT_EQ(p->entries.size(), 6u);
    for (double x : p->entries) {
        EXPECT_GE(x, -5.0);
        EXPECT_LE(x, 5.0);
        // The round trip through int shows that the drawn entries are whole numbers.
        EXPECT_EQ(x, static_cast<double>(static_cast<int>(x)));
    }

    EXPECT_TRUE(isZeroParam(ScalarValue(0.0)));
    EXPECT_TRUE(isZeroParam(ScalarParam("z", 0.0)));
    EXPECT_TRUE(isZeroParam(*testing::leaf("m", 1, 1, {0.0})));
    EXPECT_FALSE(isZeroParam(ScalarParam("z", 1.0)));
    // Only a 1 by 1 value holding the number 0 passes: a column of two zeros fails, and so does a
    // parameter without a number.
    EXPECT_FALSE(isZeroParam(OneColMatrixValue({0, 0})));
    EXPECT_FALSE(isZeroParam(Param("p")));
    // A fresh 1 x 1 parameter holding 3 is never taken for the shared zero,
    // however many values were built before.
    for (int k = 0; k < 100; ++k) EXPECT_FALSE(isZeroParam(ScalarParam("q", 3.0)));
}

TEST(ParamTest, TextForms) {
    // Later rows are indented to stand under the first entry. The text up to and including the
    // bracket is 17 characters long here and 14 for the column below.
    EXPECT_EQ(declaration(DenseMatParam("A", {{1, 2}, {3, 4}})),
              "PARAM A[2][2] = [1, 2;\n" + std::string(17, ' ') + "3, 4]");
    EXPECT_EQ(declaration(ScalarParam("s", 2.5)), "PARAM s = 2.5");
    EXPECT_EQ(declaration(OneColMatrixParam("v", std::vector<double>{1, 2})),
              "PARAM v[2] = [1;\n" + std::string(14, ' ') + "2]");
    EXPECT_EQ(declaration(DenseMatParam("r", {{1, 2, 3}})), "PARAM r[1][3] = [1, 2, 3]");
    EXPECT_EQ(declaration(Param("p", 2, 3)), "PARAM p[2][3]");

    // Numbers are right-aligned to seven characters with one space between them.
    EXPECT_EQ(listing(std::make_shared<ScalarParam>("s", 2.5)), "1*1 Para s =     2.5");
    EXPECT_EQ(listing(std::make_shared<DenseMatParam>("A", std::vector<std::vector<double>>{{1, 2}, {3, 4}})),
              "2*2 Para A =\n[      1       2\n      3       4]");
    std::vector<double> twelve(12, 1.0);
    std::string col = listing(std::make_shared<OneColMatrixParam>("c", twelve));
    EXPECT_EQ(col.substr(0, 17), "1*12 Para c = \n[ ");
    std::string ten;
    // A column is listed as one row, 1*12 instead of 12*1, and the line breaks after ten numbers,
    // so the last two stand on a second line.
    for (int k = 0; k < 10; ++k) ten += std::string(k ? " " : "") + "      1";
    EXPECT_EQ(col, "1*12 Para c = \n[" + ten + "\n      1       1]");
    EXPECT_EQ(listing(nullptr), "Unknown para");
    EXPECT_EQ(listing(std::make_shared<Param>("p")), "Unknown para");
}

}  // namespace
}  // namespace param_test
}  // namespace zq
