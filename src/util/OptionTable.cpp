#include "util/OptionTable.h"

#include <deque>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "util/Option.h"

namespace {

struct IntRow {
    const char* key;
    const char* public_name;
    int32_t default_value;
    int32_t lower;
    int32_t upper;
    const char* help;
    const char* example;
    // Not a vector: the table must be constant-initialised, since static
    // initialisers of other files (the C interface's catalogues) read it.
    std::initializer_list<op::ValueNote> notes;
};

struct RealRow {
    const char* key;
    const char* public_name;
    double default_value;
    double lower;
    double upper;
    const char* help;
    const char* example;
};

struct BoolRow {
    const char* category;
    const char* key;
    const char* public_name;
    bool default_value;
    const char* help;
    const char* example;
};

// The alternative help and example are accepted by the constructors and not
// kept; the table passes empty texts.
constexpr const char* kNoAltText = "";

const IntRow kIntRows[] = {
#define ADMM_INT_OPTION(field, key, name, option_default, built_in, lower, upper, help, example, ...) \
    {key, name, option_default, lower, upper, help, example, {__VA_ARGS__}},
#include "util/AdmmOptionList.h"
};

const RealRow kRealRows[] = {
#define ADMM_REAL_OPTION(field, key, name, option_default, built_in, lower, upper, help, example) \
    {key, name, option_default, lower, upper, help, example},
#define ADMM_STOP_OPTION ADMM_REAL_OPTION
#include "util/AdmmOptionList.h"
};

const BoolRow kBoolRows[] = {
#define ADMM_BOOL_OPTION(field, key, name, option_default, built_in, help, example) \
    {"Default", key, name, option_default, help, example},
#define ADMM_SWITCH_OPTION(category, key, name, option_default, help, example) \
    {category, key, name, option_default, help, example},
#include "util/AdmmOptionList.h"
};

// The counts the C interface numbers the options by.
static_assert(std::size(kIntRows) == kAdmmIntOptionCount);
static_assert(std::size(kRealRows) == kAdmmRealOptionCount);
static_assert(std::size(kBoolRows) == kAdmmBoolOptionCount);

// Each group is built once, under the thread-safe guard of a function-local
// static, and destroyed at exit in reverse order. Options are built in place
// in a deque, which never moves them, so the registered pointers stay valid.
template <class Option, class Row, class Build>
struct OptionGroup {
    std::deque<Option> options;
    template <size_t N>
    OptionGroup(const Row (&rows)[N], Build build) {
        for (const Row& row : rows) build(options, row);
    }
};

void defineIntGroup() {
    auto build = [](std::deque<op::IntOption>& options, const IntRow& row) {
        options.emplace_back("Default", row.key, row.public_name, row.help, kNoAltText,
                             row.default_value, op::IntBounds{row.lower, row.upper}, row.example,
                             kNoAltText, row.notes);
    };
    static const OptionGroup<op::IntOption, IntRow, decltype(build)> group(kIntRows, build);
}

void defineRealGroup() {
    auto build = [](std::deque<op::DoubleOption>& options, const RealRow& row) {
        options.emplace_back("Default", row.key, row.public_name, row.help, kNoAltText,
                             row.default_value, op::DoubleBounds{row.lower, row.upper, true, true},
                             row.example, kNoAltText);
    };
    static const OptionGroup<op::DoubleOption, RealRow, decltype(build)> group(kRealRows, build);
}

void defineBoolGroup() {
    auto build = [](std::deque<op::BoolOption>& options, const BoolRow& row) {
        options.emplace_back(row.category, row.key, row.public_name, row.help, kNoAltText,
                             row.default_value, row.example, kNoAltText);
    };
    static const OptionGroup<op::BoolOption, BoolRow, decltype(build)> group(kBoolRows, build);
}

bool definitionsPending = true;

}  // namespace

void defineAdmmOptions() {
    if (!definitionsPending) return;
    defineIntGroup();
    defineRealGroup();
    defineBoolGroup();
    definitionsPending = false;
}
