/*
 * Pins down two kinds of code: the outcome of a whole run and the answer of a single step. Run
 * codes are checked row by row for their name and for whether a solution can be read, including
 * codes outside the table. Step answers are checked at compile time for the conversions and
 * comparisons that must not exist, then at run time through a round trip from code to step and
 * back.
 */
#include "util/SolveStatus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <type_traits>

namespace solve_status_test {

namespace {

// True when `a == b` compiles for the two types, so a forbidden comparison can be asserted instead
// of breaking the build.
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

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
        // Codes outside 0 to 10 must still give a real empty string, so null ends the test here.
        ASSERT_NE(zq::solveStatusNameOf(row.code), nullptr);
        EXPECT_STREQ(zq::solveStatusNameOf(row.code), row.name);
        // The cast wraps negative codes: -1 becomes 4294967295, which must have the empty name
        // too.
        EXPECT_STREQ(zq::solveStatusName(static_cast<uint32_t>(row.code)), row.name);
        const int32_t status = row.code;
        EXPECT_EQ(zq::statusHasSolution(status), row.hasSolution);
    }
    EXPECT_STREQ(zq::solveStatusName(zq::SOLVE_MAX_TIME), "SOLVE_MAX_TIME");
}

// A step's answer is its own type: its Done shares the code 1 with the run
// outcome SOLVE_OPT_SUCCESS, so it neither converts to a run status nor
// compares with one; it compares with a bare code and says what it is.
TEST(StepStatus, KeptApartFromRunOutcomes) {
    using zq::StepStatus;
    static_assert(!std::is_convertible_v<StepStatus, int32_t>);
    static_assert(!std::is_convertible_v<int32_t, StepStatus>);
    static_assert(!std::is_convertible_v<zq::SolveStatus, StepStatus>);
    static_assert(!Comparable<StepStatus, zq::SolveStatus>);
    static_assert(!Comparable<zq::SolveStatus, StepStatus>);
    static_assert(Comparable<StepStatus, int32_t>);
    static_assert(zq::stepCode(StepStatus::Done) == 1);
    struct Row {
        int32_t code;
        bool done;
        const char* text;
    };
    for (const Row& row : {Row{1, true, "Done"}, Row{6, false, "SOLVE_NAN_FOUND (6)"},
                           Row{0, false, "SOLVE_UN_KNOWN (0)"}, Row{42, false, "UNKNOWN (42)"}}) {
        const StepStatus step = zq::stepFromCode(row.code);
        EXPECT_EQ(step == StepStatus::Done, row.done) << row.code;
        EXPECT_EQ(zq::stepCode(step), row.code);
        EXPECT_TRUE(step == row.code);
        // A Done step is left out, because its code 1 would read as SOLVE_OPT_SUCCESS.
        if (!row.done) EXPECT_EQ(zq::outcomeOf(step), row.code);
        std::ostringstream os;
        os << step;
        EXPECT_EQ(os.str(), row.text);
    }
}

}  // namespace

}  // namespace solve_status_test
