/*
 * Prints, checks and intersects half-open index rectangles, treating rows and columns by the same
 * rule and changing no state.
 */
#include "vars/IndexRect.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "vars/Memory.h"

namespace zq {

std::ostream& IndexSpan::dump(std::ostream& os) const {
    os << '[' << start;
    if (end - start != 1) os << ':' << end;
    return os << ']';
}

std::ostream& IndexRect::dump(std::ostream& os) const {
    os << '[' << rowStart;
    if (rowEnd - rowStart != 1) os << ':' << rowEnd;
    os << ',' << colStart;
    if (colEnd - colStart != 1) os << ':' << colEnd;
    return os << ']';
}

bool IndexRect::isValid() const {
    return rowStart >= 0 && colStart >= 0 && rowStart < rowEnd && colStart < colEnd;
}

bool IndexRect::fitsMemory(const Memory& memory) const {
    if (!isValid() || rowEnd <= 0 || colEnd <= 0) return false;
    // The product of the ends is the smallest matrix from (0,0) that holds the rectangle: rowEnd 3
    // and colEnd 4 need 12 elements. Widening first avoids int overflow.
    const std::int64_t n = static_cast<std::int64_t>(rowEnd) * static_cast<std::int64_t>(colEnd);
    return n <= memory.size;
}

IndexRect IndexRect::intersection(const IndexRect& other) const {
    IndexRect r{std::max(rowStart, other.rowStart), std::min(rowEnd, other.rowEnd),
                std::max(colStart, other.colStart), std::min(colEnd, other.colEnd)};
    // Rectangles that merely touch, such as rows [0,2) and [2,4), also end here.
    if (r.rowEnd <= r.rowStart || r.colEnd <= r.colStart) return IndexRect{};
    return r;
}

double IndexRect::overlaps(const IndexRect& other) const {
    // Spans compared by the start-inside rule of rangeIntersects, signed.
    auto meets = [](int s1, int e1, int s2, int e2) {
        // An empty span inside the other one still meets it, so overlaps can give 1.0 where
        // intersection gives all zeros.
        return (s2 <= s1 && s1 < e2) || (s1 <= s2 && s2 < e1);
    };
    return meets(rowStart, rowEnd, other.rowStart, other.rowEnd) &&
                   meets(colStart, colEnd, other.colStart, other.colEnd)
               ? 1.0
               : 0.0;
}

}  // namespace zq
