/*
 * Keeps one process-wide allocation limit in an atomic and refuses an array whose size would
 * exceed it, by logging the reason and throwing it as TooLargeError.
 */
#include "util/WorkLimit.h"

#include <atomic>
#include <cstdio>

#include "util/Log.h"

namespace util {

namespace {

// Constant-initialised, so it holds its value before any static initialiser runs.
std::atomic<uint64_t> gWorkLimitBytes{uint64_t{1} << 32};

}  // namespace

uint64_t workLimitBytes() { return gWorkLimitBytes.load(std::memory_order_relaxed); }

uint64_t setWorkLimitBytes(uint64_t bytes) { return gWorkLimitBytes.exchange(bytes); }

void requireWork(uint64_t count, uint64_t itemBytes, const char* what) {
    const uint64_t limit = workLimitBytes();
    // Dividing the limit keeps count * itemBytes from overflowing: at 2^32 bytes, 536870912 items
    // of 8 bytes pass and one more throws.
    if (itemBytes == 0 || count <= limit / itemBytes) return;
    char text[200];
    std::snprintf(
        text, sizeof text, "%s needs %llu items of %llu bytes, more than the limit of %llu bytes",
        what, static_cast<unsigned long long>(count), static_cast<unsigned long long>(itemBytes),
        static_cast<unsigned long long>(limit));
    logErr("%s\n", text);
    throw TooLargeError(text);
}

}  // namespace util
