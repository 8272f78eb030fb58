/*
 * Index arithmetic and result shapes for vectors of axis sizes. Two numberings are in use:
 * shapeStrides, linearIndex and multiIndexOf run the last axis fastest, while matrixPosition and
 * leadingMultiIndexOfPosition run the first axis fastest, so their results must not be mixed.
 * Failures are reported by value, as 0, {0, 0} or an empty vector, and 0 is also the index of the
 * first entry, so a caller that needs to tell them apart has to check its input first.
 */
#include "expr/TensorShape.h"

#include <climits>

namespace zq {

namespace {

bool mulOk(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

bool addOk(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

}  // namespace

// Works from the last axis back: {2, 3, 4} gives {12, 4, 1}. Once a stride is 0, from a size below
// 1 or an overflow, the strides before it are 0 too.
std::vector<std::uint64_t> shapeStrides(const std::vector<int>& shape) {
    std::vector<std::uint64_t> st(shape.size(), 0);
    if (shape.empty()) return st;
    st.back() = 1;
    for (std::size_t i = shape.size() - 1; i-- > 0;) {
        int s = shape[i + 1];
        std::uint64_t p;
        if (s <= 0 || !mulOk(static_cast<std::uint64_t>(s), st[i + 1], p))
            st[i] = 0;
        else
            st[i] = p;
    }
    return st;
}

// A short index pairs with the leading axes: {1, 2} in {2, 3, 4} gives 12 + 8 = 20. Entries are
// not compared with the sizes, so the caller must keep them in range.
std::uint64_t linearIndex(const std::vector<int>& shape, const std::vector<int>& index) {
    if (index.empty() || index.size() > shape.size()) return 0;
    std::vector<std::uint64_t> st = shapeStrides(shape);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
        if (index[k] < 0) return 0;
        std::uint64_t term;
        if (!mulOk(static_cast<std::uint64_t>(index[k]), st[k], term) || !addOk(sum, term, sum))
            return 0;
    }
    return sum;
}

// Divides by each stride and carries the remainder on: 17 in {2, 3, 4} gives {1, 1, 1}. The range
// is not checked; 24 gives {2, 0, 0}, with the first axis past its end.
std::vector<int> multiIndexOf(const std::vector<int>& shape, int linear) {
    std::vector<std::uint64_t> st = shapeStrides(shape);
    std::vector<int> idx(shape.size(), 0);
    std::uint64_t rest = static_cast<std::uint64_t>(static_cast<std::int64_t>(linear));
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (st[k] == 0) return idx;  // zero-size axis: nothing to address
        idx[k] = static_cast<int>(rest / st[k]);
        rest %= st[k];
    }
    return idx;
}

// Steps the last axis and carries forward: with limits {2, 3}, {0, 2} becomes {1, 0}. The first
// axis never wraps, so {1, 2} becomes {2, 0}, which a loop can use as its end. The carry tests for
// equality, so the index must start within the limits.
void nextMultiIndex(const std::vector<int>& limits, std::vector<int>& index) {
    if (index.empty()) return;
    ++index.back();
    for (std::size_t k = index.size() - 1; k > 0; --k) {
        if (k >= limits.size() || index[k] != limits[k]) break;
        index[k] = 0;
        ++index[k - 1];
    }
}

// The empty shape counts as one entry; a size below 1 or an overflow gives 0.
std::uint64_t shapeElementCount(const std::vector<int>& shape) {
    std::uint64_t p = 1;
    for (int s : shape) {
        if (s < 1 || !mulOk(p, static_cast<std::uint64_t>(s), p)) return 0;
    }
    return p;
}

// Two axes map straight to row and column. Other shapes become one long column: {1, 2, 3} in {2,
// 3, 4} gives row 1 + 2 * 2 + 3 * 6 = 23. Missing trailing index entries count as 0.
std::pair<int, int> matrixPosition(const std::vector<int>& shape, const std::vector<int>& index) {
    if (shape.size() == 2 && index.size() >= 2) return {index[0], index[1]};
    if (shape.empty()) return {0, 0};
    std::uint64_t m = 1, k = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] <= 0) return {0, 0};
        if (i < index.size()) {
            if (index[i] < 0) return {0, 0};
            std::uint64_t term;
            if (!mulOk(static_cast<std::uint64_t>(index[i]), m, term) || !addOk(k, term, k))
                return {0, 0};
        }
        if (!mulOk(m, static_cast<std::uint64_t>(shape[i]), m)) return {0, 0};
    }
    if (k > static_cast<std::uint64_t>(INT_MAX)) return {0, 0};
    return {static_cast<int>(k), 0};
}

// Peels the leading axes off the row, first axis fastest, and leaves the last axis at 0: row 23 in
// {2, 3, 4} gives {1, 2, 0}.
std::vector<int> leadingMultiIndexOfPosition(const std::vector<int>& shape, int row, int col) {
    if (shape.size() == 2) return {row, col};
    std::vector<int> idx(shape.size(), 0);
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
        if (shape[i] <= 0) return std::vector<int>(shape.size(), 0);
        idx[i] = row % shape[i];
        row /= shape[i];
    }
    return idx;
}

bool isTensorShape(const std::vector<int>& shape) { return shape.size() > 2; }

std::pair<int, int> matrixShapeOfDims(const std::vector<int>& shape) {
    if (shape.empty()) return {1, 1};
    if (shape.size() == 1) return {shape[0], 1};
    if (shape.size() == 2) return {shape[0], shape[1]};
    std::uint64_t n = shapeElementCount(shape);
    // The count becomes an int row number, so a larger one is answered with zero rows, as an empty
    // tensor is.
    if (n == 0 || n > static_cast<std::uint64_t>(INT_MAX)) return {0, 1};
    return {static_cast<int>(n), 1};
}

// Shape {1, 1} is not a scalar by this test.
bool isScalarShape(const std::vector<int>& shape) {
    return shape.empty() || (shape.size() == 1 && shape[0] == 1);
}

// A negative axis counts from the end. Only the joined axis may differ: {2, 3} and {2, 5} on axis
// 1 or -1 give {2, 8}.
std::vector<int> concatShape(const std::vector<std::vector<int>>& shapes, int axis) {
    if (shapes.empty()) return {};
    int rank = static_cast<int>(shapes[0].size());
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) return {};
    std::vector<int> out = shapes[0];
    for (std::size_t s = 1; s < shapes.size(); ++s) {
        const auto& sh = shapes[s];
        if (static_cast<int>(sh.size()) != rank) return {};
        for (int k = 0; k < rank; ++k)
            if (k != axis && sh[k] != out[k]) return {};
        if (__builtin_add_overflow(out[axis], sh[axis], &out[axis])) return {};
    }
    return out;
}

std::vector<int> broadcastTwoShapes(const std::vector<int>& a0, const std::vector<int>& b0,
                                    bool promote) {
    if (a0.empty() || b0.empty()) return {};
    // A lone {1} fits anything; testing it before promotion and padding returns the other shape
    // with its rank unchanged.
    if (a0.size() == 1 && a0[0] == 1) return b0;
    if (b0.size() == 1 && b0[0] == 1) return a0;
    std::vector<int> a = a0, b = b0;
    // The left vector becomes a row and the right a column, so {3} and {4} give {4, 3}; without
    // promotion they do not match.
    if (promote) {
        if (a.size() == 1) a = {1, a[0]};
        if (b.size() == 1) b = {b[0], 1};
    }
    std::size_t n = std::max(a.size(), b.size());
    a.insert(a.begin(), n - a.size(), 1);
    b.insert(b.begin(), n - b.size(), 1);
    std::vector<int> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == 1)
            out[i] = b[i];
        else if (b[i] != 1 && b[i] != a[i])
            return {};
        else
            out[i] = a[i];
    }
    return out;
}

std::vector<int> broadcastBatchShape(const std::vector<int>& a, const std::vector<int>& b) {
    return broadcastTwoShapes(a, b, true);
}

std::vector<int> matmulResultShape(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.size() != 2 || b.size() != 2) return {};
    if (a[1] != b[0]) return {};
    return {a[0], b[1]};
}

// Equal one-axis shapes also get the empty answer; two axes are the minimum.
std::vector<int> innerProductShape(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.size() >= 2 && a == b) return {1};
    return {};
}

bool isProductShape(const std::vector<int>& x, const std::vector<int>& q,
                    const std::vector<int>& y) {
    if (x.empty() || q.empty() || y.empty()) return false;
    if (x.size() == 1) return y.size() == 1 && q.size() == 2 && x[0] == q[0] && y[0] == q[1];
    if (x.size() == 2) return y.size() == 2 && q.size() == 2 && x[1] == q[0] && y[0] == q[1];
    return false;
}

// Vectors on both sides give {1}, matrices on both sides give the outer sizes: {2, 3}, {3, 4}, {4,
// 5} give {2, 5}. A vector with a matrix is rejected.
std::vector<int> tripleProductShape(const std::vector<int>& a, const std::vector<int>& b,
                                    const std::vector<int>& c) {
    if (b.size() != 2) return {};
    if (a.size() == 1 && c.size() == 1 && b[0] == a[0] && b[1] == c[0]) return {1};
    if (a.size() == 2 && c.size() == 2 && b[0] == a[1] && b[1] == c[0]) return {a[0], c[1]};
    return {};
}

}  // namespace zq
