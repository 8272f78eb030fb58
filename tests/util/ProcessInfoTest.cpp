/*
 * Checks the process-level helpers of util in two ways. Calls that change or depend on
 * process-wide state run in death-test children, which report through their exit code, mostly 0
 * for success and a different number for each step that can fail. The parsers run in the test
 * process on literal text laid out like the /proc files, in tables that pair each text with its
 * figure. Tests on temporary files and on the running process then cover the reading side, where
 * live figures can only be held to bounds.
 */
#include "util/ProcessInfo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/Sanitizers.h"

namespace process_info_test {

namespace {

// Death tests here run in a fresh re-executed child, so process-wide state
// (the clock's start, limits, signal handlers) starts clean there.
class ProcessInfoChild : public testing::Test {
protected:
    // The threadsafe style starts the test binary again for each death test and runs only that
    // test up to its EXPECT_EXIT. A plain fork would inherit whatever earlier tests had already
    // done in this process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first reading must be exactly 0.0, which holds only if nothing in the process has called the
// clock before. That is why this runs in a fresh child.
TEST_F(ProcessInfoChild, ClockStartsAtZeroAndNeverGoesBack) {
    EXPECT_EXIT(
        {
            if (util::secondsSinceFirstCall() != 0.0) std::_Exit(1);
            double last = 0.0;
            for (int i = 0; i < 100000; ++i) {
                const double now = util::secondsSinceFirstCall();
                // Equal readings pass, since two calls can fall within one clock tick; only a step
                // backwards fails.
                if (now < last) std::_Exit(2);
                last = now;
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ProcessInfoChild, OneThreadProcessCountsOne) {
#if defined(ADMM_TEST_ASAN) || defined(ADMM_TEST_TSAN)
    GTEST_SKIP() << "the address and thread sanitizers run threads of their own";
#endif
    // The thread count itself is the exit code, so the 1 expected here is the count and not a
    // failure code.
    EXPECT_EXIT(std::_Exit(util::countProcessThreads()), testing::ExitedWithCode(1), "");
}

// Zero means "leave the limit alone", not "no CPU time". The limit of 123456 s is about 34 hours,
// so the child exits long before reaching it, and the test process keeps its own limit.
TEST_F(ProcessInfoChild, CpuTimeLimitZeroLeavesItAndOtherValuesSetIt) {
    EXPECT_EXIT(
        {
            rlimit before{};
            getrlimit(RLIMIT_CPU, &before);
            util::limitCpuTimeSeconds(0);
            rlimit after{};
            getrlimit(RLIMIT_CPU, &after);
            if (after.rlim_cur != before.rlim_cur) std::_Exit(1);
            util::limitCpuTimeSeconds(123456);
            getrlimit(RLIMIT_CPU, &after);
            std::_Exit(after.rlim_cur == 123456 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

// Megabytes here are 2^20 bytes, so 1u << 20 of them make 2^40 bytes. The largest 64-bit count
// times 2^20 does not fit in 64 bits; the call must then keep the earlier 2^40 rather than set a
// wrapped product, and exit code 3 tells that case apart.
TEST_F(ProcessInfoChild, VirtualMemoryLimitZeroLeavesIt) {
    EXPECT_EXIT(
        {
            rlimit before{};
            getrlimit(RLIMIT_AS, &before);
            util::limitVirtualMemoryMB(0);
            rlimit after{};
            getrlimit(RLIMIT_AS, &after);
            if (after.rlim_cur != before.rlim_cur) std::_Exit(1);
            util::limitVirtualMemoryMB(1u << 20);  // one TiB
            getrlimit(RLIMIT_AS, &after);
            if (after.rlim_cur != (static_cast<rlim_t>(1) << 40)) std::_Exit(2);
            util::limitVirtualMemoryMB(~std::uint64_t{0});  // not expressible: unchanged
            getrlimit(RLIMIT_AS, &after);
            std::_Exit(after.rlim_cur == (static_cast<rlim_t>(1) << 40) ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

int lastSignal = 0;
void recordSignal(int sig) { lastSignal = sig; }
void otherHandler(int) {}

// Installing returns the handler that was there before, which the second call proves by getting
// otherHandler back. A signal left uncovered would end the child by its default action, and
// ExitedWithCode(0) rejects that too.
TEST_F(ProcessInfoChild, TerminationHandlerCoversTheThreeSignals) {
    EXPECT_EXIT(
        {
            util::installTerminationHandler(otherHandler);
            if (util::installTerminationHandler(recordSignal) != otherHandler) std::_Exit(1);
            for (int sig : {SIGINT, SIGTERM, SIGXCPU}) {
                lastSignal = 0;
                // raise returns only after the handler has run, so lastSignal can be checked
                // straight away.
                std::raise(sig);
                if (lastSignal != sig) std::_Exit(2);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Passes as long as the call returns normally; whether protection was obtained is not checked. Any
// change it makes to the process ends with the child.
TEST_F(ProcessInfoChild, OomProtectionReturnsWithOrWithoutPrivilege) {
    EXPECT_EXIT(
        {
            util::protectFromOomKiller();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

#if defined(__i386__) || defined(__x86_64__)
unsigned short x87ControlWord() {
    unsigned short control = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    return control;
}
void setX87ControlWord(unsigned short control) { __asm__ __volatile__("fldcw %0" : : "m"(control)); }

// Bits 0x300 of the x87 control word select the precision: 0x300 is extended, 0x200 double.
// Starting from extended makes the change visible: a saved word of 0x37F must become 0x27F, with
// the remaining 0x7F untouched. The second call finds double already set and must still print its
// warning.
TEST(ProcessInfo, FpuDoublePrecisionChangesOnlyThePrecisionBits) {
    const unsigned short saved = x87ControlWord();
    setX87ControlWord(static_cast<unsigned short>(saved | 0x300));  // extended precision
    testing::internal::CaptureStdout();
    util::setFpuDoublePrecision();
    util::setFpuDoublePrecision();
    const std::string out = testing::internal::GetCapturedStdout();
    const unsigned short now = x87ControlWord();
    // Restored before the checks, so later tests run with the precision they had.
    setX87ControlWord(saved);
    EXPECT_EQ(now & 0x300, 0x200);
    EXPECT_EQ(now & ~0x300, saved & ~0x300);
    EXPECT_EQ(out,
              "WARNING: for repeatability, setting FPU to use double precision\n"
              "WARNING: for repeatability, setting FPU to use double precision\n");
}
#endif

// The key must match from the start of its line: a plain substring search would return 5 for the
// last row instead of 9. Text without the key gives 0.
TEST(ProcessInfoParse, VmPeak) {
    struct Row {
        const char* text;
        int expected;
    };
    const Row rows[] = {
        {"Name:\ttest\nVmPeak:\t  123456 kB\nVmSize:\t  100 kB\n", 123456},
        {"VmPeak: 7 kB", 7},
        {"Name:\ttest\nVmSize:\t  100 kB\n", 0},
        {"", 0},
        {"XVmPeak: 5 kB\nVmPeak: 9 kB\n", 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(util::parseVmPeakKB(row.text), row.expected);
    }
}

// Only the first field counts, after leading blanks. If it is not a number the result is nullopt,
// even when a number follows.
TEST(ProcessInfoParse, StatmPages) {
    EXPECT_EQ(util::parseStatmPages("5123 800 300 1 0 400 0\n"), 5123);
    EXPECT_EQ(util::parseStatmPages("  42\n"), 42);
    EXPECT_EQ(util::parseStatmPages(""), std::nullopt);
    EXPECT_EQ(util::parseStatmPages("pages 12\n"), std::nullopt);
}

// Kilobytes are divided by 1024, so 1536 kB gives 1.5. The key is case-sensitive, and a figure too
// large to convert throws, whereas parseVmPeakKB saturates.
TEST(ProcessInfoParse, ResidentMemory) {
    struct Row {
        const char* text;
        double expected;
    };
    const Row rows[] = {
        {"VmRSS:\t    2048 kB\n", 2.0},
        {"Name:\tx\nVmHWM:\t 4096 kB\nVmRSS:   1536 kB\n", 1.5},
        {"VmRSS:\n", 0.0},
        {"VmRSS: none\nVmRSS: 512 kB\n", 0.5},  // a line without digits is skipped
        {"Name:\tx\n", 0.0},
        {"vmrss: 2048 kB\n", 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_DOUBLE_EQ(util::parseResidentMB(row.text), row.expected);
    }
    EXPECT_THROW(util::parseResidentMB("VmRSS: 99999999999999999999999999 kB\n"), std::out_of_range);
}

// A core is a distinct pair of physical id and core id, counted once a blank line ends its block.
// The third row has (0,0), (0,1) and (1,0), hence 3; core ids alone would give 2.
TEST(ProcessInfoParse, PhysicalCores) {
    const std::string block0 = "processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\nflags\t\t: fpu vme\n\n";
    const std::string block1 = "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 1\nflags\t\t: fpu vme\n\n";
    const std::string block1SameCore = "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\n\n";
    const std::string otherSocket = "processor\t: 2\nphysical id\t: 1\ncore id\t\t: 0\n\n";
    struct Row {
        std::string text;
        int expected;
    };
    const Row rows[] = {
        {block0 + block1, 2},
        {block0 + block1SameCore, 1},
        {block0 + block1 + otherSocket, 3},
        {"processor\t: 0\nmodel name\t: x\n\nprocessor\t: 1\n\n", 0},
        {"processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n", 0},  // block never ended
        {"physical id\ncore id\n\n", 0},                              // no colon: no ids
        {"physical id:\ncore id:\n\n", 0},                            // colon but no value
        {"", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(util::countPhysicalCores(row.text), row.expected);
    }
}

TEST(ProcessInfo, UnparsableStatmIsAnErrorNotAnExit) {
    const std::string path = testing::TempDir() + "statm_garbage";
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back.
    std::ofstream(path) << "not a number\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(util::readStatmPagesFrom(path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR! Failed to parse memory statistics from \"/proc\".\n");
    // A missing file gives 0, which keeps it distinct from the -1 for unparsable content.
    EXPECT_EQ(util::readStatmPagesFrom((path + ".missing").c_str()), 0);
    std::remove(path.c_str());
}

// Figures beyond int: parsed in 64 bits, saturated where an int is returned,
// never wrapped to a negative number.
TEST(ProcessInfoParse, LargeFiguresSaturateInsteadOfWrapping) {
    struct Row {
        const char* text;
        std::int64_t statm;
        int vmPeak;
    };
    const Row rows[] = {
        {"3355443200 1 2\n", 3355443200LL, 0},
        {"VmPeak: 3355443200 kB\n", 0, INT_MAX},
        {"2147483647\nVmPeak:\t2147483648 kB\n", INT_MAX, INT_MAX},
        {"99999999999999999999999999 0\n", INT64_MAX, 0},
        {"VmPeak: -99999999999999999999 kB\n", 0, INT_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto pages = util::parseStatmPages(row.text);
        // A 0 in the statm column marks rows whose text does not start with a number, so there is
        // no page count to compare.
        if (row.statm != 0) {
            EXPECT_EQ(pages, row.statm);
        }
        EXPECT_EQ(util::parseVmPeakKB(row.text), row.vmPeak);
    }
    const std::string path = testing::TempDir() + "statm_large";
    std::ofstream(path) << "3355443200 800 300 1 0 400 0\n";
    // The 64-bit parse keeps 3355443200, but this reader returns int and must stop at INT_MAX; cut
    // to 32 bits, the figure would be -939524096.
    EXPECT_EQ(util::readStatmPagesFrom(path.c_str()), INT_MAX);
    std::remove(path.c_str());
}

// The figures are read one after another while the process runs, so the checks are loose bounds,
// such as a peak of at least half the current use. Zero cores is accepted, the value
// countPhysicalCores gives for text without ids.
TEST(ProcessInfo, LiveFiguresOfThisProcess) {
#ifdef ADMM_TEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more virtual memory than the machine has";
#endif
    EXPECT_GT(util::readStatmPages(), 0);
    EXPECT_GT(util::memoryUsedMB(), 0.0);
    EXPECT_GT(util::readPeakMemoryKB(), 0);
    EXPECT_GE(util::peakMemoryMB(true), util::memoryUsedMB() * 0.5);
    EXPECT_GT(util::peakMemoryMB(false), 0.0);
    EXPECT_GT(util::residentMemoryMB(), 0.0);
    EXPECT_GT(util::physicalMemoryMB(), util::residentMemoryMB());
    EXPECT_GE(util::countProcessThreads(), 1);
    EXPECT_GE(util::physicalCoreCount(), 0);
}

}  // namespace

}  // namespace process_info_test
