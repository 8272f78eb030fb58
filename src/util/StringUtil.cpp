/*
 * Text helpers for trimming, comparing, splitting, padding and parsing, plus matrix dumps that go
 * to the log. Apart from the random generator, which is one per thread, they keep no state between
 * calls. The splitting functions build on trim, so pieces come out without surrounding whitespace,
 * and splitInto is a layer over split.
 */
#include "util/StringUtil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <random>

#include "util/Format.h"
#include "util/Log.h"

namespace util {

namespace {

// The cast is needed because isspace is undefined for negative values other than EOF, which a
// plain char above 127 can be.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// Takes an int so that the result of istream::get, end of file included, can be tested without
// narrowing.
bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isValidName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Compared as unsigned: where char is signed, UTF-8 bytes would be negative and fail the
        // test against 32.
        if (u <= 32 || u == 127) return false;
    }
    return true;
}

std::string trim(const char* text, size_t length) {
    if (text == nullptr) return {};
    size_t first = 0;
    while (first < length && isSpace(text[first])) ++first;
    // Stops at first, so a text of nothing but whitespace gives a length of 0 and not an
    // underflow.
    size_t last = length;
    while (last > first && isSpace(text[last - 1])) --last;
    return std::string(text + first, last - first);
}

std::string trim(const std::string& text) { return trim(text.data(), text.size()); }

bool endsWith(const std::string& text, const std::string& suffix) {
    if (&text == &suffix || suffix.empty()) return true;
    if (suffix.size() > text.size()) return false;
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string removeSuffix(std::string text, const std::string& suffix) {
    // The strict comparison keeps a text that equals the suffix: ".gz" without ".gz" stays ".gz",
    // so a non-empty text never becomes empty.
    if (text.size() > suffix.size() && endsWith(text, suffix)) text.resize(text.size() - suffix.size());
    return text;
}

void trimTrailingBlanks(char* text) {
    if (text == nullptr) return;
    size_t n = std::strlen(text);
    while (n > 1 && text[n - 1] == ' ') text[--n] = '\0';
}

char* duplicateString(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, size);
    return copy;
}

const char* findSubstring(const char* haystack, const char* needle) {
    // strstr would report an empty needle as found at the start; here it counts as not found.
    if (haystack == nullptr || needle == nullptr || *haystack == '\0' || *needle == '\0')
        return nullptr;
    return std::strstr(haystack, needle);
}

bool equalsIgnoringSpace(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && isSpace(a[i])) ++i;
        while (j < b.size() && isSpace(b[j])) ++j;
        // Both positions are now at a non-blank or at the end, so the texts match only if they end
        // together: "a b " and "ab" do, "ab" and "abc" do not.
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (a[i++] != b[j++]) return false;
    }
}

// Walks both texts together and drops newlines before each comparison. "a  b" equals "a b" and
// "a\nb" equals "ab", but "a b" differs from "ab", because a blank run has to meet another blank
// run.
bool equalsIgnoringLayout(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    auto skipNewlines = [&] {
        while (i < a.size() && a[i] == '\n') ++i;
        while (j < b.size() && b[j] == '\n') ++j;
    };
    skipNewlines();
    while (i < a.size() && j < b.size()) {
        const bool spaceA = isSpace(a[i]);
        const bool spaceB = isSpace(b[j]);
        if (!spaceA && !spaceB) {
            if (a[i] != b[j]) return false;
            ++i;
            ++j;
        } else if (spaceA && spaceB) {
            while (i < a.size() && isSpace(a[i])) ++i;
            while (j < b.size() && isSpace(b[j])) ++j;
        } else {
            return false;
        }
        skipNewlines();
    }
    // One text has run out; what is left of the other may only be whitespace, so trailing blanks
    // never make a difference.
    while (i < a.size())
        if (!isSpace(a[i++])) return false;
    while (j < b.size())
        if (!isSpace(b[j++])) return false;
    return true;
}

void printSparseRows(int cols, int listedRows, const int* rowList, const double* values,
                     const int* rowStart, const int* colIndex) {
    std::string text = "==================================\n";
    for (int k = 0; k < listedRows; ++k) {
        const int row = rowList[k];
        int next = 0;  // first column not printed yet
        for (int e = rowStart[row]; e < rowStart[row + 1]; ++e) {
            // Fills the gap before the entry with zeros, which relies on ascending column indexes
            // within the row. With 5 columns and entries in 1 and 3, it prints a zero for 0 and 2,
            // and the loop after the entries adds the one for 4.
            for (; next < colIndex[e]; ++next) text += "0 , ";
            text += format("%f, ", values[e]);
            next = colIndex[e] + 1;
        }
        for (; next < cols; ++next) text += "0, ";
        text += "\n";
    }
    text += "==================================\n";
    // The dump is built whole and logged in one call, so it reaches the log as a single text.
    logText(LogLevel::Info, text);
}

void printSparseMatrix(int n, const double* values, const int* rowStart, const int* colIndex) {
    // A negative n is taken as 0, since its conversion to size_t would ask for a huge vector.
    std::vector<int> rows(static_cast<size_t>(n > 0 ? n : 0));
    for (int r = 0; r < n; ++r) rows[static_cast<size_t>(r)] = r;
    printSparseRows(n, n, rows.data(), values, rowStart, colIndex);
}

std::string stripEnds(const char* text) {
    if (text == nullptr) return {};
    const size_t n = std::strlen(text);
    if (n <= 2) return {};
    return std::string(text + 1, n - 2);
}

std::string randomString(unsigned n) {
    // A private, seeded generator: names differ between processes, and threads
    // do not share state.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 25);
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>('a' + letter(engine));
    return s;
}

int64_t readInteger(std::istream& in) {
    int c = in.get();
    while (c != std::char_traits<char>::eof() && isSpace(static_cast<char>(c))) c = in.get();
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = in.get();
        // Further signs are folded into one: "--5" reads as 5 and "+-5" as -5.
        while (c == '+' || c == '-') {
            if (c == '-') negative = !negative;
            c = in.get();
        }
    }
    // Magnitudes up to 2^63 fit the int64 range for a negative number.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t magnitude = 0;
    while (isDigit(c)) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test is made before multiplying, so nothing wraps. For a positive number,
        // 922337203685477580 followed by 7 still fits exactly, while followed by 8 it becomes the
        // limit; any later digit leaves it there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        c = in.get();
    }
    // "12x" puts the x back, whereas "12 x" consumes the blank and leaves x as the next character.
    // Input without digits yields 0.
    if (c != std::char_traits<char>::eof() && !isSpace(static_cast<char>(c))) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        in.unget();
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
    return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

std::string replaceAll(std::string text, const std::string& search, const std::string& replacement) {
    // find locates an empty text at every position, so the loop below would not end.
    if (search.empty()) return text;
    size_t at = 0;
    while ((at = text.find(search, at)) != std::string::npos) {
        text.replace(at, search.size(), replacement);
        // Continues behind the inserted text; otherwise replacing "a" by "aa" would find its own
        // output forever.
        at += replacement.size();
    }
    return text;
}

void splitAnyOf(const std::string& text, const std::string& delimiters,
                std::vector<std::string>& out) {
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) end = text.size();
        // A run of blanks that are not delimiters is trimmed to an empty string and still
        // appended: "a, ,b" at "," gives "a", "" and "b", where split gives only "a" and "b".
        out.push_back(trim(text.data() + start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        std::string whole = trim(text);
        if (!whole.empty()) pieces.push_back(std::move(whole));
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        const size_t end = at == std::string::npos ? text.size() : at;
        std::string piece = trim(text.data() + start, end - start);
        if (!piece.empty()) pieces.push_back(std::move(piece));
        // Checked after the piece is stored, so the text behind the last separator is kept as
        // well.
        if (at == std::string::npos) break;
        start = at + separator.size();
    }
    return pieces;
}

int splitInto(const std::string& text, const std::string& separator,
              std::vector<std::string>& out) {
    const std::vector<std::string> pieces = split(text, separator);
    if (out.size() < pieces.size()) out.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) out[i] = pieces[i];
    // For "a,b" and an empty out, the result is "a", "b", "b" with a return value of 2. A longer
    // out keeps its old entries between the pieces and the extra copy, so the return value, not
    // out.size(), tells how many pieces there are.
    if (!pieces.empty()) out.push_back(pieces.back());
    return static_cast<int>(pieces.size());
}

std::string pad(const std::string& text, int width, bool leftAlign) {
    if (width < 0) return text;
    const size_t w = static_cast<size_t>(width);
    // Width 2 cuts "abc" to "ab", whichever side is aligned, and width 0 gives an empty text.
    if (text.size() >= w) return text.substr(0, w);
    const std::string fill(w - text.size(), ' ');
    return leftAlign ? text + fill : fill + text;
}

std::string repeat(const std::string& text, int count) {
    std::string out;
    if (count <= 0) return out;
    out.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

}  // namespace util
