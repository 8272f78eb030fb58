/*
 * Filters each message by level, then delivers it under one mutex to the installed sink or,
 * without one, to a console stream, and copies it to any attached file. The printf-style functions
 * pass through vlogf(), which formats the text and hands it to logText(), where the writing
 * happens.
 */
#include "util/Log.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "util/Format.h"

namespace util {
namespace {

struct LogState {
    std::mutex mutex;
    LogSink sink;
    std::FILE* file = nullptr;
};

LogState& state() {
    static LogState s;  // constructed on first use, so static initialisers may log
    return s;
}

// Kept outside LogState so that the level test needs no lock.
std::atomic<int> g_threshold{static_cast<int>(LogLevel::Detail)};

}  // namespace

void logText(LogLevel level, std::string_view text) {
    if (static_cast<int>(level) < g_threshold.load(std::memory_order_relaxed)) return;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        // The sink runs with the mutex held and std::mutex is not recursive, so a sink must not
        // call back into functions here that take the lock.
        s.sink(level, text);
    } else {
        std::FILE* console = level >= LogLevel::Warning ? stderr : stdout;
        std::fwrite(text.data(), 1, text.size(), console);
        if (console == stderr) std::fflush(stderr);
    }
    if (s.file != nullptr) std::fwrite(text.data(), 1, text.size(), s.file);
}

void vlogf(LogLevel level, const char* fmt, va_list args) {
    // Tested before formatting, so a dropped message costs no string; logText() tests again for
    // direct callers.
    if (static_cast<int>(level) < g_threshold.load(std::memory_order_relaxed)) return;
    const std::string text = vformat(fmt, args);
    logText(level, text);
}

void logf(LogLevel level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlogf(level, fmt, args);
    va_end(args);
}

void logOut(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlogf(LogLevel::Info, fmt, args);
    va_end(args);
}

void logErr(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vlogf(LogLevel::Error, fmt, args);
    va_end(args);
}

std::FILE* setLogFile(std::FILE* file) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The swap waits for a write in progress, so once it returns nothing here still writes to the
    // old stream.
    return std::exchange(s.file, file);
}

LogSink setLogSink(LogSink sink) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return std::exchange(s.sink, std::move(sink));
}

void setLogThreshold(LogLevel level) {
    g_threshold.store(static_cast<int>(level), std::memory_order_relaxed);
}

LogLevel logThreshold() { return static_cast<LogLevel>(g_threshold.load(std::memory_order_relaxed)); }

void logFlush() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::fflush(stdout);
    std::fflush(stderr);
    if (s.file != nullptr) std::fflush(s.file);
}

}  // namespace util
