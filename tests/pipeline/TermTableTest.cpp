// The term table, the computability check and the quadratic conversion on
// hand-built trees; values of the functions they produce are checked against
// the expressions they stand for, evaluated here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../tree/TreeTestUtil.h"
#include "admm.h"
#include "analysis/ASTProblem.h"
#include "vars/FunctionNames.h"
#include "pipeline/Computability.h"
#include "pipeline/ObjectiveTranslation.h"
#include "pipeline/TermTable.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "rawmodel/RawModel.h"

namespace zq::treetest {
namespace term_table_test {
namespace {

// The sum of the terms' values at z (one array per term, in the term's
// element order), plus the offset.
double valueOf(const ProxTerms& t, const std::vector<std::vector<double>>& z) {
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A size mismatch
    // therefore does not stop the function, and the loop bound keeps it inside the shorter of the
    // two lists.
    EXPECT_EQ(t.functions.size(), z.size());
    double v = t.offset;
    for (std::size_t k = 0; k < t.functions.size() && k < z.size(); ++k) v += t.functions[k]->getDVecFun()(z[k].data());
    return v;
}

// GoogleTest builds a new fixture for each test, so the model and the counter are shared by the
// calls within one test but carry nothing over to the next.
class TermTableTest : public TreeFixture {
protected:
    RawModel model;
    std::int64_t counter = 1000;

    // The index of the first entry accepting the node, -1 when none does.
    int firstAccepting(bool summed, const ENode* n) {
        // Entries can overlap, so the position in the table decides: the number 5 is also affine,
        // yet the constant entry at 0 gets it before the linear entry at 1.
        const auto table = getTermTransTable();
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i]->isApplicable(summed, n)) return static_cast<int>(i);
        return -1;
    }
    // Runs one entry directly, without asking isApplicable first and with the summed flag fixed at
    // false. The caller must pass a valid index, 0 to 3, for a node that entry accepts.
    ProxTerms apply(int entry, double weight, const ENode* n, ValuePtr context = nullptr) {
        return getTermTransTable()[static_cast<std::size_t>(entry)]->apply(false, weight, std::move(context), n,
                                                                         SliceRange{}, model, counter);
    }
    // The same node serves as both operands, so x is shared in the tree and not copied. For a
    // column vector the result is the scalar sum of squares.
    ENode* xtx(ENode* x) { return op(MatProduct, {op(Transpose, {x}), x}); }
};

TEST_F(TermTableTest, EntriesAcceptInTableOrder) {
    const auto table = getTermTransTable();
    ASSERT_EQ(table.size(), 4u);
    const auto again = getTermTransTable();
    // Both tables are alive here, so equal addresses mean that repeated calls hand out the same
    // entry objects and do not build new ones.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(table[i].get(), again[i].get());

    ENode* x3 = var("x", {3});
    ENode* s = var("s");
    struct Row {
        const char* name;
        ENode* node;
        // The exp row is the one where the two flags differ: three elements are no single term by
        // themselves and become one only when summed. The norm is already a single number, so it
        // is accepted either way.
        int flagFalse, flagTrue;  // first accepting entry
    };
    const std::vector<Row> rows = {
        {"the number 5 (also affine)", num(5), 0, 0},
        {"a dense 1x1 tensor", dense({4}, {1, 1}), 0, 0},
        {"a dense 2x2 tensor", dense({1, 2, 3, 4}, {2, 2}), 1, 1},
        {"exp of a 3-vector", fun(USER_EXP, {x3}), -1, 3},
        {"the norm of a 3-vector", fun(USER_NORM, {x3}, {2}), 3, 3},
        {"s's'", op(MatProduct, {op(Transpose, {s}), s}), 2, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(firstAccepting(false, r.node), r.flagFalse);
        EXPECT_EQ(firstAccepting(true, r.node), r.flagTrue);
    }
}

TEST_F(TermTableTest, ConstantAndLinearEntriesGiveOffsetsAndIdentityTerms) {
    // A constant needs no function: weight times value, -2 * 5 = -10, goes wholly into the offset.
    const ProxTerms c = apply(0, -2.0, num(5));
    EXPECT_TRUE(c.functions.empty());
    EXPECT_EQ(c.offset, -10.0);

    // 2x + 3 with weight 2: 4x + 6.
    ENode* x = var("x");
    ENode* form = op(Add, {op(DotProduct, {num(2), x}), num(3)});
    const ProxTerms l = apply(1, 2.0, form);
    ASSERT_EQ(l.functions.size(), 1u);
    EXPECT_EQ(l.functions[0]->name(), BasicPFun(PFUN_IDENTITY).name());
    // Subtracting the value at 0 cancels the offset and leaves the slope, 2 * 2 = 4. The value at
    // 0 is then the weighted constant alone, 2 * 3 = 6.
    EXPECT_DOUBLE_EQ(valueOf(l, {{1.0}}) - valueOf(l, {{0.0}}), 4.0);
    EXPECT_DOUBLE_EQ(valueOf(l, {{0.0}}), 6.0);
    // A context multiplies the coefficient.
    const ProxTerms lc = apply(1, 2.0, form, std::make_shared<ScalarValue>(3.0));
    // Weight 2, context 3 and coefficient 2 give the slope 12. The difference hides the offset, so
    // what the context does to the constant is not checked here.
    EXPECT_DOUBLE_EQ(valueOf(lc, {{1.0}}) - valueOf(lc, {{0.0}}), 12.0);

    Linear seven;
    seven.constant = 7;
    const ProxTerms k = linearToIdentityTerms(seven);
    EXPECT_TRUE(k.functions.empty());
    EXPECT_EQ(k.offset, 7.0);
}

TEST_F(TermTableTest, TermMatrixShapeIsOneMatrixSlice) {
    const std::vector<std::pair<std::vector<int>, std::pair<int, int>>> rows = {
        {{}, {1, 1}}, {{5}, {5, 1}}, {{2, 3}, {2, 3}}, {{2, 3, 4}, {3, 4}}};
    // No dimensions give 1 x 1 and a single one gives a column. Of three dimensions the last two
    // count, so {2, 3, 4} becomes 3 x 4 and the leading 2 is dropped.
    for (const auto& [dims, rc] : rows) {
        const MatrixShape s = termMatrixShape(dims);
        EXPECT_EQ(s.rows, rc.first);
        EXPECT_EQ(s.cols, rc.second);
    }
}

// x'x over a 3-vector, then with 2 * 1'x, then with 5 more.
TEST_F(TermTableTest, QuadraticConversionBuildsOneFunctionOverTheLayout) {
    ENode* x = var("x", {3});
    const std::vector<double> z{1.0, -2.0, 0.5};
    // zz is 5.25, so the values expected below are 5.25, then 5.25 - 1 = 4.25 with the linear
    // part, 9.25 with the constant, and -9.25 under weight -1.
    const double zz = 1 + 4 + 0.25, sumz = -0.5;

    // acc is converted four times in this test and only its linear part is edited in between, so a
    // conversion that changed its input would spoil the later values.
    QuadProductSum acc{xtx(x)->toQuadratic(), Linear()};
    ProxTerms t = quadraticToTerms(acc, 1.0);
    ASSERT_EQ(t.functions.size(), 1u);
    auto* q = dynamic_cast<QuadPFun*>(t.functions[0].get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->vars.size(), 1u);
    EXPECT_EQ(q->dim, 3);
    EXPECT_EQ(q->weight, 1.0);
    EXPECT_FALSE(q->lin);
    EXPECT_DOUBLE_EQ(valueOf(t, {z}), zz);

    acc.linear = nodeToLinear(op(MatProduct, {op(Transpose, {dense({2, 2, 2}, {3})}), x}));
    t = quadraticToTerms(acc, 1.0);
    ASSERT_EQ(t.functions.size(), 1u);
    // q points at a function owned through t, so it has to be fetched again each time t is
    // replaced.
    q = dynamic_cast<QuadPFun*>(t.functions[0].get());
    ASSERT_TRUE(q && q->lin);
    // The linear part is held as a single row with one column per element of the layout, here 1 x
    // 3.
    EXPECT_EQ(q->lin->rows, 1);
    EXPECT_EQ(q->lin->cols, 3);
    EXPECT_DOUBLE_EQ(valueOf(t, {z}), zz + 2 * sumz);

    // The constant does not enter the function: it appears in the offset, and the function still
    // gives 4.25 at z.
    acc.linear.constant += 5;
    t = quadraticToTerms(acc, 1.0);
    EXPECT_EQ(t.offset, 5.0);
    EXPECT_DOUBLE_EQ(valueOf(t, {z}), zz + 2 * sumz + 5);

    // Weight -1: every part changes sign, the function's own weight stays 1.
    const ProxTerms neg = quadraticToTerms(acc, -1.0);
    ASSERT_EQ(neg.functions.size(), 1u);
    // The sign is carried by the function's own coefficients, so code that reads only the weight
    // field will not see the negation.
    EXPECT_EQ(neg.functions[0]->weight, 1.0);
    EXPECT_EQ(neg.offset, -5.0);
    EXPECT_DOUBLE_EQ(valueOf(neg, {z}), -(zz + 2 * sumz + 5));
}

TEST_F(TermTableTest, QuadraticConversionMergesRangesAndOrdersStorages) {
    // v[0:2]'v[0:2] + v[1:3]'v[1:3]: one layout view of 3 elements.
    ENode* v = var("v", {3});
    QuadProductSum acc;
    // The ranges exclude their end, so they cover elements 0, 1 and 1, 2. The shared element must
    // take one place in the layout, giving 3 elements and not 4, while still counting twice in the
    // value.
    for (ENode* part : {index(v, range1(0, 2)), index(v, range1(1, 3))})
        for (QuadProduct& p : xtx(part)->toQuadratic()) acc.products.push_back(p);
    ProxTerms t = quadraticToTerms(acc, 1.0);
    ASSERT_EQ(t.functions.size(), 1u);
    auto* q = dynamic_cast<QuadPFun*>(t.functions[0].get());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->dim, 3);
    EXPECT_EQ(q->vars.size(), 1u);
    // Element 1 appears in both products, so the total is 1 + 2 * 4 + 9 = 18.
    EXPECT_DOUBLE_EQ(valueOf(t, {{1, 2, 3}}), (1 + 4) + (4 + 9));

    // Two storages: one layout view each, in storage order whatever the
    // order of the products.
    ENode* a = var("a", {2});
    ENode* b = var("b", {3});
    std::vector<Memory> order[2];
    for (int flip = 0; flip < 2; ++flip) {
        QuadProductSum two;
        // The second pass adds the products of b before those of a. Nothing else differs, so
        // unequal lists would mean that the layout follows product order.
        for (ENode* n : flip ? std::vector<ENode*>{b, a} : std::vector<ENode*>{a, b})
            for (QuadProduct& p : xtx(n)->toQuadratic()) two.products.push_back(p);
        const ProxTerms r = quadraticToTerms(two, 1.0);
        ASSERT_EQ(r.functions.size(), 1u);
        for (const Var& w : r.functions[0]->vars) order[flip].push_back(w.memory());
    }
    // Stops the test before order[0][1] is read below if the function does not have exactly two
    // views.
    ASSERT_EQ(order[0].size(), 2u);
    EXPECT_EQ(order[0], order[1]);
    EXPECT_TRUE(order[0][0] < order[0][1]);
}

TEST_F(TermTableTest, QuadraticConversionOfEmptiedProductsKeepsTheLinearPart) {
    ENode* x = var("x", {2});
    QuadProductSum acc;
    // A product with coefficient 0 and empty forms stands for one whose contents have cancelled.
    // It must not lead to a quadratic function, nor make the linear part beside it disappear.
    acc.products.push_back(QuadProduct{0.0, Linear(), Linear(), Linear()});
    acc.linear = nodeToLinear(op(MatProduct, {op(Transpose, {dense({1, 3}, {2})}), x}));
    acc.linear.constant = 4;
    const ProxTerms t = quadraticToTerms(acc, 2.0);
    for (const auto& f : t.functions) EXPECT_EQ(dynamic_cast<QuadPFun*>(f.get()), nullptr);
    // The loop above passes trivially on an empty list, so the presence of a term for the linear
    // part is asserted separately.
    ASSERT_FALSE(t.functions.empty());
    // 2 * (x0 + 3 x1 + 4) at x = (1, 1)
    double v = t.offset;
    // The number of terms is left open. Each function gets an array of ones of its own size, so x
    // = (1, 1) is the point however the elements are split, and the sum is 2 * (1 + 3 + 4) = 16.
    for (const auto& f : t.functions) {
        std::vector<double> ones(static_cast<std::size_t>(f->operatorElements()), 1.0);
        v += f->getDVecFun()(ones.data());
    }
    EXPECT_DOUBLE_EQ(v, 16.0);
    EXPECT_TRUE(quadraticToTerms(QuadProductSum{{QuadProduct{0.0, Linear(), Linear(), Linear()}}, Linear()}, 1.0)
                    .functions.empty());
}

class ComputabilityTest : public TreeFixture {
protected:
    ASTProblem problem;
    // The check reports its reasons on stderr, so the text is captured and returned while the
    // verdict goes out through ok. Only one stderr capture may be active at a time, so each call
    // must end the one it starts.
    std::string check(bool& ok) {
        ::testing::internal::CaptureStderr();
        ok = isADMMComputable(problem);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ComputabilityTest, ObjectivesAndConstraints) {
    ENode* s = var("s");
    ENode* y = var("y");
    ENode* x3 = var("x", {3});
    ENode* x23 = var("X", {2, 3});
    ENode* y34 = var("Y", {3, 4});
    struct Row {
        const char* name;
        ENode* objective;
        // Expected of isProximalExpr and also of the whole problem, since no constraints are set
        // while the rows run.
        bool proximal;
    };
    const std::vector<Row> rows = {
        {"abs(s) + 2*y", op(Add, {fun(USER_ABS, {s}), op(DotProduct, {num(2), y})}), true},
        {"abs(x) over a 3-vector", fun(USER_ABS, {x3}), false},
        {"sum(abs(x))", op(SumElements, {fun(USER_ABS, {x3})}), true},
        {"2 * 3 * abs(s)", op(DotProduct, {num(2), num(3), fun(USER_ABS, {s})}), true},
        {"s * y, a scalar quadratic", op(DotProduct, {s, y}), true},
        {"transpose of abs(s)", op(Transpose, {fun(USER_ABS, {s})}), false},
        {"abs(s) / y", op(Divide, {fun(USER_ABS, {s}), y}), false},
        {"s * y * y, of degree three", op(DotProduct, {s, y, y}), false},
        // Sums of products of two affine forms: one product per element.
        {"sum(X' X) + sum(square(X))",
         op(Add, {op(SumElements, {op(MatProduct, {op(Transpose, {x23}), x23})}),
                  op(SumElements, {fun(USER_SQUARE, {x23})})}),
         true},
        {"2 * sum(X Y), rectangular", op(DotProduct, {num(2), op(SumElements, {op(MatProduct, {x23, y34})})}), true},
        {"sum(3 * (X Y) - X Y)",
         op(SumElements, {op(Subtract, {op(DotProduct, {num(3), op(MatProduct, {x23, y34})}),
                                        op(MatProduct, {x23, y34})})}),
         true},
        {"sum(abs(X) Y), a function in the product", op(SumElements, {op(MatProduct, {fun(USER_ABS, {x23}), y34})}),
         false},
        {"sum((X Y) Y'), of degree three",
         op(SumElements, {op(MatProduct, {op(MatProduct, {x23, y34}), op(Transpose, {y34})})}), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(isProximalExpr(r.objective), r.proximal);
        problem.objective = r.objective;
        bool ok = false;
        const std::string err = check(ok);
        EXPECT_EQ(ok, r.proximal);
        // The message must appear exactly when the objective is rejected, so a wrong verdict and a
        // missing or stray message both fail.
        EXPECT_EQ(err.find("***Obj is not proximal fun\n") != std::string::npos, !r.proximal) << err;
    }

    // No objective, linear constraints only: computable.
    problem.objective = nullptr;
    ENode* linearRow = mgr->newGeZero(op(Subtract, {s, num(1)}));
    problem.constraints = {linearRow};
    bool ok = false;
    EXPECT_EQ(check(ok), "");
    EXPECT_TRUE(ok);

    // The first failing constraint is named, even with a null one after it.
    ENode* psd = mgr->newGeZero(s);
    // The expression is plain s, which is affine; the PSD property alone makes the constraint
    // count as not linear.
    psd->property = PSD;
    // This objective passed as the first row above, so any rejection from here on comes from the
    // constraints.
    problem.objective = op(Add, {fun(USER_ABS, {s}), op(DotProduct, {num(2), y})});
    problem.constraints = {psd};
    EXPECT_NE(check(ok).find("***Constraint 0 is not linear\n"), std::string::npos);
    EXPECT_FALSE(ok);
    ENode* nonLinear = mgr->newGeZero(fun(USER_ABS, {s}));
    problem.constraints = {linearRow, linearRow, linearRow, nonLinear, nullptr};
    // The whole text is compared, not a part of it: the check stops at index 3 and never reports
    // the null at index 4.
    EXPECT_EQ(check(ok), "***Constraint 3 is not linear\n");
    EXPECT_FALSE(ok);
    problem.constraints = {linearRow, nullptr};
    EXPECT_EQ(check(ok), "ERROR: isADMMComputable - constraint 1 is null!\n");
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace term_table_test
}  // namespace zq::treetest

namespace zq::treetest {
namespace term_table_test {
namespace {

// x'x + y'y + x'My over two storages: the function's value at a point is
// the expression's, and the matrix is the symmetric [2I M; M' 2I].
TEST_F(TermTableTest, QuadraticOverTwoVariablesKeepsTheCoupling) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {2});
    // The eigenvalues of [2I M; M' 2I] are 2 and 2 plus or minus the singular values of M. The
    // squares of these entries sum to about 1.2, so the singular values stay below 1.1 and the
    // convexity check at the end must hold. Larger entries could break it.
    const std::vector<double> M{0.25, 0.5, -0.25, 0.125, 0.75, -0.5};  // 3 x 2, row by row; ||M|| < 2
    ENode* xMy = op(MatProduct, {op(MatProduct, {op(Transpose, {x}), dense(M, {3, 2})}), y});
    QuadProductSum acc;
    for (ENode* n : {xtx(x), xtx(y), xMy})
        for (QuadProduct& p : n->toQuadratic()) acc.products.push_back(p);
    const ProxTerms t = quadraticToTerms(acc, 1.0);
    ASSERT_EQ(t.functions.size(), 1u);
    const std::vector<Var>& vars = t.functions[0]->vars;
    ASSERT_EQ(vars.size(), 2u);
    // The storage order is not assumed. The variables are told apart by length, so x and y must
    // keep different sizes.
    const bool xFirst = vars[0].rows() == 3;
    const std::vector<double> xs{0.5, -1, 2}, ys{1.5, -0.25};
    double want = 0;
    for (double v : xs) want += v * v;
    for (double v : ys) want += v * v;
    // The coupling adds 3.03125 to the squares 5.25 + 2.3125, so the expected value is 10.59375.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) want += xs[i] * M[static_cast<std::size_t>(2 * i + j)] * ys[j];
    std::vector<double> z = xFirst ? xs : ys;
    z.insert(z.end(), (xFirst ? ys : xs).begin(), (xFirst ? ys : xs).end());
    EXPECT_DOUBLE_EQ(valueOf(t, {z}), want);
    EXPECT_TRUE(t.functions[0]->isConvex());
}

}  // namespace
}  // namespace term_table_test
}  // namespace zq::treetest

namespace zq::treetest {
namespace term_table_test {
namespace {

// The sum of the elements of A * B of two affine 3 x 2 and 2 x 4 forms: one
// row-times-column product per element, no terms; the value is the sum of
// the entries of the product, computed here.
TEST_F(TermTableTest, SumOfAMatrixProductOfTwoFormsIsTwelveProducts) {
    ENode* A = var("A", {3, 2});
    ENode* B = var("B", {2, 4});
    QuadProductSum acc;
    // The products land in acc with the weight 2 already applied. The conversion below therefore
    // uses weight 1; passing 2 again would count it twice.
    const ProxTerms t = translateObjective(op(SumElements, {op(MatProduct, {A, B})}), model, acc, counter, 2.0);
    EXPECT_TRUE(t.functions.empty());
    EXPECT_EQ(t.offset, 0.0);
    // One product per element of the 3 x 4 result, each a row of A times a column of B. Splitting
    // into scalar products would give 24.
    ASSERT_EQ(acc.products.size(), 12u);
    const ProxTerms q = quadraticToTerms(acc, 1.0);
    ASSERT_EQ(q.functions.size(), 1u);
    const auto& vars = q.functions[0]->vars;
    ASSERT_EQ(vars.size(), 2u);
    // Column-major storage of A (3 x 2) and B (2 x 4).
    std::vector<double> a(6), b(8);
    for (int k = 0; k < 6; ++k) a[static_cast<std::size_t>(k)] = 0.5 * k - 1;
    for (int k = 0; k < 8; ++k) b[static_cast<std::size_t>(k)] = 1.0 / (k + 1);
    double want = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            for (int l = 0; l < 2; ++l) want += a[static_cast<std::size_t>(i + 3 * l)] * b[static_cast<std::size_t>(l + 2 * j)];
    // The view lists a matrix as one column of its elements, so A shows 6 rows and B shows 8.
    const bool aFirst = vars[0].rows() == 6;
    std::vector<double> z = aFirst ? a : b;
    z.insert(z.end(), (aFirst ? b : a).begin(), (aFirst ? b : a).end());
    // Entries such as 1/3 are not exact in binary and the two sides may add in different orders,
    // hence a tolerance.
    EXPECT_NEAR(valueOf(q, {z}), 2 * want, 1e-12);

    // The sum of u .* v over two 3-vectors: one product per element.
    ENode* u = var("u", {3});
    ENode* v = var("v", {3});
    QuadProductSum dot;
    EXPECT_TRUE(translateObjective(op(SumElements, {op(ElemProduct, {u, v})}), model, dot, counter, 1.0)
                    .functions.empty());
    ASSERT_EQ(dot.products.size(), 3u);
    const ProxTerms d = quadraticToTerms(dot, 1.0);
    ASSERT_EQ(d.functions.size(), 1u);
    // The values are u = (1, 2, 3) followed by v = (-1, 0.5, 2), giving 6. The product is
    // symmetric, so the result is the same if v comes first in the layout.
    EXPECT_DOUBLE_EQ(valueOf(d, {{1, 2, 3, -1, 0.5, 2}}), -1 + 1 + 6);
}

}  // namespace
}  // namespace term_table_test
}  // namespace zq::treetest

namespace zq::treetest {
namespace term_table_test {
namespace {

// The value of a matrix function of a constant leaf, as a term's offset: the
// tensor function's value for every norm order (the spectral norm for order
// 2), the negated log-determinant for the kind that stands for -log_det.
TEST_F(TermTableTest, MatrixFunctionsOfConstantsAreTheTensorFunctionsValues) {
    const std::vector<double> a{3, -1, 2, 4};
    // The function is applied to t in place and the result is read back into a single double, so
    // only codes that reduce a tensor to one number may be used here.
    auto tensorValue = [&](int code) {
        SdkTensor* t = nullptr;
        const int dims[] = {2, 2};
        EXPECT_EQ(admm_create_dense(&t, 2, dims, a.data()), ADMM_OKAY);
        EXPECT_EQ(admm_tensor_unary_fun(code, t), ADMM_OKAY);
        double v = 0;
        EXPECT_EQ(admm_tensor_get_dense(t, &v), ADMM_OKAY);
        admm_destroy_tensor(t);
        return v;
    };
    struct Row {
        int code;
        int order;
        const char* name;
        double sign;
    };
    const std::vector<Row> rows = {{103, 1, "", 1},       {104, 2, "", 1},    {105, -1, "fro", 1},
                                   {116, -1, "inf", 1},   {117, -1, "default", 1}, {121, -1, "nuc", 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        ENode* n = mgr->newNorm(dense(a, {2, 2}), r.order);
        // Orders 1 and 2 are selected by number alone. The rows with order -1 depend on the string
        // parameter, which is set on the finished node before the tree is refreshed.
        if (*r.name) n->strParams = {r.name};
        n->refreshTree();
        const ProxTerms t = functionNodeTerms(false, 2.0, nullptr, n, SliceRange{}, model, counter);
        EXPECT_TRUE(t.functions.empty());
        // The argument is constant, so the term collapses to an offset, and the weight 2 must
        // appear in it once.
        EXPECT_NEAR(t.offset, 2.0 * tensorValue(r.code), 1e-12);
    }
    // [[3, 1], [1, 2]] has determinant 5.
    const ProxTerms logDet = functionNodeTerms(false, 1.0, nullptr, fun(USER_LOG_DET, {dense({3, 1, 1, 2}, {2, 2})}),
                                               SliceRange{}, model, counter);
    EXPECT_NEAR(logDet.offset, -std::log(5.0), 1e-12);
}

}  // namespace
}  // namespace term_table_test
}  // namespace zq::treetest
