// Rectangles of element positions of a matrix.
#pragma once

#include <iosfwd>

namespace zq {

class Memory;

// One axis of an index rectangle, half-open.
struct IndexSpan {
    int start = 0;
    int end = 0;
    // "[s]" for one element, else "[s:e]".
    std::ostream& dump(std::ostream& os) const;
};

// A rectangle of element positions of a matrix, both axes half-open.
struct IndexRect {
    int rowStart = 0;
    int rowEnd = 0;
    int colStart = 0;
    int colEnd = 0;

    // "[r,c]" for one element, "[r0:r1,c0:c1]" for a block.
    std::ostream& dump(std::ostream& os) const;
    bool isValid() const;
    bool fitsMemory(const Memory& memory) const;
    // Per axis the larger start and the smaller end; all zero when empty.
    IndexRect intersection(const IndexRect& other) const;
    // 1.0 when both spans intersect (rule of rangeIntersects), else 0.0.
    double overlaps(const IndexRect& other) const;
};

}  // namespace zq
