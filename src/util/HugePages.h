// Preparing large arrays for their first writes.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace util {

// From this size on an array is worth preparing.
constexpr std::size_t kHugePageBytes = std::size_t(1) << 21;

// Asks for huge pages on the whole huge pages inside [p, p + bytes). Advice
// only: when the kernel refuses, nothing changes.
void adviseHugePages(void* p, std::size_t bytes) noexcept;

// Maps the pages of a fresh array [p, p + bytes) before its first writes: the
// whole huge pages inside as huge pages (by advice), all of them in one call.
// Faulting a fresh 4 KB page at a time costs more, on a loaded machine, than
// the writes themselves. Pages already mapped keep their contents; memory
// outside the array is never touched. Advice only: when the kernel refuses,
// the writes fault as before. Does nothing below kHugePageBytes.
void prepareForWrites(void* p, std::size_t bytes) noexcept;

// Storage for arrays that are written in full right after they are made
// (dense matrices, of any number). From kHugePageBytes on it starts on a huge
// page and is prepared for writes; its size is rounded up to whole huge
// pages only when that adds at most an eighth, so the tail of a large array
// is a huge page too while a small one takes no more memory than it needs.
// Smaller arrays come from operator new.
void* allocateLargeArray(std::size_t bytes);
void freeLargeArray(void* p, std::size_t bytes) noexcept;

// A vector allocator over an allocate / free pair. Constructing or resizing
// without a value leaves the new elements unset: arrays that are written in
// full are not cleared first. Give a value (resize(n, T(0))) for zeros.
template <typename T, void* (*Allocate)(std::size_t), void (*Free)(void*, std::size_t)>
struct UnsetArrayAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = UnsetArrayAllocator<U, Allocate, Free>;
    };
    UnsetArrayAllocator() = default;
    template <typename U>
    UnsetArrayAllocator(const UnsetArrayAllocator<U, Allocate, Free>&) {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) { Free(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <typename U>
    bool operator==(const UnsetArrayAllocator<U, Allocate, Free>&) const {
        return true;
    }
};

template <typename T>
using LargeArrayAllocator = UnsetArrayAllocator<T, allocateLargeArray, freeLargeArray>;

}  // namespace util
