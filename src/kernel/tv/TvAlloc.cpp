/*
 * Hands out raw heap blocks through one function that counts every request of nonzero size and can
 * make a chosen one fail; the typed helpers only turn a count into bytes.
 */
#include "kernel/tv/TvAlloc.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> failCountdown{-1};
std::atomic<long> requests{0};

bool injectedFailure() {
    requests.fetch_add(1, std::memory_order_relaxed);
    long c = failCountdown.load(std::memory_order_relaxed);
    if (c < 0) return false;
    // Only one request may take the last step of the countdown.
    while (c >= 0 && !failCountdown.compare_exchange_weak(c, c - 1)) {
    }
    // c still holds the value from before this call's decrement: with a countdown of 1 the first
    // request sees 1 and succeeds, the second sees 0 and fails, and the stored -1 ends the
    // injection.
    return c == 0;
}
}  // namespace

void* tv_alloc_bytes(std::size_t bytes, bool zero) {
    if (bytes == 0 || injectedFailure()) return nullptr;
    return zero ? std::calloc(bytes, 1) : std::malloc(bytes);
}

double* tv_alloc_doubles(long count) {
    if (count < 1) return nullptr;
    return static_cast<double*>(tv_alloc_bytes(sizeof(double) * static_cast<std::size_t>(count), false));
}

double* tv_calloc_doubles(long count) {
    if (count < 1) return nullptr;
    return static_cast<double*>(tv_alloc_bytes(sizeof(double) * static_cast<std::size_t>(count), true));
}

int* tv_alloc_ints(long count) {
    if (count < 1) return nullptr;
    return static_cast<int*>(tv_alloc_bytes(sizeof(int) * static_cast<std::size_t>(count), false));
}

void tv_release(void* p) { std::free(p); }

void tv_debug_fail_allocation_after(long after) { failCountdown.store(after < 0 ? -1 : after); }

long tv_debug_allocation_count() { return requests.load(); }
