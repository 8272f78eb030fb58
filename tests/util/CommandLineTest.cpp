/*
 * Checks the help texts of command line options, the parser that takes options out of an argument
 * vector, and the option set that works on its own copies. An option enters a process-wide
 * registry when it is constructed, so each test first sets up an empty registry and then declares
 * its options. Most checks run a printer or the parser inside captured() and compare the complete
 * text, spaces and blank lines included. Parser tests also compare the arguments left over, the
 * stop flag and the exit status.
 */
#include "util/CommandLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/Log.h"
#include "util/OptionSet.h"

namespace command_line_test {

namespace {

using op::globalOptionList;

// Everything the printers write, whichever way it reaches the console: the
// log sink is pointed at standard error, which is captured.
std::string captured(const std::function<void()>& body) {
    // The threshold is remembered before it is lowered, so messages at Detail level reach the sink
    // during the body and the old setting can come back afterwards.
    const util::LogLevel threshold = util::logThreshold();
    util::setLogThreshold(util::LogLevel::Detail);
    // The text is written by its length because a string_view need not end in a null character. No
    // newline is added, so the expected strings show exactly what the printers sent.
    util::LogSink previous = util::setLogSink([](util::LogLevel, std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    });
    testing::internal::CaptureStderr();
    body();
    // Anything still buffered has to reach the captured stream before it is read back.
    std::fflush(stderr);
    std::string out = testing::internal::GetCapturedStderr();
    util::setLogSink(std::move(previous));
    util::setLogThreshold(threshold);
    return out;
}

// An empty registry for the options of one test; the previous registry and
// the global texts come back at the end. Declare it before the options.
class ScopedRegistry {
public:
    // The exchanges leave an empty list and registration switched on for the test. The usage text
    // and the help prefix are only remembered, not reset, and only their pointers are kept, not
    // the characters.
    ScopedRegistry()
        : saved_(std::exchange(globalOptionList(), {})),
          enabled_(std::exchange(op::registrationEnabled, true)),
          usage_(op::usageText),
          prefix_(op::helpFlagPrefix) {}
    // Some tests end with the prefix "x" still set, while others expect plain "-help", so the
    // restore keeps tests independent of their order. Locals are destroyed in reverse order, so
    // options declared after this object are gone before the old list returns.
    ~ScopedRegistry() {
        globalOptionList() = std::move(saved_);
        op::registrationEnabled = enabled_;
        op::setUsageText(usage_);
        op::setHelpFlagPrefix(prefix_);
    }

private:
    std::vector<op::Option*> saved_;
    bool enabled_;
    const char* usage_;
    const char* prefix_;
};

// The option is returned straight from its constructor call, so it is built in the caller's
// variable. That matters because the registry stores addresses, and tests compare them with the
// addresses of their own variables.
op::IntOption intOption(const char* category, const char* key, int32_t def, op::IntBounds bounds,
                        op::OptionText help = "", const char* example = nullptr) {
    return op::IntOption(category, key, key, std::move(help), "", def, bounds, example, nullptr);
}

op::BoolOption boolOption(const char* category, const char* key, bool def = false) {
    return op::BoolOption(category, key, key, "", "", def, nullptr, nullptr);
}

// An argument vector that parseCommandLine may rewrite.
struct Argv {
    // The pointers refer to the characters owned by texts, so texts must not be changed or the
    // struct copied once it is built. The parser may rearrange the pointers and lower argc.
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int argc;
    explicit Argv(std::vector<std::string> args) : texts(std::move(args)) {
        for (std::string& t : texts) pointers.push_back(t.data());
        argc = static_cast<int>(pointers.size());
    }
    char** argv() { return pointers.data(); }
    // Only the first argc pointers count: after parsing they are the arguments that were not
    // consumed, in their remaining order.
    std::vector<std::string> kept() const {
        return std::vector<std::string>(pointers.begin(), pointers.begin() + argc);
    }
};

TEST(OptionHelp, EntryOfEveryKind) {
    ScopedRegistry registry;
    // The two flags after the bounds say whether each bound belongs to the range. Here both do and
    // square brackets are printed; the next option excludes both and gets round ones.
    op::DoubleOption tol("T", "tol", "tol", "", "", 0.001, {1e-6, 1e6, true, true}, nullptr,
                         nullptr);
    op::DoubleOption open("T", "open", "open", "", "", 0.5, {0, 1, false, false}, nullptr, nullptr);
    // Bounds are padded to four characters but never cut, so 10 is printed with two leading spaces
    // while INT32_MIN takes its full eleven characters.
    op::IntOption low = intOption("T", "low", -3, {INT32_MIN, 10});
    op::IntOption high = intOption("T", "high", 7, {0, INT32_MAX});
    op::Int64Option big("T", "big", "big", "", "", 0, {INT64_MIN, INT64_MAX}, nullptr, nullptr);
    op::Int64Option mid("T", "mid", "mid", "", "", 12, {-5, 100}, nullptr, nullptr);
    op::StringOption name("T", "name", "name", "", "", "x", nullptr, nullptr);
    // Setting the value after construction makes it differ from the default, so a printer that
    // mixed up the two would be noticed.
    name.value = "abc";
    // Keys of 15 and 16 characters test the column where the value text starts. The two names take
    // 39 characters for the first and 41 for the second, so three spaces and one space follow, and
    // both texts start after 42 characters.
    op::BoolOption key15 = boolOption("T", "fifteen_chars_k");
    op::BoolOption key16 = boolOption("T", "sixteen_chars_ky", true);
    op::EnumOption mode("T", "mode", "mode", "", "", 0, {{"auto", 0}, {"fast", 1}}, nullptr,
                        nullptr);
    // No name belongs to 5, so the entry must show UNKNOWN with the number, while the default 0
    // still prints as auto.
    mode.value = 5;
    op::StringVectorOption names("T", "names", "names", "", "", {"q"}, false, nullptr, nullptr);
    names.value = {"a", "b"};
    op::OptionText text;
    // The level sets both the number of # marks and the indent: level 1 has no extra indent, level
    // 2 has two more spaces.
    text.headings = {{1, "Limits"}, {2, "Iterations"}};
    text.text = "Caps the count.";
    // Two lines of code show that the tab goes in front of each line, not only the first.
    text.code = "x = 1\ny = 2";
    op::IntOption cap = intOption("T", "cap", 3, {0, 10}, text, "-cap=5");

    struct Row {
        const op::Option* option;
        bool verbose;
        const char* expected;
    };
    const Row rows[] = {
        {&tol, false, "  -tol          = <double> [1e-06 .. 1e+06] (value: 0.001, default_value: 0.001)\n"},
        {&open, false, "  -open         = <double> (   0 ..    1) (value: 0.5, default_value: 0.5)\n"},
        {&low, false, "  -low          = <int32>  [-2147483648 ..   10] (value: -3, default_value: -3)\n"},
        {&high, false, "  -high         = <int32>  [   0 .. 2147483647] (value: 7, default_value: 7)\n"},
        {&big, false,
         "  -big          = <int64>  [-9223372036854775808 .. 9223372036854775807] (value: 0, "
         "default_value: 0)\n"},
        {&mid, false, "  -mid          = <int64>  [  -5 ..  100] (value: 12, default_value: 12)\n"},
        {&name, false, "  -name       = <std::string> (value: abc, default_value: x)\n"},
        {&key15, false,
         "  -fifteen_chars_k, -no-fifteen_chars_k   (value: off, default_value: off)\n"},
        {&key16, false,
         "  -sixteen_chars_ky, -no-sixteen_chars_ky (value: on, default_value: on)\n"},
        {&mode, false,
         "  -mode         = <enum>   [ auto(0), fast(1)] (value: UNKNOWN/5, default_value: "
         "auto/0)\n"},
        {&names, false,
         "  -names        = string_vector a,b,c[,true|,false] (value_size: 2, "
         "default_value_size: 1, default set to true)\n"},
        {&names, true,
         "  -names        = string_vector a,b,c[,true|,false] (value_size: 2, "
         "default_value_size: 1, default set to true)\n\n\n"},
        {&cap, true,
         "  -cap          = <int32>  [   0 ..   10] (value: 3, default_value: 3)\n"
         "\n\t# Limits\n\t  ## Iterations\n\tText: Caps the count.\n"
         "\tCode: \n\t```\n\tx = 1\n\ty = 2\n\t```\n"
         "\tExample: -cap=5\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option->key);
        EXPECT_EQ(captured([&] { row.option->printHelp(row.verbose); }), row.expected);
    }
}

// The options are declared A, A, A, B, A. A header is printed whenever the category differs from
// that of the option before, so A appears twice; the list is not sorted or merged.
TEST(OptionHelp, ListGroupsByCategoryAndTypeInGivenOrder) {
    ScopedRegistry registry;
    op::IntOption a1 = intOption("A", "a1", 1, {0, 9});
    op::BoolOption a2 = boolOption("A", "a2");
    op::BoolOption a3 = boolOption("A", "a3");
    op::IntOption b1 = intOption("B", "b1", 2, {0, 9});
    op::IntOption a4 = intOption("A", "a4", 4, {0, 9});
    // These entries end in three newlines because the list printer uses the verbose form: one
    // newline ends the line and two more follow when there is no help text.
    const std::string l1 = "  -a1           = <int32>  [   0 ..    9] (value: 1, default_value: 1)\n\n\n";
    const std::string l2 = "  -a2, -no-a2                             (value: off, default_value: off)\n\n\n";
    const std::string l3 = "  -a3, -no-a3                             (value: off, default_value: off)\n\n\n";
    const std::string lb = "  -b1           = <int32>  [   0 ..    9] (value: 2, default_value: 2)\n\n\n";
    const std::string l4 = "  -a4           = <int32>  [   0 ..    9] (value: 4, default_value: 4)\n\n\n";
    const std::string helpPlain =
        "\nHELP OPTIONS:\n\n  -help        Print help message.\n"
        "  -help-verb   Print verbose help message.\n";
    const std::string helpX =
        "\nHELP OPTIONS:\n\n  -xhelp        Print help message.\n"
        "  -xhelp-verb   Print verbose help message.\n";
    const std::vector<op::Option*> list = {&a1, &a2, &a3, &b1, &a4};

    struct Row {
        const char* name;
        const char* prefix;
        bool helpFlags;
        const std::vector<std::string>* categories;
        std::string expected;
    };
    // A null pointer in a row means calling without a category filter. That differs from the empty
    // list, which lets no option through, so only the help flags are printed.
    const std::vector<std::string> onlyB = {"B"}, none = {}, both = {"A", "B"};
    const Row rows[] = {
        // A, B, A: three headers; int then bool within A: one empty line.
        {"all", "", true, nullptr,
         "\nA OPTIONS:\n\n" + l1 + "\n" + l2 + l3 + "\nB OPTIONS:\n\n" + lb + "\nA OPTIONS:\n\n" +
             l4 + helpPlain + "\n"},
        {"prefix x", "x", true, &both,
         "\nA OPTIONS:\n\n" + l1 + "\n" + l2 + l3 + "\nB OPTIONS:\n\n" + lb + "\nA OPTIONS:\n\n" +
             l4 + helpX + "\n"},
        {"only B", "", false, &onlyB, "\nB OPTIONS:\n\n" + lb + "\n"},
        {"empty category list", "", true, &none, helpPlain + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The prefix is set for each row, so a row does not inherit the "x" of the row before it.
        op::setHelpFlagPrefix(row.prefix);
        const std::string out = captured([&] {
            if (row.categories) op::printOptionHelp(list, row.helpFlags, *row.categories);
            else op::printOptionHelp(list, row.helpFlags);
        });
        EXPECT_EQ(out, row.expected);
    }
}

// Help between two solves must not renumber the options (the registry order is
// the index the C interface copies values by) nor stop later options from
// registering.
TEST(OptionHelp, PrintingLeavesRegistryOrderAndRegistrationAlone) {
    ScopedRegistry registry;
    op::IntOption z = intOption("Z", "z", 0, {0, 9});
    op::BoolOption a = boolOption("A", "a");
    op::IntOption m = intOption("M", "m", 0, {0, 9});
    const std::vector<op::Option*> before = globalOptionList();
    const std::vector<op::Option*> list = {&z, &a, &m};

    captured([&] { op::printOptionHelp(list, true); });
    EXPECT_TRUE(op::registrationEnabled);
    EXPECT_EQ(globalOptionList(), before);

    char program[] = "prog";
    char* argv[] = {program, nullptr};
    // Starting from -1 makes sure that the 0 checked below was returned by the call.
    int status = -1;
    // Despite its name the function returns the exit status, so the process goes on and the
    // registry can be inspected afterwards.
    captured([&] { status = op::printGlobalHelpAndExit(1, argv, true); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(globalOptionList(), before);

    // An option built after the printing must still join the registry, which brings the three
    // options to four.
    op::BoolOption later = boolOption("A", "later");
    EXPECT_TRUE(op::isOptionRegistered("A", "later"));
    EXPECT_EQ(globalOptionList().size(), 4u);
}

// The double is declared before the bool, yet the bool is printed first within A, and A comes
// before B although B was registered first. Sorting by type inside a category keeps options of one
// type together, with one blank line between types.
TEST(OptionHelp, GlobalHelpSortsACopyByCategoryThenType) {
    ScopedRegistry registry;
    op::IntOption b1 = intOption("B", "b1", 2, {0, 9});
    op::DoubleOption a1("A", "a1", "a1", "", "", 0.5, {0, 1, true, true}, nullptr, nullptr);
    op::BoolOption a2 = boolOption("A", "a2", true);
    // In the usage text %s becomes the program name and %% a single percent sign. The %d comes out
    // as written.
    op::setUsageText("usage: %s [options] 100%% %d\n");
    op::setHelpFlagPrefix("x");
    char program[] = "prog";
    char* argv[] = {program, nullptr};
    const std::string expected =
        "usage: prog [options] 100% %d\n"
        "\nA OPTIONS:\n\n"
        "  -a2, -no-a2                             (value: on, default_value: on)\n"
        "\n"
        "  -a1           = <double> [   0 ..    1] (value: 0.5, default_value: 0.5)\n"
        "\nB OPTIONS:\n\n"
        "  -b1           = <int32>  [   0 ..    9] (value: 2, default_value: 2)\n"
        "\nHELP OPTIONS:\n\n  -xhelp        Print help message.\n"
        "  -xhelp-verb   Print verbose help message.\n\n";
    EXPECT_EQ(captured([&] { EXPECT_EQ(op::printGlobalHelpAndExit(1, argv, false), 0); }),
              expected);
    // Sorting must happen on a copy, so the registry still has the order of declaration.
    EXPECT_EQ(globalOptionList(), (std::vector<op::Option*>{&b1, &a1, &a2}));
}

// Each row runs one argument vector through the parser. Without strict an unknown argument is kept
// and parsing goes on; with strict an unknown argument that starts with a dash gives an error and
// status 1. A plain word such as "file" is kept in both modes.
TEST(CommandLine, ParseVectors) {
    ScopedRegistry registry;
    op::IntOption x = intOption("P", "x", 0, {0, 10});
    op::BoolOption flag = boolOption("P", "flag");
    op::EnumOption mode("P", "mode", "mode", "", "", 0, {{"auto", 0}, {"fast", 1}}, nullptr,
                        nullptr);
    op::StringOption name("P", "name", "name", "", "", "", nullptr, nullptr);
    const std::vector<op::Option*> options = {&x, &flag, &mode, &name};
    const std::string unknownX = "ERROR! Unknown flag \"-x\". Use '-help' for help.\n";

    // The field kept lists the arguments left in the vector, taken says that some option accepted
    // a value, and stop says that the program should end with status. The last field is the value
    // of x after the row.
    struct Row {
        std::vector<std::string> args;
        bool strict;
        std::vector<std::string> kept;
        bool taken;
        bool stop;
        int status;
        std::string output;
        int32_t xAfter;
    };
    // A value can be attached or spread over separate "=" and value arguments, and the arguments
    // used are removed together. Arguments starting with # are dropped, even in strict mode.
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give 1, which lies within 0 to 10;
    // the expected error shows that the range is checked on the full number.
    const Row rows[] = {
        {{"prog", "-x", "=", "5", "file"}, false, {"prog", "file"}, true, false, 0, "", 5},
        {{"prog", "-x=", "5"}, false, {"prog"}, true, false, 0, "", 5},
        {{"prog", "-x", "="}, false, {"prog", "-x", "="}, false, false, 0, "", 0},
        {{"prog", "-x", "="}, true, {"prog", "-x", "="}, false, true, 1, unknownX, 0},
        {{"prog", "#note", "file", "#"}, true, {"prog", "file"}, false, false, 0, "", 0},
        {{"prog", "-helpme", "-help-x"}, true, {"prog"}, false, false, 0, "", 0},
        {{"prog", "--help"}, false, {"prog", "--help"}, false, false, 0, "", 0},
        {{"prog", "--help"}, true, {"prog", "--help"}, false, true, 1,
         "ERROR! Unknown flag \"--help\". Use '-help' for help.\n", 0},
        {{"prog", "-", "plain"}, false, {"prog", "-", "plain"}, false, false, 0, "", 0},
        {{"prog", "-"}, true, {"prog", "-"}, false, true, 1,
         "ERROR! Unknown flag \"-\". Use '-help' for help.\n", 0},
        // Values are converted whole: an empty, partial or wider number is refused
        // with the option's own message and a status for the program.
        {{"prog", "a", "-x=11", "b"}, false, {"prog", "a", "-x=11", "b"}, false, true, 1,
         "ERROR! value <11> is too large for option \"x\". The up is 10.\n", 0},
        {{"prog", "-x="}, false, {"prog", "-x="}, false, true, 1,
         "ERROR! value <> is not a number for option \"x\".\n", 0},
        {{"prog", "-x=4294967297"}, false, {"prog", "-x=4294967297"}, false, true, 1,
         "ERROR! value <4294967297> is too large for option \"x\". The up is 10.\n", 0},
        {{"prog", "-x=", "3abc"}, false, {"prog", "-x=", "3abc"}, false, true, 1,
         "ERROR! value <3abc> is not a number for option \"x\".\n", 0},
        {{"prog", "-x=-1"}, false, {"prog", "-x=-1"}, false, true, 1,
         "ERROR! value <-1> is too small for option \"x\".The lb is 0.\n", 0},
        // Refusals without a message keep the argument.
        {{"prog", "-mode=7", "-nokey", "-x=2"}, false, {"prog", "-mode=7", "-nokey"}, true, false,
         0, "", 2},
        {{"prog", "-flag", "-mode=FAST", "-x", "=", "10", "-name="}, true, {"prog"}, true, false,
         0, "", 10},
        // "-key=" takes the next argument, whatever it is.
        {{"prog", "-name=", "-x=3"}, true, {"prog"}, true, false, 0, "", 0},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& a : row.args) trace += a + " ";
        SCOPED_TRACE(trace + (row.strict ? "(strict)" : ""));
        // Only x is reset between rows, so that a row that must leave it alone can expect 0. The
        // other options carry their values on to the checks after the loop.
        x.value = 0;
        // The parser rewrites the vector, so each row gets a fresh one.
        Argv args(row.args);
        op::CommandLineResult result;
        const std::string out = captured(
            [&] { result = op::parseCommandLine(options, args.argc, args.argv(), row.strict); });
        EXPECT_EQ(args.kept(), row.kept);
        EXPECT_EQ(result.taken, row.taken);
        EXPECT_EQ(result.stop, row.stop);
        EXPECT_EQ(result.exitStatus, row.status);
        EXPECT_EQ(out, row.output);
        EXPECT_EQ(x.value, row.xAfter);
    }
    // These values come from the row with "-flag" and "-mode=FAST". The name is matched regardless
    // of case, giving 1, and the refused "-mode=7" had changed nothing.
    EXPECT_TRUE(flag.value);
    EXPECT_EQ(mode.value, 1);
}

// A help flag prints the help and asks the program to stop with status 0, not 1. The argument
// vector is left as it was, the help flag included.
TEST(CommandLine, HelpFlagsPrintGlobalHelpAndStopWithZero) {
    ScopedRegistry registry;
    op::IntOption x = intOption("P", "x", 0, {0, 10}, "Sets x.");
    const std::vector<op::Option*> options = {&x};
    const std::string entry = "  -x            = <int32>  [   0 ..   10] (value: 0, default_value: 0)\n";
    // The verbose form differs only by the help text after the entry; the closing lines carry the
    // prefix in front of both flag names.
    auto helpText = [&](const char* prefix, bool verbose) {
        return "\nP OPTIONS:\n\n" + entry + (verbose ? "\n\tText: Sets x.\n\n" : "") +
               "\nHELP OPTIONS:\n\n  -" + prefix + "help        Print help message.\n  -" +
               prefix + "help-verb   Print verbose help message.\n\n";
    };
    struct Row {
        const char* prefix;
        std::vector<std::string> args;
        bool stop;
        std::vector<std::string> kept;
        std::string output;
    };
    // Both "-help-verb" and "-help-verbose" select the verbose form. The last row parses without
    // strict, so its two unknown flags are kept and nothing is printed.
    const Row rows[] = {
        {"", {"prog", "keep", "-help", "rest"}, true, {"prog", "keep", "-help", "rest"},
         helpText("", false)},
        {"", {"prog", "-help-verbose"}, true, {"prog", "-help-verbose"}, helpText("", true)},
        {"", {"prog", "-help-verb"}, true, {"prog", "-help-verb"}, helpText("", true)},
        {"x", {"prog", "-xhelp"}, true, {"prog", "-xhelp"}, helpText("x", false)},
        // With the prefix, -help is an ordinary argument and -x (dash and prefix) is offered alone.
        {"x", {"prog", "-help", "-x"}, false, {"prog", "-help", "-x"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("prefix '") + row.prefix + "' " + row.args[1]);
        op::setHelpFlagPrefix(row.prefix);
        Argv args(row.args);
        op::CommandLineResult result;
        const std::string out =
            captured([&] { result = op::parseCommandLine(options, args.argc, args.argv(), false); });
        EXPECT_EQ(result.stop, row.stop);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(args.kept(), row.kept);
        EXPECT_EQ(out, row.output);
    }
}

// The set parses into copies of the registered options, but a string list acts on the registered
// bools it names. The test keeps both sides in view by comparing the set's values with the
// variables declared here.
TEST(CommandLine, OptionSetParsesItsCopiesAndAppliesStringLists) {
    ScopedRegistry registry;
    op::BoolOption a = boolOption("L", "list_a", true);
    op::BoolOption b = boolOption("L", "list_b", true);
    op::BoolOption c = boolOption("L", "list_c", false);
    op::IntOption count = intOption("L", "count", 1, {0, 10});
    op::StringVectorOption names("L", "names", "names", "", "", {}, true, nullptr, nullptr);
    op::OptionSet set = op::OptionSet::fromGlobalList();

    // The list is one argument. It is split at commas, blanks around names are trimmed and the
    // empty item is dropped. The final OFF is no name but the value for the named bools, so list_a
    // and list_b become false.
    Argv args({"prog", "-names=list_a, list_b ,,OFF", "-count=4", "keep", "-list_c"});
    op::CommandLineResult result;
    EXPECT_EQ(captured([&] { result = set.parseCommandLine(args.argc, args.argv()); }), "");
    EXPECT_TRUE(result.taken);
    EXPECT_FALSE(result.stop);
    EXPECT_EQ(args.kept(), (std::vector<std::string>{"prog", "keep"}));
    // The set's copies take the values; the registered options keep theirs,
    // except the bools that the string list names.
    EXPECT_EQ(set.getIntValue("L", "count"), 4);
    EXPECT_EQ(count.value, 1);
    EXPECT_TRUE(set.getBoolValue("L", "list_c"));
    // "-list_c" changed only the copy, because the string list did not name this option.
    EXPECT_FALSE(c.value);
    EXPECT_EQ(set.getStringVectorValue("L", "names"),
              (std::vector<std::string>{"list_a", "list_b"}));
    // The option was built with true here, so false shows that the OFF in the list replaced it.
    EXPECT_FALSE(set.findStringVector("L", "names").set_to);
    EXPECT_FALSE(a.value);
    EXPECT_FALSE(b.value);

    // A list ending in a plain name sets the named bools true.
    Argv again({"prog", "-names=list_c"});
    captured([&] { set.parseCommandLine(again.argc, again.argv()); });
    EXPECT_TRUE(c.value);

    // A refused value stops before the lists are applied.
    a.value = true;
    Argv refused({"prog", "-names=list_a,no", "-count=11"});
    EXPECT_EQ(captured([&] { result = set.parseCommandLine(refused.argc, refused.argv()); }),
              "ERROR! value <11> is too large for option \"count\". The up is 10.\n");
    EXPECT_TRUE(result.stop);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_FALSE(a.value);  // set by the list's own parse, as it was read
}

// The set prints by kind, here double, then int32, then bool, which is the reverse of the order of
// declaration. A category header appears once, a blank line separates the kinds, and no help flags
// follow.
TEST(CommandLine, OptionSetHelpListsKindsInOrderWithoutHelpFlags) {
    ScopedRegistry registry;
    op::BoolOption flag = boolOption("S", "flag");
    op::IntOption count = intOption("S", "count", 1, {0, 10});
    op::DoubleOption tol("S", "tol", "tol", "", "", 0.5, {0, 1, true, true}, nullptr, nullptr);
    const op::OptionSet set = op::OptionSet::fromGlobalList();
    const std::string expected =
        "\nS OPTIONS:\n\n"
        "  -tol          = <double> [   0 ..    1] (value: 0.5, default_value: 0.5)\n\n\n"
        "\n"
        "  -count        = <int32>  [   0 ..   10] (value: 1, default_value: 1)\n\n\n"
        "\n"
        "  -flag, -no-flag                         (value: off, default_value: off)\n\n\n"
        "\n";
    EXPECT_EQ(captured([&] { set.printHelp(); }), expected);
}

// The sink is replaced directly here instead of through captured(), which sends sink output to
// standard error and so could not tell the two routes apart. Text that went around the sink would
// be missing from seen.
TEST(CommandLine, PrinterOutputGoesThroughTheLogSink) {
    ScopedRegistry registry;
    std::string seen;
    // The sink holds a reference to seen, so the previous one must be put back before that string
    // goes out of scope.
    util::LogSink previous = util::setLogSink(
        [&](util::LogLevel, std::string_view text) { seen.append(text.data(), text.size()); });
    // An empty option list still prints the help flags, which gives a short, fixed text to
    // compare.
    op::printOptionHelp(std::vector<op::Option*>{}, true);
    util::setLogSink(std::move(previous));
    EXPECT_EQ(seen,
              "\nHELP OPTIONS:\n\n  -help        Print help message.\n"
              "  -help-verb   Print verbose help message.\n\n");
}

}  // namespace

}  // namespace command_line_test
