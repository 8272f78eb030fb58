// Heap access of the total-variation solvers. Every allocation goes through
// here so that tests can make the n-th one fail and check the failure paths.
#pragma once

#include <cstddef>

// Like malloc/calloc, but null for a count below 1 or a failed request.
double* tv_alloc_doubles(long count);
double* tv_calloc_doubles(long count);
int* tv_alloc_ints(long count);
void* tv_alloc_bytes(std::size_t bytes, bool zero);
void tv_release(void* p);

// Test hook: the allocation `after` requests from now fails (0 = the next
// one); a negative value turns the injection off. Process-wide.
void tv_debug_fail_allocation_after(long after);
// Number of allocation requests made so far (process-wide, never reset).
long tv_debug_allocation_count();
