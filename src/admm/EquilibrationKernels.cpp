#include "admm/EquilibrationKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "matrix/DenseMat.h"

namespace zq::equilibration {

namespace {

// std::max(a, b) in one instruction: a norm raised by data-dependent
// comparisons would otherwise branch (and mispredict) on every entry.
// maxsd(b, a) is b > a ? b : a, which is std::max(a, b) with NaNs and
// signed zeros alike.
inline double maxOf(double a, double b) {
#if defined(__x86_64__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(b), _mm_set_sd(a)));
#else
    return std::max(a, b);
#endif
}

inline void raise(double& slot, double t) { slot = maxOf(slot, t); }

#if defined(__x86_64__)
bool hasAvx() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return has;
}
#endif

// Four running maxima over a compressed column's entries.
inline double compressedColumnMax(const HessianColumns& h, int j, const double* d) {
    const int* rows = h.rowIdx;
    const double* a = h.magnitudes;
    int p = h.colPtr[j];
    const int end = h.colPtr[j + 1];
    double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
    for (; p + 4 <= end; p += 4) {
        m0 = std::max(m0, d[rows[p]] * a[p]);
        m1 = std::max(m1, d[rows[p + 1]] * a[p + 1]);
        m2 = std::max(m2, d[rows[p + 2]] * a[p + 2]);
        m3 = std::max(m3, d[rows[p + 3]] * a[p + 3]);
    }
    for (; p < end; ++p) m0 = std::max(m0, d[rows[p]] * a[p]);
    return std::max(std::max(m0, m1), std::max(m2, m3));
}

inline double consecutiveColumnMaxTail(int p, int end, const double* a, const double* dr, double top) {
    for (; p < end; ++p) top = std::max(top, dr[p] * a[p]);
    return top;
}

void hessianColumnsPassScalar(const HessianColumns& h, const double* d, double* out) {
    for (int j = 0; j < h.cols; ++j) {
        const int first = h.colPtr[j], count = h.colPtr[j + 1] - first;
        double top = 0.0;
        if (!h.run[j]) top = compressedColumnMax(h, j, d);
        else if (count > 0) top = consecutiveColumnMaxTail(0, count, h.magnitudes + first, d + h.rowIdx[first], 0.0);
        out[j] = std::max(out[j], top * d[j]);
    }
}

#if defined(__x86_64__)
// The vector form: a run's products eight at a time in two running maxima,
// which start at zero and never take a NaN (_mm256_max_pd(t, m) keeps m
// when t is one), so their lanes reduce in any order.
// Lanes kTailMask + 4 - k .. + 7 - k select the first k of four.
alignas(64) constexpr long long kTailMask[8] = {-1, -1, -1, -1, 0, 0, 0, 0};

// The largest of four running maxima, which never hold a NaN, so their
// lanes reduce in any order.
__attribute__((target("avx"))) inline double laneMax(__m256d m) {
    const __m128d half = _mm_max_pd(_mm256_castpd256_pd128(m), _mm256_extractf128_pd(m, 1));
    return _mm_cvtsd_f64(_mm_max_sd(half, _mm_unpackhi_pd(half, half)));
}

__attribute__((target("avx"))) void hessianColumnsPassAvx(const HessianColumns& h, const double* d, double* out) {
    for (int j = 0; j < h.cols; ++j) {
        const int first = h.colPtr[j], count = h.colPtr[j + 1] - first;
        double top = 0.0;
        if (!h.run[j]) {
            top = compressedColumnMax(h, j, d);
        } else if (count > 0) {
            const double* a = h.magnitudes + first;
            const double* dr = d + h.rowIdx[first];
            __m256d m0 = _mm256_setzero_pd(), m1 = m0;
            int p = 0;
            for (; p + 8 <= count; p += 8) {
                m0 = _mm256_max_pd(_mm256_mul_pd(_mm256_loadu_pd(dr + p), _mm256_loadu_pd(a + p)), m0);
                m1 = _mm256_max_pd(_mm256_mul_pd(_mm256_loadu_pd(dr + p + 4), _mm256_loadu_pd(a + p + 4)), m1);
            }
            if (p + 4 <= count) {
                m0 = _mm256_max_pd(_mm256_mul_pd(_mm256_loadu_pd(dr + p), _mm256_loadu_pd(a + p)), m0);
                p += 4;
            }
            if (p < count) {
                // The last one to three entries; the lanes past them load
                // zeros, whose products (+0) leave the maxima as they are.
                const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailMask + 4 - (count - p)));
                m1 = _mm256_max_pd(_mm256_mul_pd(_mm256_maskload_pd(dr + p, mask), _mm256_maskload_pd(a + p, mask)), m1);
            }
            top = laneMax(_mm256_max_pd(m0, m1));
        }
        out[j] = std::max(out[j], top * d[j]);
    }
}
#endif

// Column j's own products d[r] a over its lower run, and each mirrored
// product d[j] a raising the column of its row, which comes later (or is j).
inline double lowerRunTail(int i, int count, const double* a, const double* dr, double dj, double* up, double top) {
    for (; i < count; ++i) {
        top = std::max(top, dr[i] * a[i]);
        up[i] = std::max(up[i], dj * a[i]);
    }
    return top;
}

void lowerRunsPassScalar(const LowerRuns& h, const double* d, double* scratch, double* out) {
    std::fill(scratch, scratch + h.cols, 0.0);
    for (int j = 0; j < h.cols; ++j) {
        const int first = h.start[j], count = h.start[j + 1] - first, r0 = h.firstRow[j];
        const double top = lowerRunTail(0, count, h.magnitudes + first, d + r0, d[j], scratch + r0, 0.0);
        out[j] = std::max(out[j], std::max(top, scratch[j]) * d[j]);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx"))) void lowerRunsPassAvx(const LowerRuns& h, const double* d, double* scratch,
                                                     double* out) {
    std::fill(scratch, scratch + h.cols, 0.0);
    for (int j = 0; j < h.cols; ++j) {
        const int first = h.start[j], count = h.start[j + 1] - first, r0 = h.firstRow[j];
        const double* a = h.magnitudes + first;
        const double* dr = d + r0;
        double* up = scratch + r0;
        const double dj = d[j];
        const __m256d vj = _mm256_set1_pd(dj);
        __m256d m = _mm256_setzero_pd();
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m256d ai = _mm256_loadu_pd(a + i);
            m = _mm256_max_pd(_mm256_mul_pd(_mm256_loadu_pd(dr + i), ai), m);
            _mm256_storeu_pd(up + i, _mm256_max_pd(_mm256_mul_pd(vj, ai), _mm256_loadu_pd(up + i)));
        }
        const double top = lowerRunTail(i, count, a, dr, dj, up, laneMax(m));
        out[j] = std::max(out[j], std::max(top, scratch[j]) * dj);
    }
}
#endif

double clampNorm(double v, const EquilibrationOptions& o) {
    if (!(v > 0.0) || !std::isfinite(v)) return 1.0;
    return std::clamp(v, o.minNorm, o.maxNorm);
}

// One pass over a dense column: t_i = er_i |f v_i| d, rn_i = max(rn_i, t_i)
// where rn is given, and the largest of top and every t_i. Maxima of
// magnitudes are exact in any order, so the vector form gives the scalar
// loop's bits; its use is that the scalar loop waits on one running
// maximum. _mm256_max_pd(t, r) is t > r ? t : r: std::max(r, t) lane by lane.
double denseColumnTail(int i, const double* v, int rows, const double* er, double f, double d, double* rn,
                       double top) {
    for (; i < rows; ++i) {
        const double t = er[i] * (f * std::fabs(v[i])) * d;
        if (rn) rn[i] = std::max(rn[i], t);
        top = std::max(top, t);
    }
    return top;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) double denseColumnPassAvx(const double* v, int rows, const double* er, double f,
                                                         double d, double* rn, double top) {
    const __m256d sign = _mm256_set1_pd(-0.0), vf = _mm256_set1_pd(f), vd = _mm256_set1_pd(d);
    __m256d m0 = _mm256_set1_pd(top), m1 = m0;
    int i = 0;
    for (; i + 8 <= rows; i += 8) {
        const __m256d a0 = _mm256_andnot_pd(sign, _mm256_loadu_pd(v + i));
        const __m256d a1 = _mm256_andnot_pd(sign, _mm256_loadu_pd(v + i + 4));
        const __m256d t0 = _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(er + i), _mm256_mul_pd(vf, a0)), vd);
        const __m256d t1 = _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(er + i + 4), _mm256_mul_pd(vf, a1)), vd);
        if (rn) {
            _mm256_storeu_pd(rn + i, _mm256_max_pd(t0, _mm256_loadu_pd(rn + i)));
            _mm256_storeu_pd(rn + i + 4, _mm256_max_pd(t1, _mm256_loadu_pd(rn + i + 4)));
        }
        m0 = _mm256_max_pd(t0, m0);
        m1 = _mm256_max_pd(t1, m1);
    }
    alignas(32) double lanes[8];
    _mm256_store_pd(lanes, m0);
    _mm256_store_pd(lanes + 4, m1);
    for (double l : lanes) top = std::max(top, l);
    return denseColumnTail(i, v, rows, er, f, d, rn, top);
}
#endif

double columnMaximumTail(int i, const double* v, int rows, double f, double top) {
    for (; i < rows; ++i) top = std::max(top, f * std::fabs(v[i]));
    return top;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) void columnMaximaAvx(const double* a, std::int64_t ld, int rows, int cols, double f,
                                                    double* out) {
    const __m256d sign = _mm256_set1_pd(-0.0), vf = _mm256_set1_pd(f);
    for (int j = 0; j < cols; ++j) {
        const double* v = a + j * ld;
        __m256d m0 = _mm256_setzero_pd(), m1 = m0;
        int i = 0;
        for (; i + 8 <= rows; i += 8) {
            m0 = _mm256_max_pd(_mm256_mul_pd(vf, _mm256_andnot_pd(sign, _mm256_loadu_pd(v + i))), m0);
            m1 = _mm256_max_pd(_mm256_mul_pd(vf, _mm256_andnot_pd(sign, _mm256_loadu_pd(v + i + 4))), m1);
        }
        out[j] = std::max(out[j], columnMaximumTail(i, v, rows, f, laneMax(_mm256_max_pd(m0, m1))));
    }
}
#endif

// The group pass from column j on. No t is a NaN (the factors are finite
// and positive, the maxima pass NaNs over) and every t is at least +0, so
// the vector form's lanes, which take +0 where a column is not counted,
// reduce in any order to the same row norm.
double groupMaximaTail(int j, const double* v, const double* d, const unsigned char* counted, int cols, double e,
                       double* out, double rn) {
    for (; j < cols; ++j) {
        const double t = e * v[j] * d[j];
        out[j] = std::max(out[j], t);
        if (counted[j] > 1) rn = std::max(rn, t);
    }
    return rn;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) double groupMaximaPassAvx(const double* v, const double* d,
                                                         const unsigned char* counted, int cols, double e,
                                                         double* out, double rn) {
    const __m256d ve = _mm256_set1_pd(e);
    const __m128i one = _mm_set1_epi32(1);
    __m256d r = _mm256_setzero_pd();
    int j = 0;
    for (; j + 4 <= cols; j += 4) {
        const __m256d t = _mm256_mul_pd(_mm256_mul_pd(ve, _mm256_loadu_pd(v + j)), _mm256_loadu_pd(d + j));
        _mm256_storeu_pd(out + j, _mm256_max_pd(t, _mm256_loadu_pd(out + j)));
        // Four counts widened to lane masks: all ones where a count passes 1.
        int four;
        std::memcpy(&four, counted + j, sizeof four);
        const __m128i wide = _mm_cmpgt_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)), one);
        const __m256d keep = _mm256_castsi256_pd(
            _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_cvtepi32_epi64(wide)), _mm_cvtepi32_epi64(_mm_srli_si128(wide, 8)), 1));
        r = _mm256_max_pd(_mm256_and_pd(t, keep), r);
    }
    return groupMaximaTail(j, v, d, counted, cols, e, out, std::max(rn, laneMax(r)));
}
#endif

// f_i /= sqrt(clampNorm(norm_i)) over count entries. Square roots and
// quotients are rounded exactly in either form, and the vector form's
// selects follow clampNorm's tests one by one.
bool divideByNormRootsTail(int i, double* f, const double* norm, int count, const EquilibrationOptions& o) {
    bool changed = false;
    for (; i < count; ++i) {
        const double g = f[i] / std::sqrt(clampNorm(norm[i], o));
        changed |= g != f[i];
        f[i] = g;
    }
    return changed;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) bool divideByNormRootsAvx(double* f, const double* norm, int count,
                                                         const EquilibrationOptions& o) {
    const __m256d zero = _mm256_setzero_pd(), inf = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    const __m256d lo = _mm256_set1_pd(o.minNorm), hi = _mm256_set1_pd(o.maxNorm), one = _mm256_set1_pd(1.0);
    __m256d changed = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d v = _mm256_loadu_pd(norm + i);
        // std::clamp(v, lo, hi): v < lo ? lo : hi < v ? hi : v.
        __m256d c = _mm256_blendv_pd(v, hi, _mm256_cmp_pd(hi, v, _CMP_LT_OQ));
        c = _mm256_blendv_pd(c, lo, _mm256_cmp_pd(v, lo, _CMP_LT_OQ));
        // v > 0 and finite, else 1.
        const __m256d valid = _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GT_OQ), _mm256_cmp_pd(v, inf, _CMP_LT_OQ));
        c = _mm256_blendv_pd(one, c, valid);
        const __m256d old = _mm256_loadu_pd(f + i), g = _mm256_div_pd(old, _mm256_sqrt_pd(c));
        changed = _mm256_or_pd(changed, _mm256_cmp_pd(g, old, _CMP_NEQ_UQ));
        _mm256_storeu_pd(f + i, g);
    }
    return divideByNormRootsTail(i, f, norm, count, o) || _mm256_movemask_pd(changed) != 0;
}
#endif

// A diagonal block's pass from entry j on: t = er_j (f |v_j|) d_j raises
// rn_j where counted_j > 1, and out_j by max(0, t). A zero entry gives t =
// +0 (the factors are finite and positive), which leaves every norm as the
// test per entry does.
void diagonalCouplingTail(int j, const double* v, int cols, double f, const double* er, const double* d,
                          const unsigned char* counted, double* rn, double* out) {
    for (; j < cols; ++j) {
        const double t = er[j] * (f * std::fabs(v[j])) * d[j];
        if (counted[j] > 1) raise(rn[j], t);
        raise(out[j], maxOf(0.0, t));
    }
}

#if defined(__x86_64__)
// Four entries at a time: _mm256_max_pd(t, m) is maxOf(m, t) lane by lane,
// and a row whose column is not counted keeps its norm through a blend.
__attribute__((target("avx"))) void diagonalCouplingPassAvx(const double* v, int cols, double f, const double* er,
                                                            const double* d, const unsigned char* counted, double* rn,
                                                            double* out) {
    const __m256d sign = _mm256_set1_pd(-0.0), vf = _mm256_set1_pd(f), zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    int j = 0;
    for (; j + 4 <= cols; j += 4) {
        const __m256d a = _mm256_mul_pd(vf, _mm256_andnot_pd(sign, _mm256_loadu_pd(v + j)));
        const __m256d t = _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(er + j), a), _mm256_loadu_pd(d + j));
        std::int32_t four;
        std::memcpy(&four, counted + j, sizeof four);
        const __m256d counts = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
        const __m256d wide = _mm256_cmp_pd(counts, one, _CMP_GT_OQ);
        const __m256d r = _mm256_loadu_pd(rn + j);
        _mm256_storeu_pd(rn + j, _mm256_blendv_pd(r, _mm256_max_pd(t, r), wide));
        _mm256_storeu_pd(out + j, _mm256_max_pd(_mm256_max_pd(t, zero), _mm256_loadu_pd(out + j)));
    }
    diagonalCouplingTail(j, v, cols, f, er, d, counted, rn, out);
}
#endif

// A Hessian column's entries are a few dozen: loops of their own, without
// the set-up a vectorised loop pays for its peeling and remainder, in vector
// lanes with the last one to three masked.
#if defined(__x86_64__)
__attribute__((target("avx"))) bool anyNonzeroAvx(const double* v, int count) {
    __m256d bits = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= count; i += 4) bits = _mm256_or_pd(bits, _mm256_loadu_pd(v + i));
    if (i < count) {
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailMask + 4 - (count - i)));
        bits = _mm256_or_pd(bits, _mm256_maskload_pd(v + i, mask));
    }
    // A bit left once the signs are cleared.
    const __m256i rest = _mm256_castpd_si256(_mm256_andnot_pd(_mm256_set1_pd(-0.0), bits));
    return !_mm256_testz_si256(rest, rest);
}

__attribute__((target("avx"))) void scaledMagnitudesAvx(const double* v, int count, double f, double* out) {
    const __m256d sign = _mm256_set1_pd(-0.0), vf = _mm256_set1_pd(f);
    int i = 0;
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(out + i, _mm256_mul_pd(vf, _mm256_andnot_pd(sign, _mm256_loadu_pd(v + i))));
    if (i < count) {
        const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTailMask + 4 - (count - i)));
        _mm256_maskstore_pd(out + i, mask, _mm256_mul_pd(vf, _mm256_andnot_pd(sign, _mm256_maskload_pd(v + i, mask))));
    }
}
#endif

}  // namespace

void hessianColumnsPass(const HessianColumns& h, const double* d, double* out) {
#if defined(__x86_64__)
    if (hasAvx()) return hessianColumnsPassAvx(h, d, out);
#endif
    hessianColumnsPassScalar(h, d, out);
}

void lowerRunsPass(const LowerRuns& h, const double* d, double* scratch, double* out) {
#if defined(__x86_64__)
    if (hasAvx()) return lowerRunsPassAvx(h, d, scratch, out);
#endif
    lowerRunsPassScalar(h, d, scratch, out);
}

void columnMaxima(const double* a, std::int64_t ld, int rows, int cols, double f, double* out) {
#if defined(__x86_64__)
    if (hasAvx()) return columnMaximaAvx(a, ld, rows, cols, f, out);
#endif
    for (int j = 0; j < cols; ++j) out[j] = std::max(out[j], columnMaximumTail(0, a + j * ld, rows, f, 0.0));
}

void denseColumnMaxima(const brask::Dense<double>& a, double f, double* out) {
    const auto* block = dynamic_cast<const brask::DenseRowBlock*>(&a);
    if (!block || block->knownColumnMaxima().size() != static_cast<std::size_t>(a.cols) ||
        !std::isfinite(f) || !(f > 0.0))
        return columnMaxima(a.dataPtr, a.leadingDim, a.rows, a.cols, f, out);
    const std::vector<double>& known = block->knownColumnMaxima();
    for (std::size_t j = 0; j < known.size(); ++j) out[j] = std::max(out[j], f * known[j]);
}

double groupMaximaPass(const double* v, const double* d, const unsigned char* counted, int cols, double e, double* out,
                       double rn) {
#if defined(__x86_64__)
    if (hasAvx()) return groupMaximaPassAvx(v, d, counted, cols, e, out, rn);
#endif
    return groupMaximaTail(0, v, d, counted, cols, e, out, rn);
}

bool divideByNormRoots(double* f, const double* norm, int count, const EquilibrationOptions& o) {
#if defined(__x86_64__)
    if (hasAvx()) return divideByNormRootsAvx(f, norm, count, o);
#endif
    return divideByNormRootsTail(0, f, norm, count, o);
}

void couplingColumnsPass(const CouplingColumns& c, const double* er, const double* d, const unsigned char* counted,
                         double* rn, double* out) {
    const double f = c.f;
    if (c.diagonal) {
#if defined(__x86_64__)
        if (hasAvx()) return diagonalCouplingPassAvx(c.values, c.cols, f, er, d, counted, rn, out);
#endif
        return diagonalCouplingTail(0, c.values, c.cols, f, er, d, counted, rn, out);
    }
    const int* colPtr = c.colPtr;
    const int* rowIdx = c.rowIdx;
    const double* values = c.values;
    for (int j = 0; j < c.cols; ++j) {
        const double dj = d[j];
        double top = 0.0;
        for (int p = colPtr[j]; p < colPtr[j + 1]; ++p) {
            if (values[p] == 0.0) continue;
            const int r = rowIdx[p];
            const double t = er[r] * (f * std::fabs(values[p])) * dj;
            if (counted[j] > 1) raise(rn[r], t);
            top = maxOf(top, t);
        }
        raise(out[j], top);
    }
}

bool anyNonzero(const double* v, int count) {
#if defined(__x86_64__)
    if (hasAvx()) return anyNonzeroAvx(v, count);
#endif
    std::uint64_t bits = 0;
    for (int i = 0; i < count; ++i) bits |= std::bit_cast<std::uint64_t>(v[i]);
    return (bits << 1) != 0;
}

void scaledMagnitudes(const double* v, int count, double f, double* out) {
#if defined(__x86_64__)
    if (hasAvx()) return scaledMagnitudesAvx(v, count, f, out);
#endif
    for (int i = 0; i < count; ++i) out[i] = f * std::fabs(v[i]);
}

bool isDiagonal(const int* colPtr, const int* rowIdx, int rows, int cols) {
    if (cols <= 0 || cols > rows || colPtr[0] != 0) return false;
    for (int j = 0; j < cols; ++j)
        if (colPtr[j + 1] != j + 1 || rowIdx[j] != j) return false;
    return true;
}

double denseColumnPass(const double* v, int rows, const double* er, double f, double d, double* rn, double top) {
#if defined(__x86_64__)
    if (hasAvx()) return denseColumnPassAvx(v, rows, er, f, d, rn, top);
#endif
    return denseColumnTail(0, v, rows, er, f, d, rn, top);
}

}  // namespace zq::equilibration
