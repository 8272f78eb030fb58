// Products and sums between every pair of kinds against a dense reference, on
// random shapes including 1 x 1 and matrices without entries.
#include <gtest/gtest.h>

#include "MatrixTestUtil.h"
#include "matrix/MatrixProduct.h"
#include "matrix/MatrixSum.h"

namespace matrix_product_sum_test {

namespace {

using namespace matrixtest;

// A sample of kind k with exactly rows x cols, or nothing when the kind cannot
// take that shape.
bool fits(Kind k, int rows, int cols) {
    // shapeFor returns the shape the kind would really take, so any difference from the request
    // means the kind would change it: Scale asked for 3 x 4 answers 3 x 3, and ConsVec asked for 4
    // x 4 answers 4 x 1. The tests skip such pairs, because makeSample would otherwise hand them
    // operands of another shape than the loop expects.
    auto [r, c] = shapeFor(k, rows, cols);
    return r == rows && c == cols;
}

// One float operand is enough to loosen the bound, since float keeps only about seven significant
// digits and its rounding would fail a 1e-12 check. sameEntries multiplies the value by 1 +
// |want|.
double tolFor(Kind a, Kind b) { return isFloatKind(a) || isFloatKind(b) ? 1e-6 : 1e-12; }

TEST(MatrixProducts, EveryPairOfKindsAgreesWithDenseReference) {
    // Each triple is m, n, p for an m x n matrix times an n x p one. {1, 6, 1} is an inner
    // product, {7, 1, 3} an outer product that also admits ConsVec on the left, and {4, 4, 1} lets
    // a square kind meet a ConsVec on the right.
    const int shapes[][3] = {{1, 1, 1}, {3, 4, 2}, {5, 5, 5}, {1, 6, 1}, {7, 1, 3}, {4, 4, 1}, {30, 20, 25}};
    unsigned seed = 100;
    for (Kind ka : allKinds())
        for (Kind kb : allKinds())
            for (auto& s : shapes) {
                const int m = s[0], n = s[1], p = s[2];
                if (!fits(ka, m, n) || !fits(kb, n, p)) continue;
                SCOPED_TRACE(testing::Message() << kindName(ka) << " x " << kindName(kb) << " " << m << "x" << n
                                                << "x" << p);
                // Seeds advance only for pairs that are really built, and a takes its seed before
                // b, so a given pair gets the same two seeds on every run.
                Sample a = makeSample(ka, m, n, seed++, 0.4), b = makeSample(kb, n, p, seed++, 0.4);
                const Ref want = product(a.ref, b.ref);
                brask::MatrixPtr d = brask::multiplyD(a.m, b.m);
                EXPECT_TRUE(sameEntries(refOf(*d), want, tolFor(ka, kb)));
                brask::MatrixPtr f = brask::multiplyS(a.m, b.m);
                const bool denseBoth = (ka == Kind::DenseD || ka == Kind::DenseF) &&
                                       (kb == Kind::DenseD || kb == Kind::DenseF);
                // multiplyS stores a dense pair as float even when both operands are double, so
                // that case gets the float bound. Other pairs keep tolFor, which still demands
                // 1e-12 when neither kind is float.
                EXPECT_TRUE(sameEntries(refOf(*f), want, denseBoth ? 1e-6 : tolFor(ka, kb)));
                if (denseBoth) {
                    // The entries alone cannot show the element type, so the result is cast to
                    // reach isDouble. The ASSERT ends the test on a failed cast, before the null
                    // pointer is used.
                    auto* fd = dynamic_cast<brask::DenseData*>(f.get());
                    ASSERT_NE(fd, nullptr);
                    EXPECT_FALSE(fd->isDouble());
                }
            }
}

TEST(MatrixProducts, TripletProductGrowsToItsEntries) {
    // Rows and columns of a product of triplet lists, and an empty operand.
    brask::Triplets a{{0, 0}, {0, 1}, {1.0, 2.0}}, b{{0, 1}, {0, 0}, {3.0, 4.0}};
    // a is the row (1, 2) and b the column (3, 4), so the single entry is 1 * 3 + 2 * 4 = 11,
    // summed from two matching index pairs.
    brask::MatrixPtr p = brask::multiplyTriplets(a, b, 1, 1);
    EXPECT_EQ(p->rows, 1);
    EXPECT_EQ(p->cols, 1);
    EXPECT_EQ(p->get(0, 0), 11.0);
    brask::Triplets none;
    // With an empty operand there are no indices to take a shape from, so the 3 and 2 passed in
    // become the shape of the zero result.
    brask::MatrixPtr z = brask::multiplyTriplets(none, b, 3, 2);
    EXPECT_TRUE(brask::isKind(*z, brask::MatrixKind::ZeroMat));
    EXPECT_EQ(z->rows, 3);
    EXPECT_EQ(z->cols, 2);
    // Far-apart indices do not make the walk visit every column pair.
    brask::Triplets wide{{0}, {99999}, {2.0}}, tall{{99999}, {77777}, {5.0}};
    // The 1 x 1 passed in is only a lower limit: the entry in column 77777 widens the result to
    // 77778 columns. Its value is 2 * 5 = 10, matched through the shared inner index 99999.
    brask::MatrixPtr w = brask::multiplyTriplets(wide, tall, 1, 1);
    EXPECT_EQ(w->cols, 77778);
    EXPECT_EQ(w->get(0, 77777), 10.0);
}

TEST(MatrixProducts, MismatchedInnerDimensionsAreRefused) {
    // Used on both sides, a 2 x 3 matrix gives inner dimensions 3 and 2, which cannot be
    // multiplied.
    auto a = brask::makeDenseMat(2, 3, std::vector<double>(6, 1.0));
    EXPECT_THROW(brask::multiplyD(a, a), zq::DimConsistentException);
}

TEST(MatrixSums, EveryPairOfKindsAgreesWithDenseReference) {
    const int shapes[][2] = {{1, 1}, {4, 4}, {6, 1}, {5, 3}, {40, 40}};
    // The zeros switch off one operand or both, {1, 1} is the plain sum, and the last pair mixes
    // scaling with a negative sign.
    const double coefs[][2] = {{0, 0}, {0, 2}, {3, 0}, {1, 1}, {1.5, -0.5}};
    unsigned seed = 500;
    for (Kind ka : allKinds())
        for (Kind kb : allKinds())
            for (auto& s : shapes) {
                if (!fits(ka, s[0], s[1]) || !fits(kb, s[0], s[1])) continue;
                Sample a = makeSample(ka, s[0], s[1], seed++), b = makeSample(kb, s[0], s[1], seed++);
                for (auto& c : coefs)
                    for (int part : {int(brask::FULL), int(brask::UPPER)}) {
                        SCOPED_TRACE(testing::Message() << kindName(ka) << " + " << kindName(kb) << " " << s[0]
                                                        << "x" << s[1] << " " << c[0] << "," << c[1] << " part "
                                                        << part);
                        brask::MatrixPtr sum = brask::addScaled(a.m, b.m, part, c[0], c[1]);
                        // The part limits the sum only when both operands are dense and both
                        // coefficients are nonzero. Two dense matrices with {3, 0} and UPPER are
                        // therefore expected to give 3 * a in all positions, not just in the
                        // triangle.
                        const bool denseBoth = (ka == Kind::DenseD || ka == Kind::DenseF) &&
                                               (kb == Kind::DenseD || kb == Kind::DenseF) && c[0] != 0 &&
                                               c[1] != 0;
                        // The reference starts at zero, so for a dense pair the positions outside
                        // the part must come back as 0.
                        Ref want(s[0], s[1]);
                        for (int j = 0; j < s[1]; ++j)
                            for (int i = 0; i < s[0]; ++i)
                                if (!denseBoth || brask::inTrianglePart(part, i, j))
                                    want(i, j) = c[0] * a.ref(i, j) + c[1] * b.ref(i, j);
                        const bool floatResult = isFloatKind(ka) || isFloatKind(kb);
                        EXPECT_TRUE(sameEntries(refOf(*sum), want, floatResult ? 1e-6 : 1e-12));
                        EXPECT_EQ(sum->rows, s[0]);
                        EXPECT_EQ(sum->cols, s[1]);
                    }
            }
}

TEST(MatrixSums, AddIntoDenseHonoursThePartForDenseAndCompressedColumns) {
    const int shapes[][2] = {{1, 1}, {4, 4}, {5, 3}};
    unsigned seed = 900;
    for (Kind k : allKinds())
        for (auto& s : shapes) {
            if (!fits(k, s[0], s[1])) continue;
            Sample a = makeSample(k, s[0], s[1], seed++);
            // With grow 2 the target has two more rows and columns than the source; the surplus
            // entries receive nothing from it and are only scaled.
            for (int grow : {0, 2})
                for (bool floatY : {false, true})
                    for (int part : {int(brask::FULL), int(brask::UPPER), int(brask::LOWER)}) {
                        SCOPED_TRACE(testing::Message() << kindName(k) << " " << s[0] << "x" << s[1] << " +"
                                                        << grow << (floatY ? " float" : " double") << " part "
                                                        << part);
                        const int R = s[0] + grow, C = s[1] + grow;
                        // 1.25 and its half 0.625 are exact in float as well, so the starting
                        // values add no rounding error.
                        const std::vector<double> y0(size_t(R) * size_t(C), 1.25);
                        // Both branches are converted to MatrixPtr to give the conditional one
                        // type, whichever element type is built.
                        brask::MatrixPtr y = floatY ? brask::MatrixPtr(brask::makeDenseMat(
                                                          R, C, std::vector<float>(y0.begin(), y0.end())))
                                                    : brask::MatrixPtr(brask::makeDenseMat(R, C, y0));
                        brask::addIntoDense(*a.m, static_cast<brask::DenseData&>(*y), part, 2.0, 0.5);
                        const bool dense = k == Kind::DenseD || k == Kind::DenseF;
                        // Dense and compressed-column sources add only the entries inside the
                        // part; the other kinds add all of theirs whatever part is asked for.
                        const bool honours = dense || k == Kind::CscD || k == Kind::CscF;
                        Ref want(R, C);
                        for (int j = 0; j < C; ++j)
                            for (int i = 0; i < R; ++i) {
                                const bool inA = i < s[0] && j < s[1];
                                const bool selected = !honours || brask::inTrianglePart(part, i, j);
                                // Three outcomes are possible. A dense source of equal shape
                                // leaves unselected entries at 1.25, without even scaling them.
                                // Elsewhere the old value becomes 0.5 * 1.25 = 0.625, and a
                                // selected entry inside the source adds 2 * a, so a = 1.5 gives
                                // 3.625.
                                if (dense && grow == 0 && !selected) want(i, j) = 1.25;  // untouched
                                else want(i, j) = 0.625 + (inA && selected ? 2.0 * a.ref(i, j) : 0.0);
                            }
                        EXPECT_TRUE(sameEntries(refOf(*y), want, floatY ? 1e-6 : 1e-12));
                    }
        }
}

TEST(MatrixSums, UnequalShapesAreRefused) {
    // Both matrices hold six entries, so only a comparison of rows and columns, not of element
    // counts, can tell them apart.
    auto a = brask::makeDenseMat(2, 3, std::vector<double>(6, 1.0));
    auto b = brask::makeDenseMat(3, 2, std::vector<double>(6, 1.0));
    EXPECT_THROW(brask::addScaled(a, b, brask::FULL, 1, 1), zq::DimConsistentException);
    // A source smaller than the target is accepted in the test above; here the source has three
    // rows and the target two, so it does not fit.
    EXPECT_THROW(brask::addIntoDense(*b, *a, brask::FULL, 1, 1), zq::DimConsistentException);
}

}  // namespace

}  // namespace matrix_product_sum_test
