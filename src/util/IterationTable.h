// The solver's progress log: a fixed-width table with one header line and one
// row per printed iteration (iteration number, elapsed seconds, one cell per
// tracked quantity). The table keeps the whole history of one run, so it can
// also print a summary of every recorded iteration.
#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class AdmmSettings;

// Names shared by the log's columns and the solver's attribute queries.
inline constexpr const char kPrimalObjName[] = "PRIMAL_OBJ";
inline constexpr const char kAlmObjName[] = "ALM_OBJ";
inline constexpr const char kPrimalInfName[] = "PRIMAL_INF";
inline constexpr const char kDualInfName[] = "DUAL_INF";
inline constexpr const char kRhoName[] = "RHO";
inline constexpr const char kAlphaName[] = "ALPHA";
inline constexpr const char kMetric1Name[] = "METRIC1";

// A column request.
struct IterationColumnSpec {
    int precision = 2;  // digits after the decimal mark
    int aux = 0;        // carried into the column, not interpreted
    std::string name;
};

// One requested column per name, in order, with precision 2.
std::vector<IterationColumnSpec> makeIterationColumnSpecs(const std::vector<std::string>& names);

// One cell of a row being printed.
struct IterationCell {
    double value = 0.0;
    bool marked = false;  // printed with a trailing "*", same total width
    std::string text;     // for text columns
};

class IterationColumn {
public:
    enum Type { kReal = 0, kInteger = 1, kText = 2 };

    // The name is upper-cased; formats are those of width 20 and precision 2
    // until rebuildFormats().
    explicit IterationColumn(std::string name);

    // Builds the seven formats from width and precision.
    void rebuildFormats();
    // True when the name, upper-cased, equals the column's name.
    bool matchesName(const std::string& other) const;

    std::string name;
    int type = kReal;  // any other value prints an empty cell
    int aux = 0;
    int width = 20;
    int precision = 2;
    std::string fmt_fixed, fmt_exp, fmt_int, fmt_fixed_marked, fmt_exp_marked, fmt_int_marked, fmt_text;
    std::vector<std::pair<double, bool>> values;  // (value, marked) per recorded iteration
    std::vector<std::string> texts;               // history of a text column
};

class IterationTable {
public:
    // Appends one column per request, with max(request, print_precision)
    // digits; presets status to the iteration-limit status; raises the
    // settings' print gap to at least 1; installs the status names.
    void setup(AdmmSettings& settings, const std::vector<IterationColumnSpec>& specs);

    // "Iter" and "Time(s)", then every column name right-aligned in its width.
    void printHeader(std::ostream& out) const;
    // The same line as text (no line end): no stream is made.
    std::string headerText() const;
    // The last recorded iteration; nothing when none is recorded.
    void printRow(std::ostream& out) const;
    void print(std::ostream& out) const;  // header, then row
    // Every recorded iteration, framed by the run's name, time and final status.
    // Throws std::bad_function_call, after the rows, when status_name is empty.
    void printSummary(std::ostream& out) const;

    void printHeaderToFile(std::FILE* file) const;
    void printRowToFile(std::FILE* file) const;
    void printToFile(std::FILE* file) const;

    // The last value of the first column whose name matches; 0 when none.
    double lastValue(const std::string& columnName) const;

    // The loop's record. One iteration: its number, its step time and one
    // value per column (values[c], unmarked). The table keeps the entries it
    // printed and the newest: an entry that was not printed is overwritten by
    // the next one, its step time carried over.
    void record(int iteration, double stepSeconds, const double* values);
    // The newest entry as a row (no line end), timed by every recorded step,
    // and kept from being overwritten; "" when nothing is recorded.
    std::string takeNewestRow();

    // One row of text (no line end). A missing cell prints as an unmarked 0.
    static std::string formatRow(int iteration, const std::vector<IterationColumn>& columns,
                                 const std::vector<IterationCell>& cells, double seconds);
    static void writeRow(std::ostream& out, int iteration, const std::vector<IterationColumn>& columns,
                         const std::vector<IterationCell>& cells, double seconds);
    static void writeRowToFile(std::FILE* file, int iteration, const std::vector<IterationColumn>& columns,
                               const std::vector<IterationCell>& cells, double seconds);

    std::string name;
    int status = 0;
    double total_seconds = 0.0;
    std::vector<double> step_seconds;
    std::vector<IterationColumn> columns;
    std::function<const char*(int)> status_name;
    std::vector<int> row_iterations;  // the iteration number of each kept entry

private:
    bool newest_kept_ = true;
    double recorded_seconds_ = 0.0;

    // The cells of recorded iteration i (0-based), and of the last one.
    std::vector<IterationCell> cellsAt(size_t i) const;
    std::vector<IterationCell> lastCells() const;
    double totalStepSeconds() const;
};

// Cell helpers.
std::string formatHeaderCell(int width, const std::string& text);
std::string formatIntegerCell(const IterationColumn& column, long long value);
std::string formatRealCell(const IterationColumn& column, double value);
std::string formatRowPrefix(int iteration, double seconds);
std::string formatLabelPrefix(const std::string& label, double seconds);
