#include "util/SolveStatus.h"

#include <gtest/gtest.h>

#include <limits>


namespace {

TEST(SolveStatus, NamesAndUsableSolutions) {
    struct Row {
        int code;
        const char* name;
        bool hasSolution;
    };
    const Row rows[] = {
        {0, "SOLVE_UN_KNOWN", false},       {1, "SOLVE_OPT_SUCCESS", true},
        {2, "SOLVE_INFEASIBLE", false},     {3, "SOLVE_UNBOUNDED", true},
        {4, "SOLVE_MAX_ITER", true},        {5, "SOLVE_MAX_TIME", true},
        {6, "SOLVE_NAN_FOUND", false},      {7, "SOLVE_PRE_FAILURE", false},
        {8, "SOLVE_EXCEPT_ERROR", false},   {9, "SOLVE_GET_SOL_FAILURE", false},
        {10, "SOLVE_ERROR", false},         {11, "", false},
        {1000, "", false},                  {-1, "", false},
        {std::numeric_limits<int>::min(), "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        ASSERT_NE(zq::solveStatusNameOf(row.code), nullptr);
        EXPECT_STREQ(zq::solveStatusNameOf(row.code), row.name);
        EXPECT_STREQ(zq::solveStatusName(static_cast<uint32_t>(row.code)), row.name);
        const int32_t status = row.code;
        EXPECT_EQ(zq::statusHasSolution(status), row.hasSolution);
    }
    EXPECT_STREQ(zq::solveStatusName(zq::SOLVE_MAX_TIME), "SOLVE_MAX_TIME");
}

}  // namespace
