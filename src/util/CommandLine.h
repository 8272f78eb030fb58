// Help listings of options and a command-line parser over them, for programs
// that embed the library. The options match their internal keys
// ("-iter_budge.iter_num_limit=500"), not the public names of the C interface.
//
// Nothing here ends the process: where a command-line program would stop
// (a help flag, a refused value, an unknown flag in strict mode) the parser
// returns the exit status for the program to use.
#pragma once

#include <string>
#include <vector>

#include "util/Option.h"

namespace op {

// Usage line: "%s" receives the program name and "%%" gives "%".
// Any other "%" is written as it stands. Borrowed; null at start (no line).
extern const char* usageText;
// Stands between "-" and "help" in the help flags. Borrowed; "" at start.
extern const char* helpFlagPrefix;
void setUsageText(const char* text);
void setHelpFlagPrefix(const char* prefix);

// Category ascending, then type name ascending (texts; null first). Key ignored.
struct OptionOrder {
    bool operator()(const Option* a, const Option* b) const;
};

// Writes the verbose entries of the listed options in the given order: a
// category header at every change of category, an empty line between two
// type names of one category. With a category list, only options of those
// categories (an empty list prints none). Then, when asked, the help-flag
// section. Neither the registry's order nor whether later options register
// is touched.
void printOptionHelp(const std::vector<const Option*>& options, bool withHelpFlags);
void printOptionHelp(const std::vector<const Option*>& options, bool withHelpFlags,
                     const std::vector<std::string>& categories);
void printOptionHelp(const std::vector<Option*>& options, bool withHelpFlags);
void printOptionHelp(const std::vector<Option*>& options, bool withHelpFlags,
                     const std::vector<std::string>& categories);

// The usage line, every registered option grouped by OptionOrder (a sorted
// copy; the registry keeps its order, which numbers the options), then the
// help-flag section. Returns 0, the status to exit with.
int printGlobalHelpAndExit(int argc, char** argv, bool verbose);

struct CommandLineResult {
    bool taken = false;     // at least one argument was taken by an option
    bool stop = false;      // help was printed or an argument was refused
    int exitStatus = 0;     // with stop: 0 after help, 1 after an error
};

// Offers the arguments after the program name to the options in list order
// and keeps those no option takes; "#..." arguments are dropped. "-key=" with
// the next argument, and "-key" "=" "value", are joined into one. A refused
// numeric value (its option has written why), and in strict mode an unknown
// "-" argument, stop with status 1; a help flag prints the global help and
// stops with status 0. On return argv holds the kept arguments and argc is
// their number; after a stop they are followed by the argument that stopped
// the parse and those not yet examined.
CommandLineResult parseCommandLine(const std::vector<Option*>& options, int& argc, char** argv,
                                   bool strict);

}  // namespace op
