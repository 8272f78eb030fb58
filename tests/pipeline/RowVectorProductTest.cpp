// A vector of data times a matrix variable, v' X (MML(v, X) with v of one
// axis, read as a row), and the same map written X' v: in equality and
// inequality constraints (those whose rows hold one element of X become
// bounds), in the objective, over nonnegative and free X, with v of ones, of
// distinct entries and with a zero entry. Every optimum comes from the
// column-by-column closed form of its model; a 6 x 10 transportation LP
// written both ways reaches the optimum of a min-cost flow computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"

namespace row_vector_product_test {

namespace {

using namespace e2e;
using Vec = std::vector<double>;

constexpr int kRows = 2, kCols = 3;

double dot(const Vec& a, const Vec& b) { return std::inner_product(a.begin(), a.end(), b.begin(), 0.0); }

// How the map is written.
enum class Form { RowTimesMatrix, TransposeTimesColumn };

void PrintTo(Form f, std::ostream* os) { *os << (f == Form::RowTimesMatrix ? "v' X" : "X' v"); }

// v' X as MML(v, X), or X' v as MML(TRS(X), v): the same vector of kCols.
int product(Model& m, Form form, int v, int X) {
    if (form == Form::RowTimesMatrix) return m.matmul(v, D, X, V);
    return m.matmul(m.trans(X, V), E, v, D);
}

void tighten(SdkModel* h) {
    EXPECT_EQ(admm_set_double_opt(h, "termination_absolute_error_threshold", 1e-9), ADMM_OKAY);
    EXPECT_EQ(admm_set_double_opt(h, "termination_relative_error_threshold", 1e-9), ADMM_OKAY);
    EXPECT_EQ(admm_set_int_opt(h, "admm_max_iteration", 50000), ADMM_OKAY);
}

struct Solved {
    int rc = -1, status = -1;
    double objective = std::numeric_limits<double>::quiet_NaN();
    std::string message;
};

Solved solve(SdkModel* h) {
    tighten(h);
    zq::support::QuietLog quiet;
    Solved s;
    const char* msg = nullptr;
    s.rc = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    s.message = msg ? msg : "";
    if (admm_get_int_attr(h, "status", &s.status) == ADMM_OKAY) admm_get_double_attr(h, "objval", &s.objective);
    return s;
}

// One model over X (kRows x kCols) with a vector v of kRows, and its optimum
// in closed form for that v.
struct Row {
    const char* name;
    bool nonneg;
    std::function<void(Model&, int X, int vX)> build;  // objective and constraints
    std::function<double(const Vec& v)> optimum;
    bool needsPositiveV = false;  // the closed form assumes every v_i > 0
};

const Vec kB = {1, 2, 3};

int rhs(Model& m, const Vec& b) { return m.dense({kCols}, b); }

// Per column j: min over the column x_j, written once for all columns.
double sumOverColumns(const std::function<double(int j)>& f) {
    double t = 0;
    for (int j = 0; j < kCols; ++j) t += f(j);
    return t;
}

std::vector<Row> rows() {
    return {
        // v'x_j = b_j with x_j >= 0: every unit of v'x costs 1 / max v.
        {"EqNonnegSum", true,
         [](Model& m, int X, int vX) {
             m.objective(m.sum(X, V));
             m.constr(vX, E, ADMM_EQ, rhs(m, kB), D);
         },
         [](const Vec& v) { return sumOverColumns([&](int j) { return kB[j] / *std::max_element(v.begin(), v.end()); }); }},
        // The least-norm solution of v'x_j = b_j: b_j v / |v|^2.
        {"EqFreeSquares", false,
         [](Model& m, int X, int vX) {
             m.objective(m.sum(m.fun1(109, X, V), E));
             m.constr(vX, E, ADMM_EQ, rhs(m, kB), D);
         },
         [](const Vec& v) { return dot(kB, kB) / dot(v, v); }},
        // max sum(x_j) with v'x_j <= b_j, x_j >= 0: b_j / min v.
        {"LeNonnegMaxSum", true,
         [](Model& m, int X, int vX) {
             m.objective(m.neg(m.sum(X, V), E));
             m.constr(vX, E, ADMM_LE, rhs(m, kB), D);
         },
         [](const Vec& v) { return -sumOverColumns([&](int j) { return kB[j] / *std::min_element(v.begin(), v.end()); }); },
         true},
        // The projection of c_j onto v'x <= b_j; column 2 of C is inside.
        {"LeFreeDistance", false,
         [](Model& m, int X, int vX) {
             const int C = m.dense({kRows, kCols}, {2, 2, 0, 2, 2, 0});
             m.objective(m.sum(m.fun1(109, m.sub(X, V, C, D), E), E));
             m.constr(vX, E, ADMM_LE, rhs(m, kB), D);
         },
         [](const Vec& v) {
             const double c[kCols] = {2, 2, 0};
             return sumOverColumns([&](int j) {
                 const double excess = std::max(0.0, (v[0] + v[1]) * c[j] - kB[j]);
                 return excess * excess / dot(v, v);
             });
         }},
        // min w_j'x_j with v'x_j >= b_j, x_j >= 0: b_j min_i w_ij / v_i.
        {"GeNonnegWeighted", true,
         [](Model& m, int X, int vX) {
             const int W = m.dense({kRows, kCols}, {1, 3, 2, 2, 1, 4});
             m.objective(m.sum(m.mul(W, D, X, V), E));
             m.constr(vX, E, ADMM_GE, rhs(m, kB), D);
         },
         [](const Vec& v) {
             const double w[kRows][kCols] = {{1, 3, 2}, {2, 1, 4}};
             return sumOverColumns([&](int j) {
                 double best = std::numeric_limits<double>::infinity();
                 for (int i = 0; i < kRows; ++i)
                     if (v[i] > 0) best = std::min(best, w[i][j] / v[i]);
                 return kB[j] * best;
             });
         }},
        // The least-norm point of v'x_j >= b_j: 0 where b_j <= 0.
        {"GeFreeSquares", false,
         [](Model& m, int X, int vX) {
             m.objective(m.sum(m.fun1(109, X, V), E));
             m.constr(vX, E, ADMM_GE, rhs(m, {1, -2, 3}), D);
         },
         [](const Vec& v) { return (1.0 + 9.0) / dot(v, v); }},
        // In the objective: min |v'X - b|^2 + 1/2 |X|^2, per column
        // lambda b_j^2 / (|v|^2 + lambda) with lambda = 1/2.
        {"ObjectiveRidge", false,
         [](Model& m, int X, int vX) {
             const int fit = m.sum(m.fun1(109, m.sub(vX, E, rhs(m, kB), D), E), E);
             const int ridge = m.mul(m.num(0.5), D, m.sum(m.fun1(109, X, V), E), E);
             m.objective(m.add(fit, E, ridge, E));
         },
         [](const Vec& v) { return 0.5 * dot(kB, kB) / (dot(v, v) + 0.5); }},
        // In the objective, linear: min sum(w .* v'X) over 0 <= X <= 1 takes
        // X_ij = 1 exactly where v_i w_j < 0.
        {"ObjectiveLinearInBox", true,
         [](Model& m, int X, int vX) {
             const int w = rhs(m, {1, -2, 3});
             m.objective(m.sum(m.mul(w, D, vX, E), E));
             m.constr(X, V, ADMM_LE, m.dense({kRows, kCols}, Vec(kRows * kCols, 1.0)), D);
         },
         [](const Vec& v) {
             const double w[kCols] = {1, -2, 3};
             double t = 0;
             for (int i = 0; i < kRows; ++i)
                 for (int j = 0; j < kCols; ++j) t += std::min(0.0, v[i] * w[j]);
             return t;
         }},
    };
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct VCase {
    const char* name;
    Vec v;
};

void PrintTo(const VCase& c, std::ostream* os) { *os << c.name; }

// Ones, distinct entries, and a zero entry (each constraint row then holds
// one element of X: a bound).
const VCase kVs[] = {{"Ones", {1, 1}}, {"Distinct", {1, 2}}, {"ZeroEntry", {0, 2}}};

class RowVectorProduct : public ::testing::TestWithParam<std::tuple<Row, VCase, Form>> {};

TEST_P(RowVectorProduct, ReachesTheClosedFormOptimum) {
    const auto& [row, vc, form] = GetParam();
    Model m("rowvec");
    const int X = m.var({kRows, kCols}, "X", row.nonneg ? ADMM_ATTR_NONNEG : 0);
    const int v = m.dense({kRows}, vc.v);
    row.build(m, X, product(m, form, v, X));
    const Solved s = solve(m.h);
    ASSERT_EQ(s.rc, ADMM_OKAY) << s.message;
    EXPECT_EQ(s.status, 1);
    const double want = row.optimum(vc.v);
    EXPECT_NEAR(s.objective, want, 1e-4 * std::max(1.0, std::fabs(want)));
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Row, VCase, Form>>& info) {
    const auto& [row, vc, form] = info.param;
    return std::string(row.name) + vc.name + (form == Form::RowTimesMatrix ? "RowTimesX" : "XTransposeTimesColumn");
}

// Every row with every v and both forms, but a row whose closed form needs
// v > 0 (unbounded otherwise) only with such a v.
std::vector<std::tuple<Row, VCase, Form>> combinations() {
    std::vector<std::tuple<Row, VCase, Form>> out;
    for (const Row& row : rows())
        for (const VCase& vc : kVs) {
            if (row.needsPositiveV && *std::min_element(vc.v.begin(), vc.v.end()) <= 0) continue;
            for (Form form : {Form::RowTimesMatrix, Form::TransposeTimesColumn}) out.emplace_back(row, vc, form);
        }
    return out;
}

INSTANTIATE_TEST_SUITE_P(ConstraintsBoundsObjective, RowVectorProduct, ::testing::ValuesIn(combinations()),
                         caseName);

// The exact minimum of a transportation problem (supplies may exceed the
// demands): successive shortest paths on the residual network.
double minCostTransport(const Vec& supply, const Vec& demand, const std::vector<Vec>& cost) {
    const int ns = static_cast<int>(supply.size()), nd = static_cast<int>(demand.size());
    const int n = ns + nd + 2, src = ns + nd, snk = ns + nd + 1;
    struct Arc {
        int to;
        double cap, cost;
    };
    std::vector<Arc> arcs;
    std::vector<std::vector<int>> out(static_cast<std::size_t>(n));
    auto link = [&](int a, int b, double cap, double c) {
        out[a].push_back(static_cast<int>(arcs.size()));
        arcs.push_back({b, cap, c});
        out[b].push_back(static_cast<int>(arcs.size()));
        arcs.push_back({a, 0, -c});
    };
    const double big = std::accumulate(supply.begin(), supply.end(), 0.0);
    for (int i = 0; i < ns; ++i) link(src, i, supply[i], 0);
    for (int i = 0; i < ns; ++i)
        for (int j = 0; j < nd; ++j) link(i, ns + j, big, cost[i][j]);
    for (int j = 0; j < nd; ++j) link(ns + j, snk, demand[j], 0);
    double need = std::accumulate(demand.begin(), demand.end(), 0.0), total = 0;
    while (need > 0) {
        std::vector<double> dist(static_cast<std::size_t>(n), std::numeric_limits<double>::infinity());
        std::vector<int> via(static_cast<std::size_t>(n), -1);
        dist[src] = 0;
        for (int round = 0; round < n; ++round)
            for (int a = 0; a < n; ++a)
                if (std::isfinite(dist[a]))
                    for (int e : out[a])
                        if (arcs[e].cap > 0 && dist[a] + arcs[e].cost < dist[arcs[e].to] - 1e-12) {
                            dist[arcs[e].to] = dist[a] + arcs[e].cost;
                            via[arcs[e].to] = e;
                        }
        if (!std::isfinite(dist[snk])) return std::numeric_limits<double>::quiet_NaN();
        double push = need;
        for (int b = snk; b != src; b = arcs[via[b] ^ 1].to) push = std::min(push, arcs[via[b]].cap);
        for (int b = snk; b != src; b = arcs[via[b] ^ 1].to) {
            arcs[via[b]].cap -= push;
            arcs[via[b] ^ 1].cap += push;
        }
        total += push * dist[snk];
        need -= push;
    }
    return total;
}

TEST(RowVectorProductLp, TransportationBothWaysReachesTheMinCostFlow) {
    const Vec supply = {30, 25, 40, 20, 35, 30};
    const Vec demand = {15, 20, 10, 25, 18, 12, 22, 16, 14, 8};
    const int ns = static_cast<int>(supply.size()), nd = static_cast<int>(demand.size());
    std::vector<Vec> cost(ns, Vec(nd));
    Vec flatCost;
    for (int i = 0; i < ns; ++i)
        for (int j = 0; j < nd; ++j) {
            cost[i][j] = 1 + (3 * i + 7 * j) % 11 + (i * j) % 4;
            flatCost.push_back(cost[i][j]);
        }
    const double want = minCostTransport(supply, demand, cost);
    ASSERT_TRUE(std::isfinite(want));
    for (Form form : {Form::RowTimesMatrix, Form::TransposeTimesColumn}) {
        SCOPED_TRACE(form == Form::RowTimesMatrix ? "v' X" : "X' v");
        Model m("transport");
        const int X = m.var({ns, nd}, "X", ADMM_ATTR_NONNEG);
        m.objective(m.sum(m.mul(m.dense({ns, nd}, flatCost), D, X, V), E));
        // Each supplier ships at most its supply; each customer gets its demand.
        m.constr(m.matmul(X, V, m.dense({nd}, Vec(nd, 1.0)), D), E, ADMM_LE, m.dense({ns}, supply), D);
        m.constr(product(m, form, m.dense({ns}, Vec(ns, 1.0)), X), E, ADMM_EQ, m.dense({nd}, demand), D);
        const Solved s = solve(m.h);
        ASSERT_EQ(s.rc, ADMM_OKAY) << s.message;
        EXPECT_EQ(s.status, 1);
        EXPECT_NEAR(s.objective, want, 1e-3 * want);
        // The shipments themselves meet every demand and supply.
        Vec x(static_cast<std::size_t>(ns * nd));
        ASSERT_EQ(admm_get_var_solution(m.h, X, x.data()), ADMM_OKAY);
        for (int j = 0; j < nd; ++j) {
            double got = 0;
            for (int i = 0; i < ns; ++i) got += x[static_cast<std::size_t>(i * nd + j)];
            EXPECT_NEAR(got, demand[j], 1e-3 * demand[j]) << "customer " << j;
        }
        for (int i = 0; i < ns; ++i) {
            double sent = 0;
            for (int j = 0; j < nd; ++j) sent += x[static_cast<std::size_t>(i * nd + j)];
            EXPECT_LE(sent, supply[i] * (1 + 1e-3)) << "supplier " << i;
        }
    }
}

// The model file of the fault report: the column sums of a 2 x 3 nonnegative
// X fixed by v' X = b with v of ones; the least sum(X) is sum(b).
TEST(RowVectorProductLp, ModelFileWithRowTimesMatrixSolves) {
    const std::string path = ::testing::TempDir() + "/row_vector_eq.admm";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "MODEL vX_eq_nonneg\n  MIN E0\nCONSTR\n  EQ E1 D1\nEXPR\n  SUM V0\n  MML D0 V0\nVAR\n  (2, 3) 1 X\n"
            "DENSE\n  (2) 0\n  (3) 2\n  1 1 1 2 3\n",
            f);
        std::fclose(f);
    }
    SdkModel* h = nullptr;
    ASSERT_EQ(admm_create(&h, nullptr, path.c_str(), nullptr), ADMM_OKAY);
    const Solved s = solve(h);
    admm_destroy(h);
    ASSERT_EQ(s.rc, ADMM_OKAY) << s.message;
    EXPECT_EQ(s.status, 1);
    EXPECT_NEAR(s.objective, 1.0 + 2.0 + 3.0, 1e-4 * 6.0);
    std::remove(path.c_str());
}

}  // namespace

}  // namespace row_vector_product_test
