// A vector made of segments laid end to end: zeros, a view of an existing
// array, or one constant repeated. Views do not own their arrays, which must
// outlive the block vector and every copy of it.
#pragma once

#include <iosfwd>
#include <vector>

namespace zq {

class BlockVector {
public:
    enum SegmentKind : int { Zero = 0, Explicit = 1, Constant = 2 };
    struct Segment {
        int kind = Zero;
        int length = 0;
        const double* data = nullptr;  // Explicit: `length` values, not owned
        double value = 1.0;            // Constant: every element
    };

    std::vector<Segment> segments;

    // n zero segments of length 0.
    explicit BlockVector(int n);
    BlockVector(int n, const double* data);
    BlockVector(const BlockVector& a, const BlockVector& b);
    BlockVector(const BlockVector& a, const BlockVector& b, const BlockVector& c);

    int size() const;
    // Element k; 0 at or beyond size().
    double at(int k) const;
    bool isZero() const;
    bool isValid() const;
    bool operator==(const BlockVector& o) const;
};

std::ostream& operator<<(std::ostream& os, const BlockVector& v);

}  // namespace zq
