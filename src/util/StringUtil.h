// Small text helpers. Whitespace means what isspace says in the current locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The one rule for the names of variables, parameters and models, kept by the
// C interface, the model file reader and the solver alike: at least one byte
// and no control or white-space byte of the C locale (0 to 32 and 127),
// whatever the process locale. Other bytes (UTF-8 included) are allowed: a
// name is a label that nothing parses.
bool isValidName(std::string_view name);

// Without leading and trailing whitespace.
std::string trim(const char* text, size_t length);
std::string trim(const std::string& text);

// True for an empty suffix; false when the suffix is longer than the text.
bool endsWith(const std::string& text, const std::string& suffix);
// The text without the suffix when it is strictly longer and ends with it.
std::string removeSuffix(std::string text, const std::string& suffix);
// Zeroes trailing spaces in place, never the first character.
void trimTrailingBlanks(char* text);
// A malloc'ed copy for the caller to free; null for null. Throws
// std::bad_alloc when memory is exhausted.
char* duplicateString(const char* text);
// First occurrence of the needle; null when none, or when either text is empty.
const char* findSubstring(const char* haystack, const char* needle);

// Equal once every whitespace character is removed.
bool equalsIgnoringSpace(const std::string& a, const std::string& b);
// Equal up to the width of whitespace runs and newlines between non-blank
// characters; leading newlines are ignored, other leading blanks are not.
bool equalsIgnoringLayout(const std::string& a, const std::string& b);

// Console dumps of compressed-row matrices (row offsets, column indexes).
void printSparseRows(int cols, int listedRows, const int* rowList, const double* values,
                     const int* rowStart, const int* colIndex);
void printSparseMatrix(int n, const double* values, const int* rowStart, const int* colIndex);

// Without the first and the last character; empty for length 2 or less.
std::string stripEnds(const char* text);
// n random lower-case letters. Not for security: temporary files must still be
// created exclusively (mkstemp).
std::string randomString(unsigned n);
// An optionally signed decimal integer after leading whitespace; the first
// non-digit ends it and is put back unless it is whitespace. Saturates at the
// int64 range.
int64_t readInteger(std::istream& in);

// Every occurrence replaced, left to right; replacements are not searched
// again. An empty search text leaves the text unchanged.
std::string replaceAll(std::string text, const std::string& search, const std::string& replacement);
// Appends each maximal run of non-delimiter characters, trimmed.
void splitAnyOf(const std::string& text, const std::string& delimiters,
                std::vector<std::string>& out);
// The non-empty trimmed pieces between separators. An empty separator gives
// the whole text, trimmed, as the one piece.
std::vector<std::string> split(const std::string& text, const std::string& separator);
// The pieces of split stored at out[0], out[1], ... (out grows when it is too
// short), and the last piece appended once more. Returns the piece count.
int splitInto(const std::string& text, const std::string& separator,
              std::vector<std::string>& out);

// Filled with spaces to width (after the text when leftAlign, else before);
// cut to width when longer. A negative width returns the text.
std::string pad(const std::string& text, int width, bool leftAlign);
std::string repeat(const std::string& text, int count);

}  // namespace util
