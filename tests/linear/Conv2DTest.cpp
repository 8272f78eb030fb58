/*
 * Checks 2D convolution and correlation at three levels: the shape helpers, the filtering of
 * coefficient tables, and the filters on whole linear forms. The hand-worked tests look up single
 * coefficients in the result, while the random tests put numbers in for the variables and compare
 * with a direct computation. That comparison rests on linearity: filtering a form and then
 * evaluating it must equal evaluating the form first and filtering the numbers. Matrices and
 * kernels are flat column-major arrays throughout, so element (i, j) of a matrix with R rows sits
 * at i + R * j. One test changes an environment variable of the process and clears it again before
 * it ends.
 */
#include "linear/Conv2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"
#include "util/MyException.h"
#include "vars/Memory.h"

namespace zq {
namespace conv2_d_test {
namespace {

constexpr USER_InputFun_T kAllFilters[] = {USER_CONV2D_SAME,  USER_CONV2D_VALID, USER_CONV2D_FULL,
                                           USER_CORR2D_SAME,  USER_CORR2D_VALID, USER_CORR2D_FULL};

// Coefficients of a table summed per (row, col, memory key, index).
using CoefMap = std::map<std::tuple<int, int, std::uint64_t, long>, double>;

// Adding up entries with the same key makes comparisons independent of entry order and of
// duplicates. Entries that cancel still leave a key with value 0, so the size of the map counts
// touched positions, not nonzero ones.
CoefMap coefficients(const LinCoefTable& t) {
    CoefMap m;
    for (const auto& e : t.entries) m[{e.row, e.col, e.memory.keyWord(), static_cast<long>(e.index)}] += e.coef;
    return m;
}

LinCoefEntry entry(int row, int col, const Memory& mem, long index, double coef) {
    LinCoefEntry e;
    e.row = row;
    e.col = col;
    e.memory = mem;
    e.index = index;
    e.coef = coef;
    return e;
}

// The R x C matrix variable x: entry (i, j) is element i + R * j.
LinCoefTable variableTable(const Memory& x, int R, int C) {
    LinCoefTable t;
    t.rows = R;
    t.cols = C;
    for (int j = 0; j < C; ++j)
        for (int i = 0; i < R; ++i) t.entries.push_back(entry(i, j, x, i + R * j, 1.0));
    return t;
}

// Value of the table at an assignment of every element; constants count 1.
std::vector<double> evaluate(const LinCoefTable& t, const std::map<std::uint64_t, std::vector<double>>& values) {
    // The result is column-major. The cast comes before the multiplication so that the product is
    // formed in size_t.
    std::vector<double> out(static_cast<std::size_t>(t.rows) * t.cols, 0.0);
    for (const auto& e : t.entries) {
        // This expectation does not stop the function, so the same bounds are tested again below
        // and a stray entry is skipped instead of being written outside the vector.
        EXPECT_TRUE(e.row >= 0 && e.row < t.rows && e.col >= 0 && e.col < t.cols)
            << "entry outside the output at (" << e.row << ", " << e.col << ")";
        if (e.row < 0 || e.row >= t.rows || e.col < 0 || e.col >= t.cols) continue;
        // A key word of 0 marks a constant entry, whose coefficient is its whole value. For the
        // others, at() throws when the memory has no values or the index is past their end.
        const double v = e.memory.keyWord() == 0 ? 1.0 : values.at(e.memory.keyWord()).at(e.index);
        out[static_cast<std::size_t>(e.row + e.col * t.rows)] += e.coef * v;
    }
    return out;
}

// Straight from the definitions: every output element as a sum over the
// kernel of the input read at its offset position, zero outside the input.
std::vector<double> bruteForce(USER_InputFun_T kind, const std::vector<double>& X, int R, int C,
                               const std::vector<double>& K, int kh, int kw, int& oh, int& ow) {
    // Offset of the kernel's centre, rounded down for even sizes: kh = 3 gives 1, kh = 2 gives 0
    // and kh = 4 gives 1. Only the "same" kinds use it.
    const int ph = (kh - 1) / 2, pw = (kw - 1) / 2;
    // The output size must be settled first because it bounds the loops below. For the "valid"
    // kinds the caller has to make sure that the kernel fits: R = 2 with kh = 4 would give oh =
    // -1, which cannot size the output vector.
    switch (kind) {
        case USER_CONV2D_SAME:
        case USER_CORR2D_SAME: oh = R, ow = C; break;
        case USER_CONV2D_VALID:
        case USER_CORR2D_VALID: oh = R - kh + 1, ow = C - kw + 1; break;
        default: oh = R + kh - 1, ow = C + kw - 1;
    }
    // Both coordinates are tested before the flat index is formed. Otherwise row R of column j
    // would silently read row 0 of column j + 1.
    auto x = [&](int i, int j) { return i < 0 || j < 0 || i >= R || j >= C ? 0.0 : X[i + j * R]; };
    std::vector<double> Y(static_cast<std::size_t>(oh) * ow, 0.0);
    for (int s = 0; s < ow; ++s)
        for (int r = 0; r < oh; ++r) {
            double sum = 0.0;
            for (int b = 0; b < kw; ++b)
                for (int a = 0; a < kh; ++a) {
                    const double k = K[a + kh * b];
                    // Convolution subtracts the kernel offset and correlation adds it; the three
                    // sizes differ only in the shift. With kh = 2 and r = 0, the valid convolution
                    // reads row 1 for a = 0 and row 0 for a = 1, while the valid correlation reads
                    // them the other way round. In the full kinds, output row 0 overlaps just one
                    // input row, through a = 0 for convolution and a = kh - 1 for correlation.
                    switch (kind) {
                        case USER_CONV2D_VALID: sum += k * x(r + kh - 1 - a, s + kw - 1 - b); break;
                        case USER_CORR2D_VALID: sum += k * x(r + a, s + b); break;
                        case USER_CONV2D_FULL: sum += k * x(r - a, s - b); break;
                        case USER_CORR2D_FULL: sum += k * x(r + a - (kh - 1), s + b - (kw - 1)); break;
                        case USER_CONV2D_SAME: sum += k * x(r + ph - a, s + pw - b); break;
                        default: sum += k * x(r + a - ph, s + b - pw);
                    }
                }
            Y[r + s * oh] = sum;
        }
    return Y;
}

TEST(Conv2DShapeTest, ArgsValid) {
    struct Row {
        std::vector<int> in, k;
        std::string mode;
        Conv2DStrides strides;
        bool valid;
    };
    // The first two rows differ in mode and strides yet both pass, even with a second stride entry
    // of {0, 0}. Each refused row changes one thing from the accepted "valid" case: the second
    // dimension of the kernel, the number of dimensions, the spelling of the mode (case matters),
    // or a stride that is zero, negative or absent.
    const Row rows[] = {
        {{1, 3, 8, 8}, {4, 3, 3, 3}, "valid", {{1, 1}}, true},
        {{1, 3, 8, 8}, {4, 3, 3, 3}, "same", {{2, 1}, {0, 0}}, true},
        {{1, 3, 8, 8}, {4, 3, 3, 3}, "full", {{1, 1}}, true},
        {{1, 3, 8, 8}, {4, 2, 3, 3}, "valid", {{1, 1}}, false},  // channels differ
        {{1, 3, 8}, {4, 3, 3, 3}, "valid", {{1, 1}}, false},
        {{1, 3, 8, 8}, {4, 3, 3}, "valid", {{1, 1}}, false},
        {{1, 3, 8, 8}, {4, 3, 3, 3}, "Valid", {{1, 1}}, false},
        {{1, 3, 8, 8}, {4, 3, 3, 3}, "valid", {{0, 1}}, false},
        {{1, 3, 8, 8}, {4, 3, 3, 3}, "valid", {{1, -1}}, false},
        {{1, 3, 8, 8}, {4, 3, 3, 3}, "valid", {}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode + " " + std::to_string(r.in.size()) + "/" + std::to_string(r.k.size()));
        EXPECT_EQ(conv2dArgsValid(r.in, r.k, r.mode, r.strides), r.valid);
    }
}

TEST(Conv2DShapeTest, OutputShape) {
    struct Row {
        std::vector<int> in, k;
        std::string mode;
        Conv2DStrides strides;
        std::vector<int> out;
    };
    // The first output dimension comes from the input and the second from the kernel's first. For
    // "valid" with strides {2, 3}, the unstrided 5 x 8 becomes (7 - 3) / 2 + 1 = 3 by (9 - 2) / 3
    // + 1 = 3. For "full" with {2, 4}, the expected sizes are 9 / 2 = 4 and 10 / 4 = 2, both
    // rounded down. Arguments that give no shape are expected to return an empty vector, not to
    // throw.
    const Row rows[] = {
        {{2, 3, 7, 9}, {5, 3, 3, 2}, "valid", {{1, 1}}, {2, 5, 5, 8}},
        {{2, 3, 7, 9}, {5, 3, 3, 2}, "valid", {{2, 3}}, {2, 5, 3, 3}},
        {{2, 3, 7, 9}, {5, 3, 3, 2}, "same", {{2, 3}}, {2, 5, 7, 9}},
        {{2, 3, 7, 9}, {5, 3, 3, 2}, "same", {}, {2, 5, 7, 9}},  // the stride does not enter
        {{2, 3, 7, 9}, {5, 3, 3, 2}, "full", {{1, 1}}, {2, 5, 9, 10}},
        {{2, 3, 7, 9}, {5, 3, 3, 2}, "full", {{2, 4}}, {2, 5, 4, 2}},
        {{1, 1, 2, 2}, {1, 1, 3, 1}, "valid", {{1, 1}}, {}},  // kernel taller than the input
        {{1, 1, 2, 2}, {1, 1, 1, 1}, "other", {{1, 1}}, {}},
        {{1, 1, 2}, {1, 1, 1, 1}, "same", {{1, 1}}, {}},
        {{1, 1, 4, 4}, {1, 1, 2, 2}, "valid", {{0, 1}}, {}},  // no division by a zero stride
        {{1, 1, 4, 4}, {1, 1, 2, 2}, "full", {}, {}},
        {{1, 1, 4, 4}, {1, 1, 2, 2}, "full", {{-1, 1}}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(conv2dOutputShape(r.in, r.k, r.mode, r.strides), r.out);
        // The extra last argument must leave the shape unchanged, for the rows with an empty
        // result as well.
        EXPECT_EQ(conv2dOutputShape(r.in, r.k, r.mode, r.strides, {7, 7}), r.out);
    }
}

TEST(Conv2DShapeTest, FilterOutputSizes) {
    EXPECT_EQ(conv2DOutputSize(USER_CONV2D_SAME, 5, 6, 3, 4), std::make_pair(5, 6));
    // A "same" filter keeps the input size even when the kernel is larger than the input.
    EXPECT_EQ(conv2DOutputSize(USER_CORR2D_SAME, 5, 6, 7, 8), std::make_pair(5, 6));
    EXPECT_EQ(conv2DOutputSize(USER_CONV2D_VALID, 5, 6, 3, 4), std::make_pair(3, 3));
    // A kernel as large as the input fits in exactly one place: 5 - 5 + 1 = 1 and 6 - 6 + 1 = 1.
    EXPECT_EQ(conv2DOutputSize(USER_CORR2D_VALID, 5, 6, 5, 6), std::make_pair(1, 1));
    EXPECT_EQ(conv2DOutputSize(USER_CONV2D_FULL, 5, 6, 3, 4), std::make_pair(7, 9));
    EXPECT_EQ(conv2DOutputSize(USER_CORR2D_FULL, 1, 1, 3, 4), std::make_pair(3, 4));
    // A "valid" filter by a kernel larger than the input has no output.
    for (auto kind : {USER_CONV2D_VALID, USER_CORR2D_VALID})
        for (auto [kh, kw] : {std::pair{6, 1}, std::pair{1, 7}}) {
            SCOPED_TRACE(funTypeName(kind));
            // A try block is used instead of EXPECT_THROW because the message is checked too. The
            // two kernels exceed the 5 x 6 input in one direction each, so both directions are
            // covered separately.
            try {
                conv2DOutputSize(kind, 5, 6, kh, kw);
                ADD_FAILURE() << "no exception";
            } catch (const DimConsistentException& e) {
                EXPECT_NE(std::string(e.what()).find("no valid output"), std::string::npos) << e.what();
            }
        }
    // Function kinds that are not 2D filters are refused with the same exception type.
    EXPECT_THROW(conv2DOutputSize(USER_DIAG, 5, 6, 1, 1), DimConsistentException);
    EXPECT_THROW(conv2DOutputSize(USER_SQRT, 5, 6, 1, 1), DimConsistentException);
}

class Conv2DTableTest : public ::testing::Test {
protected:
    Memory x{"x", 9};
    // Built from x, so it has to stay declared after it: members are initialised in declaration
    // order.
    LinCoefTable X = variableTable(x, 3, 3);
    // K = ((1, 2), (3, 4)) by rows, column-major data.
    std::vector<double> K = {1, 3, 2, 4};

    // A missing key reads as 0, so an expected 0 here does not tell an absent entry from one whose
    // coefficients cancelled.
    double coefAt(const CoefMap& m, int r, int c, long index) const {
        auto it = m.find({r, c, x.keyWord(), index});
        return it == m.end() ? 0.0 : it->second;
    }
};

TEST_F(Conv2DTableTest, WorkedExamples) {
    // Element (i, j) of x is index i + 3j: x(0,1) = 3, x(1,0) = 1, x(1,1) = 4.
    const CoefMap corrValid = coefficients(conv2DTable(USER_CORR2D_VALID, X, K, 2, 2));
    // Four output elements times four kernel entries: the kernel has no zero, and no two of its
    // entries read the same input element for one output.
    EXPECT_EQ(corrValid.size(), 16u);
    // Output (0, 0) is 1 * x(0,0) + 2 * x(0,1) + 3 * x(1,0) + 4 * x(1,1), with the kernel laid
    // over the input unflipped.
    EXPECT_EQ(coefAt(corrValid, 0, 0, 0), 1);
    EXPECT_EQ(coefAt(corrValid, 0, 0, 3), 2);
    EXPECT_EQ(coefAt(corrValid, 0, 0, 1), 3);
    EXPECT_EQ(coefAt(corrValid, 0, 0, 4), 4);

    const LinCoefTable cv = conv2DTable(USER_CONV2D_VALID, X, K, 2, 2);
    EXPECT_EQ(cv.rows, 2);
    EXPECT_EQ(cv.cols, 2);
    const CoefMap convValid = coefficients(cv);
    // Convolution turns the kernel round in both directions, so x(0,0) now meets K(1,1) = 4 and
    // x(1,1) meets K(0,0) = 1.
    EXPECT_EQ(coefAt(convValid, 0, 0, 0), 4);
    EXPECT_EQ(coefAt(convValid, 0, 0, 3), 3);
    EXPECT_EQ(coefAt(convValid, 0, 0, 1), 2);
    EXPECT_EQ(coefAt(convValid, 0, 0, 4), 1);

    const LinCoefTable cf = conv2DTable(USER_CONV2D_FULL, X, K, 2, 2);
    const LinCoefTable rf = conv2DTable(USER_CORR2D_FULL, X, K, 2, 2);
    EXPECT_EQ(std::make_pair(cf.rows, cf.cols), std::make_pair(4, 4));
    EXPECT_EQ(std::make_pair(rf.rows, rf.cols), std::make_pair(4, 4));
    // The corner of a full filter overlaps a single input element. Comparing the whole map for
    // output (0, 0) also shows that no other element contributes, which looking up one coefficient
    // would not. Convolution gives K(0,0) = 1 there and correlation gives K(1,1) = 4.
    CoefMap expected = {{{0, 0, x.keyWord(), 0}, 1.0}};
    CoefMap got;
    for (const auto& [k, v] : coefficients(cf))
        if (std::get<0>(k) == 0 && std::get<1>(k) == 0) got[k] = v;
    EXPECT_EQ(got, expected);
    got.clear();
    for (const auto& [k, v] : coefficients(rf))
        if (std::get<0>(k) == 0 && std::get<1>(k) == 0) got[k] = v;
    expected = {{{0, 0, x.keyWord(), 0}, 4.0}};
    EXPECT_EQ(got, expected);
}

TEST_F(Conv2DTableTest, UnitKernelScalesAllSix) {
    for (auto kind : kAllFilters) {
        SCOPED_TRACE(funTypeName(kind));
        const LinCoefTable t = conv2DTable(kind, X, {2.0}, 1, 1);
        EXPECT_EQ(std::make_pair(t.rows, t.cols), std::make_pair(3, 3));
        CoefMap expected;
        // Turns the flat index back into a position: k = 5 is row 5 % 3 = 2, column 5 / 3 = 1.
        for (long k = 0; k < 9; ++k) expected[{int(k % 3), int(k / 3), x.keyWord(), k}] = 2.0;
        EXPECT_EQ(coefficients(t), expected);
    }
}

TEST_F(Conv2DTableTest, EvenKernelSameReadsForward) {
    // kh = 2 gives ph = 0: output row r of corr2d_same reads rows r and r + 1.
    const CoefMap m = coefficients(conv2DTable(USER_CORR2D_SAME, X, {1.0, 10.0}, 2, 1));
    EXPECT_EQ(coefAt(m, 0, 0, 0), 1.0);
    EXPECT_EQ(coefAt(m, 0, 0, 1), 10.0);
    EXPECT_EQ(coefAt(m, 2, 0, 2), 1.0);
    // Index 3 is x(0,1), which is where an unchecked read of row 3 in column 0 would land, since 3
    // + 3 * 0 = 3. The zero shows that the read is dropped and does not wrap into the next column.
    EXPECT_EQ(coefAt(m, 2, 0, 3), 0.0);  // row 3 lies outside
    // conv2d_same with the same kernel reads rows r and r - 1.
    const CoefMap c = coefficients(conv2DTable(USER_CONV2D_SAME, X, {1.0, 10.0}, 2, 1));
    EXPECT_EQ(coefAt(c, 1, 0, 1), 1.0);
    EXPECT_EQ(coefAt(c, 1, 0, 0), 10.0);
    EXPECT_EQ(coefAt(c, 0, 0, 0), 1.0);
}

TEST_F(Conv2DTableTest, ZeroProductsDroppedNaNKept) {
    for (auto kind : kAllFilters) {
        SCOPED_TRACE(funTypeName(kind));
        // Looks at the raw entries, because the result must store nothing at all, not even entries
        // with coefficient 0.
        EXPECT_TRUE(conv2DTable(kind, X, {0, 0, 0, 0}, 2, 2).entries.empty());
    }
    LinCoefTable one;
    one.rows = 2;
    one.cols = 2;
    one.entries.push_back(entry(0, 0, x, 0, NAN));
    // The 2 x 2 input gives a 3 x 3 full output, so all four kernel positions of the single entry
    // land inside it. Three of the four kernel values are 0, so deciding what to drop by the
    // kernel value alone, not by the product, would lose those entries.
    const LinCoefTable t = conv2DTable(USER_CONV2D_FULL, one, {0, 1, 0, 0}, 2, 2);
    // NaN * 0 is NaN, so every kernel position gives an entry.
    ASSERT_EQ(t.entries.size(), 4u);
    for (const auto& e : t.entries) EXPECT_TRUE(std::isnan(e.coef));
}

TEST_F(Conv2DTableTest, BadKernelDataRefused) {
    // Three values cannot fill a 2 x 2 kernel. In the next case the data length does match 0 * 1,
    // so the zero height itself must be refused. The last kernel is well formed but larger than
    // the 3 x 3 input of a valid filter.
    EXPECT_THROW(conv2DTable(USER_CONV2D_SAME, X, {1, 2, 3}, 2, 2), DimConsistentException);
    EXPECT_THROW(conv2DTable(USER_CONV2D_SAME, X, {}, 0, 1), DimConsistentException);
    EXPECT_THROW(conv2DTable(USER_CORR2D_VALID, X, std::vector<double>(16, 1.0), 4, 4),
                 DimConsistentException);
}

TEST(Conv2DKernelTest, DenseCopyOfEveryKind) {
    EXPECT_EQ(denseKernel(*brask::makeDenseMat(2, 2, std::vector<double>{1, 3, 2, 4})),
              (std::vector<double>{1, 3, 2, 4}));
    // Sparse storage: two entries of a 3 x 2 kernel.
    const auto sparse = brask::fromTriplets({2, 0}, {0, 1}, {5, -1}, 3, 2);
    // The value 5 at (2, 0) goes to position 2 + 3 * 0 = 2 and the -1 at (0, 1) to 0 + 3 * 1 = 3.
    // Positions without a stored entry must come out as 0.
    EXPECT_EQ(denseKernel(*sparse), (std::vector<double>{0, 0, 5, -1, 0, 0}));
    EXPECT_EQ(denseKernel(brask::ZeroMat(2, 3)), std::vector<double>(6, 0.0));
    EXPECT_EQ(denseKernel(brask::OneValueMatrix(1, 2, 7)), (std::vector<double>{7, 7}));
    EXPECT_EQ(denseKernel(brask::ScaleMatrix(2, 3)), (std::vector<double>{3, 0, 0, 3}));
}

// Random forms of two variables plus a constant, random kernels (odd and even
// sizes, some zeros): the filtered table evaluates like the filter of the
// evaluated form.
TEST(Conv2DRandomTest, AgreesWithBruteForce) {
    // The fixed seed makes the run repeatable, so a failing case can be reached again.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> size(1, 6), ksize(1, 4), coefInt(-4, 4);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    Memory u("u", 13), v("v", 7);
    std::map<std::uint64_t, std::vector<double>> values;
    for (const Memory* m : {&u, &v}) {
        auto& vals = values[m->keyWord()];
        for (int k = 0; k < m->size; ++k) vals.push_back(value(rng));
    }
    int cases = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int R = size(rng), C = size(rng), kh = ksize(rng), kw = ksize(rng);
        LinCoefTable t;
        t.rows = R;
        t.cols = C;
        // Up to three entries per cell on average, so cells with several entries occur, as do
        // empty cells and even an empty table.
        const int n = std::uniform_int_distribution<int>(0, 3 * R * C)(rng);
        for (int k = 0; k < n; ++k) {
            const int i = std::uniform_int_distribution<int>(0, R - 1)(rng);
            const int j = std::uniform_int_distribution<int>(0, C - 1)(rng);
            const int which = std::uniform_int_distribution<int>(0, 2)(rng);
            const Memory& m = which == 0 ? emptyMemory() : which == 1 ? u : v;
            const long idx = which == 0 ? 0 : std::uniform_int_distribution<long>(0, m.size - 1)(rng);
            // Adding 0.5 keeps the coefficient away from 0: it runs from -3.5 to 4.5. A product of
            // 0 can therefore come only from a zero in the kernel, which matters for the check on
            // the output coefficients below.
            t.entries.push_back(entry(i, j, m, idx, coefInt(rng) + 0.5));
        }
        std::vector<double> K(static_cast<std::size_t>(kh) * kw);
        for (double& k : K) k = coefInt(rng) * 0.25;  // zeros included
        const std::vector<double> X = evaluate(t, values);
        for (auto kind : kAllFilters) {
            const bool valid = kind == USER_CONV2D_VALID || kind == USER_CORR2D_VALID;
            // The kernel does not fit, so there is no output to compare, and bruteForce must not
            // be called with such sizes.
            if (valid && (kh > R || kw > C)) continue;
            SCOPED_TRACE(std::string(funTypeName(kind)) + " X=" + std::to_string(R) + "x" + std::to_string(C) +
                         " K=" + std::to_string(kh) + "x" + std::to_string(kw));
            int oh = 0, ow = 0;
            const std::vector<double> expected = bruteForce(kind, X, R, C, K, kh, kw, oh, ow);
            const LinCoefTable out = conv2DTable(kind, t, K, kh, kw);
            ASSERT_EQ(out.rows, oh);
            ASSERT_EQ(out.cols, ow);
            const std::vector<double> got = evaluate(out, values);
            ASSERT_EQ(got.size(), expected.size());
            // The two sides add the same products in different orders, so they are compared within
            // a tolerance instead of exactly.
            for (std::size_t p = 0; p < got.size(); ++p) EXPECT_NEAR(got[p], expected[p], 1e-9) << "at " << p;
            for (const auto& e : out.entries) EXPECT_NE(e.coef, 0.0);
            ++cases;
        }
    }
    // Guards against a loop that skips too much. The four "same" and "full" kinds are never
    // skipped and give 400 * 4 = 1600 cases by themselves.
    EXPECT_GT(cases, 1500);
}

using Filter = Linear (*)(const Linear&, std::shared_ptr<brask::Matrix>);
const Filter kFilters[] = {conv2DSame, conv2DValid, conv2DFull, corr2DSame, corr2DValid, corr2DFull};

class Conv2DFormTest : public ::testing::Test {
protected:
    Memory mx{"x", 9};
    // Covers elements 0 to 8 of mx as a 3 x 3 matrix; the end of the range is exclusive. It needs
    // mx, which must stay declared before it.
    Var x{mx, RangeList{{0, 9}}, 3, 3};
    std::shared_ptr<brask::Matrix> K = brask::makeDenseMat(2, 2, std::vector<double>{1, 3, 2, 4});

    // Coefficient of element `index` of x at (r, c) of a form, constants at -1.
    static double coef(const Linear& f, int r, int c, long index) {
        LinCoefTable t = f.toCoefTable();
        t.normalize();
        double sum = 0;
        // Entries are matched by position and index but not by memory, so the form must contain a
        // single variable. Constants are tested separately, so that a constant entry is not
        // mistaken for element 0 of the variable.
        for (const auto& e : t.entries)
            if (e.row == r && e.col == c && (index < 0 ? e.isConstant() : !e.isConstant() && e.index == index))
                sum += e.coef;
        return sum;
    }
};

TEST_F(Conv2DFormTest, WorkedExamples) {
    const Linear X(x);
    const Linear cv = corr2DValid(X, K);
    EXPECT_EQ(cv.rows(), 2);
    EXPECT_EQ(cv.cols(), 2);
    EXPECT_EQ(coef(cv, 0, 0, 0), 1);
    EXPECT_EQ(coef(cv, 0, 0, 3), 2);
    EXPECT_EQ(coef(cv, 0, 0, 1), 3);
    EXPECT_EQ(coef(cv, 0, 0, 4), 4);
    const Linear vv = conv2DValid(X, K);
    EXPECT_EQ(coef(vv, 0, 0, 0), 4);
    EXPECT_EQ(coef(vv, 0, 0, 4), 1);
    const Linear cf = conv2DFull(X, K), rf = corr2DFull(X, K);
    EXPECT_EQ(cf.rows(), 4);
    EXPECT_EQ(rf.cols(), 4);
    EXPECT_EQ(coef(cf, 0, 0, 0), 1);
    EXPECT_EQ(coef(rf, 0, 0, 0), 4);
    EXPECT_EQ(conv2DSame(X, K).rows(), 3);

    for (Filter f : kFilters) {
        // A 1 x 1 kernel leaves a 3 x 3 input at 3 x 3 for all six filters, since 3 + 1 - 1 and 3
        // - 1 + 1 are both 3. One expectation therefore serves them all.
        const Linear twice = f(X, brask::makeDenseMat(1, 1, std::vector<double>{2}));
        EXPECT_EQ(twice.rows(), 3);
        EXPECT_EQ(twice.cols(), 3);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(coef(twice, k % 3, k / 3, k), 2.0);
        // A zero kernel gives a zero form of the output's shape.
        const Linear zero = f(X, std::make_shared<brask::ZeroMat>(2, 2));
        EXPECT_TRUE(zero.toCoefTable().entries.empty());
        // Two representations of zero are accepted: a form that reports itself as zero, or one
        // that still carries a single term.
        EXPECT_TRUE(zero.isZero() || zero.terms.size() == 1);
        // The shape must survive although no coefficient is left: 3 + 2 - 1 = 4 for full, 3 for
        // same, and 3 - 2 + 1 = 2 for valid.
        EXPECT_EQ(zero.rows(), f == conv2DFull || f == corr2DFull ? 4 : f == conv2DSame || f == corr2DSame ? 3 : 2);
        EXPECT_EQ(zero.cols(), zero.rows());
        EXPECT_THROW(f(X, nullptr), OpMisMatchException);
    }
}

TEST_F(Conv2DFormTest, ConstantPartsAreFiltered) {
    Linear X(x);
    // The scalar constant stands for a 1 in each of the nine elements.
    X.constant = 1;
    const Linear y = corr2DValid(X, K);
    // Each output element sums K's entries over the constant 1.
    EXPECT_EQ(coef(y, 0, 0, -1), 10);
    EXPECT_EQ(coef(y, 1, 1, -1), 10);
    const Linear full = conv2DFull(X, K);
    // Outside the input the constant counts as 0, so a corner of the full output sees one kernel
    // entry, K(0,0) = 1 at the top left and K(1,1) = 4 at the bottom right, and not the full sum
    // of 10.
    EXPECT_EQ(coef(full, 0, 0, -1), 1);
    EXPECT_EQ(coef(full, 3, 3, -1), 4);
}

TEST_F(Conv2DFormTest, DebugTraceOnlyWhenAskedAndOnlyForValid) {
    Memory m("big", 30);
    const Linear X(Var(m, RangeList{{0, 30}}, 5, 6));
    const auto K3 = brask::makeDenseMat(3, 3, std::vector<double>(9, 1.0));
    // Cleared first, because the variable may be inherited from the environment in which the tests
    // were started.
    unsetenv("KELVARA_CONV2D_DEBUG");
    ::testing::internal::CaptureStdout();
    for (Filter f : kFilters) f(X, K3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The filters have already run in this process with the variable unset, so the setting has to
    // be looked up again on later calls; a value remembered from the first call would print
    // nothing here.
    setenv("KELVARA_CONV2D_DEBUG", "", 1);
    ::testing::internal::CaptureStdout();
    // The two valid filters run in the order in which their lines are expected below. The other
    // four follow and must add nothing to the output.
    corr2DValid(X, K3);
    conv2DValid(X, K3);
    conv2DSame(X, K3);
    conv2DFull(X, K3);
    corr2DSame(X, K3);
    corr2DFull(X, K3);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Cleared before the comparison, so that tests run later in the same process do not start
    // tracing.
    unsetenv("KELVARA_CONV2D_DEBUG");
    EXPECT_EQ(out, "[corr2DValid] X=5x6 K=3x3\n[conv2DValid] X=5x6 K=3x3\n");
}


// Whole forms X = x + 0.5 over random shapes and kernels: the filtered form
// evaluates like the brute-force filter of X's values.
TEST_F(Conv2DFormTest, AgreesWithBruteForceOnForms) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> size(1, 5), ksize(1, 4), k(-3, 3);
    std::uniform_real_distribution<double> value(-1, 1);
    int cases = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int R = size(rng), C = size(rng), kh = ksize(rng), kw = ksize(rng);
        Memory m("m", R * C);
        Linear X(Var(m, RangeList{{0, std::uint64_t(R * C)}}, R, C));
        X.constant = 0.5;
        std::vector<double> vals(static_cast<std::size_t>(R) * C);
        for (double& v : vals) v = value(rng);
        // A 1 x 1 variable takes its value from the scalar map and a larger one from the vector
        // map, so exactly one of the two maps is filled.
        const ScalarValues scalars = R * C == 1 ? ScalarValues{{m, vals[0]}} : ScalarValues{};
        const VectorValues vectors = R * C == 1 ? VectorValues{} : VectorValues{{m, vals}};
        // Evaluating X itself brings the constant 0.5 into the input of the brute-force filter, so
        // the variable and constant parts are checked together.
        const std::vector<double> Xv = X.evaluate(scalars, vectors);
        std::vector<double> kernel(static_cast<std::size_t>(kh) * kw);
        for (double& e : kernel) e = k(rng);
        const auto Km = brask::makeDenseMat(kh, kw, kernel);
        for (std::size_t f = 0; f < 6; ++f) {
            const USER_InputFun_T kind = kAllFilters[f];
            const bool valid = kind == USER_CONV2D_VALID || kind == USER_CORR2D_VALID;
            if (valid && (kh > R || kw > C)) {
                // Unlike the table test above, a kernel that does not fit is not just skipped: the
                // call must throw.
                EXPECT_THROW(filter2D(kind, X, Km), DimConsistentException);
                continue;
            }
            SCOPED_TRACE(std::string(funTypeName(kind)) + " X=" + std::to_string(R) + "x" + std::to_string(C) +
                         " K=" + std::to_string(kh) + "x" + std::to_string(kw));
            int oh = 0, ow = 0;
            const std::vector<double> expected = bruteForce(kind, Xv, R, C, kernel, kh, kw, oh, ow);
            const Linear Y = filter2D(kind, X, Km);
            ASSERT_EQ(Y.rows(), oh);
            ASSERT_EQ(Y.cols(), ow);
            const std::vector<double> got = Y.evaluate(scalars, vectors);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t p = 0; p < got.size(); ++p) EXPECT_NEAR(got[p], expected[p], 1e-12) << "at " << p;
            ++cases;
        }
    }
    // The "same" and "full" kinds give 60 * 4 = 240 cases, so passing 250 also needs at least 11
    // cases from the "valid" kinds.
    EXPECT_GT(cases, 250);
}

}  // namespace
}  // namespace conv2_d_test
}  // namespace zq
