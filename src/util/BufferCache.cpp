#include "util/BufferCache.h"

#include <pthread.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace util {
namespace {

// Under a sanitizer a block must die at its free, or a use after it goes
// unseen.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCacheOn = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kCacheOn = false;
#else
constexpr bool kCacheOn = true;
#endif
#else
constexpr bool kCacheOn = true;
#endif

constexpr int kStepsPerOctave = 4;

int log2Floor(std::size_t v) noexcept {
    int k = 0;
    while (v >>= 1) ++k;
    return k;
}

constexpr int kMinOctave = 14;  // log2 of kCachedBufferMinBytes
static_assert(kCachedBufferMinBytes == std::size_t(1) << kMinOctave, "the first class starts an octave");
constexpr int kClassCount = (21 - kMinOctave) * kStepsPerOctave + 1;
static_assert(kCachedBufferMaxBytes == std::size_t(1) << 21, "the last class ends an octave");

bool cached(std::size_t bytes) noexcept { return bytes >= kCachedBufferMinBytes && bytes < kCachedBufferMaxBytes; }

// Class index and size of a request in the cached range.
int classIndex(std::size_t bytes, std::size_t& size) noexcept {
    const int octave = log2Floor(bytes);
    const std::size_t base = std::size_t(1) << octave, step = base / kStepsPerOctave;
    const std::size_t steps = (bytes - base + step - 1) / step;  // 0..4
    size = base + steps * step;
    return (octave - kMinOctave) * kStepsPerOctave + static_cast<int>(steps);
}

struct Cache {
    std::mutex lock;
    std::vector<void*> free[kClassCount];
    std::deque<std::pair<std::size_t, void*>> large;  // oldest first
    std::size_t held = 0;
};

Cache& cache();

// A fork taken while another thread holds the lock would leave the child's
// copy locked for good: the forking thread holds it across the fork.
void lockForFork() { cache().lock.lock(); }
void unlockAfterFork() { cache().lock.unlock(); }

// Never destroyed: arrays in static objects may be freed after it would be.
Cache& cache() {
    static Cache* c = [] {
        auto* made = new Cache;
        pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
        return made;
    }();
    return *c;
}

std::size_t bound() noexcept {
    static const std::size_t b = bufferCacheBoundFrom(std::getenv("ZQ_BUFFER_CACHE_MB"));
    return b;
}

}  // namespace

std::size_t bufferCacheBoundFrom(const char* megabytes) noexcept {
    if (!megabytes || !*megabytes) return kBufferCacheBytes;
    std::size_t mb = 0;
    for (const char* c = megabytes; *c; ++c) {
        if (*c < '0' || *c > '9') return kBufferCacheBytes;
        mb = mb * 10 + static_cast<std::size_t>(*c - '0');
        if (mb > (std::size_t(1) << 20)) return kBufferCacheBytes;  // over a terabyte: not meant
    }
    return mb << 20;
}

std::size_t bufferCacheBound() noexcept { return kCacheOn ? bound() : 0; }

std::size_t cachedBufferClass(std::size_t bytes) noexcept {
    if (!cached(bytes)) return bytes;
    std::size_t size = 0;
    classIndex(bytes, size);
    return size;
}

void* allocateCachedBuffer(std::size_t bytes) {
    if (!kCacheOn || !cached(bytes)) return ::operator new(bytes);
    std::size_t size = 0;
    const int k = classIndex(bytes, size);
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.free[k].empty()) {
            void* p = c.free[k].back();
            c.free[k].pop_back();
            c.held -= size;
            return p;
        }
    }
    return ::operator new(size);
}

void freeCachedBuffer(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (!kCacheOn || !cached(bytes)) {
        ::operator delete(p);
        return;
    }
    std::size_t size = 0;
    const int k = classIndex(bytes, size);
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> g(c.lock);
        if (c.held + size <= bound()) {
            try {
                c.free[k].push_back(p);
                c.held += size;
                return;
            } catch (...) {
                // No room for the entry: the block is freed.
            }
        }
    }
    ::operator delete(p);
}

void* takeLargeBlock(std::size_t bytes) noexcept {
    if (!kCacheOn || bytes < kCachedBufferMaxBytes) return nullptr;
    Cache& c = cache();
    std::lock_guard<std::mutex> g(c.lock);
    // The newest of the size: the one most likely still in the caches.
    for (auto it = c.large.rbegin(); it != c.large.rend(); ++it)
        if (it->first == bytes) {
            void* p = it->second;
            c.large.erase(std::next(it).base());
            c.held -= bytes;
            return p;
        }
    return nullptr;
}

bool keepLargeBlock(void* p, std::size_t bytes) noexcept {
    if (!kCacheOn || !p || bytes < kCachedBufferMaxBytes || bytes > bound() / 2) return false;
    std::vector<void*> evicted;
    bool kept = false;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> g(c.lock);
        try {
            evicted.reserve(c.large.size());
            while (c.held + bytes > bound() && !c.large.empty()) {
                evicted.push_back(c.large.front().second);
                c.held -= c.large.front().first;
                c.large.pop_front();
            }
            if (c.held + bytes <= bound()) {
                c.large.emplace_back(bytes, p);
                c.held += bytes;
                kept = true;
            }
        } catch (...) {
            // No room for the entry: the block is freed by the caller.
        }
    }
    for (void* q : evicted) std::free(q);
    return kept;
}

std::size_t releaseCachedBuffers() noexcept {
    std::size_t released = 0;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> g(c.lock);
        for (auto& list : c.free) {
            for (void* p : list) ::operator delete(p);
            list.clear();
            list.shrink_to_fit();
        }
        for (const auto& entry : c.large) std::free(entry.second);
        c.large.clear();
        released = c.held;
        c.held = 0;
    }
    return released;
}

bool bufferCacheActive() noexcept { return kCacheOn; }

std::size_t cachedBufferBytes() noexcept {
    Cache& c = cache();
    std::lock_guard<std::mutex> g(c.lock);
    return c.held;
}

}  // namespace util
