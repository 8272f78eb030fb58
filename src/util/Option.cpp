/*
 * Turns command-line arguments of the form "-key=value" (or "-key" and "-no-key" for switches)
 * into typed, range-checked settings, and prints help for them. Constructing an option enters it
 * in one process-wide list, unless registration is off, its identity is taken or it is a sentinel;
 * its destructor takes it out again. Each parse() first checks that the argument carries its own
 * key, then converts the text, and stores the value last, so a refused argument leaves the old
 * value in place. It returns false both for an argument meant for another option and for a refused
 * value. String-vector options also reach through the list to switch bool options by name.
 */
#include "util/Option.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "util/Log.h"

namespace op {

const char* const kSentinelCategory = "__ERROR__";

namespace {

// Compares contents, since equal literals in different source files may have different addresses.
// Two nulls count as equal, and a null never equals a text, not even an empty one.
bool sameText(const char* a, const char* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return std::strcmp(a, b) == 0;
}

// The cast to unsigned char matters here and in lower(): toupper() and tolower() are undefined for
// negative values other than EOF, which a plain char can hold for non-ASCII bytes.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string upperCopy(const std::string& s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), upper);
    return out;
}

const char* orEmpty(const char* s) { return s ? s : ""; }

// "-" key "=": the value text after it, or null when the argument is not ours.
const char* valueTextFor(const Option& option, const char* arg) {
    if (arg == nullptr || option.key == nullptr) return nullptr;
    const char* cursor = arg;
    // With key "rho", "-rho=1.5" yields "1.5", while "-rhomax=3" yields null because "=" does not
    // follow the key. An empty value, as in "-rho=", gives a pointer to the terminator rather than
    // null, so callers can tell it from a foreign argument.
    if (!matchPrefix(cursor, "-") || !matchPrefix(cursor, option.key) || !matchPrefix(cursor, "="))
        return nullptr;
    return cursor;
}

enum class Conversion { Ok, NotANumber, OutOfRange };

// Whole-text integer conversion: refuses empty, partial and out-of-range text
// instead of taking a prefix or cutting the number to fewer bits.
Conversion parseWholeInteger(const char* text, long long& out) {
    if (*text == '\0') return Conversion::NotANumber;
    // strtoll sets errno on failure but does not clear it on success, so a stale ERANGE would make
    // a good number look out of range.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    // Trailing characters are tested before the range, so an overlong number followed by letters
    // is reported as not a number. On OutOfRange, out holds the saturated value, whose sign the
    // callers use.
    if (end == text || *end != '\0') return Conversion::NotANumber;
    return errno == ERANGE ? Conversion::OutOfRange : Conversion::Ok;
}

bool parseWholeDouble(const char* text, double& out) {
    if (*text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text, &end);
    // NaN has to be refused here: each comparison with it is false, so the too-large and too-small
    // tests in DoubleOption::parse() would both let it through. Infinity passes and is left to the
    // bounds.
    return end != text && *end == '\0' && !std::isnan(out) && errno != ERANGE;
}

void reportNotANumber(const char* text, const char* key) {
    util::logErr("ERROR! value <%s> is not a number for option \"%s\".\n", text, key);
}

void printVerboseTail(const Option& option, bool verbose) {
    if (!verbose) return;
    // The help text goes in as an argument, not as the format, so a percent sign in it prints as
    // written.
    util::logErr("\n%s", formatHelpText(option.help).c_str());
    if (option.example != nullptr) util::logErr("\tExample: %s\n", option.example);
    util::logErr("\n");
}

}  // namespace

OptionKind kindFromTypeName(const char* type_name) {
    static const char* const names[] = {"<double>", "<int32>", "<int64>",      "<std::string>",
                                        "<bool>",   "<enum>",  "string_vector"};
    // The index of the match becomes the OptionKind, so the order of names must follow the enum's
    // numbering. A null or unlisted type name falls through to KIND_DOUBLE.
    for (int i = 0; i < 7; ++i)
        if (sameText(type_name, names[i])) return static_cast<OptionKind>(i);
    return KIND_DOUBLE;
}

// ---------------------------------------------------------------------------
// Registry

std::vector<Option*>& globalOptionList() {
    // Allocated on first use and never freed. Options built by static initialisers in any source
    // file can register, and those destroyed at program exit still find a live list to leave.
    static auto* list = new std::vector<Option*>();
    return *list;
}

// Consulted only at the moment of registration: clearing it keeps later options out but leaves
// those already listed where they are.
bool registrationEnabled = true;

bool isOptionRegistered(const char* category, const char* key) {
    for (const Option* option : globalOptionList())
        if (option->sameIdentity(category, key)) return true;
    return false;
}

// The first option with a given (category, key) pair keeps the place; a later one with the same
// pair stays a working object outside the list. The same key under another category is accepted.
bool registerOption(Option* option) {
    if (option == nullptr || !registrationEnabled) return false;
    if (sameText(option->category, kSentinelCategory)) return false;
    if (isOptionRegistered(option->category, option->key)) return false;
    globalOptionList().push_back(option);
    // Records that this very object is in the list, which is what tells the destructor to remove
    // it.
    option->listed_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// Base

Option::Option(const char* key, const char* public_name, OptionText help, OptionText /*alt_help*/,
               const char* category, const char* type_name, const char* example,
               const char* /*alt_example*/, std::vector<ValueNote> value_notes)
    : key(key),
      public_name(public_name),
      help(std::move(help)),
      category(category),
      type_name(type_name),
      example(example),
      kind(kindFromTypeName(type_name)),
      value_notes(std::move(value_notes)) {
    // Runs before the derived part exists. Registration may therefore read only base fields such
    // as category and key, and nobody should make virtual calls through the listed pointer until
    // construction has finished.
    registerOption(this);
}

Option::Option(const char* key, const char* public_name, OptionText help, const char* category,
               const char* type_name, const char* example)
    : Option(key, public_name, std::move(help), OptionText(), category, type_name, example,
             nullptr, {}) {}

// A copy has the same identity as its source, so it is not registered and starts with listed_
// false. Changing its value does not affect the listed option, and its destruction leaves the list
// alone.
Option::Option(const Option& other)
    : key(other.key),
      public_name(other.public_name),
      help(other.help),
      category(other.category),
      type_name(other.type_name),
      example(other.example),
      kind(other.kind),
      alt_help(other.alt_help),
      value_notes(other.value_notes),
      listed_(false) {}

Option& Option::operator=(const Option& other) {
    if (this == &other) return *this;
    key = other.key;
    public_name = other.public_name;
    help = other.help;
    category = other.category;
    type_name = other.type_name;
    example = other.example;
    kind = other.kind;
    alt_help = other.alt_help;
    value_notes = other.value_notes;
    return *this;  // the listing belongs to the object, not to its contents
}

Option::~Option() {
    if (!listed_) return;
    auto& list = globalOptionList();
    // Searches by address, not by category and key, so only the entry for this object can be
    // removed.
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) list.erase(it);
}

bool Option::isSentinel() const { return sameText(category, kSentinelCategory); }

bool Option::sameIdentity(const char* cat, const char* k) const {
    return sameText(category, cat) && sameText(key, k);
}

// ---------------------------------------------------------------------------
// Bounds

bool DoubleBounds::contains(double x) const {
    // For the range (0, 1], 0 fails the strict lower test and 1 passes the inclusive upper one.
    // NaN fails the lower test in either form and is thus never contained.
    const bool lowerOk = lower_inclusive ? x >= lower : x > lower;
    if (!lowerOk) return false;
    return upper_inclusive ? x <= upper : x < upper;
}

// ---------------------------------------------------------------------------
// Typed options

DoubleOption::DoubleOption(const char* category, const char* key, const char* public_name,
                           OptionText help, OptionText alt_help, double default_value,
                           DoubleBounds bounds, const char* example, const char* alt_example)
    : Option(key, public_name, std::move(help), std::move(alt_help), category, "<double>",
             example, alt_example, {}),
      bounds(bounds),
      value(default_value),
      default_value(default_value) {}

// The quiet counterpart of parse(): a refused number is reported through the return value alone,
// with nothing logged.
bool DoubleOption::setValueIfInRange(double x) {
    if (!bounds.contains(x)) return false;
    value = x;
    return true;
}

// Changes the default only; the current value stays as it was, even if it still equals the old
// default.
bool DoubleOption::setDefaultIfInRange(double x) {
    if (!bounds.contains(x)) return false;
    default_value = x;
    return true;
}

bool DoubleOption::parse(const char* arg) {
    const char* text = valueTextFor(*this, arg);
    if (text == nullptr) return false;
    double x = 0;
    if (!parseWholeDouble(text, x)) {
        reportNotANumber(text, key);
        return false;
    }
    // Split into two tests, instead of one contains() call, so that the message can name the end
    // that was missed. For (0, 1], "1" reaches the upper bound but is let off as inclusive, while
    // "0" is too small because the lower bound is exclusive.
    const bool tooLarge = x >= bounds.upper && !(bounds.upper_inclusive && x == bounds.upper);
    if (tooLarge) {
        util::logErr("ERROR! value <%s> is too large for option \"%s\".\n", text, key);
        return false;
    }
    const bool tooSmall = x <= bounds.lower && !(bounds.lower_inclusive && x == bounds.lower);
    if (tooSmall) {
        util::logErr("ERROR! value <%s> is too small for option \"%s\".\n", text, key);
        return false;
    }
    value = x;
    return true;
}

void DoubleOption::printHelp(bool verbose) const {
    // The brackets show which ends belong to the range: a range from 0 to 1 without its lower end
    // prints as "(   0 ..    1]".
    util::logErr("  -%-12s = %-8s %c%4.2g .. %4.2g%c (value: %g, default_value: %g)\n",
                 orEmpty(key), orEmpty(type_name), bounds.lower_inclusive ? '[' : '(',
                 bounds.lower, bounds.upper, bounds.upper_inclusive ? ']' : ')', value,
                 default_value);
    printVerboseTail(*this, verbose);
}

IntOption::IntOption(const char* category, const char* key, const char* public_name,
                     OptionText help, OptionText alt_help, int32_t default_value, IntBounds bounds,
                     const char* example, const char* alt_example,
                     std::vector<ValueNote> value_notes)
    : Option(key, public_name, std::move(help), std::move(alt_help), category, "<int32>", example,
             alt_example, std::move(value_notes)),
      bounds(bounds),
      value(default_value),
      default_value(default_value) {}

bool IntOption::parse(const char* arg) {
    const char* text = valueTextFor(*this, arg);
    if (text == nullptr) return false;
    long long x = 0;
    const Conversion conversion = parseWholeInteger(text, x);
    if (conversion == Conversion::NotANumber) {
        reportNotANumber(text, key);
        return false;
    }
    // strtoll saturates on overflow; the sign of the result says which end.
    const bool overflow = conversion == Conversion::OutOfRange;
    // The comparison is made in 64 bits, before any narrowing: "3000000000" is refused against an
    // upper bound of 2147483647, where a cast first would have wrapped it to a negative number.
    if (x > bounds.upper || (overflow && x > 0)) {
        util::logErr("ERROR! value <%s> is too large for option \"%s\". The up is %d.\n",
                     text, key, bounds.upper);
        return false;
    }
    // A positive overflow has already returned, so an overflow that gets here is one towards the
    // negative end.
    if (x < bounds.lower || overflow) {
        util::logErr("ERROR! value <%s> is too small for option \"%s\".The lb is %d.\n",
                     text, key, bounds.lower);
        return false;
    }
    value = static_cast<int32_t>(x);
    return true;
}

void IntOption::printHelp(bool verbose) const {
    // The help line goes out as several messages, so an installed sink receives fragments, not
    // whole lines. Bounds are padded to four characters: 1 and 100 print as "[   1 ..  100]".
    util::logErr("  -%-12s = %-8s [", orEmpty(key), orEmpty(type_name));
    util::logErr(bounds.lower == INT32_MIN ? "%d" : "%4d", bounds.lower);
    util::logErr(" .. ");
    util::logErr(bounds.upper == INT32_MAX ? "%d" : "%4d", bounds.upper);
    util::logErr("] (value: %d, default_value: %d)\n", value, default_value);
    printVerboseTail(*this, verbose);
}

Int64Option::Int64Option(const char* category, const char* key, const char* public_name,
                         OptionText help, OptionText alt_help, int64_t default_value,
                         Int64Bounds bounds, const char* example, const char* alt_example,
                         std::vector<ValueNote> value_notes)
    : Option(key, public_name, std::move(help), std::move(alt_help), category, "<int64>", example,
             alt_example, std::move(value_notes)),
      bounds(bounds),
      value(default_value),
      default_value(default_value) {}

bool Int64Option::parse(const char* arg) {
    const char* text = valueTextFor(*this, arg);
    if (text == nullptr) return false;
    long long x = 0;
    const Conversion conversion = parseWholeInteger(text, x);
    if (conversion == Conversion::NotANumber) {
        reportNotANumber(text, key);
        return false;
    }
    // The flag is essential at this width. "9223372036854775808" saturates to 9223372036854775807,
    // which is not above an upper bound of INT64_MAX, so the comparison alone would accept it as
    // that number. The same holds at the lower end.
    const bool overflow = conversion == Conversion::OutOfRange;
    if (x > bounds.upper || (overflow && x > 0)) {
        util::logErr("ERROR! value <%s> is too large for option \"%s\".\n", text, key);
        return false;
    }
    if (x < bounds.lower || overflow) {
        util::logErr("ERROR! value <%s> is too small for option \"%s\".\n", text, key);
        return false;
    }
    value = x;
    return true;
}

void Int64Option::printHelp(bool verbose) const {
    util::logErr("  -%-12s = %-8s [", orEmpty(key), orEmpty(type_name));
    const long long lo = bounds.lower, hi = bounds.upper;
    util::logErr(lo == LLONG_MIN ? "%lld" : "%4lld", lo);
    util::logErr(" .. ");
    util::logErr(hi == LLONG_MAX ? "%lld" : "%4lld", hi);
    util::logErr("] (value: %lld, default_value: %lld)\n", static_cast<long long>(value),
                 static_cast<long long>(default_value));
    printVerboseTail(*this, verbose);
}

// Members are initialised in the order the class declares them, so value has to be declared ahead
// of default_value: it copies the parameter that default_value then moves from. StringVectorOption
// relies on the same order.
StringOption::StringOption(const char* category, const char* key, const char* public_name,
                           OptionText help, OptionText alt_help, std::string default_value,
                           const char* example, const char* alt_example)
    : Option(key, public_name, std::move(help), std::move(alt_help), category, "<std::string>",
             example, alt_example, {}),
      value(default_value),
      default_value(std::move(default_value)) {}

bool StringOption::parse(const char* arg) {
    const char* text = valueTextFor(*this, arg);
    if (text == nullptr) return false;
    // Any text is accepted, including an empty one, so "-key=" clears the string.
    value = text;
    return true;
}

void StringOption::printHelp(bool verbose) const {
    if (value.empty()) {
        util::logErr("  -%-10s = %8s (value: <empty>, default_value: %s)\n", orEmpty(key),
                     orEmpty(type_name), default_value.c_str());
    } else {
        util::logErr("  -%-10s = %8s (value: %s, default_value: %s)\n", orEmpty(key),
                     orEmpty(type_name), value.c_str(), default_value.c_str());
    }
    printVerboseTail(*this, verbose);
}

BoolOption::BoolOption(const char* category, const char* key, const char* public_name,
                       OptionText help, OptionText alt_help, bool default_value,
                       const char* example, const char* alt_example,
                       std::vector<ValueNote> value_notes)
    : Option(key, public_name, std::move(help), std::move(alt_help), category, "<bool>", example,
             alt_example, std::move(value_notes)),
      value(default_value),
      default_value(default_value) {}

bool BoolOption::parse(const char* arg) {
    if (arg == nullptr || key == nullptr) return false;
    const char* cursor = arg;
    if (!matchPrefix(cursor, "-")) return false;
    // matchPrefix() steps over "no-" only when it is there, so the remainder can be compared with
    // the key in both cases. With key "log", "-log" gives true and "-no-log" gives false. The
    // whole remainder must match, hence "-log=1" is not accepted.
    const bool flag = !matchPrefix(cursor, "no-");
    if (std::strcmp(cursor, key) != 0) return false;
    value = flag;
    return true;
}

void BoolOption::printHelp(bool verbose) const {
    const char* k = orEmpty(key);
    util::logErr("  -%s, -no-%s", k, k);
    // The key appears twice in the text before, so its length counts double: a key of 10
    // characters gets 12 spaces. From 16 characters on there is no padding.
    const long fill = 32 - 2 * static_cast<long>(std::strlen(k));
    if (fill > 0) util::logErr("%*s", static_cast<int>(fill), "");
    util::logErr(" (value: %s, default_value: %s)\n", value ? "on" : "off",
                 default_value ? "on" : "off");
    printVerboseTail(*this, verbose);
}

EnumOption::EnumOption(const char* category, const char* key, const char* public_name,
                       OptionText help, OptionText alt_help, int32_t default_value,
                       const std::vector<std::pair<std::string, int32_t>>& labels,
                       const char* example, const char* alt_example)
    : Option(key, public_name, std::move(help), std::move(alt_help), category, "<enum>", example,
             alt_example, {}),
      value(default_value),
      default_value(default_value) {
    // Two labels may share a number: both are then accepted as input, but the later one is what
    // labelOf() and the help show. If a label is repeated, its last number wins.
    for (const auto& [label, v] : labels) {
        label_to_value[label] = v;
        value_to_label[v] = label;
    }
}

bool EnumOption::setByLabel(const char* label) {
    if (label == nullptr) return false;
    const std::string text(label);
    // The exact spelling is tried first, so labels that differ only in case can each still be
    // selected. Only then does the slower scan ignore case.
    if (auto it = label_to_value.find(text); it != label_to_value.end()) {
        value = it->second;
        return true;
    }
    const std::string wanted = upperCopy(text);
    for (const auto& [candidate, v] : label_to_value) {
        if (upperCopy(candidate) == wanted) {
            value = v;
            return true;
        }
    }
    return false;
}

// Relies on value_to_label being ordered by number; largestValue() reads the other end. With no
// labels both return 0, which then is not a listed value.
int32_t EnumOption::smallestValue() const {
    return value_to_label.empty() ? 0 : value_to_label.begin()->first;
}

int32_t EnumOption::largestValue() const {
    return value_to_label.empty() ? 0 : value_to_label.rbegin()->first;
}

std::string EnumOption::labelOf(int32_t v) const {
    auto it = value_to_label.find(v);
    return it == value_to_label.end() ? std::string("UNKNOWN") : it->second;
}

bool EnumOption::parse(const char* arg) {
    const char* text = valueTextFor(*this, arg);
    if (text == nullptr) return false;
    // Only a rough filter: "-", "1-2" and the empty text pass it too. parseWholeInteger() refuses
    // those, and they go on to the label lookup, as do numbers beyond 32 bits.
    const bool numeric = std::all_of(text, text + std::strlen(text),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '-'; });
    if (numeric) {
        long long x = 0;
        if (parseWholeInteger(text, x) == Conversion::Ok && x >= INT32_MIN && x <= INT32_MAX) {
            // A well-formed number without a label is refused outright and without a message; it
            // is not tried as label text.
            if (value_to_label.count(static_cast<int32_t>(x)) == 0) return false;
            value = static_cast<int32_t>(x);
            return true;
        }
    }
    return setByLabel(text);
}

void EnumOption::printHelp(bool verbose) const {
    util::logErr("  -%-12s = %-8s ", orEmpty(key), orEmpty(type_name));
    util::logErr("[ ");
    bool first = true;
    for (const auto& [v, label] : value_to_label) {
        if (!first) util::logErr(", ");
        util::logErr("%s(%d)", label.c_str(), v);
        first = false;
    }
    util::logErr("]");
    util::logErr(" (value: %s/%d, default_value: %s/%d)\n", labelOf(value).c_str(), value,
                 labelOf(default_value).c_str(), default_value);
    printVerboseTail(*this, verbose);
}

StringVectorOption::StringVectorOption(const char* category, const char* key,
                                       const char* public_name, OptionText help,
                                       OptionText alt_help, std::vector<std::string> default_value,
                                       bool set_to, const char* example, const char* alt_example)
    : Option(key, public_name, std::move(help), std::move(alt_help), category, "string_vector",
             example, alt_example, {}),
      value(default_value),
      default_value(std::move(default_value)),
      set_to(set_to) {}

// Applies flag to the listed bool option named by each entry of value. Categories are not
// compared, so when several share a key the one registered first is changed. Options outside the
// list, such as copies, cannot be reached.
bool StringVectorOption::setNamedBoolOptions(bool flag) {
    for (const std::string& name : value) {
        BoolOption* target = nullptr;
        for (Option* option : globalOptionList()) {
            if (option->kind == KIND_BOOL && option->key != nullptr && name == option->key) {
                // The kind comes from the type-name text, so the cast confirms that the object
                // really is a BoolOption; if not, the search goes on.
                target = dynamic_cast<BoolOption*>(option);
                if (target) break;
            }
        }
        if (target) {
            target->value = flag;
        } else {
            util::logf(util::LogLevel::Warning,
                       "WARNING: BoolOption '%s' not found in global option list\n", name.c_str());
        }
    }
    // A missing name is only warned about: the others are still applied, and the result is true
    // regardless.
    return true;
}

bool StringVectorOption::parse(const char* arg) {
    const char* text = valueTextFor(*this, arg);
    if (text == nullptr) return false;
    std::vector<std::string> pieces;
    const std::string all(text);
    size_t start = 0;
    // The last piece has no comma, so comma becomes the text's size and the next start lies one
    // beyond it, which ends the loop. Pieces are trimmed of spaces and tabs, and blank ones are
    // dropped: "a, ,b" gives "a" and "b".
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        std::string piece = all.substr(start, comma - start);
        const size_t first = piece.find_first_not_of(" \t");
        if (first != std::string::npos) {
            const size_t last = piece.find_last_not_of(" \t");
            pieces.push_back(piece.substr(first, last - first + 1));
        }
        start = comma + 1;
    }
    // "-key=" or a value of only commas and blanks is accepted: it empties the list and touches no
    // bool option.
    if (pieces.empty()) {
        set_to = true;
    } else {
        std::string& tail = pieces.back();
        std::transform(tail.begin(), tail.end(), tail.begin(), lower);
        // A final on/off word is taken as the setting, not as a name. "a, b,off" leaves the names
        // "a" and "b" with set_to false, while "a,b" switches both on. A lone "off" leaves no
        // names, so nothing is switched.
        if (tail == "true" || tail == "1" || tail == "on" || tail == "yes") {
            set_to = true;
            pieces.pop_back();
        } else if (tail == "false" || tail == "0" || tail == "off" || tail == "no") {
            set_to = false;
            pieces.pop_back();
        } else {
            set_to = true;
        }
    }
    // Must come before the next call, which walks value and not the local pieces.
    value = std::move(pieces);
    setNamedBoolOptions(set_to);
    return true;
}

void StringVectorOption::printHelp(bool verbose) const {
    util::logErr("  -%-12s = %-8s a,b,c[,true|,false] (value_size: %zu, default_value_size: %zu, "
                 "default set to true)\n",
                 orEmpty(key), orEmpty(type_name), value.size(), default_value.size());
    printVerboseTail(*this, verbose);
}

// ---------------------------------------------------------------------------
// Text helpers

bool matchPrefix(const char*& cursor, const char* literal) {
    // An empty or null literal counts as matched and leaves the cursor alone, even when the cursor
    // is null.
    if (literal == nullptr || *literal == '\0') return true;
    if (cursor == nullptr) return false;
    const size_t n = std::strlen(literal);
    // strncmp stops at the terminator, so a remaining text shorter than the literal simply fails.
    // The cursor moves only on success, which lets a caller try an optional prefix and carry on
    // from the same place.
    if (std::strncmp(cursor, literal, n) != 0) return false;
    cursor += n;
    return true;
}

std::string formatHelpText(const OptionText& text) {
    std::string out;
    // Deeper headings are indented two spaces per level beyond the first and marked with one "#"
    // per level: level 2 gives a tab, two spaces, "## " and the text. Level 0 gives just a tab and
    // the text.
    for (const OptionHeading& heading : text.headings) {
        out += '\t';
        for (int i = 1; i < heading.level; ++i) out += "  ";
        if (heading.level > 0) {
            out.append(static_cast<size_t>(heading.level), '#');
            out += ' ';
        }
        out += heading.text;
        out += '\n';
    }
    if (!text.text.empty()) out += "\tText: " + text.text + "\n";
    if (!text.code.empty()) {
        out += "\tCode: \n\t```\n\t";
        for (char c : text.code) {
            out += c;
            // Repeats the leading tab after each line break, so every line of the code block stays
            // in the same column as its fence.
            if (c == '\n') out += '\t';
        }
        out += "\n\t```\n";
    }
    return out;
}

// The inserters write the bare current value, without key or default.
std::ostream& operator<<(std::ostream& out, const DoubleOption& option) { return out << option.value; }
std::ostream& operator<<(std::ostream& out, const IntOption& option) { return out << option.value; }
std::ostream& operator<<(std::ostream& out, const Int64Option& option) { return out << option.value; }
std::ostream& operator<<(std::ostream& out, const StringOption& option) { return out << option.value; }
std::istream& operator>>(std::istream& in, DoubleOption& option) { return in >> option.value; }
std::istream& operator>>(std::istream& in, IntOption& option) { return in >> option.value; }
std::istream& operator>>(std::istream& in, Int64Option& option) { return in >> option.value; }
// Stream extraction stops at white space, so this reads a single word; parse() takes the whole
// text after "=".
std::istream& operator>>(std::istream& in, StringOption& option) { return in >> option.value; }

// ---------------------------------------------------------------------------
// Sentinels

namespace {
constexpr const char* kSentinelHelp = "Only error case use this variable";
}

// Each sentinel is built on the first call and shared afterwards. Its category makes
// registerOption() refuse it, so it never appears in the list, and isSentinel() recognises it by
// that same category.
const DoubleOption& sentinelDoubleOption() {
    static const DoubleOption option(
        kSentinelCategory, "dummy_double_option", "dummy_double_option", kSentinelHelp, {}, 0.0,
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), false,
         false},
        nullptr, nullptr);
    return option;
}

const IntOption& sentinelIntOption() {
    static const IntOption option(kSentinelCategory, "dummy_int_option", "dummy_int_option",
                                  kSentinelHelp, {}, 0, {INT32_MIN, INT32_MAX}, nullptr, nullptr);
    return option;
}

const Int64Option& sentinelInt64Option() {
    static const Int64Option option(kSentinelCategory, "dummy_int64_option", "dummy_int64_option",
                                    kSentinelHelp, {}, 0, {INT64_MIN, INT64_MAX}, nullptr, nullptr);
    return option;
}

// Holds a non-empty text as its value, unlike the string-vector sentinel, whose list is empty.
const StringOption& sentinelStringOption() {
    static const StringOption option(kSentinelCategory, "dummy_string_option",
                                     "dummy_string_option", kSentinelHelp, {}, "Error_code",
                                     nullptr, nullptr);
    return option;
}

const BoolOption& sentinelBoolOption() {
    static const BoolOption option(kSentinelCategory, "dummy_bool_option", "dummy_bool_option",
                                   kSentinelHelp, {}, false, nullptr, nullptr);
    return option;
}

const StringVectorOption& sentinelStringVectorOption() {
    static const StringVectorOption option(kSentinelCategory, "dummy_string_vector_option",
                                           "dummy_string_vector_option", kSentinelHelp, {}, {},
                                           true, nullptr, nullptr);
    return option;
}

}  // namespace op
