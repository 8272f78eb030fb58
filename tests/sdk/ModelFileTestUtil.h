// Model files for the tests: the demo model built through the C interface,
// whole-file reads and writes, and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admm.h"

namespace sdktest {

// Minimises ||A x - b||_2 over a nonnegative 3-vector x named "x", subject to
// sum(x) <= 1; A is 2 x 3 holding 1..6, b = (7, 8).
inline void buildDemoModel(SdkModel* h) {
    const int dA[] = {2, 3}, db[] = {2};
    const double A[] = {1, 2, 3, 4, 5, 6}, b[] = {7, 8}, one[] = {1};
    int iA, ib, i1, x, e0, e1, e2, e3, c;
    ASSERT_EQ(admm_add_dense(h, 2, dA, A, &iA), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h, 1, db, b, &ib), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h, 0, nullptr, one, &i1), ADMM_OKAY);
    const int dx[] = {3};
    ASSERT_EQ(admm_add_var(h, 1, dx, "x", ADMM_ATTR_NONNEG, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_matmul(h, iA, ADMM_KIND_D, x, ADMM_KIND_V, &e0), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_sub(h, e0, ADMM_KIND_E, ib, ADMM_KIND_D, &e1), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 104, e1, ADMM_KIND_E, &e2), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h, 111, x, ADMM_KIND_V, &e3), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, e2), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, e3, ADMM_KIND_E, ADMM_LE, i1, ADMM_KIND_D, &c), ADMM_OKAY);
}

inline const char* kDemoText =
    "MODEL demo\n  MIN E2\nCONSTR\n  LE E3 D2\nEXPR\n  MML D0 V0\n  SUB E0 D1\n  NM2 E1\n  SUM V0\n"
    "VAR\n  (3) 1 x\nDENSE\n  (2, 3) 0\n  (2) 6\n  () 8\n  1 2 3 4 5\n  6 7 8 1";

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh directory under the test temp dir, removed with its files when the
// test program exits (runs leave nothing behind in /tmp).
inline std::string scratchDir() {
    struct Made {
        std::vector<std::string> dirs;
        ~Made() {
            std::error_code ec;
            for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
        }
    };
    static Made made;
    std::string tmpl = testing::TempDir() + "admm_modelfile_XXXXXX";
    const char* dir = mkdtemp(tmpl.data());
    EXPECT_NE(dir, nullptr);
    if (dir) made.dirs.push_back(tmpl);
    return tmpl + "/";
}

}  // namespace sdktest
