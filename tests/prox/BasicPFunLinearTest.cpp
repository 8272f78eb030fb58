// Conversions between linear separable functions and linear forms.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "expr/Param.h"
#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "ProxTestUtil.h"
#include "support/PFunMakers.h"

namespace basic_p_fun_linear_test {

using namespace zq;
using proxtest::col;
using zq::support::makeBasicPFun;
using proxtest::entries;
using proxtest::num;

namespace {

// The value of a form read as an objective: the sum of its entries.
double formValue(const Linear& L, const ScalarValues& s, const VectorValues& v) {
    auto e = L.evaluate(s, v);
    // The 0.0 start value makes the sum a double; an integer 0 would truncate at each step.
    return std::accumulate(e.begin(), e.end(), 0.0);
}

// Adds up the functions at the given point, reading the first variable of each, so that a list can
// be compared with the form it came from.
double termsValue(const std::vector<BasicPFunPtr>& fs, const ScalarValues& s, const VectorValues& v) {
    double total = 0;
    for (const auto& f : fs) {
        const Var& x = f->vars[0];
        std::vector<double> xs;
        if (x.memory().size == 1) {
            // One-element storages are read from the scalar map. A missing one counts as 0, which
            // suits a storage created by the conversion itself: the caller cannot have a value for
            // it, and its zero scale makes the value irrelevant.
            xs.assign(1, s.count(x.memory()) ? s.at(x.memory()) : 0.0);
        } else {
            // A larger storage must be present, as at() throws otherwise. The variable then picks
            // its own elements out of the full data.
            const auto& data = v.at(x.memory());
            xs = x.values(data.data(), data.size());
        }
        total += f->getDVecFun()(xs.data());
    }
    return total;
}

}  // namespace

// Expanding 3 * (2x - 1) gives the coefficient 6 and the constant -3. A weight of 0.5 scales both,
// to 3 and -1.5.
TEST(BasicPFunLinear, ToLinearOfAScalarIdentityTerm) {
    Memory m("x", 1);
    Linear L = makeBasicPFun(PFUN_IDENTITY, Var(m), num(2), num(1), num(3)).toLinear();
    ASSERT_EQ(L.terms.size(), 1u);
    EXPECT_EQ(L.terms[0].constantValue(), 6);
    EXPECT_EQ(L.terms[0].var(), Var(m));
    EXPECT_EQ(L.constant, -3);
    // The weight is part of the term.
    Linear W = makeBasicPFun(PFUN_IDENTITY, Var(m), num(2), num(1), num(3), 0.5).toLinear();
    EXPECT_EQ(W.terms[0].constantValue(), 3);
    EXPECT_EQ(W.constant, -1.5);
}

TEST(BasicPFunLinear, ToLinearRefusesNonlinearTerms) {
    Memory m("x", 2);
    try {
        makeBasicPFun(PFUN_ABS, Var(m), num(1), num(0), num(1)).toLinear();
        // Without this a conversion that returned normally would let the test pass.
        FAIL() << "no exception";
    } catch (const OpMisMatchException& e) {
        // The exception carries its own file name and line number. Both are compared exactly, so
        // changing what toLinear reports means changing these values too.
        EXPECT_EQ(e.file(), "BasicPFun");
        EXPECT_EQ(e.line(), 460);
    }
}

TEST(BasicPFunLinear, ToLinearAgreesWithTheValueAndTheLinearConstant) {
    Memory m("x", 4);
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-2, 2);
    VectorValues vv{{m, {u(rng), u(rng), u(rng), u(rng)}}};
    struct Row {
        const char* what;
        int kind;
        ValuePtr a, b, c;
        double w;
    };
    // Besides the identity, the rows hold functions that are linear only because they are
    // constant: exp with a zero scale, a square with a zero coefficient, and the zero kind. The
    // exp row is the sum of 2 * exp(-b_i), whatever x is.
    const Row rows[] = {
        {"scalar c and b", PFUN_IDENTITY, num(2), num(3), num(1.5), 1.0},
        {"column b", PFUN_IDENTITY, num(2), col({1, 2, 3, 4}), num(1.5), 2.0},
        {"column c", PFUN_IDENTITY, col({1, -1, 2, 0.5}), num(3), col({1, 2, 3, 4}), 1.0},
        {"all columns", PFUN_IDENTITY, col({1, -1, 2, 0.5}), col({0, 1, 0, 1}), col({1, 2, 3, 4}), -1.0},
        {"constant exp", PFUN_EXP, num(0), col({0, 1, 2, 3}), num(2), 1.0},
        {"zero coefficient", PFUN_SQUARE, num(3), num(1), num(0), 1.0},
        {"zero kind", PFUN_ZERO, num(3), num(1), num(2), 1.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        BasicPFun f = makeBasicPFun(r.kind, Var(m), r.a, r.b, r.c, r.w);
        Linear L = f.toLinear();
        EXPECT_NEAR(formValue(L, {}, vv), f.getDVecFun()(vv.at(m).data()), 1e-12);
        if (r.kind == PFUN_IDENTITY) {
            // removeConstantPart changes the form in place, so it works on a copy. The drop in
            // value must equal linearConstant; for the first row that is -1.5 * 3 * 4 = -18.
            Linear noShift = L;
            noShift.removeConstantPart();
            EXPECT_NEAR(formValue(L, {}, vv) - formValue(noShift, {}, vv), f.linearConstant(), 1e-12);
        }
    }
}

TEST(BasicPFunLinear, FunctionListOfAForm) {
    Memory m("x", 1), v("y", 3);
    // The constant is returned beside the list and never as a function, so a form without terms
    // yields an empty list whatever its constant is.
    auto [empty, zero] = linearToBasicPFunList(Linear());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(zero, 0);
    Linear three;
    three.constant = 3;
    auto [none, c3] = linearToBasicPFunList(three);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(c3, 3);

    Linear L{Var(m)};
    L *= 2;
    L.constant = 3;
    auto [list, c] = linearToBasicPFunList(L);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, PFUN_IDENTITY);
    EXPECT_EQ(entries(*list[0].a), std::vector<double>{2});
    EXPECT_EQ(c, 3);

    // A row coefficient: sum_i r_i y_i.
    Linear R;
    // The 1 x 3 coefficient yields a single entry, and the function built from it must give 1 * 1
    // + 2 * 10 + 3 * 100 = 321.
    R.addProductTerm(std::make_shared<DenseMatParam>("r", 1, 3, std::vector<double>{1, 2, 3}.data()), Var(v));
    auto [rl, rc] = linearToBasicPFunList(R);
    ASSERT_EQ(rl.size(), 1u);
    VectorValues vv{{v, {1, 10, 100}}};
    EXPECT_EQ(rl[0].getDVecFun()(vv.at(v).data()), 321);
    EXPECT_EQ(rc, 0);
}

// Unlike the list conversion above, this one returns functions alone, so the constant has to live
// inside one of them. For 2x + 3 it goes into the shift with its sign turned: 2x - (-3).
TEST(BasicPFunLinear, ProxFunsOfAForm) {
    Memory m("x", 1), v("y", 3);
    EXPECT_TRUE(linearToProxFuns(Linear()).empty());

    Linear L{Var(m)};
    L *= 2;
    L.constant = 3;
    auto fs = linearToProxFuns(L);
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0]->vars[0], Var(m));
    EXPECT_EQ(entries(*fs[0]->a), std::vector<double>{2});
    EXPECT_EQ(entries(*fs[0]->b), std::vector<double>{-3});

    // With no term to carry it, the constant gets a function on a new scalar storage with scale 0
    // and shift -5. Its value is 5 at any point, as the call with 42 shows.
    Linear five;
    five.constant = 5;
    auto cs = linearToProxFuns(five);
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(entries(*cs[0]->a), std::vector<double>{0});
    EXPECT_EQ(entries(*cs[0]->b), std::vector<double>{-5});
    const Memory& fresh = cs[0]->vars[0].memory();
    EXPECT_EQ(fresh.kind(), Memory::kScalarElement);
    EXPECT_EQ(fresh.size, 1);
    EXPECT_EQ(cs[0]->getDVecFun()(std::vector<double>{42}.data()), 5);
    // Two constant terms never share a storage.
    EXPECT_NE(linearToProxFuns(five)[0]->vars[0].memory(), fresh);

    // A multi-element first term keeps the constant apart, so it counts once.
    Linear R;
    // Put into the shift of the three-element term, the 7 would be added once per element and give
    // 21.
    R.addProductTerm(std::make_shared<DenseMatParam>("r", 1, 3, std::vector<double>{1, 2, 3}.data()), Var(v));
    R.addVar(Var(m), -1.0);
    R.constant = 7;
    auto rs = linearToProxFuns(R);
    ScalarValues sv{{m, 4}};
    VectorValues vv{{v, {1, 10, 100}}};
    EXPECT_EQ(termsValue(rs, sv, vv), formValue(R, sv, vv));
    // Pinning the form's own value to 324 keeps the comparison above from passing when both sides
    // are wrong in the same way.
    EXPECT_EQ(formValue(R, sv, vv), 321 - 4 + 7);
}

}  // namespace basic_p_fun_linear_test
