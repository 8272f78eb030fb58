#include "util/HugePages.h"

#include <cstdint>

#include <sys/mman.h>

namespace util {
namespace {

constexpr std::uintptr_t kSmallPage = 4096;

// The whole pages of `page` bytes inside [first, first + bytes).
bool inner(std::uintptr_t first, std::size_t bytes, std::uintptr_t page, std::uintptr_t& begin, std::uintptr_t& end) {
    begin = (first + page - 1) & ~(page - 1);
    end = (first + bytes) & ~(page - 1);
    return end > begin;
}

}  // namespace

void prepareForWrites(void* p, std::size_t bytes) noexcept {
    if (!p || bytes < kHugePageBytes) return;
    const auto first = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t begin = 0, end = 0;
#ifdef MADV_HUGEPAGE
    if (inner(first, bytes, kHugePageBytes, begin, end))
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    if (inner(first, bytes, kSmallPage, begin, end))
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace util
