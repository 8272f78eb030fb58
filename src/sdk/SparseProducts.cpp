#include "sdk/SparseProducts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <vector>

#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"

namespace sdk {

namespace {

// The general product lists every product before it sums them, and refuses
// more than the work limit allows; the same products are counted here and
// refused alike (counted exactly only when their bound passes the limit).
constexpr uint64_t kProductBytes = sizeof(double) + sizeof(uint64_t);

uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

bool withinLimit(uint64_t products) { return products <= workLimitBytes() / kProductBytes; }

// Zeroes the products within the threshold, as the general product does.
void applyZeroThreshold(double* out, std::size_t count) {
    const double eps = zeroThreshold();
    for (std::size_t i = 0; i < count; ++i)
        if (std::fabs(out[i]) <= eps) out[i] = 0.0;
}

// The entries of one row of b, from entry i on, until one leaves the row
// [start, start + n) (forward to another row, or back): add(out[column],
// entry) for each. The walk's state lives in locals of its own, so the
// stores to out leave it in registers.
struct RowWalk {
    uint64_t i;          // the first entry past the row
    int64_t last;        // the row's last position
    bool ascending;      // its positions ascend
};

template <typename Add>
RowWalk walkRow(const unsigned char* indexAt, const unsigned char* valueAt, int64_t indexStride,
                int64_t valueStride, uint64_t i, uint64_t count, int64_t start, int64_t n, double* out, Add add) {
    int64_t last = start - 1;
    bool ascending = true;
    for (; i < count; ++i, indexAt += indexStride, valueAt += valueStride) {
        int64_t q;
        std::memcpy(&q, indexAt, sizeof q);
        const auto column = static_cast<uint64_t>(q - start);
        if (column >= static_cast<uint64_t>(n)) break;
        ascending &= q > last;
        last = q;
        double v;
        std::memcpy(&v, valueAt, sizeof v);
        out[column] = add(out[column], v);
    }
    return {i, last, ascending};
}

// One row of a (x'Q of a quadratic form), a row of b at a time: the entries
// of b's row meet one element of a, and the loop over them has no branch. A
// product that is skipped adds -0.0, which leaves every sum as it was. The
// sums start at +0 and so are never -0 (a sum is -0 only of two -0s), so a
// product of a finite nonzero element with a zero entry (+-0) leaves them as
// they are too: such rows add every product, and only a row of a zero or a
// non-finite element tests its entries.
bool rowTimesSparse(const double* a, const SparseEntries& b, int64_t n, int64_t kn, double* out) {
    const unsigned char* const indices = b.indices;
    const unsigned char* const values = b.values;
    const int64_t indexStride = b.indexStride, valueStride = b.valueStride;
    const uint64_t count = b.count;
    const uint64_t negativeZero = std::bit_cast<uint64_t>(-0.0);
    int64_t previous = -1;
    uint64_t i = 0;
    while (i < count) {
        const unsigned char* indexAt = indices + static_cast<int64_t>(i) * indexStride;
        const unsigned char* valueAt = values + static_cast<int64_t>(i) * valueStride;
        int64_t p;
        std::memcpy(&p, indexAt, sizeof p);
        if (p <= previous || p >= kn) return false;
        const int64_t row = p / n, start = row * n;
        const double x = a[row];
        const bool live = x != 0.0;
        RowWalk w;
        if (live && std::isfinite(x)) {
            w = walkRow(indexAt, valueAt, indexStride, valueStride, i, count, start, n, out,
                        [x](double sum, double v) { return sum + x * v; });
        } else {
            w = walkRow(indexAt, valueAt, indexStride, valueStride, i, count, start, n, out,
                        [x, live, negativeZero](double sum, double v) {
                            const uint64_t keep = uint64_t(0) - uint64_t(live & (v != 0.0));
                            return sum + std::bit_cast<double>((std::bit_cast<uint64_t>(x * v) & keep) |
                                                               (negativeZero & ~keep));
                        });
        }
        if (!w.ascending) return false;
        previous = w.last;
        i = w.i;
    }
    applyZeroThreshold(out, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

bool denseTimesSparse(int64_t m, int64_t k, int64_t n, const double* a, const SparseEntries& b, double* out) {
    const auto mn = static_cast<std::size_t>(m * n);
    if (!withinLimit(saturatingProduct(static_cast<uint64_t>(m), b.count))) {
        // Products: each nonzero entry of b meets the nonzeros of its row of a's columns.
        std::vector<uint64_t> columnNonzeros(static_cast<std::size_t>(k), 0);
        for (int64_t r = 0; r < m; ++r)
            for (int64_t l = 0; l < k; ++l)
                if (a[r * k + l] != 0.0) ++columnNonzeros[static_cast<std::size_t>(l)];
        uint64_t products = 0;
        for (uint64_t i = 0; i < b.count; ++i) {
            const int64_t p = b.index(i);
            if (p < 0 || p >= k * n) return false;
            if (b.value(i) != 0.0) products += columnNonzeros[static_cast<std::size_t>(p / n)];
        }
        requireWork(products, kProductBytes, "a product of sparse matrices");
    }
    std::fill(out, out + mn, 0.0);
    const int64_t kn = k * n;
    if (m == 1) return rowTimesSparse(a, b, n, kn, out);
    int64_t previous = -1, row = 0, rowEnd = n;
    for (uint64_t i = 0; i < b.count; ++i) {
        const int64_t p = b.index(i);
        if (p <= previous || p >= kn) return false;
        previous = p;
        const double v = b.value(i);
        if (v == 0.0) continue;
        while (p >= rowEnd) {
            ++row;
            rowEnd += n;
        }
        const int64_t c = p - (rowEnd - n);
        for (int64_t r = 0; r < m; ++r) {
            const double x = a[r * k + row];
            if (x == 0.0) continue;
            out[r * n + c] += x * v;
        }
    }
    applyZeroThreshold(out, mn);
    return true;
}

bool sparseTimesDense(int64_t m, int64_t k, int64_t n, const SparseEntries& a, const double* b, SdkCoordList& out) {
    if (!withinLimit(saturatingProduct(a.count, static_cast<uint64_t>(n)))) {
        std::vector<uint64_t> rowNonzeros(static_cast<std::size_t>(k), 0);
        for (int64_t l = 0; l < k; ++l)
            for (int64_t c = 0; c < n; ++c)
                if (b[l * n + c] != 0.0) ++rowNonzeros[static_cast<std::size_t>(l)];
        uint64_t products = 0;
        for (uint64_t i = 0; i < a.count; ++i) {
            const int64_t p = a.index(i);
            if (p < 0 || p >= m * k) return false;
            if (a.value(i) != 0.0) products += rowNonzeros[static_cast<std::size_t>(p % k)];
        }
        requireWork(products, kProductBytes, "a product of sparse matrices");
    }
    const double eps = zeroThreshold();
    // One row of the output at a time: its sums, and the columns they touched.
    std::vector<double> acc(static_cast<std::size_t>(n), 0.0);
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    std::vector<int64_t> touched;
    auto flush = [&](int64_t row) {
        if (touched.size() > 1) std::sort(touched.begin(), touched.end());
        for (int64_t c : touched) {
            const double sum = acc[static_cast<std::size_t>(c)];
            if (std::fabs(sum) > eps || std::isnan(sum)) out.push(static_cast<uint64_t>(row * n + c), sum);
            acc[static_cast<std::size_t>(c)] = 0.0;
            seen[static_cast<std::size_t>(c)] = 0;
        }
        touched.clear();
    };
    int64_t previous = -1, row = 0, rowEnd = k;
    for (uint64_t i = 0; i < a.count; ++i) {
        const int64_t p = a.index(i);
        if (p <= previous || p >= m * k) return false;
        previous = p;
        const double v = a.value(i);
        if (v == 0.0) continue;
        if (p >= rowEnd) {
            flush(row);
            while (p >= rowEnd) {
                ++row;
                rowEnd += k;
            }
        }
        const int64_t l = p - (rowEnd - k);
        const double* y = b + l * n;
        for (int64_t c = 0; c < n; ++c) {
            if (y[c] == 0.0) continue;
            acc[static_cast<std::size_t>(c)] += v * y[c];
            if (!seen[static_cast<std::size_t>(c)]) {
                seen[static_cast<std::size_t>(c)] = 1;
                touched.push_back(c);
            }
        }
    }
    flush(row);
    return true;
}

}  // namespace sdk
