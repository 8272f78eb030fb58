#include "util/HugePages.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#include "util/BufferCache.h"

namespace util {
namespace {

constexpr std::uintptr_t kSmallPage = 4096;

// The whole pages of `page` bytes inside [first, first + bytes).
bool inner(std::uintptr_t first, std::size_t bytes, std::uintptr_t page, std::uintptr_t& begin, std::uintptr_t& end) {
    begin = (first + page - 1) & ~(page - 1);
    end = (first + bytes) & ~(page - 1);
    return end > begin;
}

// The block size of a large array of `bytes`: whole huge pages when that
// adds at most an eighth.
std::size_t largeArraySize(std::size_t bytes) noexcept {
    const std::size_t whole = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    return whole - bytes <= bytes / 8 ? whole : bytes;
}

}  // namespace

void adviseHugePages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    std::uintptr_t begin = 0, end = 0;
    if (p && inner(reinterpret_cast<std::uintptr_t>(p), bytes, kHugePageBytes, begin, end))
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void prepareForWrites(void* p, std::size_t bytes) noexcept {
    if (!p || bytes < kHugePageBytes) return;
    adviseHugePages(p, bytes);
#ifdef MADV_POPULATE_WRITE
    const auto first = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t begin = 0, end = 0;
    if (inner(first, bytes, kSmallPage, begin, end))
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// Below a huge page the array comes from the buffer cache: a loop of solves
// then reuses its pages instead of faulting fresh ones in.
void* allocateLargeArray(std::size_t bytes) {
    if (bytes < kHugePageBytes) return allocateCachedBuffer(bytes);
    if (bytes > static_cast<std::size_t>(-1) - kHugePageBytes) throw std::bad_alloc();
    const std::size_t size = largeArraySize(bytes);
    // A block the cache kept is mapped already.
    if (void* kept = takeLargeBlock(size)) return kept;
    void* p = nullptr;
    if (posix_memalign(&p, kHugePageBytes, size) != 0 || !p) throw std::bad_alloc();
    prepareForWrites(p, size);
    return p;
}

void freeLargeArray(void* p, std::size_t bytes) noexcept {
    if (bytes < kHugePageBytes) freeCachedBuffer(p, bytes);
    else if (!keepLargeBlock(p, largeArraySize(bytes))) std::free(p);
}

}  // namespace util
