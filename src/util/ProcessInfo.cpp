/*
 * Reads memory, thread and core figures from the /proc files and sysconf, and changes a few
 * process-wide settings. The file readers load a whole file as text and pass it to parsers that
 * see nothing but that text. Page and peak counts stay in 64 bits inside, so the functions
 * returning MB use the full figure, while those returning int saturate it at the end. An
 * unreadable file gives a fallback value, and a limit that cannot be set gives a logged warning.
 */
#include "util/ProcessInfo.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "util/Log.h"

namespace util {

namespace {

// The whole content of a file, read to its end (process files report size 0).
std::optional<std::string> readWholeFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

std::string ownProcessFile(const char* name) {
    char path[256];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(getpid()), name);
    return path;
}

// Calls f(line) for every line of text; each line keeps its line feed.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // The stop lies past the line feed, so "a\nb" yields "a\n" and then "b"; a last line
        // without a feed is still passed on, and empty text makes no call.
        const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
        f(text.substr(start, stop - start));
        start = stop;
    }
}

// The value part of a "key : value" line: from two characters after the first
// colon (past the colon and its blank) to the end, line feed included.
std::string valueAfterColon(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    // The cut to line.size() matters because substr throws for a start beyond the end. A line
    // "core id : 3\n" gives "3\n", and one that ends right after its colon gives an empty string.
    const size_t from = colon + 2 < line.size() ? colon + 2 : line.size();
    return std::string(line.substr(from));
}

constexpr double kPerMega = 1.0 / 1048576.0;

}  // namespace

double secondsSinceFirstCall() {
    bool first = false;
    static const timespec start = [&first] {
        // The initialiser runs in one call only and marks that call's local flag, so that call
        // returns exactly 0.0 and not the tiny time since start was taken.
        first = true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }();
    if (first) return 0.0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and the seconds make up for it: from 1.9 s to 3.1
    // s it is -0.8 + 2 = 1.2.
    return static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9 + static_cast<double>(now.tv_sec - start.tv_sec);
}

double coarseMonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

namespace {

// The integer at the start of text (after white space), in 64 bits and
// saturated at the ends of int64_t; nothing when no digit follows.
std::optional<std::int64_t> leadingInteger(const char* text) {
    char* end = nullptr;
    // strtoll itself clamps a number out of range to the ends of long long, which gives the
    // saturation, and leaves end at text when it converts nothing.
    const long long v = std::strtoll(text, &end, 10);
    if (end == text) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

int saturatedInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

std::int64_t vmPeakKB64(std::string_view statusText) {
    std::int64_t result = 0;
    bool found = false;
    forEachLine(statusText, [&](std::string_view line) {
        // forEachLine has no early exit, so found makes the remaining lines fall through once a
        // number was read. A "VmPeak:" line without a number leaves it unset.
        if (found || line.substr(0, 7) != "VmPeak:") return;
        // A string_view need not end in a null character, which strtoll relies on; the copy
        // supplies it.
        const std::string copy(line.substr(7));
        if (const auto value = leadingInteger(copy.c_str())) {
            result = *value;
            found = true;
        }
    });
    return result;
}

// readStatmPagesFrom in 64 bits.
std::int64_t statmPages64(const char* path) {
    const auto text = readWholeFile(path);
    // 0 means the file could not be read and -1 below that it held no number; memoryUsedMB takes
    // both as unknown.
    if (!text) return 0;
    const auto pages = parseStatmPages(*text);
    if (!pages) {
        util::logText(util::LogLevel::Info, "ERROR! Failed to parse memory statistics from \"/proc\".\n");
        util::logFlush();
        return -1;
    }
    return *pages;
}

}  // namespace

int parseVmPeakKB(std::string_view statusText) { return saturatedInt(vmPeakKB64(statusText)); }

std::optional<std::int64_t> parseStatmPages(std::string_view statmText) {
    const std::string copy(statmText);
    return leadingInteger(copy.c_str());
}

double parseResidentMB(std::string_view statusText) {
    std::optional<unsigned long> kilobytes;
    forEachLine(statusText, [&](std::string_view line) {
        if (kilobytes || line.substr(0, 6) != "VmRSS:") return;
        const size_t digit = line.find_first_of("0123456789");
        if (digit == std::string_view::npos) return;
        // Starting at the first digit skips the blanks after the label, and stoul stops at the
        // unit: "VmRSS:  204800 kB" gives 204800, returned as 200.0 MB.
        kilobytes = std::stoul(std::string(line.substr(digit)), nullptr, 10);
    });
    return kilobytes ? static_cast<double>(*kilobytes) / 1024.0 : 0.0;
}

int countPhysicalCores(std::string_view cpuinfoText) {
    std::string physicalId;
    std::string coreId;
    std::set<std::string> cores;
    forEachLine(cpuinfoText, [&](std::string_view line) {
        if (line.substr(0, 11) == "physical id") {
            physicalId = valueAfterColon(line);
        } else if (line.substr(0, 7) == "core id") {
            // This test and the blank-line test below rely on forEachLine keeping line feeds: the
            // stored value ends in one, and an empty line arrives as "\n", not as empty text.
            coreId = valueAfterColon(line);
        } else if (line == "\n") {
            if (!coreId.empty() && !physicalId.empty()) {
                // The set removes duplicates, so two logical processors with physical id 0 and
                // core id 3 count as one core. Clearing both ids afterwards keeps them out of the
                // next processor block.
                cores.insert(physicalId + "_" + coreId);
                physicalId.clear();
                coreId.clear();
            }
        }
    });
    return static_cast<int>(cores.size());
}

int readPeakMemoryKB() {
    const auto text = readWholeFile(ownProcessFile("status").c_str());
    return text ? parseVmPeakKB(*text) : 0;
}

int readStatmPagesFrom(const char* path) { return saturatedInt(statmPages64(path)); }

int readStatmPages() {
    return readStatmPagesFrom(ownProcessFile("statm").c_str());
}

double memoryUsedMB() {
    const std::int64_t pages = statmPages64(ownProcessFile("statm").c_str());
    // The 64-bit count is used here because readStatmPages would cut it at INT_MAX. With 4096-byte
    // pages, 25600 pages give 100.0 MB.
    if (pages <= 0) return 0.0;
    return static_cast<double>(pages) * static_cast<double>(getpagesize()) * kPerMega;
}

double peakMemoryMB(bool strictPeak) {
    const auto text = readWholeFile(ownProcessFile("status").c_str());
    const std::int64_t peakKB = text ? vmPeakKB64(*text) : 0;
    // A peak of 0 stands for an unreadable file as well as a missing line. The fallback is then
    // the current total size, which can be lower than the real peak, and strictPeak lets a caller
    // refuse it.
    if (peakKB != 0) return static_cast<double>(peakKB) / 1024.0;
    return strictPeak ? 0.0 : memoryUsedMB();
}

double residentMemoryMB() {
    const auto text = readWholeFile("/proc/self/status");
    return text ? parseResidentMB(*text) : 0.0;
}

double physicalMemoryMB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages == -1 || pageSize == -1) return 0.0;
    // Both factors are converted first, so the product is formed in double and cannot overflow
    // long.
    return static_cast<double>(pages) * static_cast<double>(pageSize) * kPerMega;
}

int countProcessThreads() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return 1;
    int count = 0;
    // The directory holds one entry per thread, named by its id; the test on the first character
    // leaves out "." and "..".
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

int physicalCoreCount() {
    if (access("/proc/cpuinfo", R_OK) != 0) return 4;
    const auto text = readWholeFile("/proc/cpuinfo");
    if (!text) return 4;
    return countPhysicalCores(*text);
}

void protectFromOomKiller() {
    std::FILE* file = std::fopen("/proc/self/oom_score_adj", "w");
    if (file == nullptr) {
        util::logErr("Cannot open oom_score_adj: %s\n", std::strerror(errno));
        return;
    }
    // -1000 is the lowest adjustment the kernel accepts. The text sits in the stdio buffer until
    // fclose writes it out.
    std::fputs("-1000\n", file);
    std::fclose(file);
}

void setFpuDoublePrecision() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned short control = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    // The precision field is the two bits 0x300. Both are cleared before 0x200 selects 53 bits, so
    // the other control bits keep their values: 0x37F becomes 0x27F.
    control = static_cast<unsigned short>((control & ~0x300u) | 0x200u);
    __asm__ __volatile__("fldcw %0" : : "m"(control));
#endif
    util::logText(util::LogLevel::Info, "WARNING: for repeatability, setting FPU to use double precision\n");
    util::logFlush();
}

void limitVirtualMemoryMB(std::uint64_t megabytes) {
    // 0 would make every later allocation fail; treat it like the CPU limit's 0.
    if (megabytes == 0) return;
    // A request too large to express in bytes is no limit at all.
    if (megabytes > (static_cast<std::uint64_t>(RLIM_INFINITY) >> 20) - 1) return;
    // The check above keeps this shift from overflowing and the result below RLIM_INFINITY. A
    // request of 1024 MB becomes 1073741824 bytes.
    const rlim_t bytes = static_cast<rlim_t>(megabytes) << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) {
        util::logText(util::LogLevel::Info, "WARNING! Could not set resource limit: Virtual memory.\n");
        util::logFlush();
        return;
    }
    // The soft limit may not exceed the hard one, so a hard limit at or below the request leaves
    // everything as it is. Otherwise only rlim_cur changes and the hard limit read above is passed
    // back unaltered, which lets the process raise its soft limit again later.
    if (!(limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bytes)) return;
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_AS, &limit) == -1) {
        util::logText(util::LogLevel::Info, "WARNING! Could not set resource limit: Virtual memory.\n");
        util::logFlush();
    }
}

void limitCpuTimeSeconds(std::uint32_t seconds) {
    if (seconds == 0) return;
    const rlim_t wanted = seconds;
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0) {
        util::logText(util::LogLevel::Info, "WARNING! Could not set resource limit: CPU-time.\n");
        util::logFlush();
        return;
    }
    // The same rule as for memory: with a hard limit of 60 s, a request for 30 s is set and one
    // for 90 s changes nothing.
    if (!(limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted)) return;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_CPU, &limit) == -1) {
        util::logText(util::LogLevel::Info, "WARNING! Could not set resource limit: CPU-time.\n");
        util::logFlush();
    }
}

SignalHandler installTerminationHandler(SignalHandler handler) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    // The kernel sends SIGXCPU when the soft limit set by limitCpuTimeSeconds is used up, so
    // running out of processor time reaches the same handler as an interrupt.
    return std::signal(SIGXCPU, handler);
}

}  // namespace util
