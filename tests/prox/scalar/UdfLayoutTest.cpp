// The layout conversions behind the user-function operators, against the
// plain element-by-element definitions, on shapes that stress the blocking:
// empty, one row, one column, sizes that are not a multiple of the panel or
// tile, and several arguments of mixed kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/ArrayLayout.h"
#include "prox/scalar/BallTestUtil.h"
#include "prox/scalar/UDFProxFun.h"
#include "util/MyException.h"

namespace udf_layout_test {

namespace {

using balltest::matrixVar;

struct Shape {
    int rows, cols;
};

const std::vector<Shape> kShapes = {
    {0, 0},  {0, 5},  {5, 0},   {1, 1},   {1, 7},   {7, 1},    {1, 300},  {300, 1}, {2, 2},
    {8, 8},  {7, 9},  {9, 129}, {129, 9}, {33, 65}, {65, 33},  {127, 128}, {3, 500}, {500, 3},
};

std::string label(const Shape& s) { return std::to_string(s.rows) + " x " + std::to_string(s.cols); }

// Distinct values that survive the round to float.
std::vector<double> distinct(int n, double from = 1.0) {
    // The largest shape, 127 x 128, has 16256 elements and reaches 1 + 0.5 * 16255 = 8128.5.
    // Halves of that size are exact in float, so the tests can compare with == after a round trip.
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) v[k] = from + 0.5 * k;
    return v;
}

// Entry (i, j) moves from i + j * rows to i * cols + j. In a 2 x 3 matrix, index 1 of the input is
// row 1, column 0, and goes to index 3.
std::vector<double> naiveColToRow(const std::vector<double>& cm, int rows, int cols) {
    std::vector<double> rm(cm.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) rm[i * cols + j] = cm[i + j * rows];
    return rm;
}

// The inverse of naiveColToRow for the same rows and cols.
std::vector<double> naiveRowToCol(const std::vector<double>& rm, int rows, int cols) {
    std::vector<double> cm(rm.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) cm[i + j * rows] = rm[i * cols + j];
    return cm;
}

TEST(UdfLayoutTransposes, BlockedEqualsNaiveOnAwkwardShapes) {
    for (const Shape& s : kShapes) {
        const int n = s.rows * s.cols;
        const std::vector<double> src = distinct(n);
        const std::vector<float> fsrc(src.begin(), src.end());
        // The same numbers are read once as column-major and once as row-major, so one source
        // serves both directions.
        const std::vector<double> rowMajor = naiveColToRow(src, s.rows, s.cols);
        const std::vector<double> colMajor = naiveRowToCol(src, s.rows, s.cols);
        // Destinations at every position within a cache line, with a guard
        // element on either side to catch a write outside them.
        for (int shift = 0; shift < 8; ++shift) {
            SCOPED_TRACE(label(s) + ", destination shifted by " + std::to_string(shift));
            // The room holds shift unused entries, a guard, n elements and a last guard. The
            // source values start at 1, so the guard value -1 cannot be mistaken for a copied
            // element.
            std::vector<double> room(n + 2 + shift, -1.0);
            double* dst = room.data() + 1 + shift;
            const auto written = [&] { return std::vector<double>(dst, dst + n); };
            const auto guardsKept = [&] { return dst[-1] == -1.0 && dst[n] == -1.0; };
            zq::colMajorToRowMajor(dst, src.data(), s.rows, s.cols);
            EXPECT_EQ(written(), rowMajor);
            EXPECT_TRUE(guardsKept());
            zq::rowMajorToColMajor(dst, src.data(), s.rows, s.cols);
            EXPECT_EQ(written(), colMajor);
            EXPECT_TRUE(guardsKept());
            // Widening from float, and rounding back to it.
            zq::colMajorToRowMajor(dst, fsrc.data(), s.rows, s.cols);
            // The source values are exact in float, so the widened result must equal the double
            // one bit for bit.
            EXPECT_EQ(written(), rowMajor);
            EXPECT_TRUE(guardsKept());
            std::vector<float> froom(n + 2 + shift, -1.0f);
            float* fdst = froom.data() + 1 + shift;
            zq::rowMajorToColMajor(fdst, src.data(), s.rows, s.cols);
            EXPECT_EQ(std::vector<double>(fdst, fdst + n), colMajor);
            EXPECT_TRUE(fdst[-1] == -1.0f && fdst[n] == -1.0f);
        }
    }
}

// What the callback saw, and whether it fails after writing.
struct Seen {
    std::vector<double> x;
    int fail = 0;
};

// k runs on across the arguments, because dims lists all their extents one after another.
long elementsOf(int nargs, const int* ranks, const int* dims) {
    long n = 0;
    int k = 0;
    for (int a = 0; a < nargs; ++a) {
        long m = 1;
        for (int d = 0; d < ranks[a]; ++d) m *= dims[k++];
        n += m;
    }
    return n;
}

// Records its array, then writes 2 x + position (in callback order).
int recordAndMap(void* ctx, double lambda, int nargs, int* ranks, int* dims, double* x) {
    // Adding the position makes the result depend on the callback's order: 5 at position 3 becomes
    // 13. A result copied back to the wrong place therefore shows up, which a plain scaling could
    // hide. The array is recorded before it is overwritten.
    auto& s = *static_cast<Seen*>(ctx);
    const long n = elementsOf(nargs, ranks, dims);
    s.x.assign(x, x + n);
    for (long i = 0; i < n; ++i) x[i] = 2.0 * x[i] + static_cast<double>(i);
    return s.fail;
}

// Records the array and reports 0. The tests here look at the array, not at the value.
int sumValue(void* ctx, int nargs, int* ranks, int* dims, double* x, double* out) {
    auto& s = *static_cast<Seen*>(ctx);
    const long n = elementsOf(nargs, ranks, dims);
    s.x.assign(x, x + n);
    *out = 0.0;
    return 0;
}

// Parallel lists with one entry per argument, except dims, which has two because each argument is
// given rank 2.
struct UdfArgs {
    std::vector<zq::Var> vars;
    std::vector<int> ranks, dims;
    std::vector<Shape> shapes;
    int elements = 0;
};

// Rows and columns are declared with rank 2 as well, so a 1 x n argument passes through the same
// description as a full matrix.
UdfArgs argsOf(const std::vector<Shape>& shapes) {
    UdfArgs a;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        a.vars.push_back(matrixVar("a" + std::to_string(k), shapes[k].rows, shapes[k].cols));
        a.ranks.push_back(2);
        a.dims.push_back(shapes[k].rows);
        a.dims.push_back(shapes[k].cols);
        a.shapes.push_back(shapes[k]);
        a.elements += shapes[k].rows * shapes[k].cols;
    }
    return a;
}

// The arguments' blocks, each converted on its own.
std::vector<double> blockwise(const UdfArgs& a, const std::vector<double>& x, bool toRowMajor) {
    // Each argument is transposed within its own block and the blocks keep their order. With 33 x
    // 33 followed by 1 x 5, the second block starts at offset 1089.
    std::vector<double> out;
    std::size_t o = 0;
    for (const Shape& s : a.shapes) {
        const std::size_t m = static_cast<std::size_t>(s.rows) * s.cols;
        const std::vector<double> block(x.begin() + o, x.begin() + o + m);
        const auto t = toRowMajor ? naiveColToRow(block, s.rows, s.cols) : naiveRowToCol(block, s.rows, s.cols);
        out.insert(out.end(), t.begin(), t.end());
        o += m;
    }
    return out;
}

TEST(UdfLayoutOperators, CallbacksSeeRowMajorBlocksAndResultsComeBack) {
    // One argument of each awkward shape, then mixed argument lists.
    std::vector<std::vector<Shape>> lists;
    // Shapes without elements are left to the transpose test.
    for (const Shape& s : kShapes)
        if (s.rows > 0 && s.cols > 0) lists.push_back({s});
    lists.push_back({{33, 33}, {1, 5}, {40, 40}, {6, 1}});
    lists.push_back({{33, 33}, {9, 129}, {1, 1}});
    for (const auto& list : lists) {
        const UdfArgs a = argsOf(list);
        std::string name;
        for (const Shape& s : list) name += label(s) + "; ";
        SCOPED_TRACE(name);
        // Declared before the function object, which stores its address, and fresh for each list
        // so that no failure code carries over.
        Seen seen;
        zq::UDFProxFun f("map", &seen, a.vars, a.ranks, a.dims, sumValue, recordAndMap, nullptr);
        const std::vector<double> x0 = distinct(a.elements, -3.0);
        // The expected result repeats the whole trip with the naive conversions: to row-major, map
        // by position, and back to column-major.
        const std::vector<double> rm = blockwise(a, x0, true);
        std::vector<double> mapped = rm;
        for (std::size_t i = 0; i < mapped.size(); ++i) mapped[i] = 2.0 * mapped[i] + static_cast<double>(i);
        const std::vector<double> want = blockwise(a, mapped, false);

        f.getDVecFun()(x0.data());
        EXPECT_EQ(seen.x, rm);
        for (auto prec : balltest::kBothPrecisions) {
            SCOPED_TRACE(balltest::precName(prec));
            // Cleared so that the float run cannot pass on what the double run recorded.
            seen.x.clear();
            // Exact equality also holds in float, because 2 x + position is a whole number here
            // and stays far below 2^24.
            EXPECT_EQ(balltest::project(f, prec, x0), want);
            EXPECT_EQ(seen.x, rm);
        }

        // A failing callback that has written its array leaves x as it was.
        seen.fail = 3;
        std::vector<double> x = x0;
        EXPECT_THROW(f.getDVecProxFun()(1.0, x.data()), zq::UDFArgminError);
        EXPECT_EQ(x, x0);
        // The failure code is still set, so the float operator must throw too and keep its own
        // input, which it holds in a different type from the callback's buffer.
        std::vector<float> y(x0.begin(), x0.end());
        const std::vector<float> y0 = y;
        EXPECT_THROW(f.getSVecProxFun()(1.0f, y.data()), zq::UDFArgminError);
        EXPECT_EQ(y, y0);
    }
}

}  // namespace

}  // namespace udf_layout_test
