// The graph-form model and the three passes that bring it into y = A' x':
// build, dump and counts; the row terms; each rewrite case on small models;
// round trips on random seeded models (a feasible point of the original maps
// to a graph-form point where every indicator is 0 and the objective is the
// same, and the recoveries return it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "expr/Value.h"
#include "pogs/ADMMObjLAModel.h"
#include "pogs/PreSolvers.h"
#include "prox/BasicPFun.h"
#include "util/AdmmSettings.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "vars/Memory.h"

namespace zq {
namespace pre_solver_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Wraps a constant as the value object that BasicPFun takes for its parameters.
ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

// Starts from the global options, which have to be defined before they are read. Level 3 keeps the
// passes silent: the print tests below see output at level 0 and none at level 1.
AdmmSettings quietSettings() {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    return s;
}

// Row-major dense matrix of the tests.
struct Dense {
    // A default-constructed matrix is 0 x 0, which the tables and makeMap use to mean that a block
    // or map is absent.
    int r = 0, c = 0;
    std::vector<double> a;
    Dense() = default;
    Dense(int rows, int cols) : r(rows), c(cols), a(size_t(rows) * size_t(cols), 0.0) {}
    double& operator()(int i, int j) { return a[size_t(i) * size_t(c) + size_t(j)]; }
    double operator()(int i, int j) const { return a[size_t(i) * size_t(c) + size_t(j)]; }
    bool empty() const { return r == 0 || c == 0; }
};

// Passes the nonzero entries as row, column and value triplets. A NaN compares unequal to 0 and is
// therefore kept, which the test with NaN on a diagonal depends on.
std::shared_ptr<Matrix> toMatrix(const Dense& d) {
    std::vector<int> rows, cols;
    std::vector<double> vals;
    for (int i = 0; i < d.r; ++i)
        for (int j = 0; j < d.c; ++j)
            if (d(i, j) != 0.0) {
                rows.push_back(i);
                cols.push_back(j);
                vals.push_back(d(i, j));
            }
    return std::make_shared<Matrix>(d.r, d.c, rows, cols, vals);
}

std::vector<double> times(const Dense& m, const std::vector<double>& x) {
    std::vector<double> y(size_t(m.r), 0.0);
    for (int i = 0; i < m.r; ++i)
        for (int j = 0; j < m.c; ++j) y[size_t(i)] += m(i, j) * x[size_t(j)];
    return y;
}
// Objective terms see Q' x and not Q x, so this is the product used for the maps Q and P.
std::vector<double> timesT(const Dense& m, const std::vector<double>& y) {
    std::vector<double> x(size_t(m.c), 0.0);
    for (int i = 0; i < m.r; ++i)
        for (int j = 0; j < m.c; ++j) x[size_t(j)] += m(i, j) * y[size_t(i)];
    return x;
}
std::vector<double> concat(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a);
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

std::vector<double> product(const BlockMatrix& g, const std::vector<double>& x) {
    // An empty grid counts as 0 x 0, so the result is an empty vector and at is not called.
    const int R = isEmptyGrid(g) ? 0 : g.rows(), C = isEmptyGrid(g) ? 0 : g.cols();
    std::vector<double> y(size_t(R), 0.0);
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) y[size_t(i)] += g.at(i, j) * x[size_t(j)];
    return y;
}

// w * c * h(a t - b) of a scalar term; a zero coefficient contributes 0.
double termValue(const std::shared_ptr<ProximalFunction>& t, double v) {
    // The cast gives null for other function types; the failure is recorded and infinity returned,
    // so the caller's comparison fails as well.
    const auto* f = dynamic_cast<const BasicPFun*>(t.get());
    if (!f) {
        ADD_FAILURE() << "term is not a scalar function";
        return kInf;
    }
    const double a = f->a->getBroadcast(0, 0), b = f->b->getBroadcast(0, 0), c = f->c->getBroadcast(0, 0);
    // Must come before the evaluation: an indicator can be infinite, and 0 * infinity would be
    // NaN.
    if (c == 0.0) return 0.0;
    return f->weight * c * basicPFunValue(f->kind, a * v - b);
}

bool isIndicator(const std::shared_ptr<ProximalFunction>& t) {
    const auto* f = dynamic_cast<const BasicPFun*>(t.get());
    // Relies on the indicator kinds being contiguous in the enumeration, from BOX01 to LE0. A kind
    // added between them would count as an indicator too.
    return f && f->kind >= PFUN_IND_BOX01 && f->kind <= PFUN_IND_LE0;
}

// Casting to a reference throws std::bad_cast for another type, so use it where a scalar term is
// certain.
const BasicPFun& basic(const std::shared_ptr<ProximalFunction>& t) { return dynamic_cast<const BasicPFun&>(*t); }

// Checks a term h(a t - b) with coefficient and weight 1, the form that the row terms have.
void expectTerm(const std::shared_ptr<ProximalFunction>& t, int kind, double a, double b) {
    const BasicPFun& f = basic(t);
    EXPECT_EQ(f.kind, kind);
    EXPECT_DOUBLE_EQ(f.a->getBroadcast(0, 0), a);
    EXPECT_DOUBLE_EQ(f.b->getBroadcast(0, 0), b);
    EXPECT_DOUBLE_EQ(f.c->getBroadcast(0, 0), 1.0);
    EXPECT_EQ(f.weight, 1.0);
}

// A square of t - shift with its own coefficient. Each call makes a new object, and the tests use
// that identity to follow a term through a pass.
std::shared_ptr<BasicPFun> square(double shift, double coef = 1.0) {
    return std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(shift), num(coef));
}

// ---- graph-form model -----------------------------------------------------------------

TEST(GraphFormModel, BuildPadsTheShorterSideAndCounts) {
    struct Case {
        const char* name;
        // Row counts of the four blocks, where 0 leaves the block out, then the x and z variable
        // counts.
        int rA, rB, rC, rD, nx, nz;
        int eqRowsB, eqColsB;  // shape of B after the build
        // Variables are counted from the blocks and not from the terms: the first case has two
        // terms but no block, and expects 0.
        size_t vars, cons;
    };
    // In the dispatcher case A is 3x4 and C is 2x4, which gives 4 variables and 3 + 2 = 5
    // constraints. In the last, A is absent and B is 2x2, so the 3 x terms and 2 z columns make 5
    // variables.
    const Case cases[] = {
        {"no rows at all: counted by the blocks", 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},
        {"A only: B is a zero block of A's height", 3, 0, 0, 0, 2, 0, 3, 0, 2, 3},
        {"A and C, dispatcher record", 3, 0, 2, 0, 4, 0, 3, 0, 4, 5},
        {"B taller than A", 0, 2, 0, 0, 3, 2, 2, 2, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjLAModelData d;
        if (c.rA) d.A = std::make_shared<Matrix>(Matrix::Dense, c.rA, c.nx);
        if (c.rB) d.B = std::make_shared<Matrix>(Matrix::Dense, c.rB, c.nz);
        if (c.rC) d.C = std::make_shared<Matrix>(Matrix::Dense, c.rC, c.nx);
        if (c.rD) d.D = std::make_shared<Matrix>(Matrix::Dense, c.rD, c.nz);
        // Right-hand sides are as long as the taller block of their pair, which is the height both
        // blocks have after the padding.
        d.w.assign(size_t(std::max(c.rA, c.rB)), 0.0);
        d.l.assign(size_t(std::max(c.rC, c.rD)), 0.0);
        d.u.assign(size_t(std::max(c.rC, c.rD)), 1.0);
        for (int j = 0; j < c.nx; ++j) d.f.push_back(square(0.0));
        for (int j = 0; j < c.nz; ++j) d.g.push_back(square(0.0));
        const ADMMObjLAModel m(d);
        EXPECT_EQ(m.B.rows(), c.eqRowsB);
        EXPECT_EQ(m.B.cols(), c.eqColsB);
        // A is padded as well: absent next to a B with 2 rows, it comes out with 2 rows.
        EXPECT_EQ(m.A.rows(), std::max(c.rA, c.rB));
        if (c.rA) {
            // Compares pointers, so a build that copied the block would fail even with equal
            // entries.
            EXPECT_EQ(m.A.block(0, 0).matrix, d.A);  // the record's own matrix
        }
        EXPECT_EQ(m.numVars(), c.vars);
        EXPECT_EQ(m.numConstraints(), c.cons);
        EXPECT_EQ(m.sense(), 0);
        EXPECT_EQ(m.objectiveScale(), 1.0);
        EXPECT_EQ(m.objectiveConstant(), 0.0);
        EXPECT_EQ(m.w.size(), std::max(c.rA, c.rB));
        EXPECT_TRUE(isEmptyGrid(m.Q));
    }
}

TEST(GraphFormModel, DumpListsTermsThenTheBlocksInOrder) {
    ObjLAModelData d;
    d.A = std::make_shared<Matrix>(Matrix{{1, 2}});
    d.w = {3.0};
    auto t2 = square(1.0);
    // A weight other than 1 appears as a prefix in the dump, checked below as "2*".
    t2->weight = 2.0;
    d.f = {square(0.0), t2};
    const ADMMObjLAModel m(d);
    std::ostringstream os, first, second;
    m.dump(os);
    // The terms' own dumps supply the expected text, so this test fixes the layout around them and
    // not their format.
    d.f[0]->dump(first);
    t2->dump(second);
    const std::string out = os.str();
    const std::string head = "f_0=" + first.str() + "\nf_1=" + second.str() + "\nA:\n";
    EXPECT_EQ(out.substr(0, head.size()), head) << out;
    EXPECT_EQ(second.str().substr(0, 2), "2*");
    size_t at = 0;
    for (const char* label : {"A:\n", "B:\n", "w:\n", "l:\n", "C:\n", "D:\n", "u:\n", "Q:\n", "P:\n"}) {
        const size_t p = out.find(label, at);
        ASSERT_NE(p, std::string::npos) << label;
        // The next search starts behind this label, so a label printed out of order isn't found.
        at = p + 1;
    }
}

// ---- row terms -------------------------------------------------------------------------

TEST(GraphFormTerms, RangeTermsByBounds) {
    struct Case {
        // The bounds of one row, then the kind and the a and b expected in h(a t - b).
        double l, u;
        int kind;
        double a, b;
    };
    // Magnitudes from 1e30 up count as infinite, so -1e30 to 1e30 is a free row. A finite range is
    // mapped onto [0, 1]: for 2 to 6, a = 1 / (6 - 2) = 0.25 and b = 2 / 4 = 0.5.
    const Case cases[] = {
        {-1e30, 1e30, PFUN_ZERO, 1, 0},  {-2e30, kInf, PFUN_ZERO, 1, 0}, {-kInf, 5, PFUN_IND_LE0, 1, 5},
        {0, 1e30, PFUN_IND_GE0, 1, 0},   {-3, 2e30, PFUN_IND_GE0, 1, -3}, {2, 6, PFUN_IND_BOX01, 0.25, 0.5},
        {3, 3, PFUN_IND_EQ0, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.l) + " " + std::to_string(c.u));
        const auto t = makeRangeTerm(c.l, c.u);
        // expectTerm dereferences the term, so a null one must stop the test here.
        ASSERT_TRUE(t);
        expectTerm(t, c.kind, c.a, c.b);
    }
    const auto box = makeRangeTerm(2, 6);
    // With a = 0.25 and b = 0.5, 2 maps to 0 and 6 to 1, both inside the box, while 7 maps to 1.25
    // and is infeasible.
    EXPECT_EQ(termValue(box, 2.0), 0.0);
    EXPECT_EQ(termValue(box, 6.0), 0.0);
    EXPECT_EQ(termValue(box, 7.0), kInf);
    EXPECT_EQ(termValue(makeRangeTerm(3, 3), 3.5), kInf);
    // Crossed bounds give a null term; in the pass this situation ends as infeasible.
    EXPECT_FALSE(makeRangeTerm(4, 3));

    // The argument becomes the key of a scalar variable, while a, b and the coefficient are 0, so
    // the term adds nothing to the objective.
    const auto pad = makeZeroPadTerm(7);
    EXPECT_EQ(pad->kind, PFUN_ZERO);
    EXPECT_EQ(pad->a->getBroadcast(0, 0), 0.0);
    EXPECT_EQ(pad->b->getBroadcast(0, 0), 0.0);
    EXPECT_EQ(pad->c->getBroadcast(0, 0), 0.0);
    ASSERT_EQ(pad->vars.size(), 1u);
    EXPECT_EQ(pad->vars[0].memory().kind(), Memory::kScalarElement);
    EXPECT_EQ(pad->vars[0].memory().keyIndex(), 7u);
    expectTerm(makeEqualityTerm(-2.5), PFUN_IND_EQ0, 1, -2.5);
}

// ---- EliminateConsPreSolver on small models ---------------------------------------------

struct Small {
    // Kept next to the model so that the terms can be compared by pointer after a pass has
    // rearranged the model.
    ObjLAModelData d;
    std::unique_ptr<ADMMObjLAModel> m;
    // Call it once d is filled; later changes to d are not passed on to the model.
    void make() { m = std::make_unique<ADMMObjLAModel>(d); }
};

TEST(GraphFormEliminate, CasesOnSmallModels) {
    const AdmmSettings st = quietSettings();
    struct Case {
        const char* name;
        Dense A, B, C, D;
        std::vector<double> w, l, u;
        int nf, ng;
        // Which way the pass took. In this table 4 eliminates x, 5 eliminates z, 6 has no z side,
        // 3 stacks equalities alone and 0 stacks both kinds of row. 1 and 2 also stack both, with
        // w zero and a square diagonal A or B.
        int rewriteCase;
        Dense expected;  // A' (empty: only the shape is checked)
        int rows, cols;
    };
    // Takes the column count from the first row, so it needs at least one row, and no row may be
    // longer than the first.
    auto dense = [](std::initializer_list<std::initializer_list<double>> rows) {
        Dense d(int(rows.size()), int(rows.begin()->size()));
        int i = 0;
        for (const auto& r : rows) {
            int j = 0;
            for (double v : r) d(i, j++) = v;
            ++i;
        }
        return d;
    };
    // Solving diag(2, 4) x - z = 0 for x gives x = diag(0.5, 0.25) z, the expected A'. Solving for
    // z negates: row 0 of A, {1, 2, 3}, divided by 2 becomes {-0.5, -1, -1.5}. An elimination
    // needs w zero, a square diagonal block and no inequalities; otherwise the rows are stacked
    // with A and B side by side over C and D.
    const Case cases[] = {
        {"no z side: A over C", dense({{1, 2}, {3, 4}}), {}, dense({{5, 6}}), {}, {1, 2}, {0}, {1}, 2, 0, 6,
         dense({{1, 2}, {3, 4}, {5, 6}}), 3, 2},
        {"no z side, equalities only", dense({{1, 2}}), {}, {}, {}, {1}, {}, {}, 2, 0, 6, dense({{1, 2}}), 1, 2},
        {"terms past the blocks get zero columns", dense({{1, 2}}), {}, {}, {}, {1}, {}, {}, 3, 0, 6,
         dense({{1, 2, 0}}), 1, 3},
        {"x and z with inequalities: stacked", dense({{1, 2}}), dense({{3}}), dense({{4, 5}}), dense({{6}}), {1},
         {0}, {1}, 2, 1, 0, dense({{1, 2, 3}, {4, 5, 6}}), 2, 3},
        {"x - z = 0: x eliminated", dense({{1, 0}, {0, 1}}), dense({{-1, 0}, {0, -1}}), {}, {}, {0, 0}, {}, {}, 2,
         2, 4, dense({{1, 0}, {0, 1}}), 2, 2},
        {"diag(2, 4) x - z = 0", dense({{2, 0}, {0, 4}}), dense({{-1, 0}, {0, -1}}), {}, {}, {0, 0}, {}, {}, 2, 2,
         4, dense({{0.5, 0}, {0, 0.25}}), 2, 2},
        {"A x + diag(2, 4) z = 0: z eliminated", dense({{1, 2, 3}, {4, 0, 8}}), dense({{2, 0}, {0, 4}}), {}, {},
         {0, 0}, {}, {}, 3, 2, 5, dense({{-0.5, -1, -1.5}, {-1, 0, -2}}), 2, 3},
        {"w not zero: stacked", dense({{1, 0}, {0, 1}}), dense({{-1, 0}, {0, -1}}), {}, {}, {0, 1}, {}, {}, 2, 2, 3,
         dense({{1, 0, -1, 0}, {0, 1, 0, -1}}), 2, 4},
        {"diagonal x side with inequalities: stacked", dense({{2}}), dense({{1, 1}}), dense({{1}}), dense({{0, 1}}),
         {0}, {-1}, {1}, 1, 2, 1, dense({{2, 1, 1}, {1, 0, 1}}), 2, 3},
        {"diagonal z side with inequalities: stacked", dense({{1, 1}}), dense({{3}}), dense({{1, 0}}),
         dense({{1}}), {0}, {-1}, {1}, 2, 1, 2, dense({{1, 1, 3}, {1, 0, 1}}), 2, 3},
        {"tall diagonal: extra row kept", dense({{2, 0}, {0, 3}, {0, 0}}), dense({{1}, {1}, {1}}), {}, {},
         {0, 0, 0}, {}, {}, 2, 1, 3, dense({{2, 0, 1}, {0, 3, 1}, {0, 0, 1}}), 3, 3},
        {"g terms without a z block: further columns", dense({{1, 2}}), {}, dense({{1, 1}}), {}, {1}, {0}, {2}, 2,
         2, 0, dense({{1, 2, 0, 0}, {1, 1, 0, 0}}), 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Small s;
        // An absent block stays a null pointer in the record and isn't passed as a matrix of size
        // 0.
        if (!c.A.empty()) s.d.A = toMatrix(c.A);
        if (!c.B.empty()) s.d.B = toMatrix(c.B);
        if (!c.C.empty()) s.d.C = toMatrix(c.C);
        if (!c.D.empty()) s.d.D = toMatrix(c.D);
        s.d.w = c.w;
        s.d.l = c.l;
        s.d.u = c.u;
        std::vector<std::shared_ptr<ProximalFunction>> f, g;
        for (int j = 0; j < c.nf; ++j) s.d.f.push_back(square(j));
        for (int j = 0; j < c.ng; ++j) s.d.g.push_back(square(10 + j));
        s.make();
        EliminateConsPreSolver pass;
        ASSERT_EQ(pass.run(*s.m, st), 0);
        EXPECT_EQ(pass.rewriteCase, c.rewriteCase);
        // Fatal on purpose: the loops below index A by the expected shape.
        ASSERT_EQ(s.m->A.rows(), c.rows);
        ASSERT_EQ(s.m->A.cols(), c.cols);
        for (int i = 0; i < c.rows; ++i)
            for (int j = 0; j < c.cols; ++j) EXPECT_DOUBLE_EQ(s.m->A.at(i, j), c.expected(i, j)) << i << "," << j;
        // The constraints now live in A, f and g alone; a block left behind would state them
        // twice.
        for (const BlockMatrix* b : {&s.m->B, &s.m->C, &s.m->D, &s.m->Q, &s.m->P}) EXPECT_TRUE(isEmptyGrid(*b));
        EXPECT_EQ(s.m->w.size(), 0);
        EXPECT_EQ(s.m->l.size(), 0);
        // In y = A' x', f has one term per row and g one per column, including rows and columns
        // that were padded.
        ASSERT_EQ(int(s.m->f.size()), c.rows);
        ASSERT_EQ(int(s.m->g.size()), c.cols);
        // Every objective term is kept, each exactly once.
        for (const auto& t : s.d.f)
            EXPECT_EQ(std::count(s.m->f.begin(), s.m->f.end(), t) + std::count(s.m->g.begin(), s.m->g.end(), t), 1);
        for (const auto& t : s.d.g)
            EXPECT_EQ(std::count(s.m->f.begin(), s.m->f.end(), t) + std::count(s.m->g.begin(), s.m->g.end(), t), 1);
        // In the two eliminations f holds objective terms of the eliminated side, so the order of
        // indicators checked here applies to stacking.
        if (c.rewriteCase != 4 && c.rewriteCase != 5) {
            // Equality terms in row order, then the range terms.
            for (size_t i = 0; i < c.w.size(); ++i) expectTerm(s.m->f[i], PFUN_IND_EQ0, 1, c.w[i]);
            for (size_t i = 0; i < c.l.size(); ++i)
                EXPECT_NE(basic(s.m->f[c.w.size() + i]).kind, PFUN_SQUARE);
            // The x terms first, padded to the x count, then the z terms.
            for (int j = 0; j < c.nf; ++j) EXPECT_EQ(s.m->g[size_t(j)], s.d.f[size_t(j)]);
        }
        // Recovery: x vector from the columns, z vector from what the case
        // says.
        ZQSolution sol;
        // Columns get values from 100 and rows from 200, so each recovered number tells where it
        // was taken from.
        for (int j = 0; j < c.cols; ++j) sol.primalValues.push_back(100 + j);
        for (int i = 0; i < c.rows; ++i) sol.rowValues.push_back(200 + i);
        pass.recover(sol);
        // The x count is the widest of A, C and the number of f terms: with A of 2 columns and 3
        // terms it is 3.
        const size_t nx = size_t(std::max({c.A.c, c.C.c, c.nf}));
        switch (c.rewriteCase) {
            case 4:
                // x was eliminated, so the columns are z and the rows are x; recovery has to
                // exchange the two vectors.
                EXPECT_EQ(sol.primalValues.size(), size_t(c.rows));
                EXPECT_EQ(sol.primalValues[0], 200);
                EXPECT_EQ(sol.rowValues[0], 100);
                break;
            case 5:
                // z was eliminated: the columns are already x and the rows already z, so both stay
                // in place.
                EXPECT_EQ(sol.primalValues[0], 100);
                EXPECT_EQ(sol.rowValues[0], 200);
                break;
            case 6:
                // Without a z side the row values are constraint activities, so they must not come
                // back as z.
                EXPECT_EQ(sol.primalValues.size(), nx);
                EXPECT_TRUE(sol.rowValues.empty());
                break;
            default:
                ASSERT_EQ(sol.primalValues.size(), nx);
                // The columns are x followed by z, and z comes from the column tail, not from the
                // rows. With 2 x columns out of 3, z[0] is the third column, 102.
                ASSERT_EQ(sol.rowValues.size(), size_t(c.cols) - nx);
                EXPECT_EQ(sol.rowValues[0], 100 + double(nx));
                break;
        }
    }
}

TEST(GraphFormEliminate, CrossedAndEqualBoundsAndLeftoverMaps) {
    const AdmmSettings st = quietSettings();
    // Crossed bounds, equal bounds and a free row, each with the status that the pass should
    // return.
    for (const auto& [lo, up, status] : std::vector<std::tuple<double, double, int>>{
             {2.0, 1.0, SOLVE_INFEASIBLE}, {1.0, 1.0, 0}, {-kInf, kInf, 0}}) {
        Small s;
        s.d.C = std::make_shared<Matrix>(Matrix{{1, 1}});
        s.d.l = {lo};
        s.d.u = {up};
        s.d.f = {square(0), square(0)};
        s.make();
        EliminateConsPreSolver pass;
        EXPECT_EQ(pass.run(*s.m, st), status) << lo << " " << up;
        // Equal bounds become an equality at that value rather than a box, whose scale 1 / (u - l)
        // would divide by 0.
        if (status == 0 && lo == up) expectTerm(s.m->f[0], PFUN_IND_EQ0, 1, 1.0);
    }
    // Blocks whose rows disagree, or a right-hand side of another length,
    // would lose or invent rows: refused.
    for (const bool shortW : {true, false}) {
        Small s;
        s.d.A = std::make_shared<Matrix>(Matrix{{1, 1}, {1, 0}});
        s.d.w = {1, 2};
        s.d.f = {square(0), square(0)};
        s.make();
        // The mismatch is put in after the build, because building the model pads the shorter
        // block and would even it out. First w has 1 entry against 2 rows, then B has 3 rows
        // against A's 2.
        if (shortW)
            s.m->w = BlockVector(1);
        else
            s.m->B = BlockMatrix(std::make_shared<Matrix>(Matrix{{1}, {2}, {3}}));
        EliminateConsPreSolver pass;
        EXPECT_EQ(pass.run(*s.m, st), SOLVE_PRE_FAILURE) << shortW;
    }
    // A map in front of the terms cannot be carried: refused, not dropped.
    Small s;
    s.d.A = std::make_shared<Matrix>(Matrix{{1, 1}});
    s.d.w = {1};
    // Maps have to be folded into the blocks by ToScalarPreSolver first; this model skips that
    // pass deliberately.
    s.d.Q = std::make_shared<Matrix>(Matrix{{1, 1}, {0, 1}});
    s.d.f = {square(0), square(0)};
    s.make();
    EliminateConsPreSolver pass;
    EXPECT_EQ(pass.run(*s.m, st), SOLVE_PRE_FAILURE);
}

TEST(GraphFormEliminate, EliminationPrintsOnlyAtDetailLevel) {
    for (const int level : {0, 1}) {
        Small s;
        s.d.A = std::make_shared<Matrix>(Matrix{{1, 2}, {3, 4}});
        s.d.B = std::make_shared<Matrix>(Matrix{{2, 0}, {0, 4}});
        // Zero w, a square diagonal B and no inequalities lead to case 5, the elimination of z,
        // which is the path that prints.
        s.d.w = {0, 0};
        s.d.f = {square(0), square(0)};
        s.d.g = {square(0), square(0)};
        s.make();
        AdmmSettings st = quietSettings();
        st.verbose_level = level;
        EliminateConsPreSolver pass;
        testing::internal::CaptureStdout();
        EXPECT_EQ(pass.run(*s.m, st), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pass.rewriteCase, 5);
        // Level 0 is the detailed one here; from level 1 on the pass must be silent.
        EXPECT_EQ(out.empty(), level > 0) << out;
        if (level == 0) {
            // The row-scaled copy, then its negation.
            EXPECT_NE(out.find("0.5"), std::string::npos);
            EXPECT_NE(out.find("-0.5"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace pre_solver_test
}  // namespace zq

namespace zq {
namespace pre_solver_test {
namespace {

// ---- round trips on random models ------------------------------------------------------

enum MapKind { NoMap, DiagMap, GeneralMap, WideDiagMap };
// How the equality rows are made: from the point (w = A x + B z), or with
// w = 0 and a square diagonal A (or B), or a tall diagonal A with an extra
// zero row, or a square diagonal A with w not 0.
enum RowKind { FromPoint, DiagX, DiagZ, TallDiagX, DiagXNonzeroW };

struct Shape {
    const char* name;
    // Variable counts, then the equality and inequality row counts. rA is read for FromPoint
    // alone; the other row kinds take their height from the diagonal block.
    int nx, nz, rA, rC;
    MapKind q, p;
    RowKind rows;
    bool zBlocks;  // B and D present (else the z side is its terms only)
    // Whether ToXSidePreSolver is expected to move the z side over to x, as it does when x is
    // empty.
    bool swapped;
    // The rewrite case expected from ToScalarPreSolver and from EliminateConsPreSolver.
    int scalarCase, elimCase;
};

// A random model around a point (x, z) that satisfies every constraint, the
// inequality rows strictly or with l = u.
struct RandomModel {
    // The record handed to the model; the other members describe the point and the maps that the
    // test follows by hand.
    ObjLAModelData d;
    std::vector<double> x, z;
    // Sum of the f and g terms at the point, which the rewritten model has to reproduce.
    double objective = 0.0;
    Dense Q, P;
};

Dense randomDense(std::mt19937& gen, int r, int c, double zeroShare) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense m(r, c);
    // The first draw, moved to [0, 1), decides whether the entry is zero: with a share of 0.2, a
    // draw of -0.7 becomes 0.15 and gives 0. Otherwise a second draw is the value. A share of 0
    // zeroes nothing.
    for (double& v : m.a) v = (u(gen) + 1.0) * 0.5 < zeroShare ? 0.0 : u(gen);
    return m;
}

Dense diagonalMap(std::mt19937& gen, int r, int c) {
    std::uniform_real_distribution<double> u(0.5, 2.0);
    Dense m(r, c);
    // Magnitudes between 0.5 and 2 keep divisions by the diagonal well behaved, and alternating
    // signs catch a scaling that assumes positive entries.
    for (int i = 0; i < std::min(r, c); ++i) m(i, i) = (i % 2 ? -1.0 : 1.0) * u(gen);
    return m;
}

Dense makeMap(std::mt19937& gen, MapKind k, int n) {
    switch (k) {
        case DiagMap: return diagonalMap(gen, n, n);
        // One column more than rows, so that Q' x has n + 1 values and there is one more term than
        // variables.
        case GeneralMap: return randomDense(gen, n, n + 1, 0.2);
        // Diagonal but not square. It can't be undone by scaling the variables, so the pass has to
        // lift it.
        case WideDiagMap: return diagonalMap(gen, n, n + 1);
        // An empty matrix stands for no map: the terms then see the variables directly.
        default: return Dense();
    }
}

// Draws a point first and builds the rows around it, so feasibility holds by construction. Where w
// must be 0, part of the point is solved for instead.
RandomModel makeRandom(const Shape& s, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    RandomModel r;
    r.x.resize(size_t(s.nx));
    r.z.resize(size_t(s.nz));
    for (double& v : r.x) v = u(gen);
    for (double& v : r.z) v = u(gen);
    r.Q = makeMap(gen, s.q, s.nx);
    r.P = makeMap(gen, s.p, s.nz);
    // Without z blocks, B and D get 0 columns, count as empty and are left out of the record,
    // while the z terms are still added.
    const int zc = s.zBlocks ? s.nz : 0;
    Dense A, B;
    switch (s.rows) {
        case DiagX:
        case DiagXNonzeroW:
            A = diagonalMap(gen, s.nx, s.nx);
            B = randomDense(gen, s.nx, zc, 0.2);
            if (s.rows == DiagX) {
                const std::vector<double> bz = times(B, r.z);
                // Solves row i of A x + B z = 0 for x: with A(i, i) = 2 and (B z)_i = 3, x_i is
                // -1.5. With a nonzero w the random x is kept and w follows from it.
                for (int i = 0; i < s.nx; ++i) r.x[size_t(i)] = -bz[size_t(i)] / A(i, i);
            }
            break;
        case DiagZ: {
            B = diagonalMap(gen, s.nz, s.nz);
            A = randomDense(gen, s.nz, s.nx, 0.2);
            const std::vector<double> ax = times(A, r.x);
            // The mirrored step: x stays random and z is solved from the diagonal B.
            for (int i = 0; i < s.nz; ++i) r.z[size_t(i)] = -ax[size_t(i)] / B(i, i);
            break;
        }
        case TallDiagX: {
            // The last row of A is zero, so no choice of x can balance that row; z has to satisfy
            // it alone.
            A = diagonalMap(gen, s.nx + 1, s.nx);
            // A zero share of 0 keeps the last row of B from being zeroed, since its squared
            // length is a divisor below.
            B = randomDense(gen, s.nx + 1, zc, 0.0);
            // z in the null space of the last row of B, then x from the rest.
            double bb = 0.0, bz = 0.0;
            for (int j = 0; j < zc; ++j) bb += B(s.nx, j) * B(s.nx, j), bz += B(s.nx, j) * r.z[size_t(j)];
            // Subtracts the part of z along that row. For a row (1, 1) and z = (3, 1), bz is 4 and
            // bb is 2, so z becomes (1, -1) and the product is 0.
            for (int j = 0; j < zc; ++j) r.z[size_t(j)] -= bz / bb * B(s.nx, j);
            // Has to follow the projection, since x must balance the changed z.
            const std::vector<double> v = times(B, r.z);
            for (int i = 0; i < s.nx; ++i) r.x[size_t(i)] = -v[size_t(i)] / A(i, i);
            break;
        }
        default:
            A = randomDense(gen, s.rA, s.nx, 0.2);
            B = randomDense(gen, s.rA, zc, 0.2);
            break;
    }
    const Dense C = randomDense(gen, s.rC, s.nx, 0.2), D = randomDense(gen, s.rC, zc, 0.2);
    const std::vector<double> zc0(size_t(zc), 0.0);
    const std::vector<double>& zs = s.zBlocks ? r.z : zc0;
    std::vector<double> w = times(A, r.x), v = times(C, r.x);
    const std::vector<double> bw = times(B, zs), dv = times(D, zs);
    for (size_t i = 0; i < w.size(); ++i) w[i] += bw[i];
    for (size_t i = 0; i < v.size(); ++i) v[i] += dv[i];
    // Rounding can leave A x + B z slightly off 0 although the point was solved for, and the
    // eliminations need a zero w.
    if (s.rows == DiagX || s.rows == DiagZ || s.rows == TallDiagX) std::fill(w.begin(), w.end(), 0.0);
    for (size_t i = 0; i < v.size(); ++i) {
        double lo = v[i] - 0.5, up = v[i] + 0.5;
        // The row index picks the kind of bounds: two-sided, lower only, upper only, equal, free.
        // A shape needs 5 inequality rows to get each of them.
        switch (i % 5) {
            case 1: up = 1e30; break;
            case 2: lo = -kInf; break;
            case 3: lo = up = v[i]; break;
            // Mixes a finite number beyond 1e30 with a true infinity; both must count as no bound.
            case 4: lo = -2e30, up = kInf; break;
            default: break;
        }
        r.d.l.push_back(lo);
        r.d.u.push_back(up);
    }
    if (!A.empty()) r.d.A = toMatrix(A);
    if (!B.empty()) r.d.B = toMatrix(B);
    if (!C.empty()) r.d.C = toMatrix(C);
    if (!D.empty()) r.d.D = toMatrix(D);
    if (!r.Q.empty()) r.d.Q = toMatrix(r.Q);
    if (!r.P.empty()) r.d.P = toMatrix(r.P);
    r.d.w = w;
    // Terms at the mapped values, with weights and coefficients that differ.
    const std::vector<double> qx = r.Q.empty() ? r.x : timesT(r.Q, r.x);
    const std::vector<double> pz = r.P.empty() ? r.z : timesT(r.P, r.z);
    // Adds one term for each mapped value and adds its value at the point to the objective.
    // Coefficients lie between 0.5 and 1.5 and every second term has weight 2, so terms that
    // change places change the sum.
    auto addTerms = [&](std::vector<std::shared_ptr<ProximalFunction>>& list, const std::vector<double>& at) {
        for (double t : at) {
            auto term = square(u(gen), 0.5 + std::fabs(u(gen)));
            if (list.size() % 2) term->weight = 2.0;
            r.objective += termValue(term, t);
            list.push_back(term);
        }
    };
    addTerms(r.d.f, qx);
    addTerms(r.d.g, pz);
    return r;
}

// These four read the case of ToScalarPreSolver. 0 lifts both sides, 1 scales x and lifts z, 2
// lifts x and scales z, 3 scales both; 4 and 5 lift or scale x when there is no z side. A lift
// case can occur without a map, so callers also check that the map is not empty.
bool liftsX(int c) { return c == 0 || c == 2 || c == 4; }
bool liftsZ(int c) { return c == 0 || c == 1; }
bool scalesX(int c) { return c == 1 || c == 3 || c == 5; }
bool scalesZ(int c) { return c == 2 || c == 3; }

// Reads the diagonal alone, which is enough for the square diagonal maps that get scaled.
std::vector<double> diagTimes(const Dense& m, const std::vector<double>& x) {
    std::vector<double> r(x.size());
    for (size_t i = 0; i < x.size(); ++i) r[i] = m(int(i), int(i)) * x[i];
    return r;
}

void expectNear(const std::vector<double>& a, const std::vector<double>& b, double tol, const char* what) {
    // Ends this helper, not the calling test, on a length mismatch and so guards the indexing
    // below.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " " << i;
}

TEST(GraphFormPreSolve, RandomModelsRoundTripThroughAllThreePasses) {
    // In the last shape, lifting Q adds rows and columns to A, which is then no longer square and
    // diagonal, so an elimination that was possible before becomes plain stacking, case 3.
    const Shape shapes[] = {
        {"no z side", 4, 0, 2, 5, NoMap, NoMap, FromPoint, false, false, 4, 6},
        {"no z side, diagonal Q", 4, 0, 2, 3, DiagMap, NoMap, FromPoint, false, false, 5, 6},
        {"no z side, general Q", 3, 0, 2, 3, GeneralMap, NoMap, FromPoint, false, false, 4, 6},
        {"no z side, wide diagonal Q is lifted", 3, 0, 2, 2, WideDiagMap, NoMap, FromPoint, false, false, 4, 6},
        {"x side empty: z moves over", 0, 3, 2, 3, NoMap, GeneralMap, FromPoint, true, true, 4, 6},
        {"z side, no maps", 3, 2, 2, 4, NoMap, NoMap, FromPoint, true, false, 0, 0},
        {"z side, inequalities only", 3, 2, 0, 4, NoMap, GeneralMap, FromPoint, true, false, 0, 0},
        {"z side, both diagonal", 3, 2, 2, 3, DiagMap, DiagMap, FromPoint, true, false, 3, 0},
        {"z side, Q general, P diagonal", 3, 2, 2, 3, GeneralMap, DiagMap, FromPoint, true, false, 2, 0},
        {"z side, Q diagonal, P general", 3, 2, 2, 3, DiagMap, GeneralMap, FromPoint, true, false, 1, 0},
        {"z side, both general", 3, 2, 2, 3, GeneralMap, GeneralMap, FromPoint, true, false, 0, 0},
        {"z side, P wide diagonal is lifted", 2, 3, 2, 2, DiagMap, WideDiagMap, FromPoint, true, false, 1, 0},
        {"g terms without z blocks", 3, 2, 2, 3, NoMap, NoMap, FromPoint, false, false, 0, 0},
        {"g terms without z blocks, equalities only", 3, 2, 2, 0, NoMap, NoMap, FromPoint, false, false, 0, 3},
        {"x eliminated", 3, 4, 3, 0, NoMap, NoMap, DiagX, true, false, 0, 4},
        {"x eliminated, diagonal P", 3, 4, 3, 0, NoMap, DiagMap, DiagX, true, false, 2, 4},
        {"z eliminated", 4, 3, 3, 0, NoMap, NoMap, DiagZ, true, false, 0, 5},
        {"z eliminated, diagonal Q", 4, 3, 3, 0, DiagMap, NoMap, DiagZ, true, false, 1, 5},
        {"diagonal A, w not zero", 3, 2, 3, 0, NoMap, NoMap, DiagXNonzeroW, true, false, 0, 3},
        {"diagonal A, w zero, with inequalities", 3, 2, 3, 2, NoMap, NoMap, DiagX, true, false, 0, 1},
        {"diagonal B, w zero, with inequalities", 4, 3, 3, 2, NoMap, NoMap, DiagZ, true, false, 0, 2},
        {"tall diagonal A with an extra row", 2, 3, 3, 0, NoMap, NoMap, TallDiagX, true, false, 0, 3},
        {"lifted map ahead of an elimination", 3, 4, 3, 0, GeneralMap, NoMap, DiagX, true, false, 0, 3},
    };
    const AdmmSettings st = quietSettings();
    for (const Shape& s : shapes) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(s.name) + " seed " + std::to_string(seed));
            const RandomModel r = makeRandom(s, seed);
            ADMMObjLAModel m(r.d);
            // Each pass object remembers what it did for its own recover, so the same three
            // objects must be used on the way back.
            ToXSidePreSolver toX;
            ToScalarPreSolver toScalar;
            EliminateConsPreSolver elim;
            ASSERT_EQ(toX.run(m, st), 0);
            EXPECT_EQ(toX.swapped, s.swapped);
            // Taken before the scalar pass, so that the rows added by lifting can be counted.
            const int eqRows = m.w.size();
            ASSERT_EQ(toScalar.run(m, st), 0);
            EXPECT_EQ(toScalar.rewriteCase, s.scalarCase);
            EXPECT_TRUE(isEmptyGrid(m.Q));
            EXPECT_TRUE(isEmptyGrid(m.P));

            // The point in the variables of each pass.
            std::vector<double> x = r.x, z = r.z;
            Dense Q = r.Q, P = r.P;
            // If the z side moved over, the point and the maps have to change sides together.
            if (toX.swapped) std::swap(x, z), std::swap(Q, P);
            const int c = toScalar.rewriteCase;
            int lifted = 0;
            // Lifting puts the mapped values Q' x in front of x as new variables, tied to it by
            // one equality row each. A 3x4 map turns 3 variables into 4 + 3 = 7 and adds 4 rows.
            if (liftsX(c) && !Q.empty()) x = concat(timesT(Q, x), x), lifted += Q.c;
            // Scaling replaces x by diag(Q) x, so that the terms see the new variable directly and
            // no rows are added.
            if (scalesX(c)) x = diagTimes(Q, x);
            if (liftsZ(c) && !P.empty()) z = concat(timesT(P, z), z), lifted += P.c;
            if (scalesZ(c)) z = diagTimes(P, z);
            // Lifting adds equality rows with zeros in front of w.
            EXPECT_EQ(m.w.size(), eqRows + lifted);
            for (int i = 0; i < lifted; ++i) EXPECT_EQ(m.w.at(i), 0.0);

            // Equality and inequality rows together, counted before the pass empties w and l.
            const int rowsBefore = m.w.size() + m.l.size();
            ASSERT_EQ(elim.run(m, st), 0);
            EXPECT_EQ(elim.rewriteCase, s.elimCase);
            std::vector<double> cols, expectRows;
            switch (elim.rewriteCase) {
                // x is gone: the columns hold z, and the rows of A' must reproduce x.
                case 4: cols = z, expectRows = x; break;
                case 5: cols = x, expectRows = z; break;
                case 6: cols = x; break;
                default: cols = concat(x, z); break;
            }
            ASSERT_EQ(m.A.cols(), int(cols.size()));
            ASSERT_EQ(m.g.size(), cols.size());
            // No row is dropped: stacking keeps every row, an elimination
            // has one row per eliminated entry.
            if (expectRows.empty())
                EXPECT_EQ(m.A.rows(), rowsBefore);
            else
                EXPECT_EQ(m.A.rows(), int(expectRows.size()));
            ASSERT_EQ(int(m.f.size()), m.A.rows());
            // From here the rewritten model is evaluated at the mapped point, with the row values
            // computed from A' and not from the original blocks.
            const std::vector<double> y = product(m.A, cols);
            if (!expectRows.empty()) expectNear(y, expectRows, 1e-12, "eliminated entries");
            double objective = 0.0;
            for (size_t i = 0; i < y.size(); ++i) {
                const double v = termValue(m.f[i], y[i]);
                if (isIndicator(m.f[i])) {
                    // The point satisfies the original constraints, so an infinite value means
                    // that a row or its bounds were changed on the way.
                    EXPECT_EQ(v, 0.0) << "row " << i << " at " << y[i];
                }
                objective += v;
            }
            for (size_t j = 0; j < cols.size(); ++j) objective += termValue(m.g[j], cols[j]);
            // Relative for objectives above 1 and absolute below.
            EXPECT_NEAR(objective, r.objective, 1e-9 * std::max(1.0, std::fabs(r.objective)));

            ZQSolution sol;
            sol.primalValues = cols;
            sol.rowValues = y;
            // Recovery runs in the reverse order of the passes, since each one undoes its change
            // on the variables that the later pass has already restored.
            elim.recover(sol);
            toScalar.recover(sol);
            toX.recover(sol);
            expectNear(sol.primalValues, r.x, 1e-12, "x");
            // With no z blocks and case 6 the z vector comes back empty. Where g terms exist
            // without blocks, z was appended as columns and must return.
            expectNear(sol.rowValues, s.zBlocks || s.elimCase != 6 ? r.z : std::vector<double>{}, 1e-12, "z");
        }
    }
}

}  // namespace
}  // namespace pre_solver_test
}  // namespace zq

namespace zq {
namespace pre_solver_test {
namespace {

TEST(GraphFormModel, ConsistencyEqualityAndClear) {
    ObjLAModelData d;
    d.A = std::make_shared<Matrix>(Matrix{{1, 2}});
    d.C = std::make_shared<Matrix>(Matrix{{1, 0}, {0, 1}});
    d.w = {1};
    d.l = {0, 0};
    d.u = {1, 1};
    d.f = {square(0), square(0)};
    ADMMObjLAModel m(d);
    EXPECT_TRUE(m.isConsistent());
    EXPECT_FALSE(m.isEmpty());
    ADMMObjLAModel copy(m);
    EXPECT_TRUE(copy == m);
    // Terms are compared as objects and not by their parameters, so an equal square still makes
    // the models differ.
    copy.f[1] = square(0);  // same function, another object
    EXPECT_TRUE(copy != m);
    copy = m;
    // Two inequality rows with a single upper bound. Equality passes over u, so isConsistent is
    // what notices.
    copy.u = BlockVector(1);  // u is not compared, but consistency sees it
    EXPECT_TRUE(copy == m);
    EXPECT_FALSE(copy.isConsistent());
    copy = m;
    // A map needs one column for each term, because the terms act on the entries of Q' x.
    copy.Q = BlockMatrix(std::make_shared<Matrix>(Matrix{{1, 0, 0}, {0, 1, 0}}));  // three columns, two terms
    EXPECT_FALSE(copy.isConsistent());
    copy.clear();
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_TRUE(copy.f.empty());
    EXPECT_EQ(copy.w.size(), 0);
}

}  // namespace
}  // namespace pre_solver_test
}  // namespace zq

namespace zq {
namespace pre_solver_test {
namespace {

TEST(GraphFormPreSolve, WhichMapsAreScaled) {
    // A map is scaled when it is square and diagonal with a nonzero diagonal; in the other cases
    // it is lifted.
    struct Case {
        const char* name;
        std::vector<std::vector<double>> q;
        int rewriteCase;
    };
    // Compares unequal to 0, so toMatrix stores it and it passes as a nonzero diagonal entry.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"identity", {{1, 0}, {0, 1}}, 5},
        {"zero on the diagonal", {{1, 0}, {0, 0}}, 4},
        {"one entry off the diagonal", {{1, 0}, {0.5, 1}}, 4},
        {"wider than tall", {{1, 0, 0}, {0, 2, 0}}, 4},
        {"NaN on the diagonal counts as nonzero", {{1, 0}, {0, nan}}, 5},
    };
    const AdmmSettings st = quietSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjLAModelData d;
        d.A = std::make_shared<Matrix>(Matrix{{1, 2}, {3, 4}});
        d.w = {1, 2};
        Dense q(int(c.q.size()), int(c.q[0].size()));
        for (int i = 0; i < q.r; ++i)
            for (int j = 0; j < q.c; ++j) q(i, j) = c.q[size_t(i)][size_t(j)];
        d.Q = toMatrix(q);
        // One term per column of Q, which makes three for the wide map.
        for (int j = 0; j < d.Q->cols(); ++j) d.f.push_back(square(0));
        ADMMObjLAModel m(d);
        ToScalarPreSolver pass;
        ASSERT_EQ(pass.run(m, st), 0);
        EXPECT_EQ(pass.rewriteCase, c.rewriteCase);
        // Lifting adds one variable and one equality row per column of Q: the wide 2x3 map takes A
        // from 2x2 to 5x5. Scaling leaves the shape alone.
        const int k = c.rewriteCase == 4 ? d.Q->cols() : 0;
        EXPECT_EQ(m.A.rows(), 2 + k);
        EXPECT_EQ(m.A.cols(), 2 + k);
        // Selects the identity: the off-diagonal case is lifted, and the NaN case has no 1 in that
        // place.
        if (c.rewriteCase == 5 && c.q[1][1] == 1.0) {
            // Identity: columns multiplied by 1, the recovery copies x.
            EXPECT_EQ(m.A.at(1, 1), 4.0);
            ZQSolution s;
            s.primalValues = {3, 4};
            // The recovery divides by the diagonal, and with ones there the values must come back
            // unchanged.
            pass.recover(s);
            EXPECT_EQ(s.primalValues, (std::vector<double>{3, 4}));
        }
    }
}

TEST(GraphFormPreSolve, ScalingBothSidesPrintsOnlyAtDetailLevel) {
    for (const int level : {0, 1}) {
        ObjLAModelData d;
        d.A = std::make_shared<Matrix>(Matrix{{1, 2}});
        d.B = std::make_shared<Matrix>(Matrix{{3}});
        d.w = {1};
        // Both maps are square and diagonal, which gives case 3, scaling on both sides.
        d.Q = std::make_shared<Matrix>(Matrix{{2, 0}, {0, 2}});
        d.P = std::make_shared<Matrix>(Matrix{{4}});
        d.f = {square(0), square(0)};
        d.g = {square(0)};
        ADMMObjLAModel m(d);
        AdmmSettings st = quietSettings();
        st.verbose_level = level;
        ToScalarPreSolver pass;
        testing::internal::CaptureStdout();
        ASSERT_EQ(pass.run(m, st), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pass.rewriteCase, 3);
        // The new variable is 4 z, so B's column is divided by 4 to keep the product: 3 / 4 =
        // 0.75.
        EXPECT_DOUBLE_EQ(m.B.at(0, 0), 0.75);
        EXPECT_EQ(out.empty(), level > 0);
        if (level == 0) {
            // Searched for at level 0 alone; at level 1 the check above already requires empty
            // output.
            EXPECT_NE(out.find("f_0="), std::string::npos) << out;  // the model's dump at the end
        }
    }
}

}  // namespace
}  // namespace pre_solver_test
}  // namespace zq
