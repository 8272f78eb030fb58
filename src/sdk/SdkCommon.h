// What every part of the C interface shares: the error names, the zero
// threshold, the report of an internal inconsistency and the guard that keeps
// C++ exceptions from crossing the C boundary.
#pragma once

#include <new>

#include "admm.h"

namespace sdk {

// The name of an error code, null outside 0..36.
const char* errorName(int code);

// The process-wide zero threshold (initially the machine epsilon of double).
double zeroThreshold();

// Reports a stored reference or row that does not resolve ("Error %d at
// %s:%d\n" on standard error) and returns the code, so the caller can hand it
// back instead of going on.
int reportInconsistency(int code, const char* file, int line);

// Runs an export body; an exception escaping it becomes INTERNAL_ERROR.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return ADMM_INTERNAL_ERROR;
    }
}

}  // namespace sdk
