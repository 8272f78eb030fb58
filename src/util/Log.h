// The library's one output sink. Every message has a level and a text; the text
// is written as given (callers supply their own newlines). By default levels
// below Warning go to standard output and Warning and above to standard error.
// When a log file is attached (the solve run attaches the stream the settings
// name), every message is copied to it as well.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string_view>

namespace util {

enum class LogLevel : int {
    Detail = 0,
    Info = 1,
    Summary = 2,
    Silent = 3,
    Warning = 4,
    Error = 5,
    Fatal = 6,
};

// Writes text at the given level.
void logText(LogLevel level, std::string_view text);
void logf(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vlogf(LogLevel level, const char* fmt, va_list args);

// Shorthands for the two console streams.
void logOut(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // Info
void logErr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // Error

// Attaches a stream (not owned) that receives a copy of every message; null
// detaches. Returns the previous stream.
std::FILE* setLogFile(std::FILE* file);

// Replaces the console writer, e.g. to capture output in a test or a host
// program. An empty function restores the console. Returns the previous one.
using LogSink = std::function<void(LogLevel, std::string_view)>;
LogSink setLogSink(LogSink sink);

// Messages below the threshold are dropped (default Detail: nothing dropped).
void setLogThreshold(LogLevel level);
LogLevel logThreshold();

// Flushes the console streams and the attached file.
void logFlush();

}  // namespace util
