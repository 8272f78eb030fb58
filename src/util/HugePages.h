// Preparing large arrays for their first writes.
#pragma once

#include <cstddef>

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

}  // namespace util
