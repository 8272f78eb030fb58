// Quadratic forms of objective terms and the merging of square-kind terms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix/Matrix.h"
#include "matrix/RowPermutationMatrix.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "rawmodel/RawModel.h"
#include "transfer/MergeQPTrans.h"
#include "prox/QuadraticForm.h"
#include "util/MyException.h"
#include "util/AdmmSettings.h"
#include "util/OptionTable.h"

namespace zq {
namespace quadratic_form_test {
namespace {

// Checks how objective terms become a quadratic form, 1/2 x'Qx + c'x + constant, and how square
// terms on the same variable storage are merged. The first tests call buildQuadraticForm directly
// and compare coefficients, linear entries and constants. The last runs MergeQPTrans on a RawModel
// and checks both the rewritten terms and the constant moved into the model. The num and square
// helpers build the scalar parameters and weighted terms used as input.
ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

std::shared_ptr<BasicPFun> square(const Var& x, double a, double b, double w = 1.0) {
    auto f = std::make_shared<BasicPFun>(PFUN_SQUARE, num(a), num(b), x);
    f->weight = w;
    return f;
}

TEST(QuadraticForm, FormsOfSeparableTerms) {
    // One row describes w * c * 1/2 (a x - b)^2 for squares, or w * c * (a x - b) for identities,
    // on n elements. With a=2, b=1, c=0.5, w=1 a square gives q = 0.5*4 = 2, lin = -0.5*2*1 = -1
    // and constant = 0.5*0.5 = 0.25.
    struct Case {
        int kind;
        int n;
        double a, b, c, w;
        double q, lin, constant;  // per element
        brask::MatrixKind matrix;
    };
    const Case cases[] = {
        {PFUN_SQUARE, 1, 1, 1, 1, 1, 1, -1, 0.5, brask::MatrixKind::ScaleMatrix},
        {PFUN_SQUARE, 1, 2, 0, 1, 1, 4, 0, 0, brask::MatrixKind::ScaleMatrix},
        // The weight scales the whole term.
        {PFUN_SQUARE, 1, 1, 1, 1, 3, 3, -3, 1.5, brask::MatrixKind::ScaleMatrix},
        {PFUN_SQUARE, 3, 2, 1, 0.5, 1, 2, -1, 0.25, brask::MatrixKind::DiagMatrix},
        {PFUN_IDENTITY, 1, 2, 1, 1, 1, 0, 2, -1, brask::MatrixKind::ScaleMatrix},
        {PFUN_IDENTITY, 3, 2, 1, 1, 1, 0, 2, -1, brask::MatrixKind::DiagMatrix},
        {PFUN_ABS, 2, 1, 1, 1, 1, 0, 0, 0, brask::MatrixKind::ScaleMatrix},
    };
    for (const Case& c : cases) {
        const Var x(Memory("x", c.n));
        auto f = std::make_shared<BasicPFun>(c.kind, num(c.a), num(c.b), x);
        f->setCoef(c.c);
        f->weight = c.w;
        const QuadraticForm form = buildQuadraticForm(f);
        ASSERT_TRUE(form.Q);
        EXPECT_EQ(form.Q->matrixKind(), c.matrix) << c.kind << " " << c.n;
        EXPECT_EQ(form.Q->rows, c.n);
        for (int i = 0; i < c.n; ++i) EXPECT_DOUBLE_EQ(form.Q->get(i, i), c.q);
        // The absolute value has no quadratic form of its own, so it yields a zero Q and an empty
        // c rather than a vector of zeros.
        if (c.kind == PFUN_ABS) {
            EXPECT_TRUE(form.c.empty());
        } else {
            ASSERT_EQ(form.c.size(), static_cast<size_t>(c.n));
            for (double v : form.c) EXPECT_DOUBLE_EQ(v, c.lin);
        }
        // The constant is summed over the elements: three at 0.25 give 0.75.
        EXPECT_DOUBLE_EQ(form.constant, c.constant * c.n);
    }
}

TEST(QuadraticForm, QuadPFunWeightAndHelpers) {
    const Var x(Memory("x", 2));
    // Weight 2 doubles both parts: Q(1,1) goes from 2 to 4, and the scalar 3 becomes 6 for each of
    // the two elements.
    auto q = std::make_shared<QuadPFun>(makeDiagMatrix({1.0, 2.0}), num(3.0), std::vector<Var>{x}, 2.0);
    const QuadraticForm form = buildQuadraticForm(q);
    EXPECT_DOUBLE_EQ(form.Q->get(1, 1), 4.0);
    EXPECT_EQ(form.c, (std::vector<double>{6.0, 6.0}));
    EXPECT_DOUBLE_EQ(q->quad->get(1, 1), 2.0);  // the term's own Q untouched

    QuadraticForm zeros{nullptr, {0.0, -0.0}, 0.0};
    QuadraticForm::dropZeroLinearTerm(zeros);
    EXPECT_TRUE(zeros.c.empty());
    // NaN does not compare equal to zero, so one NaN keeps the whole vector, while negative zero
    // above counts as zero.
    QuadraticForm nan{nullptr, {0.0, std::numeric_limits<double>::quiet_NaN()}, 0.0};
    QuadraticForm::dropZeroLinearTerm(nan);
    EXPECT_EQ(nan.c.size(), 2u);
    EXPECT_THROW(makeDiagMatrix({}), DimConsistentException);
}

TEST(MergeQPTrans, MergesWeightedSquaresOnOneStorage) {
    defineAdmmOptions();
    const AdmmSettings settings = AdmmSettings::fromGlobalOptions();
    RawModel m;
    const Var x(Memory("x", 1)), y(Memory("y", 1));
    auto other = std::make_shared<BasicPFun>(PFUN_ABS, y);
    // 3 * 1/2 (x - 1)^2 + 1/2 (2x)^2, a lone square on y, and an l1 term.
    m.addProximalFunction(square(x, 1, 1, 3.0));
    m.addProximalFunction(square(y, 1, 2));
    m.addProximalFunction(other);
    m.addProximalFunction(square(x, 2, 0));
    MergeQPTrans pass;
    ASSERT_TRUE(pass.isApplicable(m, settings));
    ASSERT_EQ(pass.run(m, settings), 0);
    ASSERT_EQ(m.objTerms.size(), 3u);
    // Only the position of the untouched l1 term is fixed; the lone square and the merged term may
    // follow in either order.
    EXPECT_EQ(m.objTerms[0], other);
    EXPECT_TRUE(isSquareBasicPFun(m.objTerms[1]) || isSquareBasicPFun(m.objTerms[2]));
    std::shared_ptr<QuadPFun> merged;
    for (const auto& t : m.objTerms)
        if (auto q = std::dynamic_pointer_cast<QuadPFun>(t)) merged = q;
    ASSERT_TRUE(merged);
    EXPECT_DOUBLE_EQ(merged->weight, 1.0);
    // Weights are folded into the coefficients, leaving weight 1: Q = 3*1 + 4 = 7, linear = 3*(-1)
    // + 0 = -3, and the constant 3*0.5 = 1.5 goes to the model.
    EXPECT_DOUBLE_EQ(merged->quad->get(0, 0), 7.0);
    ASSERT_TRUE(merged->lin);
    EXPECT_DOUBLE_EQ(merged->lin->getBroadcast(0, 0), -3.0);
    EXPECT_DOUBLE_EQ(m.objConstant, 1.5);
    // Same value as the two terms at any point: 3/2 (x-1)^2 + 2 x^2.
    const double at = 0.4;
    // At 0.4 the merged term gives 0.56 - 1.2 = -0.64; adding 1.5 gives 0.86, the same as 0.54 +
    // 0.32.
    EXPECT_NEAR(merged->getDVecFun()(&at) + m.objConstant, 1.5 * 0.36 + 2 * 0.16, 1e-12);

    // Two squares on different storages leave nothing to merge.
    RawModel single;
    single.addProximalFunction(square(x, 1, 1));
    single.addProximalFunction(square(y, 1, 1));
    EXPECT_FALSE(pass.isApplicable(single, settings));
}

}  // namespace
}  // namespace quadratic_form_test
}  // namespace zq
