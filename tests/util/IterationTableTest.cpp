/*
 * Checks the table that reports a solver's iterations: column formats, choice of number form per
 * cell, header and row layout, the closing summary and the schedule of printed lines. Settings and
 * column specs go through setup, which builds the columns; values and step times are then filled
 * in, directly or through record, and printed to a stream, a C file or a string. Most expectations
 * are exact strings assembled from padding helpers, so a change of one space fails. The loop tests
 * replay a solver's main loop and reduce its output to headers and iteration numbers.
 */
#include "util/IterationTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "util/AdmmSettings.h"
#include "util/SolveStatus.h"
#include "support/ProductSettings.h"

namespace iteration_table_test {

namespace {

// The count must not be negative, as the cast would turn it into an enormous size. For the cell
// helper this means text of at most 20 characters.
std::string spaces(int n) { return std::string(static_cast<size_t>(n), ' '); }
// A cell right-aligned in the default width of 20.
std::string cell(const std::string& text) { return spaces(20 - static_cast<int>(text.size())) + text; }

std::string readBack(std::FILE* file) {
    // Besides returning to the start, the rewind is the repositioning that C requires between
    // writing and reading on one stream.
    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    return text;
}

TEST(IterationColumn, NamesAreUpperCasedAndMatchedCaselessly) {
    IterationColumn column("primal_obj");
    EXPECT_EQ(column.name, "PRIMAL_OBJ");
    std::string query = "Primal_Obj";
    // The stored name is upper case while the query keeps its own spelling. The whole name must
    // match: a missing letter or a trailing space is enough to fail.
    EXPECT_TRUE(column.matchesName(query));
    EXPECT_EQ(query, "Primal_Obj");
    EXPECT_FALSE(column.matchesName("PRIMAL_OB"));
    EXPECT_FALSE(column.matchesName("PRIMAL_OBJ "));
}

TEST(IterationColumn, FormatsBeforeAndAfterRebuild) {
    IterationColumn column("x");
    EXPECT_EQ(column.width, 20);
    EXPECT_EQ(column.precision, 2);
    EXPECT_EQ(column.type, 0);
    const std::vector<std::string> initial = {column.fmt_fixed,        column.fmt_exp,        column.fmt_int,
                                              column.fmt_fixed_marked, column.fmt_exp_marked, column.fmt_int_marked,
                                              column.fmt_text};
    // A new column starts with formats of width 18 although its width field says 20; the two agree
    // only after rebuildFormats. Marked formats are one narrower so that the star fills the last
    // place.
    EXPECT_EQ(initial, (std::vector<std::string>{"%18.2f", "%18.2e", "%18lld", "%17.2f*", "%17.2e*", "%17lld*", "%18s"}));

    struct Row {
        int width, precision;
        std::vector<std::string> formats;  // fixed, exp, int, text, fixed*, exp*, int*
    };
    // After a rebuild the formats use the full width, for example 19 plus the star for 20.
    // Precision affects only the fixed and exponent forms, and a negative one is written as 0.
    const Row rows[] = {
        {20, 2, {"%20.2f", "%20.2e", "%20lld", "%20s", "%19.2f*", "%19.2e*", "%19lld*"}},
        {20, 5, {"%20.5f", "%20.5e", "%20lld", "%20s", "%19.5f*", "%19.5e*", "%19lld*"}},
        {12, 0, {"%12.0f", "%12.0e", "%12lld", "%12s", "%11.0f*", "%11.0e*", "%11lld*"}},
        {20, -3, {"%20.0f", "%20.0e", "%20lld", "%20s", "%19.0f*", "%19.0e*", "%19lld*"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "." + std::to_string(row.precision));
        column.width = row.width;
        column.precision = row.precision;
        column.rebuildFormats();
        EXPECT_EQ((std::vector<std::string>{column.fmt_fixed, column.fmt_exp, column.fmt_int, column.fmt_text,
                                            column.fmt_fixed_marked, column.fmt_exp_marked, column.fmt_int_marked}),
                  row.formats);
    }
}

TEST(IterationTable, SetupTakesThePrintPrecisionWhenLarger) {
    struct Row {
        int printPrecision;
        int specPrecision;
        int expected;
    };
    // The larger precision wins, but a print precision of -1 is not considered: against -3 the
    // column stays at -3. The stored value keeps its sign, and only the format string clamps it to
    // 0.
    const Row rows[] = {{5, 2, 5}, {-1, 2, 2}, {0, 2, 2}, {1, 2, 2}, {2, 2, 2}, {3, 4, 4}, {1, -3, 1}, {-1, -3, -3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.printPrecision) + " / " + std::to_string(row.specPrecision));
        AdmmSettings settings = zq::support::productSettings();
        settings.print_precision = row.printPrecision;
        IterationTable table;
        table.setup(settings, {IterationColumnSpec{row.specPrecision, 7, "a"}});
        ASSERT_EQ(table.columns.size(), 1u);
        EXPECT_EQ(table.columns[0].precision, row.expected);
        EXPECT_EQ(table.columns[0].aux, 7);
        EXPECT_EQ(table.columns[0].fmt_fixed, "%20." + std::to_string(std::max(row.expected, 0)) + "f");
    }

    AdmmSettings settings = zq::support::productSettings();
    settings.print_precision = 5;
    // A gap of 0 would make the loop's modulo divide by zero. Setup raises it to 1 in the caller's
    // own settings, as checked below.
    settings.iter_print_iter_gap = 0;
    IterationTable table;
    table.setup(settings, makeIterationColumnSpecs({"primal_obj", "dual_inf"}));
    EXPECT_EQ(table.columns[0].fmt_exp_marked, "%19.5e*");
    EXPECT_EQ(table.columns[1].fmt_int_marked, "%19lld*");
    EXPECT_EQ(table.columns[1].name, "DUAL_INF");
    EXPECT_EQ(table.status, 4);
    EXPECT_EQ(settings.iter_print_iter_gap, 1);
    // Calling an empty std::function throws, so its presence is asserted first.
    ASSERT_TRUE(table.status_name);
    EXPECT_STREQ(table.status_name(2), "SOLVE_INFEASIBLE");
}

TEST(IterationTable, ColumnSpecsFromNames) {
    const auto specs = makeIterationColumnSpecs({kPrimalObjName, kAlmObjName, kPrimalInfName, kDualInfName});
    ASSERT_EQ(specs.size(), 4u);
    EXPECT_EQ(specs[2].name, "PRIMAL_INF");
    for (const auto& spec : specs) {
        EXPECT_EQ(spec.precision, 2);
        EXPECT_EQ(spec.aux, 0);
    }
    EXPECT_TRUE(makeIterationColumnSpecs({}).empty());
}

TEST(IterationTable, RealCellRule) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double value;
        const char* expected;
    };
    // Values within a tiny distance of an integer print without decimals, so 3.0000000004 becomes
    // 3. Otherwise 0.01 still takes the fixed form while 0.005 takes the exponent form, and so
    // does 2e12 + 0.5 at the large end. 1e20 is a whole number but exceeds the long long range of
    // about 9.2e18, so it cannot use the integer format. The sign does not affect the choice.
    const Row rows[] = {
        {0.0, "0"},
        {3.0000000004, "3"},
        {1e-10, "0"},
        {2.9999999995, "3"},
        {-7.0000000003, "-7"},
        {0.5, "0.50"},
        {123.456, "123.46"},
        {-0.01, "-0.01"},
        {0.005, "5.00e-03"},
        {-0.005, "-5.00e-03"},
        {2e12 + 0.5, "2.00e+12"},
        {1e12, "1000000000000"},
        {1e20, "1.00e+20"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    IterationColumn column("x");
    column.rebuildFormats();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(formatRealCell(column, row.value), cell(row.expected));
    }
}

TEST(IterationTable, RowsWithEveryCellKind) {
    std::vector<IterationColumn> columns;
    // Type 0 is real, 1 is integer and 2 is text. The unknown type 9 prints an empty cell, yet its
    // separating space remains.
    for (int type : {0, 0, 1, 1, 2, 9}) {
        columns.emplace_back("c");
        columns.back().type = type;
        columns.back().rebuildFormats();
    }
    std::vector<IterationCell> cells = {
        {0.5, false, ""}, {0.5, true, ""}, {7.9, false, ""}, {-7.9, true, ""}, {0, false, "abc"}, {1, false, "x"},
    };
    // The prefix is the iteration left-aligned in 10, two spaces, the time in 8 and one space.
    // Each cell is followed by one space. Integer columns cut the fraction towards zero, so 7.9
    // gives 7 and -7.9 gives -7.
    const std::string expected = "12" + spaces(8) + "  " + "    3.25" + " " + cell("0.50") + " " +
                                 spaces(15) + "0.50*" + " " + cell("7") + " " + spaces(17) + "-7*" + " " +
                                 cell("abc") + " " + "" + " ";
    EXPECT_EQ(IterationTable::formatRow(12, columns, cells, 3.25), expected);

    // Marked cells of every real form keep the width.
    IterationColumn real("r");
    real.rebuildFormats();
    // The three values select the fixed, exponent and integer forms in turn.
    for (double v : {0.5, 0.005, 3.0}) {
        const std::string text = IterationTable::formatRow(1, {real}, {IterationCell{v, true, ""}}, 0);
        EXPECT_EQ(text.size(), IterationTable::formatRow(1, {real}, {IterationCell{v, false, ""}}, 0).size());
        EXPECT_EQ(text.substr(text.size() - 2), "* ");
    }
    // An integer column cannot print NaN or 1e20 as an integer: they take the real forms.
    IterationColumn integer("i");
    integer.type = IterationColumn::kInteger;
    integer.rebuildFormats();
    EXPECT_EQ(IterationTable::formatRow(1, {integer, integer},
                                        {IterationCell{std::nan(""), false, ""}, IterationCell{1e20, false, ""}}, 0),
              formatRowPrefix(1, 0) + cell("nan") + " " + cell("1.00e+20") + " ");
    // A missing cell prints as 0 rather than reading past the cells.
    EXPECT_EQ(IterationTable::formatRow(1, {real, real}, {IterationCell{0.5, false, ""}}, 0),
              formatRowPrefix(1, 0) + cell("0.50") + " " + cell("0") + " ");
}

TEST(IterationTable, CellHelpers) {
    IterationColumn column("x");
    column.rebuildFormats();
    EXPECT_EQ(formatHeaderCell(8, "ab"), "      ab");
    EXPECT_EQ(formatIntegerCell(column, -42), cell("-42"));
    EXPECT_EQ(formatRowPrefix(7, 12.345), "7         " "  " "   12.35 ");
    // Ten digits fill the iteration field exactly, so the columns after it still line up.
    EXPECT_EQ(formatRowPrefix(1234567890, 0), "1234567890" "  " "    0.00 ");
    EXPECT_EQ(formatLabelPrefix("total", 1.5), "total     " "  " "    1.50 ");
}

// Shared starting point: two columns, no recorded steps and the status that setup assigns. The
// settings are a named local because setup may modify them.
IterationTable twoColumnTable() {
    IterationTable table;
    AdmmSettings settings = zq::support::productSettings();
    table.setup(settings, makeIterationColumnSpecs({"primal_obj", "dual_inf"}));
    return table;
}

// The header prefix splits its 21 characters differently from a row's, with 10 + 1 + 9 + 1 against
// 10 + 2 + 8 + 1, but the first column starts at the same place.
const std::string kHeader = "Iter      " " " "  Time(s)" " " + spaces(10) + "PRIMAL_OBJ" + " " + spaces(12) + "DUAL_INF" + " ";

TEST(IterationTable, HeaderAndRow) {
    IterationTable table = twoColumnTable();
    std::ostringstream out;
    table.printRow(out);
    EXPECT_EQ(out.str(), "");  // nothing recorded yet

    table.print(out);
    EXPECT_EQ(out.str(), kHeader + "\n");

    // The step times and each column's values are parallel lists with one entry per iteration. The
    // row shows the number of steps, 3, and their sum, 0.25 + 0.5 + 1.0 = 1.75.
    table.step_seconds = {0.25, 0.5, 1.0};
    table.columns[0].values = {{10, false}, {2.5, false}, {1.25, false}};
    table.columns[1].values = {{1, false}, {0.5, false}, {0.001, true}};
    out.str("");
    table.printRow(out);
    EXPECT_EQ(out.str(), "3         " "  " "    1.75" " " + cell("1.25") + " " + spaces(11) + "1.00e-03*" + " " + "\n");

    // Lookup by name ignores case. An unknown column or one without values gives 0.0, so a caller
    // cannot tell these from a recorded zero.
    EXPECT_EQ(table.lastValue("Primal_Obj"), 1.25);
    EXPECT_EQ(table.lastValue("DUAL_INF"), 0.001);
    EXPECT_EQ(table.lastValue("rho"), 0.0);
    table.columns[0].values.clear();
    EXPECT_EQ(table.lastValue("primal_obj"), 0.0);
}

TEST(IterationTable, CStreamOutput) {
    IterationTable table = twoColumnTable();
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // With no steps recorded the row is skipped, as on a C++ stream.
    table.printRowToFile(file);
    EXPECT_EQ(readBack(file), "");

    table.step_seconds = {0.5};
    table.columns[0].values = {{0.5, false}};
    table.columns[1].values = {{2, false}};
    table.printToFile(file);
    // The file header's columns are one character narrower than the rows.
    const std::string header = "Iter      " " " "  Time(s)" " " + std::string(" ") + spaces(8) + "PRIMAL_OBJ" + " " +
                               " " + spaces(10) + "DUAL_INF" + " ";
    const std::string row = "1         " "  " "    0.50" " " + cell("0.50") + " " + cell("2") + " ";
    EXPECT_EQ(readBack(file), header + "\n" + row + "\n");
    std::fclose(file);
}

TEST(IterationTable, Summary) {
    IterationTable table = twoColumnTable();
    table.total_seconds = 1.5;
    table.step_seconds = {0.25, 0.5};
    table.columns[0].values = {{1.5, false}, {2, true}};
    table.columns[1].values = {{0.02, false}, {0.005, false}};
    std::ostringstream out;
    table.printSummary(out);
    // Summary rows are numbered from 0, unlike printRow, which shows the step count. Their times
    // accumulate, 0.25 and then 0.75, while the run time comes from total_seconds and need not
    // equal the sum. An empty name prints as "unknown".
    const std::string expected = std::string("\n") + "Run unknown\n" + "Run time 1.500000(s), Iter num 2\n" +
                                 "0         " "  " "    0.25" " " + cell("1.50") + " " + cell("0.02") + " \n" +
                                 "1         " "  " "    0.75" " " + spaces(18) + "2*" + " " + cell("5.00e-03") +
                                 " \n" + "Final status SOLVE_MAX_ITER\n";
    EXPECT_EQ(out.str(), expected);

    table.name = std::string(300, 'n');
    table.status = 1;
    out.str("");
    table.printSummary(out);
    // The name line is limited to 255 characters: "Run " plus 251 letters. The rest of the name
    // and the newline are cut, so the next line's "Run " follows at once.
    EXPECT_EQ(out.str().substr(0, 1 + 255 + 4), "\nRun " + std::string(251, 'n') + "Run ");
    EXPECT_NE(out.str().find("Final status SOLVE_OPT_SUCCESS\n"), std::string::npos);
}

TEST(IterationTable, SummaryWithoutStatusNamesThrowsAfterTheRows) {
    IterationTable table = twoColumnTable();
    table.status_name = nullptr;
    table.step_seconds = {1.0};
    table.columns[0].values = {{1, false}};
    table.columns[1].values = {{1, false}};
    std::ostringstream out;
    // Calling the empty std::function raises the exception. It is reached only after the rows, so
    // the output written up to then survives in the stream.
    EXPECT_THROW(table.printSummary(out), std::bad_function_call);
    EXPECT_EQ(out.str(), "\nRun unknown\nRun time 0.000000(s), Iter num 1\n" + formatRowPrefix(0, 1.0) + cell("1") +
                             " " + cell("1") + " \n");
}

// The iteration loop's use of the table: a header before the first counted
// iteration and every H = max(20 x gap, header lines) counted iterations, a
// row every gap counted iterations, and one final row when the last
// recorded iteration is not on screen. The result lists "H" for a header and
// the iteration number of each row.
std::string simulateLoop(int gap, int headerLines, int iterations, int verbose = 2, int failingIteration = 0) {
    AdmmSettings settings = zq::support::productSettings();
    settings.iter_print_iter_gap = gap;
    settings.iter_num_per_print_header = headerLines;
    settings.verbose_level = verbose;
    IterationTable table;
    table.setup(settings, makeIterationColumnSpecs({kPrimalObjName}));
    // This runs after setup because setup can raise the gap. A gap of 10 with 20 header lines
    // gives max(20, 200) = 200 iterations between headers.
    settings.iter_num_per_print_header = std::max(settings.iter_num_per_print_header, 20 * settings.iter_print_iter_gap);
    const int H = settings.iter_num_per_print_header;

    std::ostringstream out;
    int counted = 0;
    int nextHeader = 0;
    // Number of recorded steps at the time of the last printed row. Comparing it with the current
    // number after the loop tells whether a final row is due.
    size_t lastPrinted = 0;
    for (int k = 1; k <= iterations; ++k) {
        // The header check comes before the iteration can fail, so a failure in the very first
        // iteration would still leave a header.
        if (settings.verbose_level <= 2 && counted == nextHeader) {
            nextHeader += H;
            table.printHeader(out);
        }
        // Leaves before anything is recorded, so the failing iteration never appears in a row.
        if (k == failingIteration) break;
        table.step_seconds.push_back(0.001);
        table.columns[0].values.push_back({static_cast<double>(k), false});
        if (settings.verbose_level <= 2) {
            // The counter is still one behind k here, so gap 10 prints iterations 1, 11, 21 rather
            // than 10, 20.
            if (counted % settings.iter_print_iter_gap == 0) {
                table.printRow(out);
                lastPrinted = table.step_seconds.size();
            }
            ++counted;
        }
    }
    // When no iteration ran, both numbers are 0 and nothing is printed.
    if (settings.verbose_level <= 2 && lastPrinted != table.step_seconds.size()) table.printRow(out);

    std::string summary;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        if (!summary.empty()) summary += ' ';
        // Header lines start with "Iter"; in other lines the text before the first space is the
        // iteration number.
        summary += line.rfind("Iter", 0) == 0 ? "H" : line.substr(0, line.find(' '));
    }
    return summary;
}

TEST(IterationTable, LoopHeaderScheduleAndFinalRow) {
    struct Row {
        int gap, headerLines, iterations, verbose, failing;
        std::string expected;
    };
    std::string everyRow45 = "H";
    // With a header every 20 counted iterations, the repeats fall just before iterations 21 and
    // 41.
    for (int k = 1; k <= 45; ++k) everyRow45 += (k == 21 || k == 41 ? " H " : " ") + std::to_string(k);
    std::string everyRowHundred = "H";
    for (int k = 1; k <= 101; ++k) everyRowHundred += (k == 101 ? " H " : " ") + std::to_string(k);
    // In the first row, gap 10 prints 1, 11 and 21, and 25 follows as the final row. With gap 1000
    // and 1000 iterations the last counter value is 999, so 1000 also needs the final row.
    // Verbosity 3 prints nothing at all.
    const Row rows[] = {
        {10, 20, 25, 2, 0, "H 1 11 21 25"},
        {1, 20, 3, 2, 0, "H 1 2 3"},
        {1000, 20, 50, 2, 0, "H 1 50"},
        {1000, 20, 1000, 2, 0, "H 1 1000"},
        {1, 20, 45, 2, 0, everyRow45},
        {1, 100, 101, 2, 0, everyRowHundred},
        {1, 20, 5, 2, 2, "H 1"},  // the second iteration fails: the row of 1 is not repeated
        {10, 20, 5, 2, 3, "H 1 2"},
        {1, 20, 0, 2, 0, ""},
        {1, 20, 10, 3, 0, ""},
        {1, 20, 10, 0, 0, "H 1 2 3 4 5 6 7 8 9 10"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("gap " + std::to_string(row.gap) + ", header " + std::to_string(row.headerLines) + ", " +
                     std::to_string(row.iterations) + " iterations, verbose " + std::to_string(row.verbose));
        EXPECT_EQ(simulateLoop(row.gap, row.headerLines, row.iterations, row.verbose, row.failing), row.expected);
    }
}

TEST(IterationTable, DefaultGapRepeatsTheHeaderEveryTwentyRows) {
    // Gap 1000 and 20 header lines: a header every 20000 counted iterations.
    const std::string out = simulateLoop(1000, 20, 45000);
    std::string expected = "H";
    // Regular rows fall on 1, 1001 and so on up to 44001. The last iteration, 45000, is not among
    // them and is appended as the final row.
    for (int k = 1; k <= 44001; k += 1000) expected += (k == 20001 || k == 40001 ? " H " : " ") + std::to_string(k);
    expected += " 45000";
    EXPECT_EQ(out, expected);
}

}  // namespace

namespace {

// The loop's record keeps the printed entries and the newest one: an entry
// nobody printed is overwritten by the next, its step time carried over, and
// the row of the newest entry is timed by every step recorded so far.
TEST(IterationTable, RecordOverwritesTheUnprintedNewestEntry) {
    AdmmSettings settings = zq::support::productSettings();
    IterationTable table;
    table.setup(settings, makeIterationColumnSpecs({kPrimalObjName, kDualInfName}));
    // Each array holds one value per column, in column order.
    const double first[] = {1.0, 10.0}, second[] = {2.0, 20.0}, third[] = {3.0, 30.0};
    table.record(1, 0.25, first);
    // Taking the row marks the newest entry as printed, which is what makes the following record
    // append instead of overwrite.
    const std::string row1 = table.takeNewestRow();  // printed: kept
    table.record(2, 0.5, second);                    // not printed
    table.record(3, 1.0, third);                     // overwrites it
    EXPECT_EQ(table.row_iterations, (std::vector<int>{1, 3}));
    // The overwritten entry's 0.5 is added to the 1.0 of its successor, so the sum of the step
    // times remains the true elapsed time.
    EXPECT_EQ(table.step_seconds, (std::vector<double>{0.25, 1.5}));
    ASSERT_EQ(table.columns[1].values.size(), 2u);
    EXPECT_EQ(table.columns[0].values[1].first, 3.0);
    EXPECT_EQ(table.columns[1].values[1].first, 30.0);

    std::vector<IterationCell> cells(2);
    cells[0].value = 1.0;
    cells[1].value = 10.0;
    EXPECT_EQ(row1, IterationTable::formatRow(1, table.columns, cells, 0.25));
    cells[0].value = 3.0;
    cells[1].value = 30.0;
    // The entry sits at position two but is labelled with its own iteration, 3. Its time is 0.25 +
    // 1.5 = 1.75.
    EXPECT_EQ(table.takeNewestRow(), IterationTable::formatRow(3, table.columns, cells, 1.75));
    // Kept now: the next entry is appended.
    table.record(4, 0.125, first);
    EXPECT_EQ(table.row_iterations, (std::vector<int>{1, 3, 4}));
    // A table without columns or entries gives an empty string rather than a row of zeros.
    EXPECT_TRUE(IterationTable().takeNewestRow().empty());
}

}  // namespace

}  // namespace iteration_table_test
