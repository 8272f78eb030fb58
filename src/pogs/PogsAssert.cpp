/*
 * Prints and flushes the failure before throwing, so the message is out even if the exception is
 * never caught.
 */
#include "pogs/PogsAssert.h"

#include <string>

#include "util/Log.h"

namespace pogs {

void assertFailed(const char* file, int line, const char* routine) {
    util::logOut("%s:%d:%s\nASSERT_FAILED\n", file, line, routine);
    util::logFlush();
    throw AssertFailure(file, line, std::string(routine) + ": ASSERT_FAILED");
}

}  // namespace pogs
