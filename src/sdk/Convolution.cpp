/*
 * Computes two-dimensional convolutions and correlations of dense or sparse matrices, either by
 * summing products directly or through Fourier transforms, whichever is estimated to cost less.
 * The full result is the basis: the "same" and "valid" forms are windows of it, cut out afterwards
 * or, for a sparse input on the direct path, summed without building the rest. Correlation turns a
 * copy of the kernel and then runs the same code. Results are stored dense or sparse as the first
 * operand is, and near-integers and rounding noise are cleaned from them.
 */
#include "sdk/Convolution.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"
#include "util/Log.h"

namespace {

// A zero result of the given shape, stored like x.
SdkTensor zerosLike(const SdkTensor& x, const SdkShape& shape) {
    if (x.isDense()) return SdkTensor(SdkDenseData::zeros(shape));
    SdkCoordList none;
    return SdkTensor(sparseFromCoordList(shape, none));
}

}  // namespace

namespace conv {

using cd = std::complex<double>;

// Gives 1 for 0 and 1, and 8 for 5. Without the cap the shift would run past the top bit to 0 and
// the loop would not end.
uint64_t nextPowerOfTwo(uint64_t n) {
    constexpr uint64_t kTop = uint64_t{1} << 63;
    if (n > kTop) return kTop;  // no larger power of two exists
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Transforms in place; n must be a power of two, as both the index reversal and the halving stages
// rely on it. The inverse conjugates the twiddles and divides by n, so a forward and an inverse
// run give back the input up to rounding.
void fft(cd* a, uint64_t n, bool inverse) {
    if (n < 2) return;
    // Bit-reversal permutation, then iterative butterflies over a twiddle table.
    for (uint64_t i = 1, j = 0; i < n; ++i) {
        // Here j counts in bit-reversed order: adding one starts at the top bit and carries
        // downwards. For n = 8 it runs 4, 2, 6, 1, 5, 3, 7 as i runs 1 to 7. Swapping only when i
        // is below j exchanges each pair once; otherwise the second visit would undo the first.
        uint64_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<cd> w(n / 2);
    for (uint64_t i = 0; i < n / 2; ++i) {
        const double angle = 6.283185307179586 * static_cast<double>(i) / static_cast<double>(n);
        w[i] = cd(std::cos(angle), sign * std::sin(angle));
    }
    for (uint64_t len = 2; len <= n; len <<= 1) {
        // One table serves every stage by stepping through it: for n = 8 and len = 4 the stage
        // uses entries 0 and 2.
        const uint64_t half = len / 2, stride = n / len;
        for (uint64_t s = 0; s < n; s += len) {
            cd* lo = a + s;
            cd* hi = a + s + half;
            for (uint64_t i = 0; i < half; ++i) {
                // The product is taken before hi is overwritten, and hi is set while lo still has
                // its old value.
                const cd t = w[i * stride] * hi[i];
                hi[i] = lo[i] - t;
                lo[i] += t;
            }
        }
    }
    if (inverse) {
        const double inv = 1.0 / static_cast<double>(n);
        for (uint64_t i = 0; i < n; ++i) a[i] *= inv;
    }
}

// Rows are contiguous and transformed in place; each column is gathered into a buffer first,
// because fft works on adjacent values. Both p and q must be powers of two.
void fft2d(cd* a, uint64_t p, uint64_t q, bool inverse) {
    for (uint64_t i = 0; i < p; ++i) fft(a + i * q, q, inverse);
    std::vector<cd> col(p);
    for (uint64_t j = 0; j < q; ++j) {
        for (uint64_t i = 0; i < p; ++i) col[i] = a[i * q + j];
        fft(col.data(), p, inverse);
        for (uint64_t i = 0; i < p; ++i) a[i * q + j] = col[i];
    }
}

namespace {

// Dense row-major values of a rank-2 tensor (expanded when sparse).
struct DenseView {
    SdkTensor owned;
    const double* values = nullptr;
    // The pointer leads into the tensor itself or into the expanded copy in owned, so the view
    // must not outlive the tensor.
    DenseView(SdkTensor& t) {
        if (const SdkDenseData* d = t.denseEntries()) {
            values = d->values;
        } else {
            owned = SdkTensor(SdkDenseData::fromSparse(*t.sparseEntries()));
            values = owned.denseEntries()->values;
        }
    }
};

double norm2(const double* v, uint64_t n) {
    double s = 0.0;
    for (uint64_t i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}

uint64_t storedCount(const SdkTensor& t) {
    return t.isDense() ? static_cast<uint64_t>(t.elementCount()) : t.sparseEntries()->nnz;
}

// Calls f(row, column, value) for every stored element that is not 0.0.
template <class F>
void forEachStored(SdkTensor& t, F&& f) {
    // Flat indices are split by the column count: index 7 in 3 columns is row 2, column 1. A dense
    // matrix with no columns has no elements, so the division by zero is never reached.
    const uint64_t c = static_cast<uint64_t>(t.dim(1));
    if (const SdkDenseData* d = t.denseEntries()) {
        const uint64_t n = static_cast<uint64_t>(t.elementCount());
        for (uint64_t e = 0; e < n; ++e)
            if (d->values[e] != 0.0) f(e / c, e % c, d->values[e]);
        return;
    }
    const SdkSparseData& s = *t.sparseEntries();
    for (uint64_t e = 0; e < s.nnz; ++e)
        if (s.values[e] != 0.0) f(s.indices[e] / c, s.indices[e] % c, s.values[e]);
}

// Within the zero threshold of an integer: that integer; below the noise: 0.
double cleaned(double v, double eps, double noise) {
    // Rounding comes first: with a threshold of 1e-9, 2.9999999999 becomes 3 and 1e-12 becomes 0.
    // A noise of 0 removes nothing more.
    const double n = std::round(v);
    if (std::fabs(n - v) <= eps) v = n;
    if (std::fabs(v) < noise) v = 0.0;
    return v;
}

// Full convolution of a dense x by direct summation into out (R x C).
void directDense(SdkTensor& x, SdkTensor& k, std::vector<double>& out, uint64_t C) {
    // Adds into out, which must be zeroed and have room for the full result with C columns per
    // row.
    const uint64_t r1 = static_cast<uint64_t>(x.dim(0)), c1 = static_cast<uint64_t>(x.dim(1));
    const double* xv = x.denseEntries()->values;
    if (!k.isDense()) {
        // Each stored kernel element adds a shifted, scaled copy of x.
        forEachStored(k, [&](uint64_t a, uint64_t b, double w) {
            for (uint64_t i = 0; i < r1; ++i) {
                double* o = out.data() + (i + a) * C + b;
                const double* row = xv + i * c1;
                for (uint64_t j = 0; j < c1; ++j) o[j] += w * row[j];
            }
        });
        return;
    }
    const double* kv = k.denseEntries()->values;
    const uint64_t r2 = static_cast<uint64_t>(k.dim(0)), c2 = static_cast<uint64_t>(k.dim(1));
    // The inner loop runs along the wider operand's rows.
    const bool swap = c2 > c1;
    // Convolution is commutative, so exchanging the operands leaves the result the same.
    const double* big = swap ? kv : xv;
    const double* small = swap ? xv : kv;
    const uint64_t br = swap ? r2 : r1, bc = swap ? c2 : c1;
    const uint64_t sr = swap ? r1 : r2, sc = swap ? c1 : c2;
    for (uint64_t i = 0; i < br; ++i) {
        const double* row = big + i * bc;
        for (uint64_t a = 0; a < sr; ++a) {
            double* o = out.data() + (i + a) * C;
            for (uint64_t b = 0; b < sc; ++b) {
                const double w = small[a * sc + b];
                if (w == 0.0) continue;
                double* ob = o + b;
                for (uint64_t j = 0; j < bc; ++j) ob[j] += w * row[j];
            }
        }
    }
}

// Rows [r0, r0 + nr) and columns [c0, c0 + nc) of the full convolution of a
// sparse x, by direct summation: one product per pair of stored elements, so
// the work follows the entries, not the size of the result.
SdkTensor directSparse(SdkTensor& x, SdkTensor& k, int64_t r0, int64_t nr, int64_t c0, int64_t nc) {
    const uint64_t kStored = storedCount(k);
    sdk::requireWork(x.sparseEntries()->nnz * std::max<uint64_t>(kStored, 1), 16,
                     "a direct convolution of a sparse matrix");
    std::vector<std::pair<uint64_t, double>> terms;
    forEachStored(x, [&](uint64_t i, uint64_t j, double v) {
        forEachStored(k, [&](uint64_t a, uint64_t b, double w) {
            // Signed, because a position before the window gives a negative difference: with r0 =
            // 1, a product in full row 0 lands at -1 and is dropped.
            const int64_t r = static_cast<int64_t>(i + a) - r0, c = static_cast<int64_t>(j + b) - c0;
            if (r >= 0 && r < nr && c >= 0 && c < nc)
                terms.emplace_back(static_cast<uint64_t>(r) * static_cast<uint64_t>(nc) + static_cast<uint64_t>(c),
                                   v * w);
        });
    });
    // Brings the products of one position together, so a single pass can add them up; it also
    // yields the positions in ascending order, which the sorted flag below states.
    std::sort(terms.begin(), terms.end(),
              [](const auto& p, const auto& q) { return p.first < q.first; });
    const double eps = sdk::zeroThreshold();
    SdkCoordList list;
    for (std::size_t t = 0; t < terms.size();) {
        const uint64_t at = terms[t].first;
        double sum = 0.0;
        for (; t < terms.size() && terms[t].first == at; ++t) sum += terms[t].second;
        const double v = cleaned(sum, eps, 0.0);
        // Products that cancel leave no stored entry.
        if (v != 0.0) list.push(at, v);
    }
    SdkSparseData out = sparseFromCoordList(SdkShape({static_cast<int>(nr), static_cast<int>(nc)}), list);
    out.sorted = true;
    return SdkTensor(std::move(out));
}

}  // namespace

Path choosePath(const SdkTensor& x, const SdkTensor& k) {
    // Worked in doubles, so large sizes and counts do not overflow. A dense 100 x 100 matrix and a
    // 3 x 3 kernel need 90,000 products against an estimate of about 9.2 million, so they are
    // summed directly. With 1000 x 1000 and 100 x 100 it is 1e10 against about 3.7e9, and the
    // transforms win.
    const double R = std::max(static_cast<double>(x.dim(0)) + k.dim(0) - 1.0, 1.0);
    const double C = std::max(static_cast<double>(x.dim(1)) + k.dim(1) - 1.0, 1.0);
    const double pq = static_cast<double>(nextPowerOfTwo(static_cast<uint64_t>(R))) *
                      static_cast<double>(nextPowerOfTwo(static_cast<uint64_t>(C)));
    const double direct =
        static_cast<double>(storedCount(x)) * static_cast<double>(storedCount(k));
    // Three transforms of p * q values against one multiply-add per pair;
    // the weight is measured (bench/FunctionEvalBench.cpp).
    const double fourier = 40.0 * pq * std::log2(std::max(pq, 2.0));
    return direct <= fourier ? Path::Direct : Path::Fourier;
}

int convolveFull2d(SdkTensor& x, SdkTensor& k, SdkTensor& result, Path path) {
    const uint64_t r1 = static_cast<uint64_t>(x.dim(0)), c1 = static_cast<uint64_t>(x.dim(1));
    const uint64_t r2 = static_cast<uint64_t>(k.dim(0)), c2 = static_cast<uint64_t>(k.dim(1));
    const int64_t fullRows = int64_t{x.dim(0)} + k.dim(0) - 1, fullCols = int64_t{x.dim(1)} + k.dim(1) - 1;
    if (fullRows > INT32_MAX || fullCols > INT32_MAX) {
        util::logErr("a convolution result of %lld x %lld has an axis beyond 2147483647\n",
                     static_cast<long long>(fullRows), static_cast<long long>(fullCols));
        return ADMM_SIZE_TOO_LARGE;
    }
    // Two operands with no rows would give -1 rows, which is raised to 0.
    const SdkShape shape({static_cast<int>(std::max<int64_t>(fullRows, 0)),
                          static_cast<int>(std::max<int64_t>(fullCols, 0))});
    const uint64_t R = static_cast<uint64_t>(shape.dim(0)), C = static_cast<uint64_t>(shape.dim(1));
    if (x.elementCount() == 0 || k.elementCount() == 0 || storedCount(x) == 0 || storedCount(k) == 0) {
        result = zerosLike(x, shape);
        return ADMM_OKAY;
    }
    if (path == Path::Automatic) {
        path = choosePath(x, k);
        // A sparse x whose transforms would not fit is summed directly.
        const uint64_t pq = nextPowerOfTwo(R) * nextPowerOfTwo(C);
        // The two transform arrays take 32 bytes per position, as in the budget check further
        // down. Dividing the limit avoids overflow in the product. A path the caller chose
        // explicitly is not changed.
        if (path == Path::Fourier && !x.isDense() && pq > sdk::workLimitBytes() / 32) path = Path::Direct;
    }
    if (path == Path::Direct && !x.isDense()) {
        result = directSparse(x, k, 0, static_cast<int64_t>(R), 0, static_cast<int64_t>(C));
        return ADMM_OKAY;
    }
    sdk::requireWork(R * C, sizeof(double), "a convolution result");
    std::vector<double> out(R * C, 0.0);
    double noise = 0.0;
    if (path == Path::Direct) {
        directDense(x, k, out, C);
    } else {
        const uint64_t P = nextPowerOfTwo(R), Q = nextPowerOfTwo(C);
        sdk::requireWork(P * Q, 2 * sizeof(cd), "the transforms of a convolution");
        DenseView xv(x), kv(k);
        std::vector<cd> A(P * Q), B(P * Q);
        // The rest stays zero. This padding matters because a product of transforms wraps around:
        // with 3 and 2 columns the last product falls in column 3, which still fits the 4 columns
        // of Q.
        for (uint64_t i = 0; i < r1; ++i)
            for (uint64_t j = 0; j < c1; ++j) A[i * Q + j] = xv.values[i * c1 + j];
        for (uint64_t i = 0; i < r2; ++i)
            for (uint64_t j = 0; j < c2; ++j) B[i * Q + j] = kv.values[i * c2 + j];
        fft2d(A.data(), P, Q, false);
        fft2d(B.data(), P, Q, false);
        for (uint64_t i = 0; i < P * Q; ++i) A[i] *= B[i];
        fft2d(A.data(), P, Q, true);
        // Real inputs have a real convolution, so the imaginary parts are only rounding and are
        // dropped.
        for (uint64_t i = 0; i < R; ++i)
            for (uint64_t j = 0; j < C; ++j) out[i * C + j] = A[i * Q + j].real();
        // Rounding noise of the transforms scales with the data, not with 1.
        noise = 8.0 * DBL_EPSILON * (std::log2(static_cast<double>(P * Q)) + 1.0) *
                norm2(xv.values, r1 * c1) * norm2(kv.values, r2 * c2);
    }
    const double eps = sdk::zeroThreshold();
    for (double& v : out) v = cleaned(v, eps, noise);
    if (x.isDense()) {
        result = SdkTensor(SdkDenseData::copyOf(shape, out.data()));
        return ADMM_OKAY;
    }
    SdkCoordList list;
    for (uint64_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0) list.push(i, out[i]);
    result = SdkTensor(sparseFromCoordList(shape, list));
    return ADMM_OKAY;
}

SdkTensor convolveWindowSparse(SdkTensor& x, SdkTensor& k, int64_t r0, int64_t nr, int64_t c0, int64_t nc) {
    return directSparse(x, k, r0, nr, c0, nc);
}

}  // namespace conv

namespace funcs {

namespace {

// The full result cut to rows [r0, r0 + nr) and columns [c0, c0 + nc). An
// empty operand has no full result to cut: every value is 0.
int window(SdkTensor& x, SdkTensor& k, SdkTensor& result, int64_t r0, int64_t nr, int64_t c0, int64_t nc) {
    // The "valid" form with an empty operand can ask for one row more than the longer axis has,
    // which may pass the int range.
    if (nr > INT32_MAX || nc > INT32_MAX) return ADMM_SIZE_TOO_LARGE;
    if (x.elementCount() == 0 || k.elementCount() == 0) {
        result = zerosLike(x, SdkShape({static_cast<int>(nr), static_cast<int>(nc)}));
        return ADMM_OKAY;
    }
    if (!x.isDense() && conv::choosePath(x, k) == conv::Path::Direct) {
        // Summed straight into the window: the full result may not even fit.
        result = conv::convolveWindowSparse(x, k, r0, nr, c0, nc);
        return ADMM_OKAY;
    }
    SdkTensor full;
    if (int code = conv::convolveFull2d(x, k, full)) return code;
    // The casts fit: the full result has passed its own size check, and the windows asked for lie
    // inside it.
    const int start[2] = {static_cast<int>(r0), static_cast<int>(c0)};
    const int stop[2] = {static_cast<int>(r0 + nr), static_cast<int>(c0 + nc)}, step[2] = {1, 1};
    SdkTensorResult r = SdkTensor::slice(full, 2, start, stop, step);
    if (!r.ok) return ADMM_SHAPE_MISMATCHED;
    result = std::move(r.tensor);
    return ADMM_OKAY;
}

// The shift decides the centre of kernels of even size. With 4 rows the window starts at row 1 for
// shift 0 and at row 2 for shift 1; with 3 rows it starts at row 1 either way.
int same(SdkTensor& x, SdkTensor& k, SdkTensor& result, int shift) {
    if (x.rank() != 2 || k.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    return window(x, k, result, (int64_t{k.dim(0)} - 1 + shift) / 2, x.dim(0),
                  (int64_t{k.dim(1)} - 1 + shift) / 2, x.dim(1));
}

int valid(SdkTensor& x, SdkTensor& k, SdkTensor& result) {
    if (x.rank() != 2 || k.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    // Longer and shorter are chosen per axis, so the operands can be given in either order.
    // Lengths 5 and 3 start at 2 and keep 3 positions, those where the shorter lies wholly within
    // the longer.
    const int64_t ar = std::max(x.dim(0), k.dim(0)), br = std::min(x.dim(0), k.dim(0));
    const int64_t ac = std::max(x.dim(1), k.dim(1)), bc = std::min(x.dim(1), k.dim(1));
    return window(x, k, result, br - 1, ar - br + 1, bc - 1, ac - bc + 1);
}

int full(SdkTensor& x, SdkTensor& k, SdkTensor& result) {
    if (x.rank() != 2 || k.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    return conv::convolveFull2d(x, k, result);
}

// Correlation is convolution with the kernel turned by 180 degrees; the
// caller's kernel is left as it is.
SdkTensor turned(const SdkTensor& k) {
    // The reversal works in place, hence the clone.
    SdkTensor copy = k.clone();
    SdkTensor::reverse(copy);
    return copy;
}

}  // namespace

int evalConvSame(const Args& a, SdkTensor& r) { return same(*a[0], *a[1], r, 0); }
int evalConvValid(const Args& a, SdkTensor& r) { return valid(*a[0], *a[1], r); }
int evalConvFull(const Args& a, SdkTensor& r) { return full(*a[0], *a[1], r); }
// Shift 1 makes the centre of an even kernel differ from evalConvSame, to match the turned kernel.
int evalCorrSame(const Args& a, SdkTensor& r) {
    SdkTensor k = turned(*a[1]);
    return same(*a[0], k, r, 1);
}
int evalCorrValid(const Args& a, SdkTensor& r) {
    SdkTensor k = turned(*a[1]);
    return valid(*a[0], k, r);
}
int evalCorrFull(const Args& a, SdkTensor& r) {
    SdkTensor k = turned(*a[1]);
    return full(*a[0], k, r);
}

}  // namespace funcs
