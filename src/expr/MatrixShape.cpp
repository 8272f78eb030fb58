/*
 * Shape arithmetic for the expression layer: a two-dimensional rows by columns class, and free
 * functions on shape vectors of any rank, mostly aligned at the last axis. Compatibility tests are
 * kept apart from the functions that compute result shapes; broadcastShape runs its test itself
 * and throws, whereas broadcastShapePair and matmulShape expect the caller to have tested. Apart
 * from the setters and broadcastShape, bad input is answered by a value such as false, 0, an empty
 * vector or the unchanged shape. An empty vector therefore has a meaning that differs between
 * functions.
 */
#include "expr/MatrixShape.h"

#include <algorithm>
#include <climits>
#include <ostream>
#include <sstream>

#include "expr/ErrorSites.h"
#include "util/MyException.h"

namespace zq {

// Goes through the setters, rows first, so (0, 0) reports the row site.
MatrixShape::MatrixShape(int r, int c) {
    setRows(r);
    setCols(c);
}

// Stores the extents without the setters' check. One entry sets the rows and leaves cols at its
// default, an empty vector leaves both, and axes past the second are ignored: {2, 3, 4} becomes 2
// x 3.
MatrixShape::MatrixShape(const std::vector<int>& dims) {
    if (dims.size() == 1) {
        rows = dims[0];
    } else if (dims.size() >= 2) {
        rows = dims[0];
        cols = dims[1];
    }
}

// The test precedes the assignment, so a refused count leaves the old one in place; setCols does
// the same.
void MatrixShape::setRows(int n) {
    if (n <= 0) throw DimConsistentException(expr_error::kRowsNotPositive);
    rows = n;
}

void MatrixShape::setCols(int n) {
    if (n <= 0) throw DimConsistentException(expr_error::kColsNotPositive);
    cols = n;
}

std::ostream& MatrixShape::print(std::ostream& os) const {
    return os << "[" << rows << " * " << cols << "]";
}

// Narrower than broadcasting: 1 x 3 against 2 x 3 fails here, though areBroadcastCompatible
// accepts that pair.
bool MatrixShape::isElementwiseCompatible(const MatrixShape& o) const {
    return isScalarShape() || o.isScalarShape() || *this == o;
}

// Code 0 asks for a matrix product, 1 and 2 for broadcasting; other codes are refused. A scalar
// operand passes before the inner dimensions are compared, so 1 x 1 goes with 4 x 5 under code 0
// too.
bool MatrixShape::isCompatible(int code, const MatrixShape& o) const {
    if (code < 0 || code > 2) return false;
    if (isScalarShape() || o.isScalarShape()) return true;
    if (code == 0) return cols == o.rows;
    return areBroadcastCompatible({{rows, cols}, {o.rows, o.cols}});
}

std::string shapeText(const MatrixShape& s) {
    std::ostringstream os;
    s.print(os);
    return os.str();
}

bool isShapeCompatible(const MatrixShape& a, const MatrixShape& b) {
    return a.isElementwiseCompatible(b);
}

bool isElementwiseCompatiblePair(int ra, int ca, int rb, int cb) {
    return (ra == 1 && ca == 1) || (rb == 1 && cb == 1) || (ra == rb && ca == cb);
}

// Compares inner dimensions alone; unlike isCompatible with code 0, it makes no exception for
// scalars.
bool canMultiplyPair(int, int ca, int rb, int) { return ca == rb; }

// ---- shape vectors --------------------------------------------------------

bool areBroadcastCompatible(const std::vector<std::vector<int>>& shapes) {
    if (shapes.size() <= 1) return true;
    std::size_t n = 0;
    for (const auto& s : shapes) n = std::max(n, s.size());
    // Walks the axes from the right. On each one, the first extent other than 1 sets the size, and
    // a later one must equal it or be 1. {2, 1, 4} and {3, 1} agree: the axes settle at 4, 3 and
    // 2.
    for (std::size_t k = 0; k < n; ++k) {
        bool seen = false;
        int first = 1;
        for (const auto& s : shapes) {
            // A shape too short to have this axis puts no condition on it.
            if (s.size() <= k) continue;
            int e = s[s.size() - 1 - k];
            if (e == 1) continue;
            if (!seen) {
                seen = true;
                first = e;
            } else if (e != first) {
                return false;
            }
        }
    }
    return true;
}

std::vector<int> broadcastShape(const std::vector<std::vector<int>>& shapes) {
    if (!areBroadcastCompatible(shapes))
        throw BroadcastingDimException(expr_error::kNotBroadcastable);
    if (shapes.empty()) return {};
    if (shapes.size() == 1) return shapes[0];
    std::size_t n = 0;
    for (const auto& s : shapes) n = std::max(n, s.size());
    std::vector<int> out(n, 1);
    for (const auto& s : shapes) {
        std::size_t off = n - s.size();
        // The check above left at most one extent other than 1 per axis, so for positive extents
        // the maximum is the broadcast size. The offset aligns shapes on the right: with n = 3,
        // {3, 1} fills positions 1 and 2, and together with {2, 1, 4} gives {2, 3, 4}.
        for (std::size_t i = 0; i < s.size(); ++i) out[off + i] = std::max(out[off + i], s[i]);
    }
    return out;
}

// Two-shape form of the test that builds no list. An empty shape goes with anything, matching
// broadcastShapePair, which then returns the other operand.
bool isBroadcastCompatible(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.empty() || b.empty()) return true;
    std::size_t m = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < m; ++k) {
        int x = a[a.size() - 1 - k], y = b[b.size() - 1 - k];
        if (x != y && x != 1 && y != 1) return false;
    }
    return true;
}

// Does not test compatibility: where two extents clash, the larger one is taken silently, so call
// isBroadcastCompatible first. Both operands are consumed, and the result reuses the storage of
// one of them.
std::vector<int> broadcastShapePair(std::vector<int>&& a, std::vector<int>&& b) {
    if (a.empty()) return std::move(b);
    if (b.empty()) return std::move(a);
    if (a.size() < b.size()) a.insert(a.begin(), b.size() - a.size(), 1);
    if (b.size() < a.size()) b.insert(b.begin(), a.size() - b.size(), 1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A 1 gives way to the other extent, even to 0, which a plain maximum would lose. {1, 3}
        // with {2, 1} gives {2, 3}.
        if (a[i] == 1 || (b[i] != 1 && b[i] >= a[i])) a[i] = b[i];
    }
    return std::move(a);
}

std::vector<int> broadcastShapePair(const std::vector<int>& a, const std::vector<int>& b) {
    // Works on copies, so the caller's vectors stay intact.
    return broadcastShapePair(std::vector<int>(a), std::vector<int>(b));
}

namespace {

// Batch axes (all but the last two) aligned right: equal or 1 where both exist.
bool batchAxesAgree(const std::vector<int>& a, std::size_t na, const std::vector<int>& b,
                    std::size_t nb) {
    // na and nb count batch axes, not the vectors' sizes, which keeps the two matrix axes out of
    // the comparison.
    std::size_t m = std::min(na, nb);
    for (std::size_t k = 0; k < m; ++k) {
        int x = a[na - 1 - k], y = b[nb - 1 - k];
        if (x != y && x != 1 && y != 1) return false;
    }
    return true;
}

}  // namespace

// A one-axis operand acts as a row on the left and as a column on the right, so its single extent
// meets the other's inner dimension. {5, 2, 3} and {3, 4} pass: 3 meets 3, and the right side has
// no batch axes to compare. An empty shape is refused.
bool isMatmulCompatible(const std::vector<int>& a, const std::vector<int>& b) {
    std::size_t na = a.size(), nb = b.size();
    if (na == 0 || nb == 0) return false;
    if (na == 1 && nb == 1) return a[0] == b[0];
    if (na == 1 && nb == 2) return a[0] == b[0];
    if (na == 2 && nb == 1) return a[1] == b[0];
    if (na == 1) return b[nb - 2] == a[0];
    if (nb == 1) return b[0] == a[na - 1];
    return b[nb - 2] == a[na - 1] && batchAxesAgree(a, na - 2, b, nb - 2);
}

// Expects operands that passed isMatmulCompatible; inner dimensions are not compared here. An
// empty result for two one-axis operands stands for the scalar of an inner product, while an empty
// operand yields the other's shape.
std::vector<int> matmulShape(const std::vector<int>& a, const std::vector<int>& b) {
    std::size_t na = a.size(), nb = b.size();
    if (na == 0) return b;
    if (nb == 0) return a;
    if (na == 1 && nb == 1) return {};
    if (na == 1 && nb == 2) return {b[1]};
    if (na == 2 && nb == 1) return {a[0]};
    // A one-axis operand against a batched one: promote it to a row (left) or
    // a column (right) and drop the inserted axis again, as array libraries do.
    if (na == 1) {
        // {3} by {5, 3, 4} is computed as {1, 3} by {5, 3, 4}, giving {5, 1, 4}; erasing the
        // next-to-last axis leaves {5, 4}. The recursion ends after one step, as both operands now
        // have two axes or more.
        std::vector<int> r = matmulShape({1, a[0]}, b);
        r.erase(r.end() - 2);
        return r;
    }
    if (nb == 1) {
        std::vector<int> r = matmulShape(a, {b[0], 1});
        r.pop_back();
        return r;
    }
    std::size_t n = std::max(na, nb);
    std::vector<int> out(n);
    out[n - 1] = b[nb - 1];
    out[n - 2] = a[na - 2];
    std::size_t ba = na - 2, bb = nb - 2;
    // k counts batch axes from the right, and position n - 3 is the last of them. {5, 1, 2, 3} by
    // {7, 3, 4} gives {5, 7, 2, 4}: 1 stretches to 7, and the 5 has no counterpart.
    for (std::size_t k = 0; k + 2 < n; ++k) {
        std::size_t pos = n - 3 - k;
        bool hasA = k < ba, hasB = k < bb;
        int x = hasA ? a[ba - 1 - k] : 0, y = hasB ? b[bb - 1 - k] : 0;
        if (hasA && hasB) {
            // Batch extents that do not broadcast are marked -1 instead of raising an error.
            out[pos] = (x == y) ? x : (x == 1 ? y : (y == 1 ? x : -1));
        } else {
            out[pos] = hasA ? x : y;
        }
    }
    return out;
}

// Unlike matmulShape, this keeps the axes added to one-axis operands: {3} by {3, 4} gives {1, 4},
// not {4}. Differing inner dimensions give an empty result, but batch extents are not checked,
// just combined by maximum.
std::vector<int> promotedMatmulShape(const std::vector<int>& a0, const std::vector<int>& b0) {
    if (a0.empty()) return b0;
    if (b0.empty()) return a0;
    std::vector<int> a = a0.size() == 1 ? std::vector<int>{1, a0[0]} : a0;
    std::vector<int> b = b0.size() == 1 ? std::vector<int>{b0[0], 1} : b0;
    if (a.back() != b[b.size() - 2]) return {};
    std::size_t n = std::max(a.size(), b.size());
    a.insert(a.begin(), n - a.size(), 1);
    b.insert(b.begin(), n - b.size(), 1);
    std::vector<int> out(n);
    for (std::size_t i = 0; i + 2 < n; ++i) out[i] = std::max(a[i], b[i]);
    out[n - 2] = a[n - 2];
    out[n - 1] = b[n - 1];
    return out;
}

// The answer 0 covers three cases: an empty shape, an extent of 0, and a product beyond 64 bits.
std::int64_t shapeSize(const std::vector<int>& shape) {
    if (shape.empty()) return 0;
    std::int64_t p = 1;
    for (int e : shape) {
        if (__builtin_mul_overflow(p, static_cast<std::int64_t>(e), &p)) return 0;
    }
    return p;
}

bool canReshape(const std::vector<int>& from, const std::vector<int>& to) {
    if (shapeSize(from) != shapeSize(to)) return false;
    // The sign test is needed besides the counts: {-2, -3} also multiplies to 6 and would
    // otherwise match {6}.
    return std::all_of(to.begin(), to.end(), [](int e) { return e >= 0; });
}

// Extents of 0 are allowed. The upper bound holds per axis and says nothing about the product.
bool isValidShape(const std::vector<int>& shape) {
    return !shape.empty() &&
           std::all_of(shape.begin(), shape.end(), [](int e) { return e >= 0 && e <= 1000000; });
}

int rankOf(const std::vector<int>& shape) { return static_cast<int>(shape.size()); }
bool isMatrixRank(const std::vector<int>& shape) { return shape.size() == 2; }
bool isBatchedShape(const std::vector<int>& shape) { return shape.size() > 2; }

// A cheap hint that may answer true needlessly: {1, 3} to {1, 3} does, because of the 1. It does
// not test whether the broadcast is possible; canBroadcastTo does.
bool mayNeedBroadcast(const std::vector<int>& target, const std::vector<int>& shape) {
    return target.size() > shape.size() ||
           std::find(shape.begin(), shape.end(), 1) != shape.end();
}

// One-directional: `shape` may stretch, the target may not. {3} fits {2, 3}, but {2, 3} does not
// fit {1, 3}.
bool canBroadcastTo(const std::vector<int>& target, const std::vector<int>& shape) {
    if (target.empty() || shape.empty() || shape.size() > target.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        int s = shape[shape.size() - 1 - k];
        if (s != 1 && s != target[target.size() - 1 - k]) return false;
    }
    return true;
}

bool coversLeadingAxis(const std::vector<int>& a, const std::vector<int>& b) {
    return !a.empty() && b.size() == 1 && a[0] >= b[0];
}

// Negative axes are not counted from the end here but refused; repeated axes pass.
bool areValidAxes(const std::vector<int>& shape, const std::vector<int>& axes) {
    if (shape.empty() || axes.empty()) return false;
    int n = static_cast<int>(shape.size());
    return std::all_of(axes.begin(), axes.end(), [n](int a) { return a >= 0 && a < n; });
}

// {2, 3, 4} gives {12, 4, 1}; the first extent does not enter.
std::vector<int> rowMajorStrides(const std::vector<int>& shape) {
    if (shape.empty()) return {};
    std::vector<int> st(shape.size(), 0);
    st.back() = 1;
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        int s = shape[i + 1], next = st[i + 1];
        // Dividing first avoids signed overflow. A stride of 0 marks an overflow or an extent
        // below 1, and it carries on to all axes further left because `next` is then 0.
        if (s <= 0 || next <= 0 || INT_MAX / s < next) {
            st[i] = 0;
        } else {
            st[i] = s * next;
        }
    }
    return st;
}

// Indices are not compared with any extents. Mismatched lengths, negative entries and overflow
// answer 0, which is also the offset of the first element, so callers cannot tell them apart. {1,
// 2, 3} with strides {12, 4, 1} gives 23.
std::uint64_t linearOffset(const std::vector<int>& index, const std::vector<int>& strides) {
    if (index.size() != strides.size()) return 0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || strides[i] < 0) return 0;
        std::uint64_t term;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(index[i]),
                                   static_cast<std::uint64_t>(strides[i]), &term) ||
            __builtin_add_overflow(sum, term, &sum))
            return 0;
    }
    return sum;
}

std::vector<int> unravelIndex(std::uint64_t flat, const std::vector<int>& shape,
                              const std::vector<int>& strides) {
    if (shape.size() != strides.size()) return {};
    // Turns away the 0 strides that rowMajorStrides uses as a mark, which would otherwise divide
    // by zero below.
    for (int s : strides)
        if (s < 1) return {};
    std::vector<int> idx(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        std::uint64_t s = static_cast<std::uint64_t>(strides[i]);
        // Undoes linearOffset, provided strides run from largest to smallest: 23 with {12, 4, 1}
        // gives 1 remainder 11, then 2 remainder 3, then 3.
        idx[i] = static_cast<int>(flat / s);
        flat %= s;
    }
    return idx;
}

std::vector<int> squeezeShape(const std::vector<int>& shape) {
    std::vector<int> out;
    for (int e : shape)
        if (e != 1) out.push_back(e);
    // A shape made up of ones keeps one axis, since an empty vector is not a valid shape to
    // isValidShape.
    if (out.empty()) out.push_back(1);
    return out;
}

// Drops extents of 0 as well as ones: {0, 1, 3} becomes {3}, where squeezeShape keeps {0, 3}.
std::vector<int> nonTrivialAxes(const std::vector<int>& shape) {
    std::vector<int> out;
    for (int e : shape)
        if (e > 1) out.push_back(e);
    if (out.empty()) out.push_back(1);
    return out;
}

// Removes from `shape` the axes where `pattern` holds a 1, matched from the left: {4, 5, 6} with
// {1, 5} gives {5, 6}. With squeeze off the pattern itself is the answer.
std::vector<int> squeezeLike(const std::vector<int>& shape, const std::vector<int>& pattern,
                             bool squeeze) {
    if (!squeeze) return pattern;
    std::vector<int> out;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (i >= pattern.size() || pattern[i] != 1) out.push_back(shape[i]);
    return out;
}

std::vector<int> expandDims(const std::vector<int>& shape, int axis) {
    int len = static_cast<int>(shape.size());
    // Negative axes count over the len + 1 insertion places, so -1 appends: {2, 3} becomes {2, 3,
    // 1}.
    if (axis < 0) axis += len + 1;
    if (axis < 0 || axis > len) return shape;
    std::vector<int> out = shape;
    out.insert(out.begin() + axis, 1);
    return out;
}

std::vector<int> reduceShape(const std::vector<int>& shape, int axis, bool keepDims) {
    if (shape.empty()) return {};
    int len = static_cast<int>(shape.size());
    // Here -1 means a reduction over all axes, not the last one; other negative axes give an empty
    // result.
    if (axis == -1) return keepDims ? std::vector<int>(shape.size(), 1) : std::vector<int>{1};
    if (axis < 0 || axis >= len) return {};
    std::vector<int> out = shape;
    if (keepDims)
        out[axis] = 1;
    else
        out.erase(out.begin() + axis);
    return out;
}

std::vector<int> reduceShape(const std::vector<int>& shape, const std::vector<int>& axes,
                             bool keepDims) {
    // No axes means no reduction in this overload, and axes out of range are skipped.
    if (shape.empty() || axes.empty()) return shape;
    std::vector<int> out = shape;
    int len = static_cast<int>(shape.size());
    if (keepDims) {
        for (int a : axes)
            if (a >= 0 && a < len) out[a] = 1;
        return out;
    }
    std::vector<int> sorted = axes;
    // Erasing from the highest axis down keeps the remaining positions valid: {2, 3, 4} over {0,
    // 2} loses the 4, then the 2, leaving {3}. In ascending order, axis 2 would be out of range
    // after the first erase.
    std::sort(sorted.rbegin(), sorted.rend());
    for (int a : sorted)
        if (a >= 0 && a < static_cast<int>(out.size())) out.erase(out.begin() + a);
    return out;
}

// Pads both shapes with leading ones, so a one-axis operand becomes a row on either side: {3, 4}
// by {4} fails here but passes isMatmulCompatible. Empty shapes pass.
bool isMatmulCompatiblePadded(const std::vector<int>& a0, const std::vector<int>& b0) {
    if (a0.empty() || b0.empty()) return true;
    std::size_t n = std::max(a0.size(), b0.size());
    std::vector<int> a = a0, b = b0;
    a.insert(a.begin(), n - a.size(), 1);
    b.insert(b.begin(), n - b.size(), 1);
    // Must come before the inner comparison, which would index b[n - 2] out of range.
    if (n == 1) return true;
    if (a[n - 1] != b[n - 2]) return false;
    for (std::size_t i = 0; i + 2 < n; ++i)
        if (a[i] != b[i] && a[i] != 1 && b[i] != 1) return false;
    return true;
}

// Takes exactly one input; the eigenvalue names also need its last two axes equal. Unknown names
// are refused.
bool supportsDecomposition(const std::string& name, const std::vector<std::vector<int>>& shapes) {
    if (shapes.size() != 1) return false;
    const auto& s = shapes[0];
    if (name == "eig" || name == "eigvals") return s.size() >= 2 && s[s.size() - 1] == s[s.size() - 2];
    if (name == "svd" || name == "qr") return s.size() >= 2;
    return false;
}

// An empty result stands for an unknown name, too few axes or a non-square eigenvalue input. For
// "svd", a 5 x 3 matrix gives {5, 3} and a 3 x 5 one {3, 3}.
std::vector<int> decompositionShape(const std::string& name,
                                    const std::vector<std::vector<int>>& shapes) {
    if (shapes.size() != 1 || shapes[0].size() < 2) return {};
    const auto& s = shapes[0];
    int m = s[s.size() - 2], k = s[s.size() - 1];
    if (name == "eig" || name == "eigvals") return m == k ? std::vector<int>{k} : std::vector<int>{};
    if (name == "svd") return {m, std::min(m, k)};
    if (name == "qr") return s;
    return {};
}

}  // namespace zq
