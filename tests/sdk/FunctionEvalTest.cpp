// Evaluation of the built-in functions on tensors through the tensor
// function forms: one table of worked examples, each run once with dense
// arguments and once with every argument sparse, checking code, shape,
// values and the storage kind of the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TensorTestUtil.h"
#include "admm.h"
#include "sdk/Convolution.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"

namespace function_eval_test {

using namespace tensortest;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Arg {
    Dims dims;
    Vals values;
};

enum Kind { Dense, Sparse };

struct EvalCase {
    const char* what;
    int code;
    std::vector<Arg> args;
    int rc;
    Dims outDims;
    Vals out;
    Kind kindWhenSparse;  // storage of the result when every argument is sparse
    int64_t sparseNnz;    // entries of a sparse result (-1: not checked)
};

Vals ones(int n) { return Vals(static_cast<std::size_t>(n), 1.0); }

// Full 2-D convolution by its definition.
Vals convolve(const Dims& xd, const Vals& x, const Dims& kd, const Vals& k) {
    const int R = xd[0] + kd[0] - 1, C = xd[1] + kd[1] - 1;
    Vals out(static_cast<std::size_t>(R * C), 0.0);
    for (int i = 0; i < xd[0]; ++i)
        for (int j = 0; j < xd[1]; ++j)
            for (int a = 0; a < kd[0]; ++a)
                for (int b = 0; b < kd[1]; ++b)
                    out[static_cast<std::size_t>((i + a) * C + j + b)] +=
                        x[static_cast<std::size_t>(i * xd[1] + j)] *
                        k[static_cast<std::size_t>(a * kd[1] + b)];
    return out;
}

Vals window(const Vals& full, int C, int r0, int nr, int c0, int nc) {
    Vals out;
    for (int i = r0; i < r0 + nr; ++i)
        for (int j = c0; j < c0 + nc; ++j) out.push_back(full[static_cast<std::size_t>(i * C + j)]);
    return out;
}

Vals iota(int n, double start = 1.0) {
    Vals v;
    for (int i = 0; i < n; ++i) v.push_back(start + i);
    return v;
}

std::vector<EvalCase> cases() {
    const double e2 = std::exp(-2.0);
    const Vals x44 = iota(16), k22 = {1, 2, 3, 4};
    const Vals full44 = convolve({4, 4}, x44, {2, 2}, k22);
    const Vals full44r = convolve({4, 4}, x44, {2, 2}, {4, 3, 2, 1});
    return {
        // ---- unary elementwise ----
        {"abs", 101, {{{4}, {0, -2, 0, 0}}}, 0, {4}, {0, 2, 0, 0}, Sparse, 1},
        {"exp", 102, {{{4}, {0, -2, 0, 0}}}, 0, {4}, {1, e2, 1, 1}, Dense, -1},  // dense by nature:
                                                                                 // made dense
        {"log", 107, {{{2}, {1, 2}}}, 0, {2}, {0, std::log(2.0)}, Sparse, 1},
        {"log of 0", 107, {{{2}, {1, 0}}}, ADMM_ALGEBRAIC_ERROR, {}, {}, Sparse, -1},
        {"log next above 1", 107, {{{1}, {1.0000000000000002}}}, 0, {1}, {0}, Sparse, 0},
        {"entropy of 1", 106, {{{1}, {1}}}, 0, {1}, {0}, Sparse, 0},
        {"entropy of 0",
         106,
         {{{3}, {0, 1, std::exp(1.0)}}},
         0,
         {3},
         {0, 0, std::exp(1.0)},
         Sparse,
         1},
        {"entropy of -1", 106, {{{1}, {-1}}}, ADMM_ALGEBRAIC_ERROR, {}, {}, Sparse, -1},
        {"sqrt of 0", 110, {{{2}, {0, 4}}}, 0, {2}, {0, 2}, Sparse, 1},
        {"sqrt of -1e-300", 110, {{{1}, {-1e-300}}}, ADMM_ALGEBRAIC_ERROR, {}, {}, Sparse, -1},
        {"square below threshold", 109, {{{2}, {1e-9, 3}}}, 0, {2}, {0, 9}, Sparse, 1},
        {"squared_hinge", 122, {{{3}, {0, 3, -1}}}, 0, {3}, {1, 0, 4}, Dense, -1},  // 1 at 0: dense
                                                                                    // by nature
        // ---- broadcasting elementwise ----
        {"maximum with 0", 201, {{{3}, {-1, 0, 0}}, {{}, {0}}}, 0, {3}, {0, 0, 0}, Sparse, 0},
        {"maximum with 2", 201, {{{3}, {-1, 0, 0}}, {{}, {2}}}, 0, {3}, {2, 2, 2}, Sparse, 3},
        {"minimum",
         202,
         {{{2, 2}, {1, 5, -1, 0}}, {{2}, {2, 3}}},
         0,
         {2, 2},
         {1, 3, -1, 0},
         Sparse,
         3},
        {"power 2", 203, {{{2}, {-3, 0}}, {{}, {2}}}, 0, {2}, {9, 0}, Sparse, 1},
        {"power 0 everywhere",
         203,
         {{{3}, {0, 2, 0}}, {{}, {0}}},
         0,
         {3},
         {1, 1, 1},
         Dense,
         -1},  // 0^0 = 1 at every element: dense
        {"logistic b=1", 204, {{{1}, {0}}, {{}, {1}}}, 0, {1}, {std::log(2.0)}, Sparse, 1},
        {"logistic of 800", 204, {{{1}, {800}}, {{}, {1}}}, 0, {1}, {800}, Sparse, 1},
        {"logistic b=-1", 204, {{{1}, {0}}, {{}, {-1}}}, ADMM_ALGEBRAIC_ERROR, {}, {}, Sparse, -1},
        {"huber", 205, {{{3}, {0.5, 3, 1}}, {{}, {1}}}, 0, {3}, {0.125, 2.5, 0.5}, Sparse, 3},
        {"huber delta 2", 205, {{{1}, {-3}}, {{}, {2}}}, 0, {1}, {4}, Sparse, 1},
        {"huber broadcast",
         205,
         {{{3, 1}, {1, 2, 3}}, {{4}, {1, 1, 1, 1}}},
         0,
         {3, 4},
         {0.5, 0.5, 0.5, 0.5, 1.5, 1.5, 1.5, 1.5, 2.5, 2.5, 2.5, 2.5},
         Sparse,
         12},
        {"huber refuses",
         205,
         {{{2, 3}, ones(6)}, {{2}, {1, 1}}},
         ADMM_SHAPE_MISMATCHED,
         {},
         {},
         Sparse,
         -1},
        {"kl_div",
         206,
         {{{4}, {1, 0.5, 0, 0}}, {{4}, {1, 0, 0.5, 0}}},
         0,
         {4},
         {0, kInf, 0, 0},
         Sparse,
         1},
        {"bathtub", 207, {{{2}, {1.5, 0.5}}, {{}, {1}}}, 0, {2}, {0.5, 0}, Sparse, 1},
        {"squared_bathtub", 208, {{{1}, {3}}, {{}, {1}}}, 0, {1}, {2}, Sparse, 1},
        {"scalene abs",
         303,
         {{{3}, {-2, 0, 3}}, {{}, {-1}}, {{}, {1}}},
         0,
         {3},
         {2, 0, 3},
         Sparse,
         2},
        {"scalene 2 3", 303, {{{2}, {-1, 4}}, {{}, {2}}, {{}, {3}}}, 0, {2}, {-2, 12}, Sparse, 2},
        {"inrange",
         301,
         {{{3}, {1.0000000000000002, 1.1, 0}}, {{}, {-1}}, {{}, {1}}},
         0,
         {3},
         {0, kInf, 0},
         Sparse,
         1},
        {"inrange at lb = ub = 0",
         301,
         {{{2}, {0, 3}}, {{2}, {0, 0}}, {{2}, {0, 0}}},
         0,
         {2},
         {0, kInf},
         Sparse,
         1},
        {"inrange shapes",
         301,
         {{{5}, ones(5)}, {{4}, ones(4)}, {{5}, ones(5)}},
         ADMM_SHAPE_MISMATCHED,
         {},
         {},
         Sparse,
         -1},
        // ---- reductions ----
        {"sum below threshold",
         111,
         {{{2, 2}, {1e-17, 1e-17, 1e-17, 1e-17}}},
         0,
         {},
         {0},
         Dense,
         -1},
        {"sum", 111, {{{3}, {1, 2, 3}}}, 0, {}, {6}, Dense, -1},
        {"max negative", 118, {{{2}, {-3, -1}}}, 0, {}, {-1}, Dense, -1},
        {"max with zero", 118, {{{2}, {-3, 0}}}, 0, {}, {0}, Dense, -1},
        {"max implicit zeros", 118, {{{4}, {-3, -1, 0, 0}}}, 0, {}, {0}, Dense, -1},
        {"max of nothing", 118, {{{0}, {}}}, ADMM_SHAPE_MISMATCHED, {}, {}, Dense, -1},
        {"min", 119, {{{2}, {2, 5}}}, 0, {}, {2}, Dense, -1},
        {"min implicit zeros", 119, {{{3}, {0, 4, 0}}}, 0, {}, {0}, Dense, -1},
        {"min of nothing", 119, {{{2, 0}, {}}}, ADMM_SHAPE_MISMATCHED, {}, {}, Dense, -1},
        // ---- norms ----
        {"norm 1 sums |entries|", 103, {{{2, 2}, {1, -2, 3, 4}}}, 0, {}, {10}, Dense, -1},
        {"norm 1 vector", 103, {{{3}, {1, -2, 3}}}, 0, {}, {6}, Dense, -1},
        {"norm inf", 116, {{{2, 2}, {1, -2, 3, 4}}}, 0, {}, {7}, Dense, -1},
        {"norm inf vector", 116, {{{3}, {1, -5, 3}}}, 0, {}, {5}, Dense, -1},
        {"norm fro", 105, {{{2, 2}, {1, -2, 3, 4}}}, 0, {}, {std::sqrt(30.0)}, Dense, -1},
        {"norm 2 vector", 104, {{{2}, {3, 4}}}, 0, {}, {5}, Dense, -1},
        {"norm 2 matrix", 104, {{{2, 2}, {3, 0, 0, -4}}}, 0, {}, {4}, Dense, -1},
        {"norm None vector", 117, {{{2}, {3, 4}}}, 0, {}, {5}, Dense, -1},
        {"norm None matrix", 117, {{{2, 2}, {1, -2, 3, 4}}}, 0, {}, {std::sqrt(30.0)}, Dense, -1},
        {"norm None rank 3", 117, {{{2, 2, 2}, ones(8)}}, ADMM_SHAPE_MISMATCHED, {}, {}, Dense, -1},
        {"norm nuc", 121, {{{2, 2}, {3, 0, 0, -4}}}, 0, {}, {7}, Dense, -1},
        {"norm 1 per block",
         103,
         {{{3, 2, 2}, {0, 0, 0, 0, 1, -2, 3, 4, 0, 0, 0, 0}}},
         0,
         {3},
         {0, 10, 0},
         Dense,
         -1},
        {"norm inf per block",
         116,
         {{{2, 2, 2}, {1, -2, 3, 4, 0, 0, 0, 0}}},
         0,
         {2},
         {7, 0},
         Dense,
         -1},
        // ---- matrix functions ----
        {"trace", 114, {{{2, 3}, {1, 2, 3, 4, 5, 6}}}, 0, {}, {6}, Dense, -1},
        {"trace off-diagonal only", 114, {{{2, 2}, {0, 7, 0, 0}}}, 0, {}, {0}, Dense, -1},
        {"trace per block",
         114,
         {{{2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}}},
         0,
         {2},
         {5, 13},
         Dense,
         -1},
        {"diag of vector",
         112,
         {{{3}, {1, 2, 3}}},
         0,
         {3, 3},
         {1, 0, 0, 0, 2, 0, 0, 0, 3},
         Sparse,
         3},
        {"diag of matrix", 112, {{{2, 2}, {1, 2, 3, 4}}}, 0, {2}, {1, 4}, Sparse, 2},
        {"diag of row",
         112,
         {{{1, 3}, {1, 2, 3}}},
         0,
         {3, 3},
         {1, 0, 0, 0, 2, 0, 0, 0, 3},
         Sparse,
         3},
        {"diag per block",
         112,
         {{{2, 2, 2}, {1, 2, 3, 4, 0, 0, 0, 0}}},
         0,
         {2, 2},
         {1, 4, 0, 0},
         Sparse,
         2},
        {"diag of scalar", 112, {{{}, {1}}}, ADMM_SHAPE_MISMATCHED, {}, {}, Dense, -1},
        {"log_det", 113, {{{2, 2}, {2, 0, 0, 8}}}, 0, {}, {std::log(16.0)}, Dense, -1},
        {"log_det not square", 113, {{{3, 4}, ones(12)}}, ADMM_SHAPE_MISMATCHED, {}, {}, Dense, -1},
        {"vapnik", 209, {{{2}, {3, 4}}, {{}, {1}}}, 0, {}, {4}, Dense, -1},
        {"vapnik clipped", 209, {{{2}, {3, 4}}, {{}, {10}}}, 0, {}, {0}, Dense, -1},
        // ---- total variation ----
        {"tv1d", 302, {{{4}, {1, 0, 0, 2}}, {{}, {1}}, {{}, {1}}}, 0, {}, {3}, Dense, -1},
        {"tv1d weights",
         302,
         {{{4}, {1, 0, 3, 0}}, {{3}, {1, 2, 3}}, {{}, {1}}},
         0,
         {},
         {16},
         Dense,
         -1},
        {"tv1d p 2", 302, {{{3}, {0, 3, 7}}, {{}, {1}}, {{}, {2}}}, 0, {}, {5}, Dense, -1},
        {"tv1d p 1.5",
         302,
         {{{3}, {0, 3, 7}}, {{}, {1}}, {{}, {1.5}}},
         ADMM_BAD_ARG_TYPE,
         {},
         {},
         Dense,
         -1},
        {"tv1d p -1",
         302,
         {{{3}, {0, 3, 7}}, {{}, {1}}, {{}, {-1}}},
         ADMM_BAD_ARG_TYPE,
         {},
         {},
         Dense,
         -1},
        {"tv1d p 0.5",
         302,
         {{{3}, {0, 3, 7}}, {{}, {1}}, {{}, {0.5}}},
         ADMM_BAD_ARG_TYPE,
         {},
         {},
         Dense,
         -1},
        {"tv1d p 0",
         302,
         {{{3}, {0, 3, 7}}, {{}, {1}}, {{}, {0}}},
         ADMM_BAD_ARG_TYPE,
         {},
         {},
         Dense,
         -1},
        {"tv2d p 1", 223, {{{2, 2}, {1, 2, 3, 5}}, {{}, {1}}}, 0, {}, {8}, Dense, -1},
        {"tv2d p 2", 223, {{{2, 2}, {1, 2, 3, 5}}, {{}, {2}}}, 0, {}, {std::sqrt(5.0)}, Dense, -1},
        {"tv2d sparse-like",
         223,
         {{{3, 3}, {0, 0, 0, 0, 2, 0, 0, 0, 0}}, {{}, {1}}},
         0,
         {},
         {8},
         Dense,
         -1},
        {"tv2d p 2 centre",
         223,
         {{{3, 3}, {0, 0, 0, 0, 2, 0, 0, 0, 0}}, {{}, {2}}},
         0,
         {},
         {2 * std::sqrt(2.0) + 2 + 2},
         Dense,
         -1},
        {"tv2d p 3",
         223,
         {{{2, 2}, {1, 2, 3, 5}}, {{}, {3}}},
         ADMM_BAD_ARG_TYPE,
         {},
         {},
         Dense,
         -1},
        {"tv2d row p 2", 223, {{{1, 4}, {1, 5, 2, 8}}, {{}, {2}}}, 0, {}, {0}, Dense, -1},
        // ---- stacking ----
        {"hstack",
         901,
         {{{2, 2}, {1, 2, 3, 4}}, {{2, 1}, {5, 6}}},
         0,
         {2, 3},
         {1, 2, 5, 3, 4, 6},
         Sparse,
         6},
        {"hstack zero row",
         901,
         {{{2, 2}, {0, 0, 3, 4}}, {{2, 1}, {5, 6}}},
         0,
         {2, 3},
         {0, 0, 5, 3, 4, 6},
         Sparse,
         4},
        {"hstack vectors", 901, {{{2}, {0, 1}}, {{1}, {2}}}, 0, {3}, {0, 1, 2}, Sparse, 2},
        {"hstack scalar", 901, {{{}, {7}}, {{2}, {1, 0}}}, 0, {3}, {7, 1, 0}, Sparse, 2},
        {"vstack", 902, {{{2}, {1, 2}}, {{2}, {3, 4}}}, 0, {2, 2}, {1, 2, 3, 4}, Sparse, 4},
        {"vstack shapes",
         902,
         {{{2, 3}, ones(6)}, {{4}, ones(4)}},
         ADMM_SHAPE_MISMATCHED,
         {},
         {},
         Dense,
         -1},
        // ---- convolution and correlation ----
        {"conv full identity",
         212,
         {{{2, 2}, {1, 2, 3, 4}}, {{1, 1}, {1}}},
         0,
         {2, 2},
         {1, 2, 3, 4},
         Sparse,
         4},
        {"conv full row",
         212,
         {{{1, 2}, {1, 2}}, {{1, 2}, {1, 1}}},
         0,
         {1, 3},
         {1, 3, 2},
         Sparse,
         3},
        {"conv full ones",
         212,
         {{{3, 3}, ones(9)}, {{3, 3}, ones(9)}},
         0,
         {5, 5},
         {1, 2, 3, 2, 1, 2, 4, 6, 4, 2, 3, 6, 9, 6, 3, 2, 4, 6, 4, 2, 1, 2, 3, 2, 1},
         Sparse,
         25},
        {"conv same ones",
         210,
         {{{3, 3}, ones(9)}, {{3, 3}, ones(9)}},
         0,
         {3, 3},
         {4, 6, 4, 6, 9, 6, 4, 6, 4},
         Sparse,
         9},
        {"conv valid ones", 211, {{{3, 3}, ones(9)}, {{3, 3}, ones(9)}}, 0, {1, 1}, {9}, Sparse, 1},
        {"corr full", 222, {{{1, 2}, {1, 2}}, {{1, 2}, {1, 0}}}, 0, {1, 3}, {0, 1, 2}, Sparse, 2},
        {"conv same even kernel",
         210,
         {{{4, 4}, x44}, {{2, 2}, k22}},
         0,
         {4, 4},
         window(full44, 5, 0, 4, 0, 4),
         Sparse,
         16},
        {"corr same even kernel",
         220,
         {{{4, 4}, x44}, {{2, 2}, k22}},
         0,
         {4, 4},
         window(full44r, 5, 1, 4, 1, 4),
         Sparse,
         16},
        {"corr valid",
         221,
         {{{4, 4}, x44}, {{2, 2}, k22}},
         0,
         {3, 3},
         window(full44r, 5, 1, 3, 1, 3),
         Sparse,
         9},
        {"conv valid kernel larger",
         211,
         {{{3, 3}, ones(9)}, {{5, 5}, ones(25)}},
         0,
         {3, 3},
         {9, 9, 9, 9, 9, 9, 9, 9, 9},
         Sparse,
         9},
        {"conv 1x1", 212, {{{1, 1}, {3}}, {{1, 1}, {-2}}}, 0, {1, 1}, {-6}, Sparse, 1},
        {"conv small scale",
         212,
         {{{1, 1}, {1e-5}}, {{1, 1}, {1e-5}}},
         0,
         {1, 1},
         {1e-10},
         Sparse,
         1},
        {"conv rank 1",
         210,
         {{{3}, ones(3)}, {{1, 1}, {1}}},
         ADMM_SHAPE_MISMATCHED,
         {},
         {},
         Dense,
         -1},
        {"conv valid neither contains",
         211,
         {{{5, 3}, ones(15)}, {{3, 5}, ones(15)}},
         ADMM_SHAPE_MISMATCHED,
         {},
         {},
         Dense,
         -1},
    };
}

bool close(double a, double b) {
    if (std::isinf(b)) return a == b;
    if (std::isnan(b)) return std::isnan(a);
    return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b));
}

TensorPtr toSparse(TensorPtr t) {
    EXPECT_EQ(admm_tensor_toggle_type(t.get()), ADMM_OKAY);
    return t;
}

void runCase(const EvalCase& c, bool sparseArgs) {
    SCOPED_TRACE(std::string(c.what) + (sparseArgs ? " (sparse)" : " (dense)"));
    std::vector<TensorPtr> owned;
    std::vector<SdkTensor*> ptrs;
    for (const Arg& a : c.args) {
        TensorPtr t = dense(a.dims, a.values);
        if (sparseArgs) t = toSparse(std::move(t));
        ptrs.push_back(t.get());
        owned.push_back(std::move(t));
    }
    const Snapshot before = snapshot(ptrs[0]);
    const int rc = admm_tensor_variadic_fun(c.code, static_cast<int>(ptrs.size()), ptrs.data());
    ASSERT_EQ(rc, c.rc);
    if (rc != ADMM_OKAY) {
        EXPECT_EQ(snapshot(ptrs[0]), before) << "a refused call changed its first tensor";
        return;
    }
    EXPECT_EQ(shapeOf(ptrs[0]), c.outDims);
    const Vals got = valuesOf(ptrs[0]);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(close(got[i], c.out[i])) << i << ": " << got[i];
    const bool wantDense = !sparseArgs || c.kindWhenSparse == Dense;
    EXPECT_EQ(admm_tensor_is_dense(ptrs[0]) == 1, wantDense);
    if (!wantDense && c.sparseNnz >= 0) {
        EXPECT_EQ(static_cast<int64_t>(ptrs[0]->sparseEntries()->nnz), c.sparseNnz);
    }
}

}  // namespace

TEST(FunctionEvaluation, WorkedExamplesDenseAndSparse) {
    for (const EvalCase& c : cases()) {
        runCase(c, false);
        runCase(c, true);
    }
}

TEST(FunctionEvaluation, SparseResultsWriteOnlyWhatTheyCount) {
    // x stores one entry; lb is dense with a zero where x and ub are zero too.
    TensorPtr x = sparse({3}, {0}, {5});
    TensorPtr lb = dense({3}, {0, 0, -1}), ub = dense({3}, {1, 0, 1});
    ASSERT_EQ(admm_tensor_ternary_fun(301, x.get(), lb.get(), ub.get()), ADMM_OKAY);
    ASSERT_FALSE(x->isDense());
    EXPECT_EQ(entriesOf(x.get()), (std::vector<std::pair<uint64_t, double>>{{0, kInf}}));
    // A sparse argument 1 with a dense argument 2 stays sparse, unless the
    // result holds entries at more than half its elements (then dense); a
    // dense argument 1 gives a dense result.
    TensorPtr a = sparse({2}, {1}, {3}), b = dense({2}, {1, 1});
    ASSERT_EQ(admm_tensor_binary_fun(201, a.get(), b.get()), ADMM_OKAY);
    EXPECT_TRUE(a->isDense());
    EXPECT_EQ(valuesOf(a.get()), (Vals{1, 3}));
    TensorPtr a4 = sparse({4}, {1}, {3}), b4 = dense({4}, {0, 0, 1, -1});
    ASSERT_EQ(admm_tensor_binary_fun(201, a4.get(), b4.get()), ADMM_OKAY);
    EXPECT_FALSE(a4->isDense());
    EXPECT_EQ(valuesOf(a4.get()), (Vals{0, 3, 1, 0}));
    TensorPtr c = dense({2}, {1, 1}), d = sparse({2}, {1}, {3});
    ASSERT_EQ(admm_tensor_binary_fun(201, c.get(), d.get()), ADMM_OKAY);
    EXPECT_TRUE(c->isDense());
    // Stacking: a dense argument makes the result dense; sparse rows of an
    // hstack come out in index order.
    TensorPtr sm = sparse({2, 2}, {0, 3}, {1, 4}), dm = dense({2, 2}, {5, 6, 7, 8});
    SdkTensor* pair[] = {sm.get(), dm.get()};
    ASSERT_EQ(admm_tensor_variadic_fun(902, 2, pair), ADMM_OKAY);
    EXPECT_TRUE(sm->isDense());
    EXPECT_EQ(valuesOf(sm.get()), (Vals{1, 0, 0, 4, 5, 6, 7, 8}));
    TensorPtr h1 = sparse({2, 2}, {3, 0}, {4, 1}), h2 = sparse({2, 1}, {1, 0}, {6, 5});
    SdkTensor* hs[] = {h1.get(), h2.get()};
    ASSERT_EQ(admm_tensor_variadic_fun(901, 2, hs), ADMM_OKAY);
    ASSERT_FALSE(h1->isDense());
    EXPECT_EQ(entriesOf(h1.get()),
              (std::vector<std::pair<uint64_t, double>>{{0, 1}, {2, 5}, {4, 4}, {5, 6}}));
    // A sparse stack of matrices with entries in block 1 only: the others
    // take the zero block's value.
    TensorPtr s = sparse({3, 2, 2}, {4, 7}, {-2, 5});
    ASSERT_EQ(admm_tensor_unary_fun(103, s.get()), ADMM_OKAY);
    EXPECT_EQ(valuesOf(s.get()), (Vals{0, 7, 0}));
}

TEST(FunctionEvaluation, ZeroThresholdIsReadAtEachUse) {
    EpsilonGuard guard;
    TensorPtr t = dense({1}, {1e-9});
    ASSERT_EQ(admm_tensor_unary_fun(109, t.get()), ADMM_OKAY);
    EXPECT_EQ(valuesOf(t.get()), (Vals{0.0}));
    admm_set_epsilon(0.0);
    TensorPtr u = dense({1}, {1e-9});
    ASSERT_EQ(admm_tensor_unary_fun(109, u.get()), ADMM_OKAY);
    EXPECT_DOUBLE_EQ(valuesOf(u.get())[0], 1e-18);
}

TEST(FunctionEvaluation, CorrelationLeavesTheCallersKernelAlone) {
    TensorPtr x = dense({2, 2}, {1, 2, 3, 4}), k = dense({2, 2}, {1, 0, 0, 2});
    TensorPtr ks = sparse({2, 2}, {0, 3}, {1, 2});
    const Snapshot kb = snapshot(k.get()), ksb = snapshot(ks.get());
    for (int code : {220, 221, 222}) {
        TensorPtr y = dense({2, 2}, {1, 2, 3, 4});
        ASSERT_EQ(admm_tensor_binary_fun(code, y.get(), k.get()), ADMM_OKAY);
        TensorPtr z = dense({2, 2}, {1, 2, 3, 4});
        ASSERT_EQ(admm_tensor_binary_fun(code, z.get(), ks.get()), ADMM_OKAY);
        EXPECT_EQ(valuesOf(y.get()), valuesOf(z.get()));
    }
    EXPECT_EQ(snapshot(k.get()), kb);
    EXPECT_EQ(snapshot(ks.get()), ksb);
}

// Empty operands used to send the path choice into an endless loop; they
// give zeros of the mode's shape, dense or sparse like x.
TEST(FunctionEvaluation, ConvolutionOfEmptyMatrices) {
    struct Row {
        const char* what;
        Dims x, k;
        int code, rc;
        Dims shape;
    } rows[] = {
        {"same, no rows in either", {0, 3}, {0, 2}, 210, ADMM_OKAY, {0, 3}},
        {"valid, no rows in either", {0, 3}, {0, 2}, 211, ADMM_OKAY, {1, 2}},
        {"correlation same", {0, 3}, {0, 2}, 220, ADMM_OKAY, {0, 3}},
        {"correlation valid", {0, 3}, {0, 2}, 221, ADMM_OKAY, {1, 2}},
        {"same, nothing at all", {0, 0}, {0, 0}, 210, ADMM_OKAY, {0, 0}},
        {"valid, nothing at all", {0, 0}, {0, 0}, 221, ADMM_OKAY, {1, 1}},
        {"full, no rows in either", {0, 3}, {0, 2}, 212, ADMM_SHAPE_MISMATCHED, {}},
        {"same, empty kernel", {2, 3}, {0, 1}, 210, ADMM_OKAY, {2, 3}},
        {"valid, empty kernel", {2, 3}, {0, 1}, 211, ADMM_OKAY, {3, 3}},
        {"full, empty x", {0, 3}, {2, 2}, 222, ADMM_OKAY, {1, 4}},
    };
    for (const Row& r : rows) {
        for (bool sparseX : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (sparseX ? ", sparse x" : ", dense x"));
            TensorPtr x = sparseX ? sparse(r.x, {}, {}) : dense(r.x, Vals(static_cast<std::size_t>(countOf(r.x)), 1.0));
            TensorPtr k = dense(r.k, Vals(static_cast<std::size_t>(countOf(r.k)), 2.0));
            ASSERT_EQ(admm_tensor_binary_fun(r.code, x.get(), k.get()), r.rc);
            if (r.rc != ADMM_OKAY) continue;
            EXPECT_EQ(shapeOf(x.get()), r.shape);
            EXPECT_EQ(admm_tensor_is_dense(x.get()), sparseX ? 0 : 1);
            for (double v : valuesOf(x.get())) EXPECT_EQ(v, 0.0);
        }
    }
}

// Axes near INT32_MAX: a sparse x is summed straight into the window, and a
// result axis no int can hold is refused instead of overflowing.
TEST(FunctionEvaluation, ConvolutionAlongAxesNearIntMax) {
    const int big = 2147483647;
    // x holds 2 at row 5 of a (big, 1) column; k = [[1], [3]], so the full
    // result holds 2 at row 5 and 6 at row 6, reversed for the correlation.
    struct Row {
        int code;
        Dims shape;
        std::vector<std::pair<uint64_t, double>> entries;
    } rows[] = {
        {210, {big, 1}, {{5, 2}, {6, 6}}},      // window from row 0
        {220, {big, 1}, {{4, 6}, {5, 2}}},      // kernel turned, window from row 1
        {211, {big - 1, 1}, {{4, 2}, {5, 6}}},  // window from row 1
        {221, {big - 1, 1}, {{4, 6}, {5, 2}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        TensorPtr x = sparse({big, 1}, {5}, {2.0}), k = dense({2, 1}, {1, 3});
        ASSERT_EQ(admm_tensor_binary_fun(r.code, x.get(), k.get()), ADMM_OKAY);
        EXPECT_EQ(shapeOf(x.get()), r.shape);
        ASSERT_EQ(admm_tensor_is_dense(x.get()), 0);
        EXPECT_EQ(entriesOf(x.get()), r.entries);
    }
    // A kernel as tall as x: its one entry, in its last row, moves x's entry
    // down by big - 1 rows; the 'same' window starts (big - 1) / 2 rows in.
    {
        TensorPtr x = sparse({big, 1}, {5}, {2.0}), k = sparse({big, 1}, {big - 1}, {1.0});
        ASSERT_EQ(admm_tensor_binary_fun(210, x.get(), k.get()), ADMM_OKAY);
        EXPECT_EQ(shapeOf(x.get()), (Dims{big, 1}));
        const uint64_t row = 5 + uint64_t{big - 1} - (big - 1) / 2;
        EXPECT_EQ(entriesOf(x.get()), (std::vector<std::pair<uint64_t, double>>{{row, 2.0}}));
    }
    // The full result would have 2^31 rows.
    TensorPtr x = sparse({big, 1}, {5}, {2.0}), k = dense({2, 1}, {1, 3});
    EXPECT_EQ(admm_tensor_binary_fun(212, x.get(), k.get()), ADMM_SIZE_TOO_LARGE);
    EXPECT_EQ(shapeOf(x.get()), (Dims{big, 1}));
    const int xs[] = {2, big}, ks[] = {2, 2};
    int rank = -1, out[2] = {0, 0};
    EXPECT_EQ(admm_shape_binary_fun(212, 2, xs, 2, ks, &rank, out), ADMM_SIZE_TOO_LARGE);
    EXPECT_EQ(rank, -1);
    const int vx[] = {1, 0}, vk[] = {1, big};
    EXPECT_EQ(admm_shape_binary_fun(211, 2, vx, 2, vk, &rank, out), ADMM_SIZE_TOO_LARGE);
}

// Matrix norms of huge sparse matrices work on the rows and columns that
// hold entries: a (65536, 65536) matrix with two entries, and stacks of huge
// blocks without any.
TEST(FunctionEvaluation, SpectralNormsOfHugeSparseMatrices) {
    const int64_t n = 65536;
    // Entries 3 at (1, 2) and 4 at (60000, 2): one column, so both the
    // largest singular value and their sum are the column's length, 5.
    for (int code : {104, 121}) {
        SCOPED_TRACE(code);
        TensorPtr x = sparse({65536, 65536}, {1 * n + 2, 60000 * n + 2}, {3, 4});
        ASSERT_EQ(admm_tensor_unary_fun(code, x.get()), ADMM_OKAY);
        EXPECT_NEAR(valuesOf(x.get())[0], 5.0, 1e-12);
        // Two blocks of 40000 x 40000 that store nothing: zero norms.
        TensorPtr blocks = sparse({2, 40000, 40000}, {}, {});
        ASSERT_EQ(admm_tensor_unary_fun(code, blocks.get()), ADMM_OKAY);
        EXPECT_EQ(shapeOf(blocks.get()), (Dims{2}));
        EXPECT_EQ(valuesOf(blocks.get()), (Vals{0, 0}));
    }
    // Entries on two rows and two columns: [[1, 2], [0, 2]] spread out.
    TensorPtr x = sparse({65536, 65536}, {0, 9, 70 * n + 9}, {1, 2, 2});
    ASSERT_EQ(admm_tensor_unary_fun(121, x.get()), ADMM_OKAY);
    // Singular values of [[1, 2], [0, 2]]: their sum is sqrt(9 + 2 * |det|) = sqrt(13).
    EXPECT_NEAR(valuesOf(x.get())[0], std::sqrt(13.0), 1e-12);
}

// Decompositions are bounded by the operations of one call, summed over its
// blocks, and a refused call leaves its tensor alone. The 2-norm of a large
// matrix costs products with it, not a decomposition, so it passes where the
// nuclear norm of the same matrix is refused.
TEST(FunctionEvaluation, OperationLimitBoundsEachCall) {
    const uint64_t saved = sdk::setOperationLimit(100000000);  // 1e8
    auto diagonal = [](int blocks, int n) {
        Vals v(static_cast<std::size_t>(blocks) * n * n, 0.0);
        for (int b = 0; b < blocks; ++b)
            for (int i = 0; i < n; ++i) v[(static_cast<std::size_t>(b) * n + i) * n + i] = 1.0 + i;
        return blocks == 1 ? dense({n, n}, v) : dense({blocks, n, n}, v);
    };
    {
        // Nuclear norm: 500^3 = 1.25e8 multiply-adds, over the limit.
        TensorPtr x = diagonal(1, 500);
        const Snapshot before = snapshot(x.get());
        EXPECT_EQ(admm_tensor_unary_fun(121, x.get()), ADMM_SIZE_TOO_LARGE);
        EXPECT_TRUE(snapshot(x.get()) == before);
        // 2-norm of the same matrix: an exact solve would need 2.5e8.
        ASSERT_EQ(admm_tensor_unary_fun(104, x.get()), ADMM_OKAY);
        EXPECT_NEAR(valuesOf(x.get())[0], 500.0, 1e-9 * 500.0);
    }
    {
        // 400^3 = 6.4e7 per block: one block passes, and passes again in a
        // second call; two blocks in one call are refused.
        for (int call = 0; call < 2; ++call) {
            TensorPtr one = diagonal(1, 400);
            ASSERT_EQ(admm_tensor_unary_fun(121, one.get()), ADMM_OKAY) << call;
            EXPECT_NEAR(valuesOf(one.get())[0], 400.0 * 401.0 / 2.0, 1e-8) << call;
        }
        TensorPtr two = diagonal(2, 400);
        EXPECT_EQ(admm_tensor_unary_fun(121, two.get()), ADMM_SIZE_TOO_LARGE);
        EXPECT_EQ(shapeOf(two.get()), (Dims{2, 400, 400}));
    }
    sdk::setOperationLimit(saved);
}

namespace {

// c * (I - 2 u u' / |u|^2) * 1 x n entries of a row-major n x n block: every
// entry filled, all singular values c.
Vals scaledReflection(int n, double c, std::mt19937& rng) {
    std::normal_distribution<double> g;
    Vals u(static_cast<std::size_t>(n));
    double uu = 0.0;
    for (double& x : u) uu += (x = g(rng)) * x;
    Vals out(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            out[static_cast<std::size_t>(i) * n + j] =
                c * ((i == j ? 1.0 : 0.0) - 2.0 * u[std::size_t(i)] * u[std::size_t(j)] / uu);
    return out;
}

}  // namespace

// The 2-norm costs products with the matrix, a bounded number of them, so
// it answers within the operation limit where the top singular values lie
// 1e-10 apart: a dense (2000, 2000) matrix U S V' (reflections, every entry
// filled) under a budget of about 400 products, and sparse matrices charged
// by their entries, not their shape: (65536, 65536) with 2^20 entries (4096
// reflections of 16 x 16 scattered by a permutation of rows and columns)
// and (200000, 200000) with one entry a row. Their norms are known from the
// construction.
TEST(FunctionEvaluation, TwoNormsOfLargeMatricesCostProductsWithTheirEntries) {
    std::mt19937 rng(29);
    {
        const int n = 2000;
        std::normal_distribution<double> g;
        Vals u(n), v(n), s(n);
        double uu = 0.0, vv = 0.0;
        for (int i = 0; i < n; ++i) {
            uu += (u[std::size_t(i)] = g(rng)) * u[std::size_t(i)];
            vv += (v[std::size_t(i)] = g(rng)) * v[std::size_t(i)];
            s[std::size_t(i)] = 0.9 * (n - i) / n;
        }
        s[0] = 1.0;
        s[1] = 1.0 - 1e-10;
        // A = (I - 2uu'/uu) diag(s) (I - 2vv'/vv), by rank-one updates.
        Vals a(std::size_t(n) * n, 0.0), sv(n), ua(n, 0.0);
        for (int i = 0; i < n; ++i) sv[std::size_t(i)] = s[std::size_t(i)] * v[std::size_t(i)];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                a[std::size_t(i) * n + j] = (i == j ? s[std::size_t(i)] : 0.0) -
                                            2.0 * sv[std::size_t(i)] * v[std::size_t(j)] / vv;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) ua[std::size_t(j)] += u[std::size_t(i)] * a[std::size_t(i) * n + j];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                a[std::size_t(i) * n + j] -= 2.0 * u[std::size_t(i)] * ua[std::size_t(j)] / uu;
        // 400 products of 2 x 4e6 multiply-adds, their orthogonalisation beside.
        const uint64_t saved = sdk::setOperationLimit(4000000000ull);
        TensorPtr x = dense({n, n}, a);
        ASSERT_EQ(admm_tensor_unary_fun(104, x.get()), ADMM_OKAY);
        sdk::setOperationLimit(saved);
        const double got = valuesOf(x.get())[0];
        EXPECT_LE(got, 1.0 + 1e-12);
        EXPECT_GE(got, 1.0 - 1e-9);
    }
    {
        const int64_t n = 65536, b = 16;
        std::vector<std::pair<int64_t, double>> entries;
        auto scatter = [](int64_t i) { return (i * 40503 + 7) % 65536; };  // a permutation
        std::uniform_real_distribution<double> within(0.1, 0.9);
        for (int64_t k = 0; k < n / b; ++k) {
            const double c = k == 1000 ? 2.0 : k == 3000 ? 2.0 - 2e-10 : within(rng);
            const Vals block = scaledReflection(int(b), c, rng);
            for (int64_t i = 0; i < b; ++i)
                for (int64_t j = 0; j < b; ++j)
                    entries.emplace_back(scatter(k * b + i) * n + scatter((k * b + j + 5) % n),
                                         block[std::size_t(i * b + j)]);
        }
        std::sort(entries.begin(), entries.end());
        std::vector<int64_t> idx;
        Vals val;
        for (const auto& [f, x] : entries) idx.push_back(f), val.push_back(x);
        ASSERT_EQ(idx.size(), std::size_t(1) << 20);
        TensorPtr x = sparse({int(n), int(n)}, idx, val);
        ASSERT_EQ(admm_tensor_unary_fun(104, x.get()), ADMM_OKAY);
        EXPECT_LE(valuesOf(x.get())[0], 2.0 + 2e-12);
        EXPECT_GE(valuesOf(x.get())[0], 2.0 - 2e-9);
    }
    {
        const int n = 200000;
        std::vector<int64_t> idx(n);
        Vals val(n);
        std::uniform_real_distribution<double> within(-3.0, 3.0);
        for (int i = 0; i < n; ++i) {
            idx[std::size_t(i)] = int64_t(i) * n + (int64_t(i) * 7919 + 11) % n;  // 7919 prime to n
            val[std::size_t(i)] = i == 123456 ? -4.5 : within(rng);
        }
        TensorPtr x = sparse({n, n}, idx, val);
        ASSERT_EQ(admm_tensor_unary_fun(104, x.get()), ADMM_OKAY);
        EXPECT_NEAR(valuesOf(x.get())[0], 4.5, 1e-12);
    }
}

// A sparse rank-one Gram matrix u u' is positive semidefinite, and so not
// negative semidefinite; its negation the other way round. Its zero
// eigenvalues come out at rounding level (about 1e-12 here), so the zero
// threshold is raised above that.
TEST(FunctionEvaluation, LowRankSparseMatricesHaveTheirDefiniteness) {
    const int psd = 1 << 4, nsd = 1 << 5;
    const int n = 100;
    const double saved = admm_set_epsilon(1e-9);
    for (const double sign : {1.0, -1.0}) {
        std::vector<int64_t> idx;
        Vals v;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                idx.push_back(static_cast<int64_t>(i) * n + j);
                v.push_back(sign * (1.0 + 0.01 * i) * (1.0 + 0.01 * j));
            }
        TensorPtr m = sparse({n, n}, idx, v);
        EXPECT_EQ(admm_tensor_has_attr(m.get(), sign > 0 ? psd : nsd, nullptr), 1) << sign;
        EXPECT_EQ(admm_tensor_has_attr(m.get(), sign > 0 ? nsd : psd, nullptr), 0) << sign;
    }
    admm_set_epsilon(saved);
}

// The log-determinant of a sparse matrix is refused when its factor would
// fill in beyond the limits, not when the matrix is merely large: a
// tridiagonal matrix of order 3000 keeps its factor small and passes a limit
// that refuses one whose entries are spread at random.
TEST(FunctionEvaluation, SparseLogDetIsBoundedByItsFactorsFill) {
    const int n = 3000;
    auto matrix = [&](bool spread) {
        std::vector<int64_t> idx;
        Vals v;
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> any(0, n - 1);
        for (int i = 0; i < n; ++i) {
            idx.push_back(int64_t{i} * n + i), v.push_back(30.0);
            for (int k = 0; k < (spread ? 3 : 1); ++k) {
                const int j = spread ? any(rng) : i + 1;
                if (j < n && j != i) {
                    idx.push_back(int64_t{i} * n + j), v.push_back(1.0);
                    idx.push_back(int64_t{j} * n + i), v.push_back(1.0);
                }
            }
        }
        return sparse({n, n}, idx, v);
    };
    const uint64_t saved = sdk::setOperationLimit(10000000);  // 1e7
    TensorPtr band = matrix(false);
    ASSERT_EQ(admm_tensor_unary_fun(113, band.get()), ADMM_OKAY);
    EXPECT_TRUE(std::isfinite(valuesOf(band.get())[0]));
    TensorPtr spread = matrix(true);
    const Snapshot before = snapshot(spread.get());
    EXPECT_EQ(admm_tensor_unary_fun(113, spread.get()), ADMM_SIZE_TOO_LARGE);
    EXPECT_TRUE(snapshot(spread.get()) == before);
    sdk::setOperationLimit(saved);
    // The same matrix within the default limits. Its rows hold far fewer than
    // 15 ones off the diagonal of 30, so every eigenvalue is at least 15
    // (Gershgorin), and the determinant is at most the product of the
    // diagonal (Hadamard).
    ASSERT_EQ(admm_tensor_unary_fun(113, spread.get()), ADMM_OKAY);
    const double got = valuesOf(spread.get())[0];
    EXPECT_LT(got, n * std::log(30.0));
    EXPECT_GT(got, n * std::log(15.0));
}

// Matrix functions of huge, nearly empty matrices cost their entries, not
// their rows and columns: each row is a function of two stored entries (or
// none) in a matrix of about 2^32 elements, with its closed-form value.
TEST(FunctionEvaluation, MatrixFunctionsOfHugeSparseMatrices) {
    const int big = 2147483647;
    const int64_t wide = big;  // flat index of row 1, column 0 in a (2, big) matrix
    struct Row {
        const char* what;
        int code;
        Dims shape;
        std::vector<int64_t> idx;
        Vals vals;
        double want;
    } rows[] = {
        {"Frobenius norm", 105, {2, big}, {7, wide + 9}, {3, 4}, 5.0},
        {"largest row sum", 116, {2, big}, {7, 9}, {-3, 4}, 7.0},
        {"largest row sum, no columns", 116, {1 << 30, 0}, {}, {}, 0.0},
        {"log-determinant with empty rows", 113, {65536, 65536}, {0, 65537}, {2, 2}, -std::numeric_limits<double>::infinity()},
        {"trace", 114, {65536, 65536}, {3 * 65537, 5}, {2.5, 7}, 2.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TensorPtr x = r.shape[1] == 0 ? dense(r.shape, {}) : sparse(r.shape, r.idx, r.vals);
        ASSERT_EQ(admm_tensor_unary_fun(r.code, x.get()), ADMM_OKAY);
        EXPECT_EQ(valuesOf(x.get())[0], r.want);
    }
    // The product of a (2, big) and a (big, 2) matrix: 3 at (0, 5) times 2
    // at (5, 1), and 4 at (1, 9) times 5 at (9, 0).
    TensorPtr a = sparse({2, big}, {5, wide + 9}, {3, 4}), b = sparse({big, 2}, {11, 18}, {2, 5});
    ASSERT_EQ(admm_tensor_binary_op(a.get(), b.get(), ADMM_OP_MML), ADMM_OKAY);
    EXPECT_EQ(shapeOf(a.get()), (Dims{2, 2}));
    EXPECT_EQ(valuesOf(a.get()), (Vals{0, 6, 20, 0}));
    // A product whose batched shape cannot be counted is refused.
    TensorPtr c = sparse({3, big, 1}, {}, {}), d = sparse({1, big}, {}, {});
    EXPECT_EQ(admm_tensor_binary_op(c.get(), d.get(), ADMM_OP_MML), ADMM_SIZE_TOO_LARGE);
    // The 2-norm of a dense (1, 65536) row is its length: a 1 x 1 Gram
    // matrix, not a 65536 x 65536 one.
    Vals ones65536(65536, 0.5);
    TensorPtr rowVector = dense({1, 65536}, ones65536);
    ASSERT_EQ(admm_tensor_unary_fun(104, rowVector.get()), ADMM_OKAY);
    EXPECT_NEAR(valuesOf(rowVector.get())[0], 0.5 * 256.0, 1e-9);
    // Semidefiniteness of a (65536, 65536) matrix with one diagonal entry.
    for (double v : {2.0, -1.0}) {
        TensorPtr m = sparse({65536, 65536}, {5 * 65537}, {v});
        int mask = 0;
        EXPECT_EQ(admm_tensor_has_attr(m.get(), ADMM_ATTR_PSD, &mask), v > 0 ? 1 : 0) << v;
        EXPECT_EQ(admm_tensor_has_attr(m.get(), ADMM_ATTR_NSD, &mask), v > 0 ? 0 : 1) << v;
    }
}

TEST(FunctionEvaluation, FourierAndDirectPathsAgree) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (auto [r1, c1, r2, c2] :
         {std::array<int, 4>{9, 7, 3, 4}, {5, 5, 5, 5}, {1, 17, 1, 3}, {12, 3, 2, 6}}) {
        Vals xv(static_cast<std::size_t>(r1 * c1)), kv(static_cast<std::size_t>(r2 * c2));
        for (double& v : xv) v = u(rng);
        for (double& v : kv) v = u(rng);
        TensorPtr x = dense({r1, c1}, xv), k = dense({r2, c2}, kv);
        SdkTensor direct, fourier;
        conv::convolveFull2d(*x, *k, direct, conv::Path::Direct);
        conv::convolveFull2d(*x, *k, fourier, conv::Path::Fourier);
        const Vals want = convolve({r1, c1}, xv, {r2, c2}, kv);
        const Vals a = valuesOf(&direct), b = valuesOf(&fourier);
        ASSERT_EQ(a.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(a[i], want[i], 1e-12);
            EXPECT_NEAR(b[i], want[i], 1e-12);
        }
    }
    // Integer data come out as exact integers from the transforms, and a
    // sparse x gives no entry where the cleaned value is zero.
    TensorPtr x = sparse({6, 6}, {0, 35}, {1, 1}), k = dense({3, 3}, ones(9));
    SdkTensor f;
    conv::convolveFull2d(*x, *k, f, conv::Path::Fourier);
    ASSERT_FALSE(f.isDense());
    EXPECT_EQ(f.sparseEntries()->nnz, 18u);
    for (uint64_t e = 0; e < f.sparseEntries()->nnz; ++e) EXPECT_EQ(f.sparseEntries()->values[e], 1.0);
    // Small-scale data survive the clean-up.
    TensorPtr a = dense({2, 2}, {1e-5, 0, 0, 1e-5}), b = dense({2, 2}, {1e-5, 0, 0, 0});
    SdkTensor g;
    conv::convolveFull2d(*a, *b, g, conv::Path::Fourier);
    const Vals gv = valuesOf(&g);
    EXPECT_NEAR(gv[0], 1e-10, 1e-22);
    EXPECT_NEAR(gv[4], 1e-10, 1e-22);
    EXPECT_EQ(gv[1], 0.0);
}

TEST(FunctionEvaluation, FunctionFormsRefuseUnknownCodesAndWrongCounts) {
    TensorPtr a = dense({2}, {1, -2}), b = dense({2}, {1, 1}), c = dense({2}, {0, 0});
    const Snapshot before = snapshot(a.get());
    struct Refusal {
        const char* what;
        int rc;
        int got;
    } rows[] = {
        {"unknown unary code", ADMM_FUNC_NOT_FOUND, admm_tensor_unary_fun(108, a.get())},
        {"operator code", ADMM_FUNC_NOT_FOUND, admm_tensor_unary_fun(ADMM_OP_NEG, a.get())},
        {"unknown binary code", ADMM_FUNC_NOT_FOUND, admm_tensor_binary_fun(215, a.get(), b.get())},
        {"binary code, one argument", ADMM_BAD_ARG_NUM, admm_tensor_unary_fun(205, a.get())},
        {"unary code, two arguments", ADMM_BAD_ARG_NUM,
         admm_tensor_binary_fun(101, a.get(), b.get())},
        {"ternary code, two arguments", ADMM_BAD_ARG_NUM,
         admm_tensor_binary_fun(301, a.get(), b.get())},
        {"unary code, three", ADMM_BAD_ARG_NUM,
         admm_tensor_ternary_fun(101, a.get(), b.get(), c.get())},
        {"variadic, none", ADMM_BAD_ARG_NUM, admm_tensor_variadic_fun(901, 0, nullptr)},
        {"hstack of one", ADMM_BAD_ARG_NUM, admm_tensor_unary_fun(901, a.get())},
        {"null tensor", ADMM_BAD_ARG_TYPE, admm_tensor_binary_fun(205, a.get(), nullptr)},
    };
    for (const Refusal& r : rows) EXPECT_EQ(r.got, r.rc) << r.what;
    EXPECT_EQ(snapshot(a.get()), before);
}

}  // namespace function_eval_test
