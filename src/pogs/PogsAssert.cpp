#include "pogs/PogsAssert.h"

#include <cstdio>
#include <string>

namespace pogs {

void assertFailed(const char* file, int line, const char* routine) {
    std::printf("%s:%d:%s\nASSERT_FAILED\n", file, line, routine);
    std::fflush(stdout);
    throw AssertFailure(file, line, std::string(routine) + ": ASSERT_FAILED");
}

}  // namespace pogs
