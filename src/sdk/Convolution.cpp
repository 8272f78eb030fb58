#include "sdk/Convolution.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"

namespace conv {

using cd = std::complex<double>;

uint64_t nextPowerOfTwo(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

void fft(cd* a, uint64_t n, bool inverse) {
    if (n < 2) return;
    // Bit-reversal permutation, then iterative butterflies over a twiddle table.
    for (uint64_t i = 1, j = 0; i < n; ++i) {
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
        const uint64_t half = len / 2, stride = n / len;
        for (uint64_t s = 0; s < n; s += len) {
            cd* lo = a + s;
            cd* hi = a + s + half;
            for (uint64_t i = 0; i < half; ++i) {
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
    return t.isDense() ? t.elementCount() : t.sparseEntries()->nnz;
}

// Full convolution by direct summation: out += x[i][j] * k[a][b].
void directFull(SdkTensor& x, SdkTensor& k, std::vector<double>& out, uint64_t C) {
    const uint64_t r1 = static_cast<uint64_t>(x.dim(0)), c1 = static_cast<uint64_t>(x.dim(1));
    const uint64_t r2 = static_cast<uint64_t>(k.dim(0)), c2 = static_cast<uint64_t>(k.dim(1));
    if (!x.isDense()) {
        DenseView kv(k);
        const SdkSparseData& s = *x.sparseEntries();
        for (uint64_t e = 0; e < s.nnz; ++e) {
            const uint64_t i = s.indices[e] / c1, j = s.indices[e] % c1;
            const double v = s.values[e];
            for (uint64_t a = 0; a < r2; ++a) {
                double* o = out.data() + (i + a) * C + j;
                const double* kr = kv.values + a * c2;
                for (uint64_t b = 0; b < c2; ++b) o[b] += v * kr[b];
            }
        }
        return;
    }
    DenseView kv(k);
    const double* xv = x.denseEntries()->values;
    // The inner loop runs along the wider operand's rows.
    const bool swap = c2 > c1;
    const double* big = swap ? kv.values : xv;
    const double* small = swap ? xv : kv.values;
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

}  // namespace

Path choosePath(const SdkTensor& x, const SdkTensor& k) {
    const double R = x.dim(0) + k.dim(0) - 1.0, C = x.dim(1) + k.dim(1) - 1.0;
    const double pq = static_cast<double>(nextPowerOfTwo(static_cast<uint64_t>(R))) *
                      static_cast<double>(nextPowerOfTwo(static_cast<uint64_t>(C)));
    const double direct = static_cast<double>(storedCount(x)) * static_cast<double>(k.elementCount());
    // Three transforms of p * q values against one multiply-add per pair.
    const double fourier = 8.0 * pq * std::log2(std::max(pq, 2.0));
    return direct <= fourier ? Path::Direct : Path::Fourier;
}

void convolveFull2d(SdkTensor& x, SdkTensor& k, SdkTensor& result, Path path) {
    const uint64_t r1 = static_cast<uint64_t>(x.dim(0)), c1 = static_cast<uint64_t>(x.dim(1));
    const uint64_t r2 = static_cast<uint64_t>(k.dim(0)), c2 = static_cast<uint64_t>(k.dim(1));
    const SdkShape shape({x.dim(0) + k.dim(0) - 1, x.dim(1) + k.dim(1) - 1});
    const uint64_t R = static_cast<uint64_t>(std::max(shape.dim(0), 0));
    const uint64_t C = static_cast<uint64_t>(std::max(shape.dim(1), 0));
    std::vector<double> out(R * C, 0.0);
    if (path == Path::Automatic) path = choosePath(x, k);
    double noise = 0.0;
    if (R * C > 0 && x.elementCount() > 0 && k.elementCount() > 0) {
        if (path == Path::Direct) {
            directFull(x, k, out, C);
        } else {
            DenseView xv(x), kv(k);
            const uint64_t P = nextPowerOfTwo(R), Q = nextPowerOfTwo(C);
            std::vector<cd> A(P * Q), B(P * Q);
            for (uint64_t i = 0; i < r1; ++i)
                for (uint64_t j = 0; j < c1; ++j) A[i * Q + j] = xv.values[i * c1 + j];
            for (uint64_t i = 0; i < r2; ++i)
                for (uint64_t j = 0; j < c2; ++j) B[i * Q + j] = kv.values[i * c2 + j];
            fft2d(A.data(), P, Q, false);
            fft2d(B.data(), P, Q, false);
            for (uint64_t i = 0; i < P * Q; ++i) A[i] *= B[i];
            fft2d(A.data(), P, Q, true);
            for (uint64_t i = 0; i < R; ++i)
                for (uint64_t j = 0; j < C; ++j) out[i * C + j] = A[i * Q + j].real();
            // Rounding noise of the transforms scales with the data, not with 1.
            noise = 8.0 * DBL_EPSILON * (std::log2(static_cast<double>(P * Q)) + 1.0) *
                    norm2(xv.values, r1 * c1) * norm2(kv.values, r2 * c2);
        }
    }
    const double eps = sdk::zeroThreshold();
    for (double& v : out) {
        const double n = std::round(v);
        if (std::fabs(n - v) <= eps) v = n;
        if (std::fabs(v) < noise) v = 0.0;
    }
    if (x.isDense()) {
        result = SdkTensor(SdkDenseData::copyOf(shape, out.data()));
        return;
    }
    SdkCoordList list;
    for (uint64_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0) list.push(i, out[i]);
    result = SdkTensor(sparseFromCoordList(shape, list));
}

}  // namespace conv

namespace funcs {

namespace {

// The full result cut to rows [r0, r0 + nr) and columns [c0, c0 + nc).
int window(SdkTensor& x, SdkTensor& k, SdkTensor& result, int r0, int nr, int c0, int nc) {
    SdkTensor full;
    conv::convolveFull2d(x, k, full);
    const int start[2] = {r0, c0}, stop[2] = {r0 + nr, c0 + nc}, step[2] = {1, 1};
    SdkTensorResult r = SdkTensor::slice(full, 2, start, stop, step);
    if (!r.ok) return ADMM_SHAPE_MISMATCHED;
    result = std::move(r.tensor);
    return ADMM_OKAY;
}

int same(SdkTensor& x, SdkTensor& k, SdkTensor& result, int shift) {
    if (x.rank() != 2 || k.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    return window(x, k, result, (k.dim(0) - 1 + shift) / 2, x.dim(0), (k.dim(1) - 1 + shift) / 2,
                  x.dim(1));
}

int valid(SdkTensor& x, SdkTensor& k, SdkTensor& result) {
    if (x.rank() != 2 || k.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    const int ar = std::max(x.dim(0), k.dim(0)), br = std::min(x.dim(0), k.dim(0));
    const int ac = std::max(x.dim(1), k.dim(1)), bc = std::min(x.dim(1), k.dim(1));
    return window(x, k, result, br - 1, ar - br + 1, bc - 1, ac - bc + 1);
}

int full(SdkTensor& x, SdkTensor& k, SdkTensor& result) {
    if (x.rank() != 2 || k.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    conv::convolveFull2d(x, k, result);
    return ADMM_OKAY;
}

// Correlation is convolution with the kernel turned by 180 degrees; the
// caller's kernel is left as it is.
SdkTensor turned(const SdkTensor& k) {
    SdkTensor copy = k.clone();
    SdkTensor::reverse(copy);
    return copy;
}

}  // namespace

int evalConvSame(const Args& a, SdkTensor& r) { return same(*a[0], *a[1], r, 0); }
int evalConvValid(const Args& a, SdkTensor& r) { return valid(*a[0], *a[1], r); }
int evalConvFull(const Args& a, SdkTensor& r) { return full(*a[0], *a[1], r); }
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
