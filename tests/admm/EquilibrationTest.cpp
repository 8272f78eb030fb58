// Row equilibration of the block solver: the factors it gives the rows, and a
// solve that reports the model as given whether its rows were scaled or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "admm/AutoBGSolver.h"
#include "admm/Equilibration.h"
#include "admm/SolverRunner.h"
#include "linear/Constraint.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/scalar/SecondOrderCone.h"
#include "prox/vector/VarBoundIndicator.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/RowPermutationMatrix.h"
#include "rawmodel/DecomposedModel.h"
#include "rawmodel/RawModel.h"
#include "support/DenseValues.h"
#include "support/ProductSettings.h"
#include "util/SolveStatus.h"

namespace zq {
namespace equilibration_test {
namespace {

using support::column;
using support::dense;

Constraint rows(std::vector<LinTerm> terms, const std::vector<double>& lower, const std::vector<double>& upper) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(column(lower), std::move(body), column(upper));
}

// The factors the rows of a model get, per dual row.
std::vector<double> factorsOf(RawModel m, const EquilibrationOptions& options) {
    DecomposedModel d{RawModel(m)};
    d.decompose();
    RowEquilibration e;
    e.apply(d, options);
    return e.rowScale();
}

// Rows a x - s = 0 over slacks s in [-1, 1] (one per row, on the dual side).
void addSlackRows(RawModel& model, const Var& x, const ValuePtr& a, int rowCount) {
    const Var s(Memory("s", rowCount));
    model.setVarIndex(s.memory(), 0);
    const auto m = static_cast<size_t>(rowCount);
    model.addProximalFunction(std::make_shared<VarBoundIndicator>(s, std::vector<double>(m, -1.0), std::vector<double>(m, 1.0)));
    const std::vector<double> zero(m, 0.0);
    model.addConstraint(rows({LinTerm(a, x, 1.0), LinTerm(s, -1.0)}, zero, zero));
}

// x (3 elements, square term) on one side; the other side holds what each
// case couples to it.
struct Coupled {
    RawModel m;
    Var x{Memory("x", 3)};
    Coupled() {
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        m.setVarIndex(x.memory(), 1);
    }
};

// The rows that reach a cone share one factor, whatever their coefficients;
// a slack, whose own factor is free, does not hide a row of small
// coefficients behind its unit entry; only rows of one side take the
// equality weight, and the weight is that factor exactly.
TEST(Equilibration, FactorsKeepConesWholeSeeRowsPastTheirSlacksAndWeighEqualities) {
    EquilibrationOptions plain;
    plain.equalityWeight = 1.0;
    {
        SCOPED_TRACE("cone");
        Coupled c;
        const Memory s("s", 3);
        c.m.setVarIndex(s, 0);
        c.m.addProximalFunction(std::make_shared<SOC>(Var(s, std::pair<long, long>(0, 2)), Var(s, std::pair<long, long>(2, 3)), 1.0));
        c.m.addConstraint(rows({LinTerm(dense(3, 3, {100, 0, 0, 0, 0.01, 0, 1, 1, 1}), c.x, 1.0), LinTerm(Var(s), -1.0)},
                               {0, 0, 0}, {0, 0, 0}));
        const std::vector<double> e = factorsOf(c.m, plain);
        ASSERT_EQ(e.size(), 3u);
        EXPECT_EQ(e[0], e[1]);
        EXPECT_EQ(e[1], e[2]);
    }
    // The same row a' x over small coefficients, once with a bounded slack
    // (a' x - s = 0, 0 <= s <= 1) and once as an equality of x alone.
    const std::vector<double> a{1e-3, 3e-3, 2e-3};
    std::vector<double> withSlack, alone;
    {
        Coupled c;
        const Var s(Memory("s", 1));
        c.m.setVarIndex(s.memory(), 0);
        c.m.addProximalFunction(std::make_shared<VarBoundIndicator>(s, std::vector<double>{0.0}, std::vector<double>{1.0}));
        c.m.addConstraint(rows({LinTerm(dense(1, 3, a), c.x, 1.0), LinTerm(s, -1.0)}, {0}, {0}));
        withSlack = factorsOf(c.m, plain);
    }
    {
        Coupled c;
        c.m.addConstraint(rows({LinTerm(dense(1, 3, a), c.x, 1.0)}, {0.5}, {0.5}));
        alone = factorsOf(c.m, plain);
        EquilibrationOptions weighted;
        weighted.equalityWeight = 1e3;
        const std::vector<double> heavy = factorsOf(c.m, weighted);
        ASSERT_EQ(heavy.size(), 1u);
        EXPECT_DOUBLE_EQ(heavy[0], alone[0] * std::sqrt(1e3));
    }
    ASSERT_EQ(withSlack.size(), 1u);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_GT(alone[0], 10.0);  // brought towards a unit largest entry
    EXPECT_DOUBLE_EQ(withSlack[0], alone[0]);
}

// A dense block's rows take the vector passes, a compressed one's the entry
// loop: the same rows stored either way get the same factors to the bit, at
// row counts on both sides of the vector widths.
TEST(Equilibration, DenseRowsGetTheFactorsOfTheSameRowsStoredSparse) {
    const int cols = 5;
    for (int m : {1, 3, 8, 13, 21}) {
        SCOPED_TRACE(m);
        std::vector<int> ri, ci;
        std::vector<double> v, rowMajor(static_cast<size_t>(m * cols), 0.0);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < cols; ++j) {
                if ((i + 2 * j) % 4 == 3) continue;  // some zeros
                const double a = std::pow(10.0, ((i * 7 + j * 3) % 13) / 2.0 - 3.0) * ((i + j) % 2 ? -1.0 : 1.0);
                rowMajor[static_cast<size_t>(i * cols + j)] = a;
                ri.push_back(i);
                ci.push_back(j);
                v.push_back(a);
            }
        auto factors = [&](const ValuePtr& a) {
            RawModel model;
            const Var x(Memory("x", cols));
            model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
            model.setVarIndex(x.memory(), 1);
            addSlackRows(model, x, a, m);
            return factorsOf(model, {});
        };
        const std::vector<double> fromDense = factors(dense(m, cols, rowMajor));
        const std::vector<double> fromSparse = factors(brask::fromTriplets(ri, ci, v, m, cols));
        ASSERT_EQ(fromDense.size(), static_cast<size_t>(m));
        ASSERT_EQ(fromSparse.size(), fromDense.size());
        for (int i = 0; i < m; ++i) EXPECT_EQ(fromDense[static_cast<size_t>(i)], fromSparse[static_cast<size_t>(i)]) << i;
        if (m > 1) EXPECT_NE(*std::min_element(fromDense.begin(), fromDense.end()), *std::max_element(fromDense.begin(), fromDense.end()));
    }
}

// A coupling block whose column j holds one entry, at row j (a scale, a
// diagonal), takes a loop of its own. Rows a x - S s = 0 and a x / 100 - S t
// = 0 (two blocks over each column of x, under a quadratic term, and slacks s
// and t), with a stored as a diagonal, dense, or compressed with its zero
// stored, left out or beside a stored zero off the diagonal (the general
// loop), and S = I as a scale, dense or compressed, get the factors of the
// same rows stored dense; so does a with its entries in permuted rows, one
// per column off the diagonal.
TEST(Equilibration, DiagonalCouplingsGetTheFactorsOfTheGeneralLoop) {
    for (int m : {1, 5, 12}) {
        SCOPED_TRACE(m);
        const auto size = static_cast<size_t>(m);
        std::vector<double> d(size);
        for (int i = 0; i < m; ++i) d[static_cast<size_t>(i)] = i == 2 ? 0.0 : std::pow(10.0, (i * 5 % 7) - 3.0) * (i % 2 ? -1.0 : 1.0);
        // Entry j of column j at row row(j), stored dense and compressed.
        struct Pattern {
            std::vector<double> dense;
            std::vector<int> ri, ci;
            std::vector<double> v;
        };
        auto pattern = [&](const std::vector<double>& values, auto row, bool keepZero, bool offDiagonalZero) {
            Pattern p;
            p.dense.assign(size * size, 0.0);
            for (int j = 0; j < m; ++j) {
                const double a = values[static_cast<size_t>(j)];
                p.dense[static_cast<size_t>(row(j) * m + j)] = a;
                if (a == 0.0 && !keepZero) continue;
                p.ri.push_back(row(j));
                p.ci.push_back(j);
                p.v.push_back(a);
            }
            if (offDiagonalZero) {
                p.ri.push_back(m - 1);
                p.ci.push_back(0);
                p.v.push_back(0.0);
            }
            return p;
        };
        auto compressed = [](const Pattern& p) { return std::make_shared<brask::sparse::VecCSC<double>>(p.ri, p.ci, p.v); };
        auto diagonal = [](int j) { return j; };
        // The slacks' coupling as a scale when slackMatrix is null.
        auto factors = [&](const ValuePtr& a, const ValuePtr& aSmall, const ValuePtr& slackMatrix) {
            RawModel model;
            const Var x(Memory("x", m)), s(Memory("s", m)), t(Memory("t", m));
            // A quadratic term couples the elements of x: the rows stay blocks.
            std::vector<double> q(size * size, 0.0);
            for (int i = 0; i < m; ++i) {
                q[static_cast<size_t>(i * m + i)] = 2.0;
                if (i + 1 < m) q[static_cast<size_t>(i * m + i + 1)] = q[static_cast<size_t>((i + 1) * m + i)] = -0.5;
            }
            model.addProximalFunction(std::make_shared<QuadPFun>(dense(m, m, q), std::vector<Var>{x}, 1.0));
            model.setVarIndex(x.memory(), 1);
            const std::vector<double> zero(size, 0.0);
            for (const auto& [coupling, slack] : {std::pair{a, s}, std::pair{aSmall, t}}) {
                model.setVarIndex(slack.memory(), 0);
                model.addProximalFunction(std::make_shared<VarBoundIndicator>(slack, std::vector<double>(size, -1.0),
                                                                              std::vector<double>(size, 1.0)));
                model.addConstraint(rows({LinTerm(coupling, x, 1.0),
                                          slackMatrix ? LinTerm(slackMatrix, slack, -1.0) : LinTerm(slack, -1.0)},
                                         zero, zero));
            }
            return factorsOf(model, {});
        };
        std::vector<double> small(d);
        for (double& v : small) v /= 100.0;
        const Pattern identity = pattern(std::vector<double>(size, 1.0), diagonal, true, false);
        struct Form {
            std::string name;
            ValuePtr a, aSmall;
            Pattern reference, referenceSmall;
        };
        const Pattern plain = pattern(d, diagonal, true, false), plainSmall = pattern(small, diagonal, true, false);
        std::vector<Form> forms = {
            {"diagonal", std::make_shared<brask::DiagMatrix>(d), std::make_shared<brask::DiagMatrix>(small), plain, plainSmall},
            {"compressed", compressed(plain), compressed(plainSmall), plain, plainSmall},
            {"dense", dense(m, m, plain.dense), dense(m, m, plainSmall.dense), plain, plainSmall}};
        if (m > 2) {
            const Pattern p = pattern(d, diagonal, false, false), ps = pattern(small, diagonal, false, false);
            forms.push_back({"zero left out", compressed(p), compressed(ps), plain, plainSmall});
        }
        if (m > 1) {
            const Pattern p = pattern(d, diagonal, true, true), ps = pattern(small, diagonal, true, true);
            forms.push_back({"beside an off-diagonal zero", compressed(p), compressed(ps), plain, plainSmall});
            auto permuted = [m](int j) { return (j + 1) % m; };
            const Pattern r = pattern(d, permuted, true, false), rs = pattern(small, permuted, true, false);
            forms.push_back({"permuted rows", compressed(r), compressed(rs), r, rs});
        }
        const std::vector<std::pair<std::string, ValuePtr>> slackForms = {
            {"scale", nullptr}, {"dense", dense(m, m, identity.dense)}, {"compressed", compressed(identity)}};
        for (const Form& form : forms) {
            const std::vector<double> reference =
                factors(dense(m, m, form.reference.dense), dense(m, m, form.referenceSmall.dense), dense(m, m, identity.dense));
            ASSERT_EQ(reference.size(), 2 * size);
            if (m > 1) {
                EXPECT_NE(*std::min_element(reference.begin(), reference.end()), *std::max_element(reference.begin(), reference.end()));
            }
            for (const auto& [slackName, slack] : slackForms) {
                SCOPED_TRACE(form.name + ", slacks " + slackName);
                const std::vector<double> f = factors(form.a, form.aSmall, slack);
                ASSERT_EQ(f.size(), reference.size());
                for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], reference[i]) << i;
            }
        }
    }
}

// A column's entries are counted over every block: rows of x (bounded, no
// curvature, so that a column of one entry would read as a slack) split
// into blocks of one row each get the factors of the same rows in one
// block, stored dense and compressed, and at more rows than the count needs.
TEST(Equilibration, ColumnEntriesAreCountedOverEveryBlock) {
    const int cols = 3;
    const std::vector<double> a{100.0, 3.0, 0.0, 0.02, 5.0, 0.0, 7.0, 0.0, 4e-3};  // row-major, rows of 3
    for (int m : {2, 3}) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(std::to_string(m) + (compressed ? " rows, compressed" : " rows, dense"));
            auto block = [&](int first, int count) -> ValuePtr {
                const std::vector<double> part(a.begin() + first * cols, a.begin() + (first + count) * cols);
                if (!compressed) return dense(count, cols, part);
                std::vector<int> ri, ci;
                std::vector<double> v;
                for (int i = 0; i < count; ++i)
                    for (int j = 0; j < cols; ++j)
                        if (part[static_cast<size_t>(i * cols + j)] != 0.0) {
                            ri.push_back(i);
                            ci.push_back(j);
                            v.push_back(part[static_cast<size_t>(i * cols + j)]);
                        }
                return brask::fromTriplets(ri, ci, v, count, cols);
            };
            auto factors = [&](bool split) {
                RawModel model;
                const Var x(Memory("x", cols));
                const std::vector<double> one(static_cast<size_t>(cols), 1.0);
                model.addProximalFunction(std::make_shared<VarBoundIndicator>(x, std::vector<double>(one.size(), -1.0), one));
                model.setVarIndex(x.memory(), 1);
                const int blocks = split ? m : 1, per = split ? 1 : m;
                for (int b = 0; b < blocks; ++b) {
                    const Var s(Memory("s" + std::to_string(b), per));
                    const auto size = static_cast<size_t>(per);
                    model.setVarIndex(s.memory(), 0);
                    model.addProximalFunction(std::make_shared<VarBoundIndicator>(s, std::vector<double>(size, -1.0),
                                                                                  std::vector<double>(size, 1.0)));
                    const std::vector<double> zero(size, 0.0);
                    model.addConstraint(rows({LinTerm(block(b * per, per), x, 1.0), LinTerm(s, -1.0)}, zero, zero));
                }
                return factorsOf(model, {});
            };
            const std::vector<double> whole = factors(false), split = factors(true);
            ASSERT_EQ(whole.size(), static_cast<size_t>(m));
            ASSERT_EQ(split.size(), whole.size());
            // Rows whose largest entries are far from 1 are scaled.
            EXPECT_NE(whole[0], 1.0);
            for (int i = 0; i < m; ++i) EXPECT_EQ(split[static_cast<size_t>(i)], whole[static_cast<size_t>(i)]) << i;
        }
    }
}

// Rows that reach a cone keep one factor, so a dense block of such rows can
// be read as its largest magnitudes per group and column; read entry by
// entry instead, the factors are the same to the bit: for blocks of a few
// rows and many, zero rows and columns, magnitudes over six decades, signs,
// an infinite entry, and two cones; and, x bounded without curvature, for
// cones over columns of one entry in all (which a row's size leaves out)
// beside columns several cones share, at widths on both sides of the passes'
// steps of four.
TEST(Equilibration, SharedRowFactorsFromGroupMaximaAreTheEntryLoopsBits) {
    struct Case {
        const char* name;
        std::vector<int> coneRows;  // a constraint and a cone per entry
        int cols;
        bool infinite;
        bool bounded = false;  // x in a box instead of under a square term
    };
    const std::vector<Case> cases = {
        {"two rows", {2}, 3, false},      {"three rows", {3}, 2, false},       {"four rows", {4}, 2, false},
        {"one column", {9}, 1, false},    {"thirty-three rows", {33}, 17, false}, {"infinite entry", {8}, 5, true},
        {"two cones", {5, 12}, 7, false}, {"bounded, three cones", {6, 9, 4}, 11, false, true},
        {"bounded, two cones, wide", {7, 10}, 23, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawModel model;
        const Var x(Memory("x", c.cols));
        if (c.bounded)
            model.addProximalFunction(std::make_shared<VarBoundIndicator>(x, std::vector<double>(static_cast<size_t>(c.cols), -1.0),
                                                                          std::vector<double>(static_cast<size_t>(c.cols), 1.0)));
        else
            model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        model.setVarIndex(x.memory(), 1);
        unsigned state = 12345u;
        for (size_t k = 0; k < c.coneRows.size(); ++k) {
            const int m = c.coneRows[k];
            std::vector<double> rowMajor(static_cast<size_t>(m * c.cols), 0.0);
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < c.cols; ++j) {
                    state = state * 1103515245u + 12345u;
                    // Zeros, and a row and a column without entries.
                    if ((i + 2 * j) % 5 == 3 || (i == 1 && m > 2) || (j == 2 && c.cols > 3)) continue;
                    // Bounded: every third column holds one entry in all, a
                    // large one, which the rows' norms must leave out.
                    if (c.bounded && j % 3 == 1 && (k != 0 || i != 0)) continue;
                    double a = std::pow(10.0, (state >> 8) % 6000 / 1000.0 - 3.0) * ((i + j) % 2 ? -1.0 : 1.0);
                    if (c.infinite && i == m - 1 && j == 0) a = -INFINITY;
                    if (c.bounded && j % 3 == 1) a = 1e5;
                    rowMajor[static_cast<size_t>(i * c.cols + j)] = a;
                }
            // The rows reach the cone through a slack.
            const Memory s("s" + std::to_string(k), m);
            model.setVarIndex(s, 0);
            model.addProximalFunction(
                std::make_shared<SOC>(Var(s, std::pair<long, long>(1, m)), Var(s, std::pair<long, long>(0, 1)), 1.0));
            const std::vector<double> zero(static_cast<size_t>(m), 0.0);
            model.addConstraint(rows({LinTerm(dense(m, c.cols, rowMajor), x, 1.0), LinTerm(Var(s), -1e-3)}, zero, zero));
        }
        EquilibrationOptions folded, entries;
        entries.foldSharedRows = false;
        const std::vector<double> a = factorsOf(model, folded), b = factorsOf(model, entries);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
        EXPECT_EQ(std::all_of(a.begin(), a.end(), [](double f) { return f == 1.0; }), c.infinite);
    }
}

// Rows that a stack wrote know their columns' largest magnitudes; the group
// maxima taken from them give the factors the entry loop gives the same rows
// standing alone, under coefficients scaled by any finite factor.
TEST(Equilibration, StackedRowsGiveTheEntryLoopsFactors) {
    const int cols = 13;
    for (const double scale : {1.0, -3.5, 1e-3}) {
        for (const int coneRows : {2, 9, 33}) {
            SCOPED_TRACE(std::to_string(coneRows) + " rows, scale " + std::to_string(scale));
            auto build = [&](bool stacked) {
                RawModel model;
                const Var x(Memory("x", cols));
                model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
                model.setVarIndex(x.memory(), 1);
                std::vector<double> colMajor(static_cast<size_t>(coneRows * cols), 0.0);
                unsigned state = 777u;
                for (int j = 0; j < cols; ++j)
                    for (int i = 0; i < coneRows; ++i) {
                        state = state * 1103515245u + 12345u;
                        if ((i + 3 * j) % 4 == 1) continue;
                        colMajor[static_cast<size_t>(i + j * coneRows)] =
                            std::pow(10.0, (state >> 8) % 5000 / 1000.0 - 2.5) *
                            ((i + j) % 3 ? 1.0 : -1.0);
                    }
                brask::MatrixPtr a = brask::makeDenseMat(coneRows, cols, colMajor);
                if (stacked) {
                    auto whole = std::make_shared<brask::DenseMat<double>>(coneRows, cols);
                    a = brask::stackRowsInto({a}, whole, 0);
                    const auto* block = dynamic_cast<const brask::DenseRowBlock*>(a.get());
                    EXPECT_TRUE(block &&
                                block->knownColumnMaxima().size() == static_cast<size_t>(cols));
                }
                const Memory s("s", coneRows);
                model.setVarIndex(s, 0);
                model.addProximalFunction(
                    std::make_shared<SOC>(Var(s, std::pair<long, long>(1, coneRows)),
                                          Var(s, std::pair<long, long>(0, 1)), 1.0));
                const std::vector<double> zero(static_cast<size_t>(coneRows), 0.0);
                model.addConstraint(
                    rows({LinTerm(a, x, scale), LinTerm(Var(s), -1e-3)}, zero, zero));
                return model;
            };
            EquilibrationOptions folded, entries;
            entries.foldSharedRows = false;
            const std::vector<double> got = factorsOf(build(true), folded),
                                      want = factorsOf(build(false), entries);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << i;
        }
    }
}

// A quadratic term's Hessian shapes the column factors and through them the
// rows': stored dense or compressed (with stored zeros, which count for
// nothing), the rows get the same factors to the bit, at column lengths on
// both sides of the compressed pass's unrolling, for bands whose columns are
// runs of rows and bands with holes (columns read one row at a time), and
// with a first row and column of stored zeros only (one of them -0), which
// leave that column a slack's.
TEST(Equilibration, DenseHessiansGiveTheFactorsOfTheSameHessiansStoredCompressed) {
    struct Shape {
        int n, half;
        bool holes;
        bool zeroFirst = false;
    };
    for (const Shape& shape : {Shape{1, 6, false}, Shape{3, 6, false}, Shape{4, 6, false}, Shape{5, 6, false},
                               Shape{9, 6, false}, Shape{14, 6, false}, Shape{26, 12, false}, Shape{9, 6, true},
                               Shape{26, 12, true}, Shape{9, 6, false, true}, Shape{26, 12, true, true}}) {
        const int n = shape.n;
        SCOPED_TRACE(testing::Message() << n << " " << shape.half << " " << shape.holes << " " << shape.zeroFirst);
        std::vector<int> ri, ci;
        std::vector<double> v, full(static_cast<size_t>(n * n), 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                if (std::abs(i - j) > shape.half) continue;
                if (shape.holes && std::abs(i - j) == 2 && std::min(i, j) % 3 == 0) continue;
                // A stored zero off the diagonal, once per few columns.
                const bool zero = i != j && (i + j) % 5 == 0;
                const int k = std::min(i, j), l = std::max(i, j);
                const double a = shape.zeroFirst && k == 0 ? (i == j ? -0.0 : 0.0)
                                 : zero ? 0.0
                                 : i == j ? std::pow(10.0, (i * 5 % 7) - 3.0)
                                          : std::pow(10.0, ((k * 3 + l) % 9) / 2.0 - 2.0) * ((k + l) % 2 ? -1.0 : 1.0);
                full[static_cast<size_t>(i * n + j)] = a;
                ri.push_back(i);
                ci.push_back(j);
                v.push_back(a);
            }
        auto factors = [&](const ValuePtr& q, double weight) {
            RawModel model;
            const Var x(Memory("x", n));
            model.addProximalFunction(std::make_shared<QuadPFun>(q, std::vector<Var>{x}, weight));
            model.setVarIndex(x.memory(), 1);
            std::vector<double> a(static_cast<size_t>(n * n), 0.0);
            for (int i = 0; i < n; ++i) {
                a[static_cast<size_t>(i * n + i)] = 1.0 + i;
                if (i + 1 < n) a[static_cast<size_t>(i * n + i + 1)] = -0.5;
            }
            addSlackRows(model, x, dense(n, n, a), n);
            return factorsOf(model, {});
        };
        for (double weight : {1.0, -2.5}) {
            SCOPED_TRACE(weight);
            const std::vector<double> fromDense = factors(dense(n, n, full), weight);
            const std::vector<double> fromCompressed =
                factors(std::make_shared<brask::sparse::VecCSC<double>>(ri, ci, v), weight);
            // Known equal to its transpose: read from its lower runs when
            // every column is one (no holes), else marked by its columns.
            const auto mirrored = std::make_shared<brask::sparse::VecCSC<double>>(ri, ci, v);
            mirrored->noteSymmetric();
            ASSERT_TRUE(mirrored->knownSymmetric());
            const std::vector<double> fromMirrored = factors(mirrored, weight);
            ASSERT_EQ(fromDense.size(), static_cast<size_t>(n));
            ASSERT_EQ(fromCompressed.size(), fromDense.size());
            ASSERT_EQ(fromMirrored.size(), fromDense.size());
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(fromDense[static_cast<size_t>(i)], fromCompressed[static_cast<size_t>(i)]) << i;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(fromMirrored[static_cast<size_t>(i)]),
                          std::bit_cast<std::uint64_t>(fromCompressed[static_cast<size_t>(i)]))
                    << i;
            }
        }
    }
}

// A Hessian's column maxima kept while its side's factors stay the same,
// and those factors while their norms do too, give the factors of passes
// that compute everything again, to the bit: for a diagonally dominant band,
// whose factors settle within a few passes, a band whose do not, a dense
// one, and a Hessian on each side of the coupling.
TEST(Equilibration, KeptSettledWorkGivesTheFactorsOfPassesDoneAgain) {
    struct Case {
        const char* name;
        int n, half;
        double diagonal;  // the off-diagonal entries are within [-1, 1]
        bool dense, swapped;  // swapped: the Hessian on the slacks' usual side
    };
    const Case cases[] = {{"dominant band", 40, 6, 20.0, false, false},
                          {"band", 40, 6, 0.5, false, false},
                          {"dense, dominant", 12, 11, 30.0, true, false},
                          {"dominant band, sides swapped", 40, 6, 20.0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.n;
        std::vector<int> ri, ci;
        std::vector<double> v, full(static_cast<size_t>(n * n), 0.0);
        for (int j = 0; j < n; ++j)
            for (int i = std::max(0, j - c.half); i <= std::min(n - 1, j + c.half); ++i) {
                const int k = std::min(i, j), l = std::max(i, j);
                const double a = i == j ? c.diagonal * (1.0 + 0.1 * (i % 3)) : std::sin(1.0 + k * 7 + l);
                ri.push_back(i);
                ci.push_back(j);
                v.push_back(a);
                full[static_cast<size_t>(i * n + j)] = a;
            }
        ValuePtr q;
        if (c.dense) {
            q = dense(n, n, full);
        } else {
            auto m = std::make_shared<brask::sparse::VecCSC<double>>(ri, ci, v);
            m->noteSymmetric();
            q = m;
        }
        RawModel model;
        const Var x(Memory("x", n)), s(Memory("s", n));
        model.addProximalFunction(std::make_shared<QuadPFun>(q, std::vector<Var>{x}, 1.0));
        model.setVarIndex(x.memory(), c.swapped ? 0 : 1);
        model.setVarIndex(s.memory(), c.swapped ? 1 : 0);
        const auto size = static_cast<size_t>(n);
        model.addProximalFunction(
            std::make_shared<VarBoundIndicator>(s, std::vector<double>(size, -1.0), std::vector<double>(size, 1.0)));
        std::vector<double> a(size * size, 0.0);
        for (int i = 0; i < n; ++i) a[static_cast<size_t>(i * n + i)] = 1.0 + 0.25 * i;
        const std::vector<double> zero(size, 0.0);
        model.addConstraint(rows({LinTerm(dense(n, n, a), x, 1.0), LinTerm(s, -1.0)}, zero, zero));
        EquilibrationOptions everyPass;
        everyPass.keepSettled = false;
        const std::vector<double> kept = factorsOf(model, {}), read = factorsOf(model, everyPass);
        ASSERT_EQ(kept.size(), static_cast<size_t>(n));
        ASSERT_EQ(read.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(kept[i]), std::bit_cast<std::uint64_t>(read[i])) << i;
    }
    // x's norm is 1 in the first pass (its factor stays 1, the only one of
    // its side), then its first row's factor falls by z's 100 and x's norm
    // moves to what its second row, which x alone holds, gives: a factor
    // left as it was once is divided again when its norm moves.
    RawModel model;
    const Var x(Memory("x", 1)), z(Memory("z", 1)), s(Memory("s", 1));
    for (const Var& v : {x, z})
        model.addProximalFunction(std::make_shared<QuadPFun>(dense(1, 1, {0.01}), std::vector<Var>{v}, 1.0));
    model.addProximalFunction(std::make_shared<VarBoundIndicator>(s, std::vector<double>{-1.0}, std::vector<double>{1.0}));
    model.setVarIndex(x.memory(), 1);
    model.setVarIndex(z.memory(), 0);
    model.setVarIndex(s.memory(), 0);
    model.addConstraint(rows({LinTerm(x, 1.0), LinTerm(z, 100.0)}, {0.0}, {0.0}));
    model.addConstraint(rows({LinTerm(x, 0.25), LinTerm(s, -1.0)}, {0.0}, {0.0}));
    EquilibrationOptions everyPass;
    everyPass.keepSettled = false;
    const std::vector<double> kept = factorsOf(model, {}), read = factorsOf(model, everyPass);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(kept[i]), std::bit_cast<std::uint64_t>(read[i])) << "moving norm " << i;
}

// One pass over rows a_i x_i - s_i = 0 (s_i slacks, x_i under square terms):
// row i's norm is |a_i|, and its factor 1 / sqrt of that norm clamped to
// [1e-4, 1e4], 1 for a norm of 0, to the bit, in lanes and in the tail.
TEST(Equilibration, OnePassFactorsAreInverseRootsOfTheClampedRowNorms) {
    const std::vector<double> a{4.0, 0.0, 1e-9, 1e12, 2.25, 1e-4, 1e4, -9.0, 3e-5};
    const int k = static_cast<int>(a.size());
    RawModel model;
    const Var x(Memory("x", k));
    model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
    model.setVarIndex(x.memory(), 1);
    std::vector<double> diag(static_cast<size_t>(k * k), 0.0);
    for (int i = 0; i < k; ++i) diag[static_cast<size_t>(i * k + i)] = a[static_cast<size_t>(i)];
    addSlackRows(model, x, dense(k, k, diag), k);
    EquilibrationOptions one;
    one.passes = 1;
    const std::vector<double> e = factorsOf(model, one);
    ASSERT_EQ(e.size(), a.size());
    for (int i = 0; i < k; ++i) {
        const double norm = std::fabs(a[static_cast<size_t>(i)]);
        const double clamped = norm == 0.0 ? 1.0 : std::clamp(norm, 1e-4, 1e4);
        EXPECT_EQ(e[static_cast<size_t>(i)], 1.0 / std::sqrt(clamped)) << i;
    }
}

// minimise 1/2 |x - a|^2 over x >= 0 with an equality and two inequalities
// whose coefficients span six orders of magnitude: strictly convex, so its
// solution and multipliers are unique. Solved with and without equilibrated
// rows at a tight tolerance, the solution, the multipliers of the rows, the
// objective and the residuals agree.
RawModel scaledQp() {
    RawModel m;
    const Var x(Memory("x", 4));
    const std::vector<double> a{1.0, -2.0, 3.0, 0.5};
    std::vector<double> minusA(a.size());
    for (size_t j = 0; j < a.size(); ++j) minusA[j] = -a[j];
    m.addProximalFunction(std::make_shared<QuadPFun>(brask::fromTriplets({0, 1, 2, 3}, {0, 1, 2, 3}, {1, 1, 1, 1}, 4, 4),
                                                     dense(1, 4, minusA), std::vector<Var>{x}, 1.0));
    m.addProximalFunction(std::make_shared<VarBoundIndicator>(x, std::vector<double>(4, 0.0), std::vector<double>(4, 1e30)));
    m.addConstraint(rows({LinTerm(dense(1, 4, {1000, 0.001, 2000, 0}), x, 1.0)}, {3000}, {3000}));
    m.addConstraint(rows({LinTerm(dense(2, 4, {0.001, 0.002, 0, 0.004, 5, 0, 0, 5}), x, 1.0)}, {-1e30, -1e30}, {0.002, 4}));
    m.normalize();
    return m;
}

struct Outcome {
    std::vector<double> x, y;
    double objective = 0.0, primal = 0.0, dual = 0.0;
    int status = 0;
};

Outcome solve(bool equilibrate) {
    RawModel m = scaledQp();
    AutoBGSolver solver;
    AdmmSettings s = support::productSettings();
    s.verbose_level = 3;
    s.abs_epsilon = s.rel_epsilon = 1e-11;
    s.sub_opt_gap = 1e-11;
    s.iter_num_limit = 200000;
    s.equilibrate_data = equilibrate;
    const SolveRun run = runAutoBGSolver(m, solver, s, {});
    Outcome r;
    r.status = run.status;
    for (const auto& [mem, v] : run.solution.vectorValues)
        if (mem.name() == "x") r.x = v;
    r.y = solver.constraintMultipliers();
    r.objective = run.solution.primalObjective;
    r.primal = run.solution.primalGap;
    r.dual = run.solution.dualGap;
    EXPECT_EQ(solver.rowScale().empty(), !equilibrate);
    return r;
}

TEST(Equilibration, IsUndoneOnTheSolutionMultipliersObjectiveAndResiduals) {
    const Outcome on = solve(true), off = solve(false);
    ASSERT_EQ(on.status, SOLVE_OPT_SUCCESS) << on.primal << " " << on.dual;
    ASSERT_EQ(off.status, SOLVE_OPT_SUCCESS) << off.primal << " " << off.dual;
    ASSERT_EQ(on.x.size(), 4u);
    ASSERT_EQ(off.x.size(), 4u);
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(on.x[j], off.x[j], 1e-9) << j;
    ASSERT_EQ(on.y.size(), off.y.size());
    for (size_t i = 0; i < on.y.size(); ++i) EXPECT_NEAR(on.y[i], off.y[i], 1e-9 * (1.0 + std::fabs(off.y[i]))) << i;
    EXPECT_NEAR(on.objective, off.objective, 1e-9 * (1.0 + std::fabs(off.objective)));
    EXPECT_NEAR(on.primal, off.primal, 1e-9);
    EXPECT_NEAR(on.dual, off.dual, 1e-9);
    // The equality row holds: 1000 x0 + 0.001 x1 + 2000 x2 = 3000.
    EXPECT_NEAR(1000 * on.x[0] + 0.001 * on.x[1] + 2000 * on.x[2], 3000.0, 1e-6);
}

}  // namespace
}  // namespace equilibration_test
}  // namespace zq
