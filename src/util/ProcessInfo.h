// Process and machine information from the Linux process files and the C
// library, and a few process-wide settings (limits, FPU precision, signals).
// The file parsers are separate functions over the file text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace util {

// Seconds on the monotonic clock since the first call in the process; the
// first call returns exactly 0.0. Make the first call before any concurrent use.
double secondsSinceFirstCall();

// Seconds on the coarse monotonic clock (millisecond resolution, an unknown
// origin): for durations read often enough that the fine clock's cost shows.
double coarseMonotonicSeconds();

// "VmPeak" of /proc/<pid>/status in kB; 0 when unreadable or missing. Figures
// beyond int saturate at INT_MAX (here and in readStatmPages).
int readPeakMemoryKB();
// First number of /proc/<pid>/statm (total program size in pages); 0 when the
// file cannot be opened, -1 (after a message on standard output) when it
// opens but holds no number.
int readStatmPages();
int readStatmPagesFrom(const char* path);
// Total program size in MB (2^20 bytes); 0.0 when the size cannot be read.
double memoryUsedMB();
// Peak program size in MB; when the peak is unknown, memoryUsedMB() unless
// strictPeak, then 0.0.
double peakMemoryMB(bool strictPeak);
// Resident set size in MB from /proc/self/status; 0.0 when unknown.
double residentMemoryMB();
// Physical memory of the machine in MB; 0.0 when unknown.
double physicalMemoryMB();
// Threads of this process (entries of /proc/self/task); 1 when unknown.
int countProcessThreads();
// Distinct (physical id, core id) pairs of /proc/cpuinfo; 4 when unreadable.
int physicalCoreCount();

// Exempts the process from the kernel's out-of-memory killer (needs privilege).
void protectFromOomKiller();
// Sets the x87 precision control to 53-bit double and prints a warning line.
void setFpuDoublePrecision();
// Soft address-space limit of megabytes x 2^20 bytes; 0 leaves it unchanged.
void limitVirtualMemoryMB(std::uint64_t megabytes);
// Soft processor-time limit in seconds; 0 leaves it unchanged.
void limitCpuTimeSeconds(std::uint32_t seconds);

using SignalHandler = void (*)(int);
// Installs the handler for SIGINT, SIGTERM and SIGXCPU; returns the previous
// SIGXCPU handler.
SignalHandler installTerminationHandler(SignalHandler handler);

// Parsers of the process files' text.
// The number of the first line "VmPeak: <n> kB"; 0 when there is none;
// saturated at the ends of int.
int parseVmPeakKB(std::string_view statusText);
// The first number of a statm text, saturated at the ends of int64_t; nothing
// when it does not start with one.
std::optional<std::int64_t> parseStatmPages(std::string_view statmText);
// The "VmRSS:" figure in MB; 0.0 when there is no such line with a number.
// Throws std::out_of_range for a number beyond unsigned long.
double parseResidentMB(std::string_view statusText);
// Distinct (physical id, core id) pairs of a cpuinfo text, each processor
// block ended by an empty line.
int countPhysicalCores(std::string_view cpuinfoText);

}  // namespace util
