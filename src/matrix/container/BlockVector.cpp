/*
 * Answers queries about a vector held as consecutive segments without expanding it. Constructors
 * only build or join the segment list, so views keep pointing at the caller's arrays, and queries
 * walk that list from the front. Printing goes through size() and at(), one walk per element.
 */
#include "matrix/container/BlockVector.h"

#include <ostream>

namespace zq {

// A negative n becomes a huge count here, so std::vector throws instead of building a list.
BlockVector::BlockVector(int n) : segments(static_cast<size_t>(static_cast<long long>(n))) {}

BlockVector::BlockVector(int n, const double* data) : segments{Segment{Explicit, n, data, 1.0}} {}

BlockVector::BlockVector(const BlockVector& a, const BlockVector& b) : segments(a.segments) {
    segments.insert(segments.end(), b.segments.begin(), b.segments.end());
}

BlockVector::BlockVector(const BlockVector& a, const BlockVector& b, const BlockVector& c) : BlockVector(a, b) {
    segments.insert(segments.end(), c.segments.begin(), c.segments.end());
}

int BlockVector::size() const {
    int n = 0;
    for (const Segment& s : segments) n += s.length;
    return n;
}

// k must not be negative. Lengths are added up until k falls inside a segment: with lengths 2 and
// 3, k = 3 passes the first (start becomes 2) and reads offset 1 of the second.
double BlockVector::at(int k) const {
    int start = 0;
    for (const Segment& s : segments) {
        if (s.length <= 0) continue;
        if (k < start + s.length) {
            if (s.kind == Zero) return 0.0;
            if (s.kind == Explicit) return s.data[k - start];
            return s.value;
        }
        start += s.length;
    }
    return 0.0;
}

bool BlockVector::isZero() const {
    for (const Segment& s : segments) {
        if (s.kind == Zero) continue;
        if (s.kind == Explicit) {
            // The negated test makes NaN count as nonzero.
            for (int i = 0; i < s.length; ++i)
                if (!(s.data[i] == 0.0)) return false;
            continue;
        }
        if (s.kind == Constant && s.value == 0.0) continue;
        return false;
    }
    return true;
}

bool BlockVector::isValid() const {
    for (const Segment& s : segments)
        if (s.length < 0 || s.kind < 0 || s.kind > 2 || (s.kind == Explicit && !s.data)) return false;
    return true;
}

// Compares the segmentation as well as the elements: one zero run of length 4 differs from two of
// length 2.
bool BlockVector::operator==(const BlockVector& o) const {
    if (segments.size() != o.segments.size()) return false;
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment &a = segments[k], &b = o.segments[k];
        if (a.kind != b.kind || a.length != b.length) return false;
        if (a.kind == Explicit) {
            for (int i = 0; i < a.length; ++i)
                if (!(a.data[i] == b.data[i])) return false;
        } else if (a.kind == Constant && !(a.value == b.value)) {
            return false;
        }
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const BlockVector& v) {
    os << "[";
    const int n = v.size();
    for (int k = 0; k < n; ++k) {
        if (k > 0) os << " ";
        os << v.at(k) << "\n";
    }
    return os << "]";
}

}  // namespace zq
