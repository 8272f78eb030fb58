/*
 * Matches command-line arguments against a list of options and prints help for them. Parsing walks
 * argv once, joins split forms such as "-key = value" into one text and offers it to the options
 * in list order; what nobody takes is moved forward in argv and argc shrinks to fit. Help flags,
 * refused numbers and, in strict mode, unknown flags end the walk early with an exit status for
 * the caller. OptionSet uses the same functions on pointers to its own options. The usage text and
 * help prefix are process-wide and should be set before parsing.
 */
#include "util/CommandLine.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "util/Log.h"
#include "util/OptionSet.h"

namespace op {

const char* usageText = nullptr;
const char* helpFlagPrefix = "";

// Keeps the pointer, not a copy, so the text must stay alive until the last help output. Null
// leaves the usage part out.
void setUsageText(const char* text) { usageText = text; }
void setHelpFlagPrefix(const char* prefix) { helpFlagPrefix = prefix; }

namespace {

const char* orEmpty(const char* s) { return s ? s : ""; }
const char* prefix() { return orEmpty(helpFlagPrefix); }

// Null and empty text count as equal here, unlike in compareText, which sorts null first.
bool sameText(const char* a, const char* b) { return std::strcmp(orEmpty(a), orEmpty(b)) == 0; }

// Null sorts before every text.
int compareText(const char* a, const char* b) {
    // The difference of the two tests gives the sign: null against a text is 0 - 1 = -1, two nulls
    // give 0.
    if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
    return std::strcmp(a, b);
}

// The usage text is caller data: only "%s" and "%%" are interpreted, so a
// stray conversion cannot read arguments that were never passed.
std::string expandUsage(const char* usage, const char* program) {
    std::string out;
    // With program "app", "100%% %s" becomes "100% app". A lone '%', also at the very end, is
    // copied as it is.
    for (const char* p = usage; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += program;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void writeHelpFlags() {
    util::logErr("\nHELP OPTIONS:\n\n");
    util::logErr("  -%shelp        Print help message.\n", prefix());
    util::logErr("  -%shelp-verb   Print verbose help message.\n", prefix());
}

// Entries with a header at every change of category and an empty line at
// every change of type name within one.
void writeEntries(const std::vector<const Option*>& options, bool verbose,
                  const std::vector<std::string>* categories) {
    const Option* previous = nullptr;
    for (const Option* option : options) {
        if (option == nullptr) continue;
        if (categories != nullptr &&
            std::none_of(categories->begin(), categories->end(),
                         [&](const std::string& c) { return c == orEmpty(option->category); }))
            continue;
        // Compares with the last entry printed, not the last one seen, so filtered or null entries
        // cause no headers. The list is taken in the order given: a category that comes back later
        // gets its header again.
        if (previous == nullptr || !sameText(previous->category, option->category)) {
            util::logErr("\n%s OPTIONS:\n\n", orEmpty(option->category));
        } else if (!sameText(previous->type_name, option->type_name)) {
            util::logErr("\n");
        }
        option->printHelp(verbose);
        previous = option;
    }
}

void printList(const std::vector<const Option*>& options, bool withHelpFlags,
               const std::vector<std::string>* categories) {
    writeEntries(options, true, categories);
    if (withHelpFlags) writeHelpFlags();
    util::logErr("\n");
}

std::vector<const Option*> asConst(const std::vector<Option*>& options) {
    return std::vector<const Option*>(options.begin(), options.end());
}

// A numeric option refuses a value addressed to it only after writing why.
bool isRefusedValue(const Option& option, const char* text) {
    // Called after parse has turned the text down. With key "tol", "-tol=abc" is a refusal that
    // ends parsing, while "-tolerance=1" is not, because '=' must follow the key directly.
    if (option.kind != KIND_DOUBLE && option.kind != KIND_INT32 && option.kind != KIND_INT64)
        return false;
    if (option.key == nullptr) return false;
    const char* cursor = text;
    return matchPrefix(cursor, "-") && matchPrefix(cursor, option.key) && matchPrefix(cursor, "=");
}

enum class HelpFlag { None, Plain, Verbose, Other };

// With an empty prefix "-help" is Plain, anything starting with "-help-verb" is Verbose, and
// "-helpful" is Other, which the parser drops without offering it to the options.
HelpFlag helpFlagOf(const char* arg) {
    const char* cursor = arg;
    if (!matchPrefix(cursor, "-") || !matchPrefix(cursor, prefix()) || !matchPrefix(cursor, "help"))
        return HelpFlag::None;
    if (*cursor == '\0') return HelpFlag::Plain;
    if (matchPrefix(cursor, "-verb")) return HelpFlag::Verbose;
    return HelpFlag::Other;
}

// How many arguments from `read` make up the text offered to the options.
int argumentsUsed(int read, int argc, char** argv) {
    const char* arg = argv[read];
    const std::string alonePrefix = std::string("-") + prefix();
    // An argument that is not a flag, a bare dash or prefix, and the last argument stand alone.
    // Past this test the text starts with '-', so it is not empty and arg[n - 1] below is valid.
    if (arg[0] != '-' || std::strcmp(arg, "-") == 0 || arg == alonePrefix || read == argc - 1)
        return 1;
    const size_t n = std::strlen(arg);
    // "-key=" "5" uses 2 arguments and "-key" "=" "5" uses 3; "-key=5" falls through to 1.
    if (arg[n - 1] == '=') return 2;
    if (read + 2 < argc && std::strcmp(argv[read + 1], "=") == 0) return 3;
    return 1;
}

}  // namespace

// Options equal in category and type name compare as equivalent, so only a stable sort keeps their
// given order.
bool OptionOrder::operator()(const Option* a, const Option* b) const {
    const int byCategory = compareText(a->category, b->category);
    if (byCategory != 0) return byCategory < 0;
    return compareText(a->type_name, b->type_name) < 0;
}

void printOptionHelp(const std::vector<const Option*>& options, bool withHelpFlags) {
    printList(options, withHelpFlags, nullptr);
}

void printOptionHelp(const std::vector<const Option*>& options, bool withHelpFlags,
                     const std::vector<std::string>& categories) {
    printList(options, withHelpFlags, &categories);
}

void printOptionHelp(const std::vector<Option*>& options, bool withHelpFlags) {
    printList(asConst(options), withHelpFlags, nullptr);
}

void printOptionHelp(const std::vector<Option*>& options, bool withHelpFlags,
                     const std::vector<std::string>& categories) {
    printList(asConst(options), withHelpFlags, &categories);
}

// Returns status 0 rather than ending the process; the parser hands it on as the exit status.
int printGlobalHelpAndExit(int argc, char** argv, bool verbose) {
    if (usageText != nullptr) {
        const char* program = argc > 0 && argv != nullptr ? orEmpty(argv[0]) : "";
        util::logText(util::LogLevel::Error, expandUsage(usageText, program));
    }
    // The registry's order numbers the options, so it is never reordered here.
    std::vector<const Option*> sorted = asConst(globalOptionList());
    std::stable_sort(sorted.begin(), sorted.end(), OptionOrder());
    writeEntries(sorted, verbose, nullptr);
    writeHelpFlags();
    util::logErr("\n");
    return 0;
}

// Compacts argv in place: entries before write are kept, entries from read on are still
// unexamined, and write never passes read. argv[0] is left alone. On return argc counts the kept
// arguments, and slots beyond it hold stale pointers.
CommandLineResult parseCommandLine(const std::vector<Option*>& options, int& argc, char** argv,
                                   bool strict) {
    CommandLineResult result;
    if (argv == nullptr || argc <= 1) return result;
    int read = 1;
    int write = 1;
    // Keeps what is left unexamined after the kept arguments.
    auto stopAt = [&](int status) {
        // The argument that caused the stop is still at read, so it stays in argv too.
        for (int i = read; i < argc; ++i) argv[write++] = argv[i];
        argc = write;
        result.stop = true;
        result.exitStatus = status;
        return result;
    };
    while (read < argc) {
        const char* arg = argv[read];
        // Null entries and those starting with '#' are dropped: they are neither parsed nor kept.
        if (arg == nullptr || arg[0] == '#') {
            ++read;
            continue;
        }
        if (arg[0] == '-') {
            switch (helpFlagOf(arg)) {
                case HelpFlag::Plain:
                    return stopAt(printGlobalHelpAndExit(argc, argv, false));
                case HelpFlag::Verbose:
                    return stopAt(printGlobalHelpAndExit(argc, argv, true));
                case HelpFlag::Other:
                    ++read;
                    continue;
                case HelpFlag::None:
                    break;
            }
        }
        const int used = argumentsUsed(read, argc, argv);
        std::string text(arg);
        // Both split forms become the single "-key=value" text that parse is given.
        if (used == 2) text += argv[read + 1];
        if (used == 3) text = text + "=" + argv[read + 2];

        bool takenHere = false;
        // The first option that accepts the text wins. A refused value stops at once, so later
        // options with the same key are not tried.
        for (Option* option : options) {
            if (option == nullptr) continue;
            if (option->parse(text.c_str())) {
                takenHere = true;
                break;
            }
            if (isRefusedValue(*option, text.c_str())) return stopAt(1);
        }
        if (takenHere) {
            result.taken = true;
            read += used;
            continue;
        }
        // A lone "-" counts as a flag here as well. Arguments without a leading dash pass even in
        // strict mode.
        if (strict && text[0] == '-') {
            util::logErr("ERROR! Unknown flag \"%s\". Use '-%shelp' for help.\n", arg, prefix());
            return stopAt(1);
        }
        // Keeps one argument even if the text was joined from two or three, so the remaining
        // pieces are examined on their own in the next rounds.
        argv[write++] = argv[read++];
    }
    argc = write;
    return result;
}

// ---------------------------------------------------------------------------
// Option sets

namespace {

// Kind order: double, int32, int64, string, bool, enumerated, string list.
template <class Ptr, class Set>
std::vector<Ptr> pointersOf(Set& set) {
    // The pointers refer to the set's own options, so parsing writes straight into the set, which
    // must outlive the list. The order also decides who is asked first when two kinds share a key.
    std::vector<Ptr> out;
    auto addAll = [&](auto& options) {
        for (auto& option : options) out.push_back(&option);
    };
    addAll(set.double_options);
    addAll(set.int_options);
    addAll(set.int64_options);
    addAll(set.string_options);
    addAll(set.bool_options);
    addAll(set.enum_options);
    addAll(set.string_vector_options);
    return out;
}

}  // namespace

void OptionSet::printHelp() const {
    // Entries come in kind order, not sorted by category, so a category header can appear more
    // than once.
    printOptionHelp(pointersOf<const Option*>(*this), false);
}

CommandLineResult OptionSet::parseCommandLine(int& argc, char** argv) {
    // The op:: is needed: inside the member the plain name would find only the member itself.
    // Parsing is not strict, so unknown flags stay in argv for the caller.
    const CommandLineResult result =
        op::parseCommandLine(pointersOf<Option*>(*this), argc, argv, false);
    // Runs after every complete pass, even if no option took an argument; after a stop the step is
    // skipped.
    if (!result.stop) applyAllStringVectors();
    return result;
}

}  // namespace op
