// The quadratic function and the merging of quadratic forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/DirectSolver.h"
#include "prox/QuadPFun.h"
#include "util/AdmmSettings.h"
#include "ProxTestUtil.h"
#include "support/ProductSettings.h"

namespace quad_p_fun_test {

using namespace zq;
using proxtest::num;
using proxtest::slice;

namespace {

std::shared_ptr<brask::DenseMat<double>> dense(int r, int c, std::vector<double> v) {
    return brask::makeDenseMat(r, c, v);
}

double value(const QuadPFun& f, std::vector<double> x) { return f.getDVecFun()(x.data()); }
float svalue(const QuadPFun& f, std::vector<float> x) { return f.getSVecFun()(x.data()); }

}  // namespace

TEST(QuadPFun, ValuesOfTheFourShapes) {
    Memory m("x", 4);
    QuadPFun none({Var(m)}, 2.0);
    EXPECT_EQ(value(none, {1, 2, 3, 4}), 0);
    EXPECT_EQ(svalue(none, {1, 2, 3, 4}), 0);

    QuadPFun linear(nullptr, num(3), {Var(m)}, 2.0);
    EXPECT_EQ(value(linear, {1, 2, 3, 4}), 3 * 2 * 10);
    EXPECT_EQ(svalue(linear, {1, 2, 3, 4}), 60.0f);

    // Q = [[2, 1], [1, 4]], c = (1, -1), w = 0.5 at x = (1, 2):
    // 0.5 * (0.5 * (2 + 2 + 2 + 16) + (1 - 2)) = 5.
    Memory y("y", 2);
    auto Q = dense(2, 2, {2, 1, 1, 4});
    QuadPFun both(Q, dense(1, 2, {1, -1}), {Var(y)}, 0.5);
    EXPECT_EQ(value(both, {1, 2}), 5);
    EXPECT_EQ(svalue(both, {1, 2}), 5.0f);
    QuadPFun quadOnly(Q, {Var(y)}, 0.5);
    EXPECT_EQ(value(quadOnly, {1, 2}), 0.5 * 0.5 * 22);
    EXPECT_EQ(quadOnly.quad.get(), Q.get());  // a matrix is shared, not copied

    Memory s("s", 1);
    QuadPFun one(num(3), num(2), {Var(s)}, 2.0);
    EXPECT_EQ(value(one, {2}), 2 * (0.5 * 3 * 4 + 2 * 2));
}

TEST(QuadPFun, AgreesInFloatAndOwnsItsParts) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 30;
    Memory m("x", n);
    std::vector<double> q(n * n), c(n), x(n);
    for (auto& e : q) e = u(rng);
    for (auto& e : c) e = u(rng);
    for (auto& e : x) e = float(u(rng));
    DVecFun d;
    SVecFun s;
    {
        auto f = std::make_shared<QuadPFun>(dense(n, n, q), dense(1, n, c), std::vector<Var>{Var(m)}, 1.5);
        d = f->getDVecFun();
        s = f->getSVecFun();
    }  // the function is gone; its operators keep Q and c
    double expect = 0;
    for (int i = 0; i < n; ++i) {
        double qx = 0;
        for (int j = 0; j < n; ++j) qx += q[i + j * n] * x[j];
        expect += 0.5 * x[i] * qx + c[i] * x[i];
    }
    expect *= 1.5;
    std::vector<float> xf(x.begin(), x.end());
    EXPECT_NEAR(d(x.data()), expect, 1e-12);
    EXPECT_NEAR(s(xf.data()), expect, 1e-4 * (1 + std::fabs(expect)));
}

TEST(QuadPFun, InterfaceAndShapeRules) {
    Memory s("s", 1), mat("M", 6), y("y", 2);
    QuadPFun f(num(3), {Var(s)}, 1.0);
    EXPECT_EQ(f.name(), "QuadPFun");
    EXPECT_FALSE(f.getDVecProxFun());
    EXPECT_FALSE(f.getSVecProxFun());
    auto view = f.getDProxFun();
    EXPECT_THROW(view(1.0, 1.0), std::bad_function_call);
    EXPECT_TRUE(isQuadraticFunction(ProxFunPtr(std::make_shared<QuadPFun>(f))));
    EXPECT_FALSE(isBatchScalar(&f));
    f.weight = 0;
    EXPECT_TRUE(f.isConvex());
    f.weight = -1;
    EXPECT_FALSE(f.isConvex());
    EXPECT_FALSE(f.isWellFormed());

    QuadPFun wide({Var(mat, RangeList{{0, 6}}, 3, 2)}, 1.0);
    EXPECT_EQ(wide.dim, 3);  // rows only
    EXPECT_FALSE(wide.isWellFormed());
    EXPECT_TRUE(QuadPFun(dense(2, 2, {1, 0, 0, 1}), {Var(y)}, 1.0).isWellFormed());
    EXPECT_FALSE(QuadPFun({slice(y, 0, 2), slice(y, 1, 2)}, 1.0).isWellFormed());

    // A Q that does not fit the elements is refused, never read past.
    QuadPFun bad(dense(3, 3, std::vector<double>(9, 1.0)), {Var(y)}, 1.0);
    EXPECT_THROW(bad.getDVecFun(), DimConsistentException);
    EXPECT_THROW(bad.getSVecFun(), DimConsistentException);

    auto Q = dense(2, 2, {1, 0, 0, 1});
    auto c = dense(1, 2, {1, 1});
    QuadPFun src(Q, c, {Var(y)}, 2.0);
    auto copy = std::static_pointer_cast<QuadPFun>(src.clone());
    EXPECT_EQ(copy->quad.get(), Q.get());
    EXPECT_EQ(copy->lin.get(), c.get());
    EXPECT_EQ(copy->dim, 2);
    EXPECT_EQ(value(*copy, {1, 2}), value(src, {1, 2}));
    std::set<ValuePtr> params;
    src.collectParams(params);
    EXPECT_EQ(params.size(), 2u);
}

TEST(QuadPFun, TextForm) {
    Memory s("s", 1), y("y", 2);
    auto q = dense(1, 1, {3});
    auto c = dense(1, 1, {2});
    const std::string xs = toString(Var(s)), qs = toString(*q), cs = toString(*c);
    EXPECT_EQ(toString(QuadPFun(q, c, {Var(s)}, 1.0)), "0.5*" + xs + "^T*" + qs + "*" + xs + " + " + cs + "*" + xs);
    EXPECT_EQ(toString(QuadPFun(q, c, {Var(s)}, 2.0)).substr(0, 6), "2*0.5*");
    const std::string ys = toString(Var(y));
    EXPECT_EQ(toString(QuadPFun(nullptr, c, {Var(s), Var(y)}, 1.0)), cs + "*[" + xs + "," + ys + "]");
    EXPECT_EQ(toString(QuadPFun(q, {}, 1.0)), "0.5*[]^T*" + qs + "*[]");
    EXPECT_EQ(value(QuadPFun(q, {}, 1.0), {}), 0);
}

TEST(MergeQuadPFuns, WorkedExampleAndRangeUnions) {
    Memory m("x", 8);
    auto I3 = dense(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // [0, 3) and [2, 5): positions 0..2 and 2..4, overlapping at 2.
    auto f = mergeQuadPFuns({{{I3, {1, 2, 3}, 7.0}, slice(m, 0, 3)}, {{I3, {10, 20, 30}, -1.0}, slice(m, 2, 5)}});
    EXPECT_EQ(f->weight, 1.0);
    EXPECT_EQ(f->dim, 5);
    EXPECT_EQ(f->vars[0].normalizedRanges(), (RangeList{{0, 5}}));
    EXPECT_EQ(f->quad->get(2, 2), 2);
    EXPECT_EQ(f->quad->get(1, 1), 1);
    EXPECT_EQ(f->lin->get(0, 2), 13);

    // Disjoint ranges: the second form takes positions 2 and 3.
    auto I2 = dense(2, 2, {1, 0, 0, 1});
    auto g = mergeQuadPFuns({{{I2, {}, 0}, slice(m, 0, 2)}, {{dense(2, 2, {5, 0, 0, 6}), {}, 0}, slice(m, 4, 6)}});
    EXPECT_EQ(g->vars[0].normalizedRanges(), (RangeList{{0, 2}, {4, 6}}));
    EXPECT_EQ(g->dim, 4);
    EXPECT_EQ(g->quad->get(2, 2), 5);
    EXPECT_EQ(g->quad->get(3, 3), 6);
    EXPECT_FALSE(g->lin);

    // Touching ranges become one; no Q anywhere leaves a zero Q of N x N.
    auto h = mergeQuadPFuns({{{nullptr, {1, 0}, 0}, slice(m, 0, 2)}, {{nullptr, {0, 0}, 0}, slice(m, 2, 4)}});
    EXPECT_EQ(h->vars[0].normalizedRanges(), (RangeList{{0, 4}}));
    ASSERT_TRUE(h->quad);
    EXPECT_EQ(h->quad->rows, 4);
    EXPECT_TRUE(h->quad->isZero());
    ASSERT_TRUE(h->lin);
    EXPECT_EQ(h->lin->get(0, 0), 1);

    // All-zero coefficients: no linear part; +1 and -1 at one position keep
    // an entry of 0.
    EXPECT_FALSE(mergeQuadPFuns({{{I2, {0, 0}, 0}, slice(m, 0, 2)}})->lin);
    auto k = mergeQuadPFuns({{{I2, {1, 0}, 0}, slice(m, 0, 2)}, {{I2, {-1, 0}, 0}, slice(m, 0, 2)}});
    ASSERT_TRUE(k->lin);
    EXPECT_EQ(k->lin->get(0, 0), 0);
    EXPECT_EQ(k->quad->get(0, 0), 2);

    // One element: 0.5 q x^2 plus the linear term.
    auto one = mergeQuadPFuns({{{dense(1, 1, {4}), {3}, 9}, slice(m, 6, 7)}});
    EXPECT_EQ(value(*one, {2}), 0.5 * 4 * 4 + 3 * 2);
}

TEST(MergeQuadPFuns, MergedValueIsTheSumOfTheForms) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    Memory m("x", 10);
    struct Piece {
        std::uint64_t s, e;
    };
    const Piece pieces[] = {{6, 9}, {0, 4}, {3, 7}};
    std::vector<VarQuadraticForm> forms;
    std::vector<double> x(10);
    for (auto& e : x) e = u(rng);
    double expect = 0;
    for (const auto& p : pieces) {
        const int k = int(p.e - p.s);
        std::vector<double> q(k * k), c(k);
        for (auto& e : q) e = u(rng);
        for (auto& e : c) e = u(rng);
        forms.push_back({{dense(k, k, q), c, 0}, slice(m, p.s, p.e)});
        for (int i = 0; i < k; ++i) {
            double qx = 0;
            for (int j = 0; j < k; ++j) qx += q[i + j * k] * x[p.s + j];
            expect += 0.5 * x[p.s + i] * qx + c[i] * x[p.s + i];
        }
    }
    auto f = mergeQuadPFuns(forms);
    EXPECT_EQ(f->vars[0].normalizedRanges(), (RangeList{{0, 9}}));
    EXPECT_NEAR(value(*f, std::vector<double>(x.begin(), x.begin() + 9)), expect, 1e-12);
}

namespace {

// Symmetric banded n x n matrix from triplets: `diag` on the diagonal (but
// `otherDiag` at row `other`) and `off` beside it (sparse once n is large).
brask::MatrixPtr tridiagonal(int n, double diag, double off, int other = -1, double otherDiag = 0.0) {
    std::vector<int> r, c;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        r.push_back(i), c.push_back(i), v.push_back(i == other ? otherDiag : diag);
        if (i + 1 < n) {
            r.push_back(i), c.push_back(i + 1), v.push_back(off);
            r.push_back(i + 1), c.push_back(i), v.push_back(off);
        }
    }
    return brask::fromTriplets(r, c, v, n, n);
}

// tridiagonal(n, diag, off) in compressed columns that also store zeros at
// (i, i+2) and (i+2, i): read in place, those must count for nothing.
brask::MatrixPtr tridiagonalWithStoredZeros(int n, double diag, double off) {
    std::vector<int> r, c;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        r.push_back(i), c.push_back(i), v.push_back(diag);
        for (int d = 1; d <= 2 && i + d < n; ++d) {
            r.push_back(i), c.push_back(i + d), v.push_back(d == 1 ? off : 0.0);
            r.push_back(i + d), c.push_back(i), v.push_back(d == 1 ? off : 0.0);
        }
    }
    return std::make_shared<brask::sparse::VecCSC<double>>(r, c, v);
}

// A symmetric band of `half` diagonals on each side: `diag` on the diagonal,
// `off` beside it, but `pair` at (at, at + 2) and (at + 2, at). Its columns
// are long enough for four running sums.
brask::MatrixPtr banded(int n, int half, double diag, double off, int at = -1, double pair = 0.0) {
    std::vector<int> r, c;
    std::vector<double> v;
    for (int j = 0; j < n; ++j)
        for (int i = std::max(0, j - half); i <= std::min(n - 1, j + half); ++i) {
            r.push_back(i), c.push_back(j);
            const bool paired = at >= 0 && std::min(i, j) == at && std::max(i, j) == at + 2;
            v.push_back(i == j ? diag : paired ? pair : off);
        }
    return brask::fromTriplets(r, c, v, n, n);
}

// tridiagonal(n, diag, off) plus a skew part: (i, i+1) = off + skew and
// (i+1, i) = off - skew, so the symmetric part is the same.
brask::MatrixPtr skewed(int n, double diag, double off, double skew) {
    std::vector<int> r, c;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        r.push_back(i), c.push_back(i), v.push_back(diag);
        if (i + 1 < n) {
            r.push_back(i), c.push_back(i + 1), v.push_back(off + skew);
            r.push_back(i + 1), c.push_back(i), v.push_back(off - skew);
        }
    }
    return brask::fromTriplets(r, c, v, n, n);
}

}  // namespace

// Convexity is read from w * Q: its symmetric part must be positive
// semidefinite. The eigenvalues of the tridiagonal (d, o) matrices are
// d + 2 o cos(k pi / (n + 1)), so their sign is known in closed form.
TEST(QuadPFun, ConvexityComesFromTheMatrixAndItsWeight) {
    Memory m("x", 2), big("z", 3000);
    const double kPi = 3.14159265358979323846;
    const int n = 3000;
    // Of tridiagonal(2, -1 - 1e-12): positive, about 1e-6.
    const double lambdaMin = 2.0 - 2 * (1.0 + 1e-12) * std::cos(kPi / (n + 1));
    ASSERT_GT(lambdaMin, 0.0);
    struct Row {
        const char* name;
        ValuePtr Q;
        Memory mem;
        double w;
        bool convex;
    };
    const std::vector<Row> rows = {
        {"positive definite", dense(2, 2, {2, 1, 1, 2}), m, 1.0, true},
        {"positive semidefinite, singular", dense(2, 2, {1, 1, 1, 1}), m, 1.0, true},
        {"indefinite", dense(2, 2, {1, 2, 2, 1}), m, 1.0, false},
        {"negative definite", dense(2, 2, {-2, 0, 0, -1}), m, 1.0, false},
        {"negative definite, weight -1", dense(2, 2, {-2, 0, 0, -1}), m, -1.0, true},
        {"positive definite, weight -1", dense(2, 2, {2, 1, 1, 2}), m, -1.0, false},
        {"skew part ignored", dense(2, 2, {1, 5, -5, 1}), m, 1.0, true},
        {"bilinear x0 x1", dense(2, 2, {0, 1, 1, 0}), m, 1.0, false},
        {"NaN entry", dense(2, 2, {1, std::nan(""), 0, 1}), m, 1.0, false},
        // One triangle stored: its entry counts half in each row of the
        // symmetric part, so neither row alone decides dominance.
        {"one triangle, symmetric part dominant", dense(2, 2, {4, 6, 0, 3}), m, 1.0, true},
        {"one triangle, dominant in one row only: indefinite", dense(2, 2, {1, 0, 10, 5}), m, 1.0, false},
        {"its mirror, dominant in the other row only: indefinite", dense(2, 2, {1, 10, 0, 5}), m, 1.0, false},
        {"negative off-diagonal entries, indefinite", dense(2, 2, {1, -2, -2, 1}), m, 1.0, false},
        {"infinite diagonal entry", dense(2, 2, {HUGE_VAL, 0, 0, 1}), m, 1.0, false},
        {"weight 0", dense(2, 2, {-1, 0, 0, -1}), m, 0.0, true},
        {"sparse, not dominant, positive definite", tridiagonal(n, 2.0, -1.0 - 1e-12), big, 1.0, true},
        {"sparse, dominant", tridiagonal(n, 2.0, -1.0), big, 1.0, true},
        {"sparse, off-diagonal 1.2: indefinite", tridiagonal(n, 2.0, -1.2), big, 1.0, false},
        {"sparse, off-diagonal 0.9 with weight 3", tridiagonal(n, 2.0, 0.9), big, 3.0, true},
        {"sparse, skew part ignored", skewed(n, 2.0, -1.0 - 1e-12, 5.0), big, 1.0, true},
        {"sparse, skewed, symmetric part indefinite", skewed(n, 2.0, -1.2, 5.0), big, 1.0, false},
        {"stored zeros, positive definite", tridiagonalWithStoredZeros(n, 2.0, -1.0 - 1e-12), big, 1.0, true},
        {"stored zeros, indefinite", tridiagonalWithStoredZeros(n, 2.0, -1.2), big, 1.0, false},
        {"sparse, strictly dominant", tridiagonal(n, 3.0, -1.0), big, 1.0, true},
        {"sparse, strictly dominant, weight -1", tridiagonal(n, 3.0, -1.0), big, -1.0, false},
        // Lowest eigenvalues (from the signs of the pivots): about 0.17 and -0.2.
        {"sparse, dominant but for one row, definite", tridiagonal(n, 3.0, -1.0, n / 2, 1.0), big, 1.0, true},
        {"sparse, dominant but for one row, indefinite", tridiagonal(n, 3.0, -1.0, n / 2, 0.5), big, 1.0, false},
        {"sparse, one infinite diagonal entry", tridiagonal(n, 3.0, -1.0, n / 2, HUGE_VAL), big, 1.0, false},
        // Gershgorin: 11 > 10 |-1| in every row. With 12 at (k, k + 2) and
        // (k + 2, k) the principal minor 11^2 - 12^2 of rows k, k + 2 is
        // negative.
        {"wide band, strictly dominant", banded(n, 5, 11.0, -1.0), big, 1.0, true},
        {"wide band, one pair past the diagonals: indefinite", banded(n, 5, 11.0, -1.0, n / 2, 12.0), big, 1.0, false},
        {"wide band, one infinite pair", banded(n, 5, 11.0, -1.0, n / 2, HUGE_VAL), big, 1.0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QuadPFun f(r.Q, {Var(r.mem)}, r.w);
        EXPECT_EQ(f.isConvex(), r.convex);
        // A compressed Q known equal to its transpose gets the same answer.
        const auto* stored = dynamic_cast<const brask::sparse::CSCData*>(r.Q.get());
        if (!stored || !brask::sparse::isSymmetric(brask::sparse::CscView<double>{
                           r.Q->rows, r.Q->cols, stored->colPtrData(), stored->rowIdxData(),
                           static_cast<const double*>(stored->constValuesData())}))
            continue;
        const brask::MatrixPtr mirrored = std::dynamic_pointer_cast<brask::Matrix>(r.Q)->clone();
        const auto* noted = dynamic_cast<const brask::sparse::CSCData*>(mirrored.get());
        ASSERT_NE(noted, nullptr);
        noted->noteSymmetric();
        ASSERT_TRUE(noted->knownSymmetric());
        EXPECT_EQ(QuadPFun(mirrored, {Var(r.mem)}, r.w).isConvex(), r.convex);
    }
    // Without a quadratic part the term is linear: convex at any weight.
    EXPECT_TRUE(QuadPFun(nullptr, num(3), {Var(m)}, -1.0).isConvex());
}

// The answer is kept for its matrix and weight and shared by copies, and the
// ordering the sparse test made serves the x-step system of the block: the
// solver takes it instead of ordering the same pattern again.
TEST(QuadPFun, ConvexityIsKeptAndItsOrderingServesTheXStep) {
    const int n = 3000;
    Memory big("z", n);
    QuadPFun f(tridiagonal(n, 2.0, -1.0 - 1e-12), {Var(big)}, 1.0);
    EXPECT_EQ(f.convexityOrdering(), nullptr);
    EXPECT_TRUE(f.isConvex());
    const std::shared_ptr<QP::LdlPattern> ordering = f.convexityOrdering();
    ASSERT_NE(ordering, nullptr);
    QuadPFun copy(f);
    EXPECT_TRUE(copy.isConvex());
    EXPECT_EQ(copy.convexityOrdering(), ordering);
    // Another matrix or weight gets its own answer.
    copy.quad = tridiagonal(n, 2.0, -1.2);
    EXPECT_FALSE(copy.isConvex());
    EXPECT_TRUE(f.isConvex());
    f.weight = -1.0;
    EXPECT_FALSE(f.isConvex());
    f.weight = 1.0;
    EXPECT_TRUE(f.isConvex());

    // x-step of the block coupled by x itself: (Q/rho + (1 + sigma) I) x = -w.
    std::vector<QP::MatrixPtr> blocks{std::make_shared<brask::ScaleMatrix>(n, 1.0)};
    auto solver = QP::makeLinSolver(0, f.quad, nullptr, true, std::move(blocks), f.convexityOrdering());
    auto* sparse = dynamic_cast<QP::SparseDirectSolver*>(solver.get());
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->ordering(), f.convexityOrdering());
    std::vector<double> w(n), x(n);
    for (int i = 0; i < n; ++i) w[size_t(i)] = std::sin(0.1 * i);
    const double rho = 2.0;
    ASSERT_TRUE(solver->solve(rho, zq::support::productSettings(), w.data(), nullptr, x.data()));
    for (int i = 0; i < n; ++i) {
        double hx = (2.0 / rho + 1.0 + 1e-6) * x[size_t(i)];
        if (i > 0) hx += (-1.0 - 1e-12) / rho * x[size_t(i) - 1];
        if (i + 1 < n) hx += (-1.0 - 1e-12) / rho * x[size_t(i) + 1];
        EXPECT_NEAR(hx, -w[size_t(i)], 1e-12);
    }
}

}  // namespace quad_p_fun_test
