// Every operation of the matrix interface on every kind, against a dense
// reference of the same entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "MatrixTestUtil.h"
#include "matrix/CSC.h"
#include "matrix/EntryReader.h"
#include "matrix/MatrixFunctions.h"

namespace matrix_kinds_test {

namespace {

using namespace matrixtest;
using brask::Matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One combination of kind and shape that forEachCase runs. The name goes into the test trace, so a
// failure inside a shared lambda still tells which matrix it came from.
struct Case {
    Kind kind;
    int rows, cols;
    bool empty;  // a sparse kind without entries, grown to the shape
    std::string name() const {
        return std::string(kindName(kind)) + " " + std::to_string(rows) + "x" + std::to_string(cols) +
               (empty ? " empty" : "");
    }
};

// Crosses each kind with six shapes: a single number, a row, a column, a wide, a tall and a square
// matrix. The three sparse kinds then run through the same shapes again without entries, since a
// matrix grown from nothing takes another path than one built from values.
std::vector<Case> allCases() {
    std::vector<Case> out;
    const int shapes[][2] = {{1, 1}, {1, 5}, {5, 1}, {4, 7}, {9, 3}, {12, 12}};
    for (Kind k : allKinds())
        for (auto& s : shapes) out.push_back({k, s[0], s[1], false});
    for (Kind k : {Kind::Coo, Kind::CscD, Kind::CscF})
        for (auto& s : shapes) out.push_back({k, s[0], s[1], true});
    return out;
}

// Returns the matrix together with a dense reference of the same entries. The seed matters only
// for cases with entries; an empty case is always the same zero matrix.
Sample sampleOf(const Case& c, unsigned seed) {
    if (!c.empty) return makeSample(c.kind, c.rows, c.cols, seed);
    Sample s;
    std::vector<int> none;
    std::vector<double> noValues;
    if (c.kind == Kind::Coo) s.m = std::make_shared<brask::sparse::COO<double>>(none, none, noValues);
    else if (c.kind == Kind::CscF) s.m = std::make_shared<brask::sparse::VecCSC<float>>(none, none, noValues);
    else s.m = std::make_shared<brask::sparse::VecCSC<double>>(none, none, noValues);
    // No triplets are given, so the shape cannot come from the entries. Growing both dimensions
    // sets it, and forEachCase then checks it against the reference.
    s.m->expandCols(c.cols);
    s.m->expandRows(c.rows);
    s.ref = Ref(c.rows, c.cols);
    return s;
}

// Kinds that store floats carry rounding of about 1e-7 relative to each value, and sums add to it,
// hence the wider bound. It is meant for computed results; tests that only read stored entries
// compare with 0.0 instead.
double tolFor(const Case& c) { return isFloatKind(c.kind) ? 1e-5 : 1e-12; }

// The generator is local and starts from the seed, so a call does not depend on the calls before
// it and a failing case can be repeated on its own.
std::vector<double> randomVector(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) x = randomValue(gen, true);
    return v;
}

class MatrixKinds : public ::testing::Test {
protected:
    // Builds a fresh sample for each case and hands it to f, so a test may change its matrix
    // without disturbing the next case. An ASSERT failing inside f only leaves f, and the loop
    // goes on with the next case; one failing here ends the whole loop.
    template <typename F>
    void forEachCase(F&& f) {
        // The seed follows the position in the case list, so inserting a kind or shape in the
        // middle gives all later cases other values.
        unsigned seed = 1;
        for (const Case& c : allCases()) {
            SCOPED_TRACE(c.name());
            Sample s = sampleOf(c, seed++);
            // The lambdas index the reference and the matrix with the same bounds, so a shape
            // mismatch has to stop the run before f reads anything.
            ASSERT_EQ(s.m->rows, s.ref.rows);
            ASSERT_EQ(s.m->cols, s.ref.cols);
            f(c, s);
        }
    }
};

TEST_F(MatrixKinds, EntriesShapeAndValueFlags) {
    forEachCase([](const Case&, Sample& s) {
        // The tolerance is zero even for float kinds, so the reference has to hold the values as
        // the matrix stores them, after any rounding.
        EXPECT_TRUE(sameEntries(refOf(*s.m), s.ref, 0.0));
        EXPECT_TRUE(s.m->numeric);
        EXPECT_TRUE(s.m->valid);
        EXPECT_FALSE(s.m->isConstScalar());
        EXPECT_FALSE(s.m->containsVar());
        EXPECT_EQ(s.m->key().kind(), s.m->isScalarShape() ? 0u : 1u);
        EXPECT_EQ(s.m->key().index(), std::uint64_t(s.m->id));
        // The expected answer comes from the values and not from the number of stored entries: a
        // matrix holding nothing but zeros must report zero, and -0.0 counts as zero too.
        bool zero = true;
        for (double x : s.ref.a) zero = zero && x == 0.0;
        EXPECT_EQ(s.m->isZero(), zero);
    });
}

// A reader over the value's extent gives get's bits at every element;
// dense storage and one number are read without the fallback, and dense
// storage smaller than the extent asked goes to it.
TEST_F(MatrixKinds, EntryReaderGivesTheEntriesOfEveryKind) {
    forEachCase([](const Case& c, Sample& s) {
        const int rows = s.m->rows, cols = s.m->cols;
        // Counts the reads that go through the fallback, which is how the test tells direct access
        // to storage from a detour over get.
        int calls = 0;
        auto fallback = [&calls](const zq::Value& v, int i, int j) {
            ++calls;
            return v.get(i, j);
        };
        const brask::EntryReader read(*s.m, rows, cols, fallback);
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) {
                const double want = s.m->get(i, j), got = read(i, j);
                // Comparing bytes tells 0.0 from -0.0 and lets a NaN match the same NaN; a
                // comparison of doubles would get both wrong for this purpose.
                EXPECT_EQ(std::memcmp(&want, &got, sizeof(double)), 0) << i << "," << j;
            }
        if (c.kind == Kind::DenseD || (rows == 1 && cols == 1)) EXPECT_EQ(calls, 0);
        // A 1x1 value is left out because a single number answers any index directly, so a wider
        // extent would not send it to the fallback.
        if (c.kind == Kind::DenseD && rows * cols > 1) {
            const brask::EntryReader wider(*s.m, rows + 1, cols, fallback);
            calls = 0;
            // Element (0,0) exists in the storage and still has to use the fallback: the choice
            // depends on the extent asked for, not on the element read.
            wider(0, 0);
            EXPECT_EQ(calls, 1);
        }
    });
    // One number answers every index of the extent.
    const brask::DenseMat<double> number(1, 1, std::vector<double>{2.5});
    // The fallback returns 0.0, so reading 2.5 at the last index of the 3x4 extent shows that the
    // number itself was used.
    const brask::EntryReader one(number, 3, 4, [](const zq::Value&, int, int) { return 0.0; });
    EXPECT_EQ(one(2, 3), 2.5);
}

// y := alpha*op(A)*x + beta*y in all four variants, plus beta == 0 over a
// NaN-filled output, which must not leak into the result.
TEST_F(MatrixKinds, ProductsAgreeWithReference) {
    forEachCase([](const Case& c, Sample& s) {
        const Ref& a = s.ref;
        for (bool trans : {false, true}) {
            SCOPED_TRACE(trans ? "transposed" : "plain");
            // n is the length of x and m that of y. For a 4x7 matrix the plain product has n = 7
            // and m = 4, the transposed one n = 4 and m = 7.
            const int n = trans ? a.rows : a.cols, m = trans ? a.cols : a.rows;
            const std::vector<double> x = randomVector(n, 11), y0 = randomVector(m, 12);
            // The three values cover overwriting the output, adding to it unscaled, and the
            // general scaling.
            for (double beta : {0.0, 1.0, 0.3}) {
                SCOPED_TRACE(beta);
                const double alpha = -0.7;
                std::vector<double> want(static_cast<size_t>(m));
                for (int i = 0; i < m; ++i) {
                    double p = 0.0;
                    for (int k = 0; k < n; ++k) p += (trans ? a(k, i) : a(i, k)) * x[size_t(k)];
                    // Computed from the finite y0 and never from the NaN-filled output, so for
                    // beta 0 the second term vanishes and the expected value stays finite.
                    want[size_t(i)] = alpha * p + beta * y0[size_t(i)];
                }
                std::vector<double> y(y0);
                // 0 * NaN is NaN, so a product that multiplies the old output by beta instead of
                // overwriting it fails here.
                if (beta == 0.0) std::fill(y.begin(), y.end(), kNaN);
                if (trans) s.m->gemvT(x.data(), y.data(), false, alpha, beta);
                else s.m->gemv(x.data(), y.data(), false, alpha, beta);
                EXPECT_TRUE(sameVector(y, want, tolFor(c)));

                // The single precision products run on double kinds as well. Input, output and
                // factors are rounded to float, so the bound is 1e-5 whatever the kind stores.
                std::vector<float> xf(x.begin(), x.end()), yf(y0.begin(), y0.end());
                if (beta == 0.0) std::fill(yf.begin(), yf.end(), float(kNaN));
                if (trans) s.m->sgemvT(xf.data(), yf.data(), false, float(alpha), float(beta));
                else s.m->sgemv(xf.data(), yf.data(), false, float(alpha), float(beta));
                EXPECT_TRUE(sameVector(std::vector<double>(yf.begin(), yf.end()), want, 1e-5));
            }
            // keepY over a zeroed output adds the product without scaling.
            std::vector<double> y(static_cast<size_t>(m), 0.0);
            if (trans) s.m->gemvT(x.data(), y.data(), true, 1.0, 0.0);
            else s.m->gemv(x.data(), y.data(), true, 1.0, 0.0);
            std::vector<double> want(static_cast<size_t>(m), 0.0);
            for (int i = 0; i < m; ++i)
                for (int k = 0; k < n; ++k) want[size_t(i)] += (trans ? a(k, i) : a(i, k)) * x[size_t(k)];
            EXPECT_TRUE(sameVector(y, want, tolFor(c)));
        }
    });
}

TEST_F(MatrixKinds, ColumnAndRowAccumulation) {
    forEachCase([](const Case& c, Sample& s) {
        const Ref& a = s.ref;
        // Each step is buf := b * buf + 0.5 * column k, or row k below. With b = -2, an old value
        // of 3 and an entry of 4 give -6 + 2 = -4.
        for (double b : {0.0, 1.0, -2.0}) {
            SCOPED_TRACE(b);
            for (int k = 0; k < a.cols; ++k) {
                std::vector<double> buf = randomVector(a.rows, 20 + unsigned(k)), want(buf);
                for (int i = 0; i < a.rows; ++i) want[size_t(i)] = b * buf[size_t(i)] + 0.5 * a(i, k);
                // This must come after the expected values are computed, because they read buf.
                // Filling it earlier would turn them into NaN.
                if (b == 0.0) std::fill(buf.begin(), buf.end(), kNaN);
                // For this kind only index 0 is exercised, here and in the row loop below.
                if (c.kind == Kind::ConsVec && k > 0) break;
                s.m->colAxpy(k, buf.data(), 0.5, b);
                EXPECT_TRUE(sameVector(buf, want, tolFor(c))) << "column " << k;
            }
            for (int k = 0; k < a.rows; ++k) {
                std::vector<double> buf = randomVector(a.cols, 40 + unsigned(k)), want(buf);
                for (int j = 0; j < a.cols; ++j) want[size_t(j)] = b * buf[size_t(j)] + 0.5 * a(k, j);
                if (b == 0.0) std::fill(buf.begin(), buf.end(), kNaN);
                if (c.kind == Kind::ConsVec && k > 0) break;
                s.m->rowAxpy(k, buf.data(), 0.5, b);
                EXPECT_TRUE(sameVector(buf, want, tolFor(c))) << "row " << k;
            }
        }
    });
}

TEST_F(MatrixKinds, AddToDenseTargetsOfBothPrecisionsAndSizes) {
    forEachCase([](const Case& c, Sample& s) {
        const Ref& a = s.ref;
        for (bool floatTarget : {false, true})
            for (int grow : {0, 2}) {
                SCOPED_TRACE(testing::Message() << (floatTarget ? "float" : "double") << " target +" << grow);
                const int R = a.rows + grow, C = a.cols + grow;
                const std::vector<double> y0 = randomVector(R * C, 7);
                brask::MatrixPtr y;
                if (floatTarget) y = brask::makeDenseMat(R, C, std::vector<float>(y0.begin(), y0.end()));
                else y = brask::makeDenseMat(R, C, y0);
                // Read back from the target instead of taken from y0, so that for a float target
                // the expectation starts from the rounded values it really holds.
                const Ref before = refOf(*y);
                // The target becomes 2 * A + 0.5 * y. Elements outside the source are scaled too:
                // with a 4x7 source and a 6x9 target, element (5,8) must end as half its old
                // value.
                s.m->addTo(static_cast<brask::DenseData&>(*y), 2.0, 0.5);
                Ref want(R, C);
                for (int j = 0; j < C; ++j)
                    for (int i = 0; i < R; ++i)
                        want(i, j) = 0.5 * before(i, j) + (i < a.rows && j < a.cols ? 2.0 * a(i, j) : 0.0);
                EXPECT_TRUE(sameEntries(refOf(*y), want, floatTarget ? 1e-6 : tolFor(c)));
            }
    });
}

TEST_F(MatrixKinds, TripletsAndCompressedColumns) {
    forEachCase([](const Case& c, Sample& s) {
        const Ref& a = s.ref;
        std::vector<int> r, cs;
        std::vector<double> v;
        s.m->emitTriplets(r, cs, v);
        Ref fromTriplets(a.rows, a.cols);
        // Adding instead of assigning allows a kind to emit one position several times, as long as
        // the parts sum to the entry.
        for (size_t k = 0; k < v.size(); ++k) fromTriplets(r[k], cs[k]) += v[k];
        EXPECT_TRUE(sameEntries(fromTriplets, a, 0.0));

        for (int part : {int(brask::FULL), int(brask::LOWER), int(brask::UPPER), 2, 42}) {
            SCOPED_TRACE(part);
            // The outputs start with leftovers, so toCSCArrays has to replace their contents;
            // appending would leave 9 in the first column pointer.
            std::vector<int> cp{9, 9}, ri{9};
            std::vector<double> vals{9.0};
            s.m->toCSCArrays(cp, ri, vals, part);
            ASSERT_EQ(cp.size(), size_t(a.cols) + 1);
            EXPECT_EQ(cp[0], 0);
            // The last column pointer is the number of stored entries. It is asserted, as the
            // loops below use the pointers to index the row and value arrays.
            ASSERT_EQ(size_t(cp.back()), ri.size());
            ASSERT_EQ(ri.size(), vals.size());
            Ref got(a.rows, a.cols);
            for (int j = 0; j < a.cols; ++j)
                for (int k = cp[size_t(j)]; k < cp[size_t(j) + 1]; ++k) {
                    if (k > cp[size_t(j)]) {
                        // Rows must rise strictly within a column, which rules out duplicates as
                        // well as disorder.
                        EXPECT_LT(ri[size_t(k) - 1], ri[size_t(k)]);
                    }
                    got(ri[size_t(k)], j) += vals[size_t(k)];
                }
            // The reference is cut down with inTrianglePart, so that function defines what each
            // part value selects, including the two given as plain numbers.
            Ref want(a);
            for (int j = 0; j < a.cols; ++j)
                for (int i = 0; i < a.rows; ++i)
                    if (!brask::inTrianglePart(part, i, j)) want(i, j) = 0.0;
            EXPECT_TRUE(sameEntries(got, want, 0.0));
        }
        const brask::CSCArrays arrays = brask::cscArraysOf(*s.m);
        EXPECT_EQ(arrays.colPtr.size(), size_t(a.cols) + 1);
    });
}

TEST_F(MatrixKinds, Vectorize) {
    forEachCase([](const Case&, Sample& s) {
        const Ref& a = s.ref;
        for (bool colMajor : {true, false}) {
            SCOPED_TRACE(colMajor);
            brask::MatrixPtr v = s.m->vectorize(colMajor);
            ASSERT_EQ(v->rows, a.rows * a.cols);
            ASSERT_EQ(v->cols, 1);
            // In a 4x7 matrix, entry (2,1) lands at 2 + 1 * 4 = 6 in column order and at 2 * 7 + 1
            // = 15 in row order.
            for (int j = 0; j < a.cols; ++j)
                for (int i = 0; i < a.rows; ++i)
                    EXPECT_EQ(v->get(colMajor ? i + j * a.rows : i * a.cols + j, 0), a(i, j));
        }
    });
}

TEST_F(MatrixKinds, GramProductsOnTheSelectedTriangle) {
    forEachCase([](const Case& c, Sample& s) {
        // The two products differ in size: a 4x7 matrix gives a 7x7 AtA and a 4x4 AAt, so mixing
        // them up already fails the shape checks.
        const Ref ata = product(transpose(s.ref), s.ref), aat = product(s.ref, transpose(s.ref));
        for (int part : {int(brask::FULL), int(brask::LOWER), int(brask::UPPER)}) {
            SCOPED_TRACE(part);
            for (bool atA : {true, false}) {
                const Ref& want = atA ? ata : aat;
                brask::MatrixPtr g = atA ? s.m->gramAtA(part) : s.m->gramAAt(part);
                ASSERT_EQ(g->rows, want.rows);
                ASSERT_EQ(g->cols, want.cols);
                for (int j = 0; j < want.cols; ++j)
                    for (int i = 0; i < want.rows; ++i) {
                        const double got = g->get(i, j), w = want(i, j);
                        // The bound grows with the entry and keeps an absolute floor, so it also
                        // works where the exact result is zero. For w = 99 in double it is 1e-10.
                        const double tol = (isFloatKind(c.kind) ? 1e-5 : 1e-12) * (1.0 + std::abs(w));
                        // Inside the selected triangle the value must be right. Outside it a kind
                        // may leave zero or fill in the correct value, but nothing else, so
                        // callers cannot rely on the other half.
                        if (brask::inTrianglePart(part, i, j) || part == brask::FULL)
                            EXPECT_NEAR(got, w, tol) << (atA ? "AtA" : "AAt") << " (" << i << "," << j << ")";
                        else
                            EXPECT_TRUE(got == 0.0 || std::abs(got - w) <= tol)
                                << (atA ? "AtA" : "AAt") << " (" << i << "," << j << ")";
                    }
            }
        }
    });
}

TEST_F(MatrixKinds, CloneScaleAndGrowth) {
    forEachCase([](const Case& c, Sample& s) {
        brask::MatrixPtr copy = s.m->clone();
        EXPECT_EQ(copy->kind, s.m->kind);
        EXPECT_TRUE(sameEntries(refOf(*copy), s.ref, 0.0));
        // Clones of these three kinds get a new id; clones of the others keep the source's. Since
        // key().index() equals the id, this also decides whether a clone shares the source's key
        // index.
        const bool keepsId = !(c.kind == Kind::Scale || c.kind == Kind::OneValue || c.kind == Kind::Diag);
        EXPECT_EQ(copy->id == s.m->id, keepsId);
        // Scaling the clone shows that the two do not share values that can change, even where
        // they share an id.
        copy->scale(-3.0);
        EXPECT_TRUE(sameEntries(refOf(*s.m), s.ref, 0.0)) << "the source changed";
        Ref scaled(s.ref);
        for (double& x : scaled.a) x *= -3.0;
        EXPECT_TRUE(sameEntries(refOf(*copy), scaled, tolFor(c)));

        // Growing never shrinks and keeps the old entries.
        brask::MatrixPtr g = s.m->clone();
        g->expandRows(s.ref.rows + 2);
        g->expandCols(s.ref.cols + 3);
        EXPECT_GE(g->rows, s.ref.rows + (c.kind == Kind::ConsVec ? 2 : 2));
        // The old entries are compared exactly, since growth has no reason to recompute them.
        for (int j = 0; j < s.ref.cols; ++j)
            for (int i = 0; i < s.ref.rows; ++i) EXPECT_EQ(g->get(i, j), s.ref(i, j));
        // Asking for less than the present size must leave the matrix as it is.
        g->expandRows(1);
        g->expandCols(1);
        EXPECT_GE(g->rows, s.ref.rows + 2);
    });
}

TEST_F(MatrixKinds, NonzeroCountsPerRowAndColumn) {
    forEachCase([](const Case& c, Sample& s) {
        const Ref& a = s.ref;
        bool atMostOne = true, everyRow = true;
        for (int i = 0; i < a.rows; ++i) {
            int n = 0;
            // Counts values that differ from zero, so stored zeros do not count. The matrix's own
            // row counts have to follow the same rule.
            for (int j = 0; j < a.cols; ++j) n += a(i, j) != 0.0;
            atMostOne = atMostOne && n <= 1;
            everyRow = everyRow && n > 0;
            EXPECT_EQ(s.m->rowNonZeroCount(i), n) << "row " << i;
        }
        EXPECT_EQ(s.m->hasAtMostOneNonzeroPerRow(), atMostOne);
        EXPECT_EQ(s.m->hasNonZeroInEveryRow(), everyRow);
        // Only a square matrix can be diagonal here; for any other shape the loop below is skipped
        // and the expected answer stays false.
        bool diagonal = a.rows == a.cols;
        for (int i = 0; i < a.rows && diagonal; ++i)
            for (int j = 0; j < a.cols; ++j) diagonal = diagonal && (i == j || a(i, j) == 0.0);
        EXPECT_EQ(brask::isDiagonal(s.m), diagonal);
        if (c.empty) return;  // the growth's stored zero counts in its column
        for (int j = 0; j < a.cols; ++j) {
            int n = 0;
            for (int i = 0; i < a.rows; ++i) n += a(i, j) != 0.0;
            EXPECT_EQ(s.m->colNonZeroCount(j), n) << "column " << j;
        }
    });
}

// Compressed columns whose off-diagonal entries are stored zeros are
// diagonal, one stored non-zero makes them not; the kept answer of the
// structure check follows rebuilds of the arrays, and a copy checks itself.
TEST(CompressedColumns, DiagonalTestAndKeptStructureCheck) {
    brask::sparse::VecCSC<double> m;
    // Three diagonal values plus a stored 0.0 and -0.0 in the opposite corners (0,2) and (2,0).
    // Looking at the structure alone would call this not diagonal.
    m.setFromTriplets({0, 1, 2, 0, 2}, {0, 1, 2, 2, 0}, {1.0, 2.0, 3.0, 0.0, -0.0});
    auto shared = std::make_shared<brask::sparse::VecCSC<double>>(m);
    EXPECT_TRUE(brask::isDiagonal(shared));
    // 1e-300 is tiny but not zero, so the test for zero has to be exact. The same object answered
    // true just before, so the rebuild must also replace that answer.
    shared->setFromTriplets({0, 1, 2, 0}, {0, 1, 2, 2}, {1.0, 2.0, 3.0, 1e-300});
    EXPECT_FALSE(brask::isDiagonal(shared));

    EXPECT_TRUE(m.checkShape());
    EXPECT_TRUE(m.checkShape());  // kept
    // Rows out of order in column 0: the rebuilt arrays are checked again.
    m.adoptArrays({0, 2, 3}, {1, 0, 1}, {1.0, 2.0, 3.0});
    EXPECT_FALSE(m.checkShape());
    // The copy receives the unordered arrays. It must still fail after m is given ordered ones,
    // because its arrays and its answer are its own.
    brask::sparse::VecCSC<double> copy(m);
    EXPECT_FALSE(copy.checkShape());
    m.adoptArrays({0, 2, 3}, {0, 1, 1}, {1.0, 2.0, 3.0});
    EXPECT_TRUE(m.checkShape());
    EXPECT_FALSE(copy.checkShape());
}

// A kept answer that the matrix is symmetric holds for the values it was
// noted for: a copy and a uniform scale by a finite nonzero factor keep it
// (and the matrix is then symmetric by the check itself), every other
// rewrite forgets it, and what is done to a copy leaves the original's.
TEST(CompressedColumns, KeptSymmetryFollowsTheValues) {
    using Csc = brask::sparse::VecCSC<double>;
    const double inf = std::numeric_limits<double>::infinity();
    Csc noted;
    // Signed zeros mirrored by equal values, an infinite pair.
    noted.setFromTriplets({0, 1, 0, 2, 1, 2, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 2}, {2.0, -0.0, 0.0, inf, inf, 5.0, 0.0, -0.0});
    // noteSymmetric records a claim about the current values, so the check comes first; the cases
    // below mean nothing if the starting matrix is not symmetric.
    ASSERT_TRUE(brask::sparse::isSymmetric(noted.view()));
    noted.noteSymmetric();
    ASSERT_TRUE(noted.knownSymmetric());
    // The scaling cases hold this vector by reference, so it has to outlive the case list.
    const std::vector<double> d = {1.0, 2.0, 3.0};
    struct Case {
        const char* name;
        std::function<void(Csc&)> change;
        bool keeps;
    };
    // Whether the note is kept depends on the operation and not on the outcome: a rebuild with the
    // same entries is still symmetric and forgets it all the same. Zero, infinite and NaN factors
    // must drop it because they can create NaN, as in inf * 0 or 0 * inf, and a NaN does not equal
    // its mirror entry.
    const std::vector<Case> cases = {
        {"nothing", [](Csc&) {}, true},
        {"scale by one half", [](Csc& m) { m.scale(0.5); }, true},
        {"scale by -3", [](Csc& m) { m.scale(-3.0); }, true},
        {"scale by 0 (inf times 0)", [](Csc& m) { m.scale(0.0); }, false},
        {"scale by inf", [inf](Csc& m) { m.scale(inf); }, false},
        {"scale by NaN", [](Csc& m) { m.scale(std::nan("")); }, false},
        {"rows scaled", [&d](Csc& m) { m.scaleRows(d.data(), 1.0); }, false},
        {"columns scaled", [&d](Csc& m) { m.scaleCols(d.data(), 1.0); }, false},
        {"grown", [](Csc& m) { m.growRows(5); }, false},
        {"rebuilt with the same entries",
         [inf](Csc& m) { m.setFromTriplets({0, 1, 0, 2, 1, 2, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 2}, {2.0, -0.0, 0.0, inf, inf, 5.0, 0.0, -0.0}); },
         false},
        {"arrays forgotten", [](Csc& m) { m.forgetShapeCheck(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change works on its own copy, so the cases do not affect one another. The case that
        // changes nothing shows that copying alone carries the note over.
        Csc copy(noted);
        c.change(copy);
        EXPECT_EQ(copy.knownSymmetric(), c.keeps);
        // A kept note must still be true, so the full check is run again on the changed values.
        if (c.keeps) EXPECT_TRUE(brask::sparse::isSymmetric(copy.view()));
        EXPECT_TRUE(noted.knownSymmetric());
    }
    // Only the matrix it was noted for: another with equal values is not known.
    Csc other(noted);
    // Forgetting on the copy must not reach the matrix it was copied from, though both hold equal
    // values.
    other.forgetSymmetry();
    EXPECT_FALSE(other.knownSymmetric());
    EXPECT_TRUE(noted.knownSymmetric());
}

}  // namespace

}  // namespace matrix_kinds_test
