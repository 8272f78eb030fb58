// The size rule every layer shares: the largest array (in bytes) one
// computation may allocate, and the error that refuses more. The C interface
// turns the error into SIZE_TOO_LARGE; a solve reports its text.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace util {

// 4 GiB unless changed (tests and fuzz targets lower it).
uint64_t workLimitBytes();
// Returns the previous limit.
uint64_t setWorkLimitBytes(uint64_t bytes);

class TooLargeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws TooLargeError (after logging what needed it) when count items of
// itemBytes exceed the limit.
void requireWork(uint64_t count, uint64_t itemBytes, const char* what);

}  // namespace util
