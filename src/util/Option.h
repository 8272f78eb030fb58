// Typed, self-describing options and the process-wide registry they enter on
// construction. The registry order is the numbering the C interface uses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace op {

struct OptionHeading {
    int32_t level = 0;
    std::string text;
};

// Help record of an option.
struct OptionText {
    std::vector<OptionHeading> headings;
    std::string text;
    std::string code;

    OptionText() = default;
    OptionText(const char* plain) : text(plain ? plain : "") {}  // NOLINT: implicit on purpose
    OptionText(std::string plain) : text(std::move(plain)) {}   // NOLINT
};

// Documents one permitted value of an option.
struct ValueNote {
    int32_t value;
    const char* text;
};

enum OptionKind : int32_t {
    KIND_DOUBLE = 0,
    KIND_INT32 = 1,
    KIND_INT64 = 2,
    KIND_STRING = 3,
    KIND_BOOL = 4,
    KIND_ENUM = 5,
    KIND_STRING_VECTOR = 6,
};

// "<double>" 0 ... "string_vector" 6; any other text gives KIND_DOUBLE.
OptionKind kindFromTypeName(const char* type_name);

extern const char* const kSentinelCategory;  // "__ERROR__"

class Option;
bool registerOption(Option* option);

// Base of every option. The C texts are borrowed literals of static lifetime;
// copies share them. Identity is (category, key), compared as texts.
class Option {
public:
    const char* key;
    const char* public_name;
    OptionText help;
    const char* category;
    const char* type_name;
    const char* example;  // may be null
    OptionKind kind;
    OptionText alt_help;  // never filled: the alternative help is not kept
    std::vector<ValueNote> value_notes;

    Option(const char* key, const char* public_name, OptionText help, OptionText alt_help,
           const char* category, const char* type_name, const char* example,
           const char* alt_example, std::vector<ValueNote> value_notes);
    Option(const char* key, const char* public_name, OptionText help, const char* category,
           const char* type_name, const char* example);
    // A copy is never registered.
    Option(const Option& other);
    Option& operator=(const Option& other);
    // Removes this very object from the registry when it is listed there.
    virtual ~Option();

    // Takes the value from one command-line argument; false leaves the option unchanged.
    virtual bool parse(const char* arg) = 0;
    // Writes the option's entry of a help listing to standard error.
    virtual void printHelp(bool verbose) const = 0;
    virtual bool isValid() const { return true; }

    bool isSentinel() const;
    bool sameIdentity(const char* category, const char* key) const;

private:
    friend bool registerOption(Option* option);
    bool listed_ = false;  // set only by registerOption
};

struct DoubleBounds {
    double lower;
    double upper;
    bool lower_inclusive;
    bool upper_inclusive;
    bool contains(double x) const;
};

struct IntBounds {
    int32_t lower;
    int32_t upper;
    bool contains(int64_t x) const { return x >= lower && x <= upper; }
};

struct Int64Bounds {
    int64_t lower;
    int64_t upper;
    bool contains(int64_t x) const { return x >= lower && x <= upper; }
};

class DoubleOption : public Option {
public:
    DoubleBounds bounds;
    double value;
    double default_value;

    DoubleOption(const char* category, const char* key, const char* public_name, OptionText help,
                 OptionText alt_help, double default_value, DoubleBounds bounds,
                 const char* example, const char* alt_example);

    bool parse(const char* arg) override;
    void printHelp(bool verbose) const override;
    bool isValid() const override { return bounds.contains(value); }

    bool setValueIfInRange(double x);
    bool setDefaultIfInRange(double x);
};

class IntOption : public Option {
public:
    IntBounds bounds;
    int32_t value;
    int32_t default_value;

    IntOption(const char* category, const char* key, const char* public_name, OptionText help,
              OptionText alt_help, int32_t default_value, IntBounds bounds, const char* example,
              const char* alt_example, std::vector<ValueNote> value_notes = {});

    bool parse(const char* arg) override;
    void printHelp(bool verbose) const override;
    bool isValid() const override { return bounds.contains(value); }
};

class Int64Option : public Option {
public:
    Int64Bounds bounds;
    int64_t value;
    int64_t default_value;

    Int64Option(const char* category, const char* key, const char* public_name, OptionText help,
                OptionText alt_help, int64_t default_value, Int64Bounds bounds,
                const char* example, const char* alt_example,
                std::vector<ValueNote> value_notes = {});

    bool parse(const char* arg) override;
    void printHelp(bool verbose) const override;
    bool isValid() const override { return bounds.contains(value); }
};

class StringOption : public Option {
public:
    std::string value;
    std::string default_value;

    StringOption(const char* category, const char* key, const char* public_name, OptionText help,
                 OptionText alt_help, std::string default_value, const char* example,
                 const char* alt_example);

    bool parse(const char* arg) override;
    void printHelp(bool verbose) const override;
};

class BoolOption : public Option {
public:
    bool value;
    bool default_value;

    BoolOption(const char* category, const char* key, const char* public_name, OptionText help,
               OptionText alt_help, bool default_value, const char* example,
               const char* alt_example, std::vector<ValueNote> value_notes = {});

    bool parse(const char* arg) override;
    void printHelp(bool verbose) const override;
};

class EnumOption : public Option {
public:
    int32_t value;
    int32_t default_value;
    std::map<std::string, int32_t> label_to_value;
    std::map<int32_t, std::string> value_to_label;

    // Each (label, value) pair enters both maps; a later pair for the same label
    // or value replaces the earlier one.
    EnumOption(const char* category, const char* key, const char* public_name, OptionText help,
               OptionText alt_help, int32_t default_value,
               const std::vector<std::pair<std::string, int32_t>>& labels, const char* example,
               const char* alt_example);

    bool parse(const char* arg) override;
    void printHelp(bool verbose) const override;
    bool isValid() const override { return value_to_label.count(value) != 0; }

    // Exact label first, then a case-insensitive scan in ascending label order.
    bool setByLabel(const char* label);
    int32_t smallestValue() const;
    int32_t largestValue() const;
    // The label of v, or "UNKNOWN".
    std::string labelOf(int32_t v) const;
};

// A list of keys of bool options; applying it sets those registered bool
// options to `set_to`.
class StringVectorOption : public Option {
public:
    std::vector<std::string> value;
    std::vector<std::string> default_value;
    bool set_to;

    StringVectorOption(const char* category, const char* key, const char* public_name,
                       OptionText help, OptionText alt_help,
                       std::vector<std::string> default_value, bool set_to,
                       const char* example, const char* alt_example);

    bool parse(const char* arg) override;
    void printHelp(bool verbose) const override;

    // Sets every registered bool option named in `value` (first match by key,
    // any category) to flag; warns on standard error for names not found.
    bool setNamedBoolOptions(bool flag);
    bool enableNamedBoolOptions() { return setNamedBoolOptions(true); }
};

// Bare values, with the stream's own formatting and extraction (a string
// option reads one whitespace-delimited word).
std::ostream& operator<<(std::ostream& out, const DoubleOption& option);
std::ostream& operator<<(std::ostream& out, const IntOption& option);
std::ostream& operator<<(std::ostream& out, const Int64Option& option);
std::ostream& operator<<(std::ostream& out, const StringOption& option);
std::istream& operator>>(std::istream& in, DoubleOption& option);
std::istream& operator>>(std::istream& in, IntOption& option);
std::istream& operator>>(std::istream& in, Int64Option& option);
std::istream& operator>>(std::istream& in, StringOption& option);

// When the text at the cursor begins with the literal, moves the cursor past it.
bool matchPrefix(const char*& cursor, const char* literal);
// The text block of a verbose help entry.
std::string formatHelpText(const OptionText& text);

// The registry. Created on first use and never destroyed, so it outlives every
// option, whatever the order of static destruction.
std::vector<Option*>& globalOptionList();
extern bool registrationEnabled;

bool isOptionRegistered(const char* category, const char* key);

// Harmless objects returned by failed lookups; category "__ERROR__", never listed.
const DoubleOption& sentinelDoubleOption();
const IntOption& sentinelIntOption();
const Int64Option& sentinelInt64Option();
const StringOption& sentinelStringOption();
const BoolOption& sentinelBoolOption();
const StringVectorOption& sentinelStringVectorOption();

}  // namespace op
