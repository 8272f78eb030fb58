// Quadratic terms, products and forms: folding of the middle matrix, symmetric
// triplets over a layout, validity and order, expansion of products.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "expr/Value.h"
#include "linear/QuadForm.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"
#include "util/MyException.h"
#include "vars/AuxLayout.h"
#include "vars/VarIndexMap.h"

namespace zq {
namespace quad_form_test {
namespace {

// Checks QuadTerm mainly by value: the triplets of a term over a VarLayout are summed at random
// points and compared with coef * x^T Q y computed directly. The fixture's small layout gives
// every expected position, and triplets() collects what a term appends to it. The matrix built
// from several terms is then held against the sum of those same triplets, so that test leans on
// the triplet tests being right. The remaining tests pin down which operands are accepted, how
// terms order, and when they meet a set of variables.
struct Triplets {
    std::vector<std::int32_t> rows, cols;
    std::vector<double> values;
    // Zips the three parallel arrays, which must have equal length, in the order they were
    // appended. Comparing the result with a literal list therefore fixes the order of emission as
    // well as the entries.
    std::vector<std::tuple<int, int, double>> list() const {
        std::vector<std::tuple<int, int, double>> out;
        for (std::size_t k = 0; k < values.size(); ++k) out.emplace_back(rows[k], cols[k], values[k]);
        return out;
    }
};

// appendTriplets adds to the arrays it is given, so each call starts from empty ones and the
// result belongs to this term alone.
Triplets triplets(const QuadTerm& t, const VarLayout& layout) {
    Triplets out;
    t.appendTriplets(layout, out.rows, out.cols, out.values);
    return out;
}

// Nine positions in all. Element k of x sits at position 4 + k, and the tests below hard-code that
// 4 and the total of 9.
class QuadTermTest : public ::testing::Test {
protected:
    Memory u{"u", 1}, v{"v", 1}, w{"w", 2}, x{"x", 5};
    // The views and the layout are built from the Memories above, so the Memories have to stay
    // declared first.
    Var U{u}, V{v}, W{w}, X{x};
    VarLayout layout{{u, {{0, 1}}}, {v, {{0, 1}}}, {w, {{0, 2}}}, {x, {{0, 5}}}};  // positions 0, 1, 2-3, 4-8
};

TEST_F(QuadTermTest, ScalarMiddleMatrixFolds) {
    // A 1 x 1 middle matrix is multiplied into the coefficient, 0.5 * 4 = 2, and dropped. A real
    // matrix is kept and leaves the coefficient alone.
    const QuadTerm t(U, std::make_shared<ScalarValue>(4.0), V, 0.5);
    EXPECT_EQ(t.coef, 2.0);
    EXPECT_FALSE(t.Q);
    const QuadTerm m(W, brask::makeDenseMat(2, 2, std::vector<double>{1, 2, 3, 4}), W, 0.5);
    EXPECT_EQ(m.coef, 0.5);
    ASSERT_TRUE(m.Q);
    EXPECT_NE(dynamic_cast<const brask::Matrix*>(m.Q.get()), nullptr);
    // Entries are given column by column, so {1, 2, 3, 4} has 2 at row 1, column 0.
    EXPECT_EQ(m.Q->get(1, 0), 2.0);
}

TEST_F(QuadTermTest, TripletsWithoutMiddleMatrix) {
    using T = std::tuple<int, int, double>;
    // A diagonal position takes the whole coefficient in one triplet. Off the diagonal it is split
    // between the two mirrored positions: 1.5 + 1.5 gives back 3 * u * v.
    EXPECT_EQ(triplets(QuadTerm(W, W, 3.0), layout).list(), (std::vector<T>{{2, 2, 3.0}, {3, 3, 3.0}}));
    EXPECT_EQ(triplets(QuadTerm(U, V, 3.0), layout).list(), (std::vector<T>{{0, 1, 1.5}, {1, 0, 1.5}}));
    // Two elements of x against w: x(1) y(0) and x(3) y(1).
    const Var x13(x, RangeList{{1, 2}, {3, 4}});
    EXPECT_EQ(triplets(QuadTerm(x13, W, 2.0), layout).list(),
              (std::vector<T>{{5, 2, 1.0}, {2, 5, 1.0}, {7, 3, 1.0}, {3, 7, 1.0}}));
}

// z^T P z over the triplets equals coef * x^T Q y at random z.
TEST_F(QuadTermTest, TripletsReproduceTheBilinearValue) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-1, 1);
    // Ranges are half-open: x3 covers elements 0 to 2, and x24 covers elements 3 and 4, so the two
    // views share no position.
    const Var x3(x, RangeList{{0, 3}});
    const Var x24(x, RangeList{{3, 5}});  // 2 elements
    std::vector<double> q(6);
    for (double& e : q) e = d(rng);
    // Column-major index 4 of a 3 x 2 matrix is row 1, column 1.
    q[4] = 0;  // a zero the matrix need not store
    const QuadTerm t(x3, brask::makeDenseMat(3, 2, q), x24, -1.5);
    // The same view on both sides of an unsymmetric matrix: entries (i, j) and (j, i) land on the
    // same pair of positions and have to add up. For elements 0 and 1, Q holds 4 and 2, so with
    // coefficient 2 each mirrored position must total 6.
    const QuadTerm overlap(x3, brask::makeDenseMat(3, 3, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}), x3, 2.0);
    for (const QuadTerm* term : {&t, &overlap}) {
        const Triplets tr = triplets(*term, layout);
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<double> z(9);
            for (double& e : z) e = d(rng);
            double zPz = 0;
            for (std::size_t k = 0; k < tr.values.size(); ++k) zPz += z[tr.rows[k]] * tr.values[k] * z[tr.cols[k]];
            // flatIndices counts within x, so the 4 added below turns an index into a layout
            // position.
            const auto xs = term->x.flatIndices(), ys = term->y.flatIndices();
            double xQy = 0;
            for (std::size_t i = 0; i < xs.size(); ++i)
                for (std::size_t j = 0; j < ys.size(); ++j)
                    xQy += z[4 + xs[i]] * term->Q->get(int(i), int(j)) * z[4 + ys[j]];
            EXPECT_NEAR(zPz, term->coef * xQy, 1e-12);
        }
        // P is symmetric.
        std::map<std::pair<int, int>, double> P;
        // Triplets naming the same position count as a sum, so they are merged before the symmetry
        // check.
        for (std::size_t k = 0; k < tr.values.size(); ++k) P[{tr.rows[k], tr.cols[k]}] += tr.values[k];
        // A missing mirror entry reads as 0 here, so an unpaired nonzero fails. The lookup may
        // insert while the loop runs, which std::map allows without invalidating iterators.
        for (const auto& [rc, val] : P) EXPECT_NEAR(val, (P[{rc.second, rc.first}]), 1e-15);
    }
}

TEST_F(QuadTermTest, TripletsRefuseWhatTheLayoutCannotHold) {
    std::vector<std::int32_t> r, c;
    std::vector<double> val;
    Memory other("other", 2);
    const Var outside(other);
    EXPECT_THROW(QuadTerm(outside, W, 1.0).appendTriplets(layout, r, c, val), OUT_BOUNDARY_Exception);
    EXPECT_THROW(QuadTerm(W, outside, 1.0).appendTriplets(layout, r, c, val), OUT_BOUNDARY_Exception);
    // This layout holds only elements 0 and 1 of x, so a view of all five must be refused even
    // though its Memory is known.
    const VarLayout part{{x, {{0, 2}}}};
    EXPECT_THROW(QuadTerm(X, X, 1.0).appendTriplets(part, r, c, val), OUT_BOUNDARY_Exception);
    EXPECT_THROW(QuadTerm(W, X, 1.0).appendTriplets(layout, r, c, val), DimConsistentException);
    EXPECT_THROW(QuadTerm(W, brask::makeDenseMat(3, 2, std::vector<double>(6, 1.0)), W).appendTriplets(layout, r, c, val),
                 DimConsistentException);
    // The arrays are shared by all the calls above, so this shows that no refused term left a
    // value behind.
    EXPECT_TRUE(val.empty());
    for (std::int32_t p : r) EXPECT_GE(p, 0);
}

// The matrix of several terms: z'Pz is the sum of their bilinear values at
// random z, P is symmetric; one symmetric sparse term over the whole layout
// in order is its own matrix, a skewed one gives its symmetric part.
TEST_F(QuadTermTest, SymmetricMatrixOfTermsReproducesTheirSum) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> q(6);
    for (double& e : q) e = d(rng);
    // The terms cover a dense block across two Memories, a plain diagonal, a scalar pair, and a
    // view whose ranges run out of order (elements 3, 4, 0) against elements 1 to 3, which meets
    // itself at element 3.
    const std::vector<QuadTerm> terms{QuadTerm(Var(x, RangeList{{0, 3}}), brask::makeDenseMat(3, 2, q), W, -1.5),
                                      QuadTerm(X, X, 2.0), QuadTerm(U, V, 0.5),
                                      QuadTerm(Var(x, RangeList{{3, 5}, {0, 1}}),
                                               brask::makeDenseMat(3, 3, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}),
                                               Var(x, RangeList{{1, 4}}), 1.0)};
    const brask::MatrixPtr P = symmetricMatrixOf(terms, layout, 9);
    ASSERT_EQ(P->rows, 9);
    ASSERT_EQ(P->cols, 9);
    // Symmetry is required exactly, without a tolerance.
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) EXPECT_EQ(P->get(i, j), P->get(j, i));
    for (int trial = 0; trial < 5; ++trial) {
        std::vector<double> z(9);
        for (double& e : z) e = d(rng);
        double zPz = 0, sum = 0;
        for (int i = 0; i < 9; ++i)
            for (int j = 0; j < 9; ++j) zPz += z[size_t(i)] * P->get(i, j) * z[size_t(j)];
        for (const QuadTerm& t : terms) {
            const Triplets tr = triplets(t, layout);
            for (std::size_t k = 0; k < tr.values.size(); ++k) sum += z[tr.rows[k]] * tr.values[k] * z[tr.cols[k]];
        }
        EXPECT_NEAR(zPz, sum, 1e-12);
    }

    const int n = 1000;
    Memory big("big", n);
    const VarLayout whole{{big, {{0, std::uint64_t(n)}}}};
    std::vector<int> r, c;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        r.push_back(i), c.push_back(i), v.push_back(3.0);
        if (i + 1 < n) r.push_back(i), c.push_back(i + 1), v.push_back(-1.0);
        // The lower neighbour is +1 instead of -1 whenever i is a multiple of 3, so v is
        // unsymmetric in just those pairs.
        if (i + 1 < n) r.push_back(i + 1), c.push_back(i), v.push_back(i % 3 ? -1.0 : 1.0);
    }
    // The same tridiagonal pattern with every value -1, which makes it symmetric.
    const ValuePtr sym = brask::fromTriplets(r, c, std::vector<double>(v.size(), -1.0), n, n);
    // Pointer equality: with coefficient 1 the term's own matrix is handed back, not a copy.
    // Coefficient 2 below needs a different matrix.
    EXPECT_EQ(symmetricMatrixOf({QuadTerm(Var(big), sym, Var(big), 1.0)}, whole, n).get(), sym.get());
    const brask::MatrixPtr doubled = symmetricMatrixOf({QuadTerm(Var(big), sym, Var(big), 2.0)}, whole, n);
    EXPECT_NE(doubled.get(), sym.get());
    EXPECT_EQ(doubled->get(4, 5), -2.0);
    const ValuePtr skew = brask::fromTriplets(r, c, v, n, n);
    const brask::MatrixPtr part = symmetricMatrixOf({QuadTerm(Var(big), skew, Var(big), 1.0)}, whole, n);
    for (int i = 0; i + 1 < n; ++i) {
        // The symmetric part averages each pair: (-1 + 1) / 2 = 0 where i is a multiple of 3, and
        // -1 elsewhere.
        EXPECT_EQ(part->get(i, i + 1), i % 3 ? -1.0 : 0.0);
        EXPECT_EQ(part->get(i + 1, i), part->get(i, i + 1));
    }
}

TEST_F(QuadTermTest, ZeroValidityOrderAndOverlap) {
    EXPECT_TRUE(QuadTerm(W, W, 0.0).isZero());
    EXPECT_TRUE(QuadTerm(W, std::make_shared<brask::ZeroMat>(2, 2), W, 1.0).isZero());
    EXPECT_FALSE(QuadTerm(W, W, 1.0).isZero());
    EXPECT_FALSE(QuadTerm(W, brask::makeDenseMat(2, 2, std::vector<double>{0, 0, 0, 1}), W, 1.0).isZero());

    EXPECT_TRUE(QuadTerm(W, W, 1.0).isValid());
    EXPECT_FALSE(QuadTerm(W, X, 1.0).isValid());
    EXPECT_TRUE(QuadTerm(W, brask::makeDenseMat(2, 5, std::vector<double>(10, 1.0)), X).isValid());
    // Q must have as many rows as x has elements and as many columns as y, so swapping the
    // operands of the valid 2 x 5 case breaks it.
    EXPECT_FALSE(QuadTerm(X, brask::makeDenseMat(2, 5, std::vector<double>(10, 1.0)), W).isValid());
    EXPECT_FALSE(QuadTerm(Var(), Var(), 1.0).isValid());

    const ValuePtr q1 = brask::makeDenseMat(2, 2, std::vector<double>(4, 1.0));
    const QuadTerm a(W, W, 1.0), b(W, q1, W), c(U, X, 1.0);
    EXPECT_TRUE(a < b);  // no Q first
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < QuadTerm(W, W, 5.0));  // the coefficient does not order
    // Neither term has a Q, so the left variables decide. The expectation is taken from U < W
    // because the order of the Memories themselves is not fixed here.
    EXPECT_EQ(c < a, U < W);

    VarIndexMap map;
    // Only element 2 of x is in the map: {0, 3} reaches it and {0, 2} stops just short. Either
    // side of a term can meet the map, and the sizes of the two sides need not match for the
    // question to be asked.
    map.add(Var(x, RangeList{{2, 3}}));
    EXPECT_TRUE(QuadTerm(Var(x, RangeList{{0, 3}}), W, 1.0).intersects(map));
    EXPECT_FALSE(QuadTerm(Var(x, RangeList{{0, 2}}), W, 1.0).intersects(map));
    EXPECT_TRUE(QuadTerm(W, Var(x, RangeList{{2, 4}}), 1.0).intersects(map));
    EXPECT_FALSE(QuadTerm(U, V, 1.0).intersects(map));
}

TEST_F(QuadTermTest, ProductValidity) {
    QuadProduct p;
    p.left = Linear(U);
    p.right = Linear(V);
    p.offset = Linear();
    EXPECT_TRUE(p.isValid());
    QuadProduct tall = p;
    tall.left = Linear(W);  // 2 x 1
    EXPECT_FALSE(tall.isValid());
    QuadProduct noVar = p;
    // A right side made of a constant matrix term alone is refused, yet the same right side is
    // accepted once the left side is empty.
    noVar.right = Linear(std::make_shared<ScalarValue>(3.0));
    EXPECT_FALSE(noVar.isValid());
    QuadProduct zeroLeft = noVar;
    zeroLeft.left = Linear();
    EXPECT_TRUE(zeroLeft.isValid());
    QuadProduct wideOffset = p;
    wideOffset.offset = Linear(W);
    EXPECT_FALSE(wideOffset.isValid());
}

}  // namespace
}  // namespace quad_form_test
}  // namespace zq
