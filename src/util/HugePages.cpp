#include "util/HugePages.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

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

namespace {

// The size of the block an array of `bytes` gets.
std::size_t blockSize(std::size_t bytes) {
    const std::size_t whole = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    return whole - bytes <= bytes / 8 ? whole : bytes;
}

// Freed blocks kept for the next arrays of their size: a solve allocates the
// arrays the solve before it did, and fresh pages cost more than the writes
// into them (several times more on a virtual machine whose host takes freed
// memory back). Only blocks up to kMaxCachedBlock, kCacheBytes in all; the
// oldest go first. Builds with a sanitizer free every block, so that a use
// after free is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCaching = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif
#else
constexpr bool kCaching = true;
#endif

struct CachedBlock {
    void* p;
    std::size_t size;
};

struct BlockCache {
    std::mutex lock;
    std::vector<CachedBlock> blocks;  // oldest first
    std::size_t bytes = 0;
};

// Never destroyed: arrays freed by other static destructors still find it.
BlockCache& blockCache() {
    static BlockCache* cache = new BlockCache;
    return *cache;
}

// A kept block of at least `size` bytes (the smallest such, at most a
// quarter larger), or null.
void* takeCachedBlock(std::size_t size) {
    BlockCache& c = blockCache();
    const std::lock_guard<std::mutex> guard(c.lock);
    std::size_t best = c.blocks.size();
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const std::size_t s = c.blocks[i].size;
        if (s >= size && s - size <= size / 4 && (best == c.blocks.size() || s < c.blocks[best].size)) best = i;
    }
    if (best == c.blocks.size()) return nullptr;
    void* p = c.blocks[best].p;
    c.bytes -= c.blocks[best].size;
    c.blocks.erase(c.blocks.begin() + static_cast<std::ptrdiff_t>(best));
    return p;
}

// Keeps the block, freeing the oldest ones past the bound; false when the
// block is not kept.
bool keepBlock(void* p, std::size_t size) noexcept {
    if (!kCaching || size > kMaxCachedBlock) return false;
    std::vector<void*> evicted;
    try {
        BlockCache& c = blockCache();
        const std::lock_guard<std::mutex> guard(c.lock);
        std::size_t drop = 0;
        while (drop < c.blocks.size() && c.bytes + size > kCacheBytes) c.bytes -= c.blocks[drop++].size;
        for (std::size_t i = 0; i < drop; ++i) evicted.push_back(c.blocks[i].p);
        c.blocks.erase(c.blocks.begin(), c.blocks.begin() + static_cast<std::ptrdiff_t>(drop));
        c.blocks.push_back({p, size});
        c.bytes += size;
    } catch (...) {
        for (void* e : evicted) std::free(e);
        return false;
    }
    for (void* e : evicted) std::free(e);
    return true;
}

}  // namespace

void* allocateLargeArray(std::size_t bytes) {
    if (bytes < kHugePageBytes) return ::operator new(bytes);
    if (bytes > static_cast<std::size_t>(-1) - kHugePageBytes) throw std::bad_alloc();
    const std::size_t size = blockSize(bytes);
    if (kCaching && size <= kMaxCachedBlock)
        if (void* kept = takeCachedBlock(size)) return kept;  // its pages are mapped already
    void* p = nullptr;
    if (posix_memalign(&p, kHugePageBytes, size) != 0 || !p) throw std::bad_alloc();
    prepareForWrites(p, size);
    return p;
}

void freeLargeArray(void* p, std::size_t bytes) noexcept {
    if (bytes < kHugePageBytes) ::operator delete(p);
    else if (!p || !keepBlock(p, blockSize(bytes))) std::free(p);
}

void releaseCachedLargeArrays() noexcept {
    std::vector<CachedBlock> blocks;
    {
        BlockCache& c = blockCache();
        const std::lock_guard<std::mutex> guard(c.lock);
        blocks.swap(c.blocks);
        c.bytes = 0;
    }
    for (const CachedBlock& b : blocks) std::free(b.p);
}

std::size_t cachedLargeArrayBytes() {
    BlockCache& c = blockCache();
    const std::lock_guard<std::mutex> guard(c.lock);
    return c.bytes;
}

}  // namespace util
