/*
 * Compares the compressed-column kernels with slow, plain references: triplet assembly, symmetry
 * tests, matrix-vector products, Gram matrices and the transpose. RandomCsc supplies seeded
 * matrices and a slow element lookup, and the references are built from that lookup, from a full
 * sort of the triplets or from other kernels such as cscTranspose and cscColumnDot. Assembly,
 * symmetry and Gram results must match exactly, because the order of summation is part of what is
 * tested, while the mixed-precision products are compared within a tolerance.
 */
#include "kernel/CscKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <tuple>
#include <random>

#include "kernel/TrianglePart.h"

namespace csc_kernels_test {

namespace {

using brask::sparse::CscView;

// A seeded random matrix in compressed columns. Column j occupies positions colPtr[j] up to but
// not including colPtr[j + 1], with rows strictly ascending and no repeats, because the inner loop
// visits each row once.
template <typename V>
struct RandomCsc {
    std::vector<int> colPtr, rowIdx;
    std::vector<V> values;
    int rows = 0, cols = 0;

    RandomCsc(int r, int c, double density, unsigned seed) : rows(r), cols(c) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        colPtr.push_back(0);
        for (int j = 0; j < c; ++j) {
            for (int i = 0; i < r; ++i) {
                // Draws lie in [0, 1), so density 1.0 stores every position and 0.0 stores none.
                if (u(gen) < density) {
                    rowIdx.push_back(i);
                    // Some exact zeros and small integers to provoke cancellation.
                    const double x = u(gen);
                    // Below 0.1 the entry is a stored zero; from 0.1 to 0.4 the rounding gives -1,
                    // 0 or 1 (x = 0.3 gives round(0.4) = 0); above that it is a fraction between
                    // -0.1 and 0.5.
                    values.push_back(V(x < 0.1 ? 0.0 : x < 0.4 ? std::round(8 * x - 2) : x - 0.5));
                }
            }
            colPtr.push_back(int(rowIdx.size()));
        }
    }
    // The view points into this object's vectors, so the matrix must outlive it.
    CscView<V> view() const { return {rows, cols, colPtr.data(), rowIdx.data(), values.data()}; }
    // Scans the column and returns 0 for a position that is not stored, so a stored zero and a gap
    // look the same here.
    double at(int i, int j) const {
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k)
            if (rowIdx[k] == i) return double(values[k]);
        return 0.0;
    }
};

TEST(CscKernels, FromTripletsSortsAndSumsByColumn) {
    std::vector<int> cp, ri;
    std::vector<double> v;
    // Arguments are rows, columns, values. Column 0 gets nothing, hence the pointers 0, 0, 2; in
    // column 1 the two entries at row 2 add up to 1 + 3 = 4. The return value is the largest row
    // index.
    const int maxRow = brask::sparse::cscFromTriplets<double>({2, 0, 2}, {1, 1, 1}, {1.0, 2.0, 3.0},
                                                              cp, ri, v);
    EXPECT_EQ(maxRow, 2);
    EXPECT_EQ(cp, (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(ri, (std::vector<int>{0, 2}));
    EXPECT_EQ(v, (std::vector<double>{2.0, 4.0}));

    // Repeated positions are summed in ascending order of their values.
    brask::sparse::cscFromTriplets<double>({0, 0, 0, 0}, {0, 0, 0, 0}, {1.0, 1e16, 1.0, -1e16},
                                           cp, ri, v);
    ASSERT_EQ(v.size(), 1u);
    // The exact sum is 2, but at 1e16 doubles are 2 apart: starting from -1e16, each added 1.0 is
    // rounded away, and the final 1e16 leaves 0.
    EXPECT_EQ(v[0], 0.0);

    // A NaN among repeated values neither breaks the sort nor disappears.
    brask::sparse::cscFromTriplets<double>({1, 1, 1, 0}, {0, 0, 0, 0}, {2.0, NAN, -1.0, NAN}, cp,
                                           ri, v);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isnan(v[1]));

    // With no triplets there is no largest row, so the result is -1, and the pointers still
    // describe one empty column.
    EXPECT_EQ(brask::sparse::cscFromTriplets<double>({}, {}, {}, cp, ri, v), -1);
    EXPECT_EQ(cp, (std::vector<int>{0, 0}));
}

// Against the plain rule (all triplets sorted by column, row and value, equal
// positions summed in that order) on lists given in order, in reverse and
// shuffled, with repeats and gaps: the same compressed columns, bit for bit.
TEST(CscKernels, FromTripletsAgreesWithSortingTheWholeList) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 60; ++trial) {
        const int rows = 1 + trial % 7, cols = 1 + trial % 5;
        std::vector<int> r, c;
        std::vector<double> v;
        std::uniform_int_distribution<int> count(0, 3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // 0 to 3 entries at each position (a large one among repeats, so the
        // order of the sum shows).
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                for (int repeats = count(rng), k = 0; k < repeats; ++k)
                    r.push_back(i), c.push_back(j), v.push_back(k == 1 ? 1e16 * u(rng) : u(rng));
        // A permutation applied to rows, columns and values alike, so each triplet stays together.
        // Trials with remainder 0 or 3 keep the original order.
        std::vector<std::size_t> order(r.size());
        std::iota(order.begin(), order.end(), 0);
        if (trial % 4 == 1) std::reverse(order.begin(), order.end());
        if (trial % 4 == 2) std::shuffle(order.begin(), order.end(), rng);
        std::vector<int> rr, cc;
        std::vector<double> vv;
        for (std::size_t k : order) rr.push_back(r[k]), cc.push_back(c[k]), vv.push_back(v[k]);
        // Column comes first in the tuple, so the default tuple ordering sorts by column, then
        // row, then value.
        std::vector<std::tuple<int, int, double>> all;
        for (std::size_t k = 0; k < rr.size(); ++k) all.emplace_back(cc[k], rr[k], vv[k]);
        std::sort(all.begin(), all.end());
        std::vector<int> wantPtr(1, 0), wantRows;
        std::vector<double> wantValues;
        int maxCol = -1;
        // The column count comes from the data and not from cols: trailing columns without entries
        // do not appear in the result.
        for (int x : cc) maxCol = std::max(maxCol, x);
        std::size_t k = 0;
        for (int j = 0; j <= maxCol; ++j) {
            for (; k < all.size() && std::get<0>(all[k]) == j; ++k) {
                // The middle test asks whether the current column already has an entry. Without
                // it, a column starting at row 2 would be summed into a previous column that ended
                // at row 2.
                if (!wantRows.empty() && wantPtr.back() < int(wantRows.size()) && wantRows.back() == std::get<1>(all[k]))
                    wantValues.back() += std::get<2>(all[k]);
                else
                    wantRows.push_back(std::get<1>(all[k])), wantValues.push_back(std::get<2>(all[k]));
            }
            wantPtr.push_back(int(wantRows.size()));
        }
        // The loop above did not run for an empty list, so this completes the pointers to 0, 0.
        if (maxCol < 0) wantPtr.push_back(0);
        std::vector<int> cp, ri;
        std::vector<double> out;
        brask::sparse::cscFromTriplets<double>(rr, cc, vv, cp, ri, out);
        EXPECT_EQ(cp, wantPtr) << "trial " << trial;
        EXPECT_EQ(ri, wantRows) << "trial " << trial;
        // Stops the test on a length mismatch, since the loop below indexes both vectors.
        ASSERT_EQ(out.size(), wantValues.size()) << "trial " << trial;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(wantValues[i])) << "trial " << trial;
    }
}

// Against its definition (the arrays equal those of the transpose, by value
// or bit for bit): matrices made symmetric, then one entry changed, dropped,
// made NaN or a signed zero, or moved out of row order, and square ones with
// repeated rows in a column.
TEST(CscKernels, SymmetryTestAgreesWithTheTranspose) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Transposes and compares all three arrays. By value, 0.0 equals -0.0 and a NaN equals
    // nothing, not even itself; by bits it is the other way round, so a NaN on the diagonal can
    // still pass the bitwise test.
    auto reference = [](const brask::sparse::CscView<double>& a, bool bitwise) {
        if (a.rows != a.cols) return false;
        std::vector<int> cp, ri;
        std::vector<double> v;
        brask::sparse::cscTranspose(a, cp, ri, v);
        const int nnz = a.nnz();
        const auto same = [bitwise](double x, double y) {
            return bitwise ? std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y) : x == y;
        };
        return std::equal(cp.begin(), cp.end(), a.colPtr) && std::equal(ri.begin(), ri.end(), a.rowIdx, a.rowIdx + nnz) &&
               std::equal(v.begin(), v.end(), a.values, a.values + nnz, same);
    };
    int symmetric = 0, signedZeros = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + trial % 6;
        std::vector<std::vector<std::pair<int, double>>> cols(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i)
                if (rng() % 3 == 0) {
                    const double v = rng() % 5 == 0 ? 0.0 : u(rng);
                    // The loops visit only i >= j. An off-diagonal entry is stored again in its
                    // mirrored column, while a diagonal one must go in once or it would become a
                    // repeated row.
                    cols[static_cast<std::size_t>(j)].push_back({i, v});
                    if (i != j) cols[static_cast<std::size_t>(i)].push_back({j, v});
                }
        for (auto& c : cols) std::sort(c.begin(), c.end(), [](auto& x, auto& y) { return x.first < y.first; });
        const int change = trial % 6;
        std::vector<int> cp{0}, ri;
        std::vector<double> v;
        for (auto& c : cols) {
            for (auto& [i, x] : c) ri.push_back(i), v.push_back(x);
            cp.push_back(static_cast<int>(ri.size()));
        }
        if (!v.empty()) {
            const std::size_t k = rng() % v.size();
            if (change == 1) v[k] += 1.0;
            if (change == 2) v[k] = std::nan("");
            // cp.back() is the number of stored entries, so the guard keeps ri[1] and v[1] in
            // range.
            if (change == 3 && cp.back() >= 2) std::swap(ri[0], ri[1]), std::swap(v[0], v[1]);
            if (change == 4) ri[k] = (ri[k] + 1) % n;  // a repeated row, or another pattern
            // Yields a zero of the opposite sign to v[k]. When v[k] was 0.0 off the diagonal, its
            // mirror stays 0.0, so the pair is equal by value but not in bits.
            if (change == 5) v[k] = -0.0 * v[k];
        }
        const brask::sparse::CscView<double> a{n, n, cp.data(), ri.data(), v.data()};
        const bool want = reference(a, false), bitwise = reference(a, true);
        symmetric += want;
        signedZeros += want && !bitwise;
        EXPECT_EQ(brask::sparse::isSymmetric(a), want) << "trial " << trial;
        EXPECT_EQ(brask::sparse::isBitwiseSymmetric(a), bitwise) << "trial " << trial;
    }
    // The 50 unchanged trials are all 1 x 1 and therefore symmetric, so passing needs a symmetric
    // result among the altered ones too. The second count proves that a signed zero did separate
    // the two tests.
    EXPECT_GT(symmetric, 50);
    EXPECT_GT(signedZeros, 0);
    std::vector<int> cp{0, 1, 1}, ri{0};
    std::vector<double> v{1.0};
    // A matrix that is not square is never symmetric, whatever it stores.
    EXPECT_FALSE(brask::sparse::isSymmetric(brask::sparse::CscView<double>{3, 2, cp.data(), ri.data(), v.data()}));
    EXPECT_FALSE(brask::sparse::isBitwiseSymmetric(brask::sparse::CscView<double>{3, 2, cp.data(), ri.data(), v.data()}));
}

// V is the type of the stored entries and S that of the vectors and factors. The reference is
// accumulated in double through at, so the tolerance only has to absorb the kernel's own rounding
// in float.
template <typename V, typename S>
void checkProducts(int r, int c, unsigned seed) {
    RandomCsc<V> a(r, c, 0.3, seed);
    // Sized for the longer side, so the same data serve A x, which reads c entries and writes r,
    // and the transposed product, which does the reverse.
    std::vector<S> x(size_t(std::max(r, c))), y0(size_t(std::max(r, c)));
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = S(std::sin(double(i) + 1.0));
        y0[i] = S(std::cos(double(i)));
    }
    const S alpha = S(-0.75), beta = S(0.5);
    std::vector<S> y(y0.begin(), y0.begin() + r);
    brask::sparse::cscGemv<V, S>(a.view(), x.data(), y.data(), false, alpha, beta);
    for (int i = 0; i < r; ++i) {
        double ref = double(beta) * double(y0[i]);
        for (int j = 0; j < c; ++j) ref += double(alpha) * a.at(i, j) * double(x[j]);
        EXPECT_NEAR(double(y[i]), ref, 1e-4) << i;
    }
    std::vector<S> yt(y0.begin(), y0.begin() + c);
    brask::sparse::cscGemvT<V, S>(a.view(), x.data(), yt.data(), false, alpha, beta);
    for (int j = 0; j < c; ++j) {
        double ref = double(beta) * double(y0[j]);
        for (int i = 0; i < r; ++i) ref += double(alpha) * a.at(i, j) * double(x[i]);
        EXPECT_NEAR(double(yt[j]), ref, 1e-4) << j;
    }
}

TEST(CscKernels, ProductsAgreeWithDenseReferenceInEveryPrecisionPair) {
    const int shapes[][2] = {{1, 1}, {7, 3}, {3, 9}, {40, 40}};
    for (auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        checkProducts<double, double>(s[0], s[1], 1);
        checkProducts<float, double>(s[0], s[1], 2);
        checkProducts<double, float>(s[0], s[1], 3);
        checkProducts<float, float>(s[0], s[1], 4);
    }
}

TEST(CscKernels, PreScalingRules) {
    RandomCsc<double> a(4, 3, 1.0, 5);
    // NaN in y exposes a kernel that multiplies by beta instead of overwriting, since 0 * NaN is
    // still NaN.
    std::vector<double> x{1, 2, 3, 4}, y{NAN, NAN, NAN, NAN};
    // beta == 0 overwrites without reading; alpha == 0 adds nothing.
    brask::sparse::cscGemv<double, double>(a.view(), x.data(), y.data(), false, 0.0, 0.0);
    EXPECT_EQ(y, (std::vector<double>{0, 0, 0, 0}));
    // keepY: the output is not scaled, the product lands on top of it.
    std::vector<double> yt{1, 1, 1};
    // beta is 0 here as well, so a kernel that ignored the keep flag would lose the ones.
    brask::sparse::cscGemvT<double, double>(a.view(), x.data(), yt.data(), true, 1.0, 0.0);
    for (int j = 0; j < 3; ++j) {
        double ref = 1.0;
        for (int i = 0; i < 4; ++i) ref += a.at(i, j) * x[i];
        EXPECT_DOUBLE_EQ(yt[j], ref);
    }
}

template <typename V>
void checkGram(int r, int c, double density, unsigned seed) {
    RandomCsc<V> a(r, c, density, seed);
    // The reference picks its range with the same isLowerPart and isUpperPart predicates, so it
    // needs no assumption about how 0 and 42 are classed.
    for (int part : {0, int(brask::LOWER), int(brask::UPPER), 42}) {
        SCOPED_TRACE(part);
        const auto g = brask::sparse::cscGramAtA(a.view(), part);
        ASSERT_EQ(g.colPtr.size(), size_t(c) + 1);
        // Expected: the column-pair merge, candidate rows ascending, zeros dropped.
        std::vector<int> ri;
        std::vector<double> vals;
        std::vector<int> cp{0};
        for (int i = 0; i < c; ++i) {
            // With c = 4 and i = 1, the lower part takes rows 1 to 3, the upper part rows 0 to 1,
            // and the full matrix rows 0 to 3.
            const int lo = brask::isLowerPart(part) ? i : 0;
            const int hi = brask::isLowerPart(part) ? c - 1 : brask::isUpperPart(part) ? i : c - 1;
            for (int rr = lo; rr <= hi; ++rr) {
                const double d = brask::sparse::cscColumnDot(a.view(), rr, i);
                // A product that cancels to exactly zero is not stored, whereas a NaN would be.
                if (!(d == 0.0)) {
                    ri.push_back(rr);
                    vals.push_back(d);
                }
            }
            cp.push_back(int(vals.size()));
        }
        EXPECT_EQ(g.colPtr, cp);
        EXPECT_EQ(g.rowIdx, ri);
        EXPECT_EQ(g.values, vals);  // bit for bit: same summation order
    }
}

// Covers tall and wide inputs, float storage, a single entry and a matrix with nothing stored.
TEST(CscKernels, GramMatchesColumnPairMergeExactly) {
    checkGram<double>(30, 20, 0.2, 7);
    checkGram<double>(5, 40, 0.1, 8);
    checkGram<float>(30, 20, 0.3, 9);
    checkGram<double>(1, 1, 1.0, 10);
    checkGram<double>(6, 6, 0.0, 11);
}

TEST(CscKernels, TransposeKeepsStoredZerosAndOrdersRows) {
    RandomCsc<double> a(9, 5, 0.4, 12);
    std::vector<int> cp, ri;
    std::vector<double> v;
    brask::sparse::cscTranspose(a.view(), cp, ri, v);
    ASSERT_EQ(cp.size(), 10u);
    // Counts stored entries, so a transpose that dropped explicit zeros would come up short.
    EXPECT_EQ(cp.back(), a.view().nnz());
    for (int r = 0; r < 9; ++r) {
        for (int k = cp[r]; k < cp[r + 1]; ++k) {
            // Strictly ascending indices also rule out a position stored twice.
            if (k > cp[r]) {
                EXPECT_LT(ri[k - 1], ri[k]);
            }
            EXPECT_EQ(v[k], a.at(r, ri[k]));
        }
    }
}

}  // namespace

}  // namespace csc_kernels_test
