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
[[noreturn]] inline void assertFailed(const util::ErrorSite& site, const char* routine) {
    assertFailed(site.file, site.line, routine);
}

// The (file, line) pairs the graph-form solver reports; callers match on them.
namespace pogs_error {
// An operation character other than n/N/t/T.
inline constexpr util::ErrorSite kBadOperation{"matrix_dense", 30};
// A storage order character other than r/R/c/C.
inline constexpr util::ErrorSite kBadOrder{"matrix_dense", 48};
// The projector used before its matrix was initialised.
inline constexpr util::ErrorSite kProjectorMatrixNotReady{"projector_direct_dense.cpp", 54};
}  // namespace pogs_error

}  // namespace pogs
