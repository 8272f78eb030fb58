// Huge-page advice for large arrays about to be written for the first time.
#pragma once

#include <cstddef>

namespace util {

// Asks the kernel to back the whole 2 MB pages inside [p, p + bytes) with
// huge pages, so the first writes into a large fresh array take hundreds of
// times fewer page faults. Advice only: nothing changes if it is refused;
// arrays below a few megabytes are left alone.
void adviseHugePages(void* p, std::size_t bytes);

}  // namespace util
