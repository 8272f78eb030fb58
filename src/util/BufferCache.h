// Large arrays kept for the next solve of the same process. A solve of a
// small model frees every per-solve array at its end, and the allocator hands
// the pages back to the kernel (an array from 128 KB on is its own mapping,
// and a free heap top above the trim threshold is cut off), so the next solve
// faults every page in again, which on a virtual machine costs more than the
// arithmetic of a thousand variables. Freed arrays of a middle size wait
// here instead, up to a bound on the bytes held, and the next request of
// their size class takes one back with its pages mapped.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace util {

// The sizes that are cached: smaller blocks are reused by the allocator
// anyway; larger ones take huge pages and a one-call prefault elsewhere.
constexpr std::size_t kCachedBufferMinBytes = std::size_t(16) << 10;
constexpr std::size_t kCachedBufferMaxBytes = std::size_t(2) << 20;
// At most this many bytes of freed blocks are held, all sizes together,
// unless the environment variable ZQ_BUFFER_CACHE_MB gives another bound in
// megabytes (0 keeps nothing), read at the first use.
constexpr std::size_t kBufferCacheBytes = std::size_t(48) << 20;
// The bound a value of ZQ_BUFFER_CACHE_MB gives: kBufferCacheBytes for none,
// an empty one or one that is not a whole number of megabytes up to 2^20.
std::size_t bufferCacheBoundFrom(const char* megabytes) noexcept;
// The bound in force (0 under a sanitizer).
std::size_t bufferCacheBound() noexcept;

// The block size a request of `bytes` takes in the cached range (rounded up
// to a quarter of a power of two, so requests of nearby sizes share blocks);
// `bytes` itself outside it.
std::size_t cachedBufferClass(std::size_t bytes) noexcept;

// A block of at least `bytes` bytes, its contents unset: a cached one of the
// size class when there is one, else a fresh one. Give it back with
// freeCachedBuffer and the same `bytes`.
void* allocateCachedBuffer(std::size_t bytes);
void freeCachedBuffer(void* p, std::size_t bytes) noexcept;

// Blocks of huge-page arrays (from kCachedBufferMaxBytes on, made by
// posix_memalign or aligned_alloc), kept by their exact size: each kind of
// array rounds its sizes to whole huge pages, so the next solve of a loop asks
// for the same ones. takeLargeBlock gives null when none is held;
// keepLargeBlock false when the block was not kept (the caller frees it). To
// make room the oldest large blocks go first.
void* takeLargeBlock(std::size_t bytes) noexcept;
bool keepLargeBlock(void* p, std::size_t bytes) noexcept;

// Frees every block the cache holds. Returns the bytes released.
std::size_t releaseCachedBuffers() noexcept;
// The bytes the cache holds now.
std::size_t cachedBufferBytes() noexcept;
// False under a sanitizer: every block is then freed at once.
bool bufferCacheActive() noexcept;

// A vector allocator over the cache. Elements are initialised as with
// std::allocator (a reused block is not zero: vector(n) still clears it).
template <typename T>
struct CachedAllocator {
    using value_type = T;
    CachedAllocator() = default;
    template <typename U>
    CachedAllocator(const CachedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateCachedBuffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freeCachedBuffer(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const CachedAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const CachedAllocator<U>&) const {
        return false;
    }
};

// CachedAllocator for arrays whose every element is written before it is
// read: vector(n) and resize leave the elements unset, pages kept as they are.
template <typename T>
struct UnsetCachedAllocator : CachedAllocator<T> {
    using value_type = T;
    UnsetCachedAllocator() = default;
    template <typename U>
    UnsetCachedAllocator(const UnsetCachedAllocator<U>&) {}
    template <typename U>
    struct rebind {
        using other = UnsetCachedAllocator<U>;
    };
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

}  // namespace util
