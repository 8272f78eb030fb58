/*
 * Collects one row per kept iteration, with a history in each column, and turns rows into aligned
 * text for a stream, a C file or a returned string. The columns have to be in place before the
 * first record call, which then writes one value into each of them. Record and takeNewestRow share
 * a flag that decides whether the next record replaces the newest row or adds another. The
 * printers gather cells from the histories and send them through formatRow, so stream and file
 * rows come out alike; the column type and the size of the value choose the format of a cell.
 */
#include "util/IterationTable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <ostream>

#include "util/AdmmSettings.h"
#include "util/Format.h"
#include "util/SolveStatus.h"

namespace {

constexpr int kPrefixWidth = 10;
// The first positive double too large for a long long; values are compared with it before a cast,
// because an out-of-range cast is undefined.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::string upperCased(std::string text) {
    // The inner cast matters: toupper is undefined for a negative char, which bytes outside ASCII
    // can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Formats one value with a column format chosen at run time.
template <typename T>
std::string withFormat(const std::string& fmt, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // With the warning off the compiler checks nothing here: the caller must pair %lld with long
    // long, f and e with double, and s with a C string.
    return util::format(fmt.c_str(), value);
#pragma GCC diagnostic pop
}

// Near-whole values print as integers, very small or large ones with an exponent, the rest with
// fixed digits. So 3.0 gives 3, 0.005 takes the exponent format and 2.5 the fixed one. Infinity
// fails the first test and ends in the exponent format.
std::string realCell(const IterationColumn& column, double v, bool marked) {
    if (std::isfinite(v) && std::fabs(v) < kTwoTo63) {
        const double nearest = std::round(v);
        // The tolerance is absolute, so 1e-10 prints as 0 and never reaches the exponent format.
        if (std::fabs(v - nearest) <= 1e-9)
            return withFormat(marked ? column.fmt_int_marked : column.fmt_int, static_cast<long long>(nearest));
    }
    const double magnitude = std::fabs(v);
    if (magnitude < 0.01 || magnitude > 1e12) return withFormat(marked ? column.fmt_exp_marked : column.fmt_exp, v);
    return withFormat(marked ? column.fmt_fixed_marked : column.fmt_fixed, v);  // NaN lands here
}

std::string cellText(const IterationColumn& column, const IterationCell& cell) {
    switch (column.type) {
        case IterationColumn::kReal:
            return realCell(column, cell.value, cell.marked);
        case IterationColumn::kInteger: {
            // Integer columns drop the fraction instead of rounding: 2.9 prints as 2.
            const double truncated = std::trunc(cell.value);
            // NaN and values beyond the 64-bit range cannot be integers: print them as reals.
            if (!(std::fabs(truncated) < kTwoTo63)) return realCell(column, cell.value, cell.marked);
            return withFormat(cell.marked ? column.fmt_int_marked : column.fmt_int, static_cast<long long>(truncated));
        }
        case IterationColumn::kText:
            return withFormat(column.fmt_text, cell.text.c_str());
        default:
            return {};
    }
}

// One summary line, cut to 255 characters like the fixed buffer it is made in.
std::string summaryLine(const std::string& text) {
    return text.size() > 255 ? text.substr(0, 255) : text;
}

}  // namespace

std::vector<IterationColumnSpec> makeIterationColumnSpecs(const std::vector<std::string>& names) {
    std::vector<IterationColumnSpec> specs;
    specs.reserve(names.size());
    for (const std::string& name : names) specs.push_back(IterationColumnSpec{2, 0, name});
    return specs;
}

// The name is stored in upper case because matchesName compares against that form. Marked formats
// give the number one place less, so the star keeps the cell at 18 characters.
IterationColumn::IterationColumn(std::string columnName)
    : name(upperCased(std::move(columnName))),
      fmt_fixed("%18.2f"),
      fmt_exp("%18.2e"),
      fmt_int("%18lld"),
      fmt_fixed_marked("%17.2f*"),
      fmt_exp_marked("%17.2e*"),
      fmt_int_marked("%17lld*"),
      fmt_text("%18s") {}

// Cells read only the stored format strings, so a change of width or precision shows in them only
// after this runs. Width 18 and precision 3 give "%18.3f" and, marked, "%17.3f*".
void IterationColumn::rebuildFormats() {
    const std::string w = std::to_string(width);
    const std::string w1 = std::to_string(width - 1);
    // A negative request would make the conversion malformed; print no digits instead.
    const std::string p = std::to_string(std::max(precision, 0));
    fmt_fixed = "%" + w + "." + p + "f";
    fmt_exp = "%" + w + "." + p + "e";
    fmt_int = "%" + w + "lld";
    fmt_text = "%" + w + "s";
    fmt_fixed_marked = "%" + w1 + "." + p + "f*";
    fmt_exp_marked = "%" + w1 + "." + p + "e*";
    fmt_int_marked = "%" + w1 + "lld*";
}

bool IterationColumn::matchesName(const std::string& other) const {
    return upperCased(other) == name;
}

// Appends to the columns already there, so a second call adds the specs again. It also changes the
// caller's settings, raising a print gap below 1 to 1.
void IterationTable::setup(AdmmSettings& settings, const std::vector<IterationColumnSpec>& specs) {
    for (const IterationColumnSpec& spec : specs) {
        IterationColumn column(spec.name);
        column.aux = spec.aux;
        // The larger precision wins: setting 4 with spec 2 gives 4, setting 1 with spec 2 gives 2.
        // A negative spec can pass through when the setting is not above 0; rebuildFormats then
        // treats it as 0.
        column.precision =
            settings.print_precision > std::max(spec.precision, 0) ? settings.print_precision : spec.precision;
        column.rebuildFormats();
        columns.push_back(std::move(column));
    }
    status = zq::SOLVE_MAX_ITER;  // stands when the loop runs out of iterations
    if (settings.iter_print_iter_gap < 1) settings.iter_print_iter_gap = 1;
    // The first conversion of a double in a process pays the C library's
    // one-time set-up, as long as a few hundred iterations of a small model:
    // one conversion per format here keeps it out of the timed loop.
    if (!columns.empty()) {
        // 0.5 goes through the fixed branch of realCell and 1e-3, being under 0.01, through the
        // exponent branch; the texts are thrown away.
        realCell(columns.front(), 0.5, false);
        realCell(columns.front(), 1e-3, false);
    }
    status_name = zq::solveStatusNameOf;
}

std::string IterationTable::headerText() const {
    // This prefix takes 10 + 1 + 9 + 1 = 21 characters, the same as 10 + 2 + 8 + 1 in
    // formatRowPrefix. Change both together or the headings shift against the rows.
    std::string text = util::format("%-*s %9s ", kPrefixWidth, "Iter", "Time(s)");
    for (const IterationColumn& column : columns) {
        text += formatHeaderCell(column.width, column.name);
        text += ' ';
    }
    return text;
}

void IterationTable::printHeader(std::ostream& out) const {
    out << headerText() << std::endl;
}

// A history without an entry i leaves its cell at the default, so the result has one cell per
// column even when lengths differ.
std::vector<IterationCell> IterationTable::cellsAt(size_t i) const {
    std::vector<IterationCell> cells(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        const IterationColumn& column = columns[c];
        if (column.type == IterationColumn::kText) {
            if (i < column.texts.size()) cells[c].text = column.texts[i];
        } else if (i < column.values.size()) {
            cells[c].value = column.values[i].first;
            cells[c].marked = column.values[i].second;
        }
    }
    return cells;
}

// The last entry of each history; a history shorter than the others gives
// an empty cell rather than a read past its end.
std::vector<IterationCell> IterationTable::lastCells() const {
    std::vector<IterationCell> cells(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        const IterationColumn& column = columns[c];
        if (column.type == IterationColumn::kText) {
            if (!column.texts.empty()) cells[c].text = column.texts.back();
        } else if (!column.values.empty()) {
            cells[c].value = column.values.back().first;
            cells[c].marked = column.values.back().second;
        }
    }
    return cells;
}

// No time is lost to overwritten rows, because record adds their seconds to the slot it reuses.
double IterationTable::totalStepSeconds() const {
    return std::accumulate(step_seconds.begin(), step_seconds.end(), 0.0);
}

// The number printed is the count of kept steps, whereas takeNewestRow prints the iteration given
// to record.
void IterationTable::printRow(std::ostream& out) const {
    if (step_seconds.empty()) return;
    writeRow(out, static_cast<int>(step_seconds.size()), columns, lastCells(), totalStepSeconds());
}

void IterationTable::print(std::ostream& out) const {
    printHeader(out);
    printRow(out);
}

std::string IterationTable::formatRow(int iteration, const std::vector<IterationColumn>& columns,
                                      const std::vector<IterationCell>& cells, double seconds) {
    std::string text = formatRowPrefix(iteration, seconds);
    const IterationCell missing;
    for (size_t c = 0; c < columns.size(); ++c) {
        // Too few cells are filled up with default ones, and cells beyond the last column are
        // ignored.
        text += cellText(columns[c], c < cells.size() ? cells[c] : missing);
        text += ' ';
    }
    return text;
}

void IterationTable::writeRow(std::ostream& out, int iteration, const std::vector<IterationColumn>& columns,
                              const std::vector<IterationCell>& cells, double seconds) {
    out << formatRow(iteration, columns, cells, seconds) << std::endl;
}

void IterationTable::writeRowToFile(std::FILE* file, int iteration, const std::vector<IterationColumn>& columns,
                                    const std::vector<IterationCell>& cells, double seconds) {
    std::fprintf(file, "%s\n", formatRow(iteration, columns, cells, seconds).c_str());
    // Flushing after each row lets a reader of the file follow a run that is still going.
    std::fflush(file);
}

void IterationTable::printSummary(std::ostream& out) const {
    out << "\n";
    out << summaryLine(util::format("Run %s\n", name.empty() ? "unknown" : name.c_str()));
    out << summaryLine(util::format("Run time %f(s), Iter num %lu\n", total_seconds,
                                    static_cast<unsigned long>(step_seconds.size())));
    double seconds = 0.0;
    for (size_t i = 0; i < step_seconds.size(); ++i) {
        // Each row shows the time up to and including its step: steps of 0.5 and 0.25 print 0.50
        // and 0.75. The run time above comes from total_seconds, not from this sum.
        seconds += step_seconds[i];
        writeRow(out, static_cast<int>(i), columns, cellsAt(i), seconds);
    }
    const char* statusText = status_name(status);  // throws std::bad_function_call when empty
    out << summaryLine(util::format("Final status %s\n", statusText != nullptr ? statusText : ""));
}

void IterationTable::printHeaderToFile(std::FILE* file) const {
    std::string text = util::format("%-*s %9s ", kPrefixWidth, "Iter", "Time(s)");
    for (const IterationColumn& column : columns) {
        text += util::format(" %18s", column.name.c_str());
        text += ' ';
    }
    std::fprintf(file, "%s\n", text.c_str());
    std::fflush(file);
}

void IterationTable::printRowToFile(std::FILE* file) const {
    if (step_seconds.empty()) return;
    writeRowToFile(file, static_cast<int>(step_seconds.size()), columns, lastCells(), totalStepSeconds());
}

void IterationTable::printToFile(std::FILE* file) const {
    printHeaderToFile(file);
    printRowToFile(file);
}

// Ignores case and takes the first column that matches. An unknown name and an empty history both
// give 0.0.
double IterationTable::lastValue(const std::string& columnName) const {
    for (const IterationColumn& column : columns) {
        if (!column.matchesName(columnName)) continue;
        return column.values.empty() ? 0.0 : column.values.back().first;
    }
    return 0.0;
}

// Expects one value per column, in column order. Steps 1 and 2 of 0.1 and 0.2 seconds leave a
// single row, iteration 2 with 0.3 seconds; if takeNewestRow is called then, step 3 starts a
// second row.
void IterationTable::record(int iteration, double stepSeconds, const double* values) {
    recorded_seconds_ += stepSeconds;
    const bool overwrite = !newest_kept_ && !step_seconds.empty();
    if (overwrite) {
        step_seconds.back() += stepSeconds;
        row_iterations.back() = iteration;
        // Relies on each column having an entry already, so columns must not be added between two
        // records.
        for (size_t c = 0; c < columns.size(); ++c) columns[c].values.back() = {values[c], false};
    } else {
        step_seconds.push_back(stepSeconds);
        row_iterations.push_back(iteration);
        for (size_t c = 0; c < columns.size(); ++c) columns[c].values.emplace_back(values[c], false);
    }
    newest_kept_ = false;
}

std::string IterationTable::takeNewestRow() {
    // Makes the next record append, which protects the row returned here from being overwritten.
    newest_kept_ = true;
    if (row_iterations.empty()) return {};
    // The running total covers every recorded step, including those whose rows were replaced.
    return formatRow(row_iterations.back(), columns, lastCells(), recorded_seconds_);
}

// Pads on the left but never cuts, so a name longer than the width pushes later headings to the
// right.
std::string formatHeaderCell(int width, const std::string& text) {
    return util::format("%*s", width, text.c_str());
}

std::string formatIntegerCell(const IterationColumn& column, long long value) {
    return withFormat(column.fmt_int, value);
}

// Follows the same branches as an unmarked table cell, so a value formatted alone matches its
// column.
std::string formatRealCell(const IterationColumn& column, double value) {
    return realCell(column, value, false);
}

// Times from about 100000 seconds need more than 8 characters and widen the row.
std::string formatRowPrefix(int iteration, double seconds) {
    return util::format("%-*d  %8.2f ", kPrefixWidth, iteration, seconds);
}

// Same widths as formatRowPrefix, so a row that starts with a label of up to 10 characters still
// lines up with numbered ones.
std::string formatLabelPrefix(const std::string& label, double seconds) {
    return util::format("%-*s  %8.2f ", kPrefixWidth, label.c_str(), seconds);
}
