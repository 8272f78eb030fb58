// Broken internal invariants of the graph-form solver's numerics. They are
// reported on standard output in the solver's assertion format and then raised
// as an exception, so the solve run ends with an error instead of the process.
#pragma once

#include "util/MyException.h"

namespace pogs {

class AssertFailure : public util::MyException {
public:
    using util::MyException::MyException;
};

// Writes "<file>:<line>:<routine>\nASSERT_FAILED\n" on standard output, flushes
// it, and throws AssertFailure(file, line, "<routine>: ASSERT_FAILED").
[[noreturn]] void assertFailed(const char* file, int line, const char* routine);

}  // namespace pogs
