/*
 * Compares the text returned by solutionReport with exact expected strings for records that are
 * fresh, stopped, solved or unbounded. Each test sets the fields of a ZQSolution by hand, with no
 * solver run, so a failure points at the formatting alone. The head of the report is built from
 * the status, objective, gaps, time and iteration count. A value list follows it only when the
 * flag is true and the status is a success, and that list is checked by order and by total length.
 */
#include "rawmodel/ZQSolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/SolveStatus.h"

namespace zq_solution_test {

namespace {

TEST(SolutionReport, ReportOfAFreshRecordAndOfAStoppedRun) {
    zq::ZQSolution fresh;
    EXPECT_EQ(zq::solutionReport(fresh, true),
              "\nObjective: inf, Status: SOLVE_UN_KNOWN\n"
              "Primal Residual: inf, Dual Residual: inf\n"
              "Time(s): 0.000000, Iter_num: 0\n\n");

    zq::ZQSolution stopped;
    stopped.status = zq::SOLVE_MAX_ITER;
    stopped.iterations = 1000;
    stopped.solveTime = 1.25;
    stopped.primalObjective = -3.5;
    stopped.primalGap = 1e-3;
    // The two gaps print differently: primalGap in fixed form with six decimals (0.001000),
    // dualGap with six significant digits, so 1.23456789e-7 becomes 1.23457e-07.
    stopped.dualGap = 1.23456789e-7;
    stopped.scalarValues[zq::Memory("x", 1)] = 2.0;
    EXPECT_EQ(zq::solutionReport(stopped, true),
              "\nObjective: -3.500000, Status: SOLVE_MAX_ITER\n"
              "Primal Residual: 0.001000, Dual Residual: 1.23457e-07\n"
              "Time(s): 1.250000, Iter_num: 1000\n\n");
}

TEST(SolutionReport, ReportListsValuesOnlyForSuccessWithValues) {
    zq::ZQSolution solved;
    solved.status = zq::SOLVE_OPT_SUCCESS;
    solved.iterations = 12;
    solved.primalObjective = 1e12;
    solved.primalGap = 0;
    solved.dualGap = 0.5;
    const std::string head =
        "\nObjective: 1000000000000.000000, Status: SOLVE_OPT_SUCCESS\n"
        "Primal Residual: 0.000000, Dual Residual: 0.5\n"
        "Time(s): 0.000000, Iter_num: 12\n\n";
    EXPECT_EQ(zq::solutionReport(solved, true), head + "Var value:\n");

    solved.scalarValues[zq::Memory("x", 1)] = 1.0 / 3.0;
    solved.vectorValues[zq::Memory("v", 3)] = {1, 2.5, -1e-9};
    solved.vectorValues[zq::Memory("e", 2)] = {};
    const std::string report = zq::solutionReport(solved, true);
    EXPECT_EQ(report.substr(0, head.size() + 11), head + "Var value:\n");
    // Scalar entries come before vector entries; each map in its own order.
    const size_t scalar = report.find("  x = 0.333333\n");
    const size_t vector = report.find("  v[3] = [ 1, 2.5, -1e-09 ]\n");
    // The bracket holds the length of the stored vector, not the 2 given to Memory, so the empty
    // vector prints as e[0].
    const size_t empty = report.find("  e[0] = [  ]\n");
    ASSERT_NE(scalar, std::string::npos);
    ASSERT_NE(vector, std::string::npos);
    ASSERT_NE(empty, std::string::npos);
    EXPECT_LT(scalar, vector);
    EXPECT_LT(scalar, empty);
    // The parts add up to the whole report, so an extra entry or blank line fails: 11 characters
    // for the heading, then 15 for x, 28 for v and 14 for e.
    EXPECT_EQ(report.size(), head.size() + 11 + 15 + 28 + 14);

    EXPECT_EQ(zq::solutionReport(solved, false), head);
    solved.status = zq::SOLVE_UNBOUNDED;
    EXPECT_EQ(zq::solutionReport(solved, true).find("Var value"), std::string::npos);
}

}  // namespace

}  // namespace zq_solution_test
