#include "prox/QuadPFun.h"

#include "kernel/EigenDecompositions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <type_traits>
#include <utility>

#include "matrix/Simplify.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "kernel/LdlPattern.h"
#include "prox/ErrorSites.h"
#include "prox/PrecisionGettersImpl.h"
#include "vars/IndexRange.h"
#include "vars/VarIndexMap.h"
#include "util/PhaseTimes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zq {

namespace {

std::shared_ptr<brask::Matrix> asMatrixPart(const ValuePtr& v) {
    if (!v) return nullptr;
    ValuePtr s = simplify(v);
    if (!s) return nullptr;
    if (auto m = std::dynamic_pointer_cast<brask::Matrix>(s)) return m;
    return brask::toMatrix(s, true);
}

}  // namespace

struct QuadPFun::ConvexityMemo {
    std::mutex lock;
    const brask::Matrix* quad = nullptr;  // the answer is for this Q ...
    double weight = 0.0;                  // ... and this weight
    bool known = false;
    bool convex = false;
    std::shared_ptr<QP::LdlPattern> ordering;
};

QuadPFun::QuadPFun(const ValuePtr& Q, const ValuePtr& c, const std::vector<Var>& v, double w) {
    vars = v;
    weight = w;
    finish(Q, c);
}

QuadPFun::QuadPFun(const ValuePtr& Q, const std::vector<Var>& v, double w) : QuadPFun(Q, nullptr, v, w) {}

QuadPFun::QuadPFun(const std::vector<Var>& v, double w) : QuadPFun(nullptr, nullptr, v, w) {}

void QuadPFun::finish(const ValuePtr& Q, const ValuePtr& c) {
    memo_ = std::make_shared<ConvexityMemo>();
    quad = asMatrixPart(Q);
    lin = asMatrixPart(c);
    dim = 0;
    for (const auto& x : vars) dim += x.rows();
}

void QuadPFun::collectParams(std::set<ValuePtr>& out) const {
    if (quad) out.insert(quad);
    if (lin) out.insert(lin);
}

bool QuadPFun::isWellFormed() const {
    if (hasOverlappingVars(vars)) return false;
    for (const auto& x : vars) {
        if (x.cols() > 1) return false;
    }
    if (!(weight >= 0.0)) return false;
    if (quad && (quad->rows != dim || quad->cols != dim)) return false;
    if (lin && (lin->rows != 1 || lin->cols != dim)) return false;
    return true;
}

namespace {

// The upper triangle of w * (Q + Q^T) / 2 in compressed columns, rows
// ascending and every diagonal entry stored (zero when Q has none), built by
// one counting pass over Q's entries. False for a non-finite entry.
bool symmetricUpper(const brask::sparse::CscView<double>& q, double w, std::vector<int>& colPtr,
                    std::vector<int>& rowIdx, std::vector<double>& values) {
    const int n = q.cols;
    const int* cp = q.colPtr;
    const int* ri = q.rowIdx;
    const double* v = q.values;
    // Every entry lands in column max(row, col); one diagonal slot per column.
    colPtr.assign(std::size_t(n) + 1, 0);
    for (int j = 0; j < n; ++j) {
        colPtr[std::size_t(j) + 1] += 1;
        for (int k = cp[j]; k < cp[j + 1]; ++k)
            if (ri[k] != j && v[k] != 0.0) ++colPtr[std::size_t(std::max(ri[k], j)) + 1];
    }
    for (int j = 0; j < n; ++j) colPtr[std::size_t(j) + 1] += colPtr[std::size_t(j)];
    std::vector<int> next(colPtr.begin(), colPtr.end() - 1), ownStart(std::size_t(n), 0);
    rowIdx.assign(std::size_t(colPtr[std::size_t(n)]), 0);
    values.assign(rowIdx.size(), 0.0);
    std::vector<double> diag(std::size_t(n), 0.0);
    // Source columns in order: column t first receives, from the columns
    // j < t, rows j ascending (Q's lower part), then its own upper part,
    // rows ascending; the diagonal goes last.
    for (int j = 0; j < n; ++j) {
        ownStart[std::size_t(j)] = next[std::size_t(j)];
        for (int k = cp[j]; k < cp[j + 1]; ++k) {
            if (v[k] == 0.0) continue;
            const int r = ri[k];
            const double e = w * v[k];
            if (!std::isfinite(e)) return false;
            if (r == j) {
                diag[std::size_t(j)] += e;
                continue;
            }
            const int slot = next[std::size_t(std::max(r, j))]++;
            rowIdx[std::size_t(slot)] = std::min(r, j);
            values[std::size_t(slot)] = 0.5 * e;
        }
    }
    // Merge each column's two ascending runs, fold entries met twice (an
    // entry and its mirror) and close the column with its diagonal.
    std::vector<std::pair<int, double>> col;
    int out = 0;
    for (int t = 0; t < n; ++t) {
        const int b = colPtr[std::size_t(t)], e = next[std::size_t(t)];
        col.clear();
        for (int k = b; k < e; ++k) col.emplace_back(rowIdx[std::size_t(k)], values[std::size_t(k)]);
        std::inplace_merge(col.begin(), col.begin() + (ownStart[std::size_t(t)] - b), col.end(),
                           [](const auto& x, const auto& y) { return x.first < y.first; });
        colPtr[std::size_t(t)] = out;
        for (std::size_t k = 0; k < col.size(); ++k) {
            if (k > 0 && col[k].first == col[k - 1].first) {
                values[std::size_t(out) - 1] += col[k].second;
                continue;
            }
            rowIdx[std::size_t(out)] = col[k].first;
            values[std::size_t(out)] = col[k].second;
            ++out;
        }
        rowIdx[std::size_t(out)] = t;
        values[std::size_t(out)] = diag[std::size_t(t)];
        ++out;
    }
    colPtr[std::size_t(n)] = out;
    rowIdx.resize(std::size_t(out));
    values.resize(std::size_t(out));
    return true;
}

// Whether w (Q + Q^T) / 2 is diagonally dominant with a non-negative
// diagonal, from one pass over Q's entries and no copy: an off-diagonal entry
// of the symmetric part is at most half the sum of |w q| over the entry and
// its mirror, so row i's off-diagonal sum is at most half of Q's off-diagonal
// sums over row i and column i (equal when Q is symmetric). True proves
// convexity; false (a non-finite entry included) decides nothing.
bool dominantByRowAndColumnSums(const brask::sparse::CscView<double>& q, double w) {
    const int n = q.cols;
    std::vector<double> diag(std::size_t(n), 0.0), off(std::size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
        // Column j's own sums in registers: no other column adds to them
        // while j is read (an entry of row j in column j is its diagonal),
        // so they take the same terms in the same order.
        double dj = diag[std::size_t(j)], oj = off[std::size_t(j)];
        for (int k = q.colPtr[j]; k < q.colPtr[j + 1]; ++k) {
            const double e = w * q.values[k];
            if (!std::isfinite(e)) return false;
            const int r = q.rowIdx[k];
            if (r == j) {
                dj += e;
                continue;
            }
            off[std::size_t(r)] += 0.5 * std::fabs(e);
            oj += 0.5 * std::fabs(e);
        }
        diag[std::size_t(j)] = dj;
        off[std::size_t(j)] = oj;
    }
    for (int i = 0; i < n; ++i)
        if (!(diag[std::size_t(i)] >= off[std::size_t(i)])) return false;
    return true;
}

// Column j's sums for surelyDominantMirrored: entry k adds to lane (k -
// p0) & 3 of each, every lane a chain of its own, and the lanes are summed
// as (0 + 1) + (2 + 3): w q_kj off the diagonal as 2 (0.5 |w q_kj|), on it
// as itself (+0 elsewhere), and e - e, which is NaN once an entry is not
// finite. The diagonal is its one entry plus +0s (its sign of zero aside).
struct ColumnSums {
    double diagonal = 0.0, off = 0.0, finite = 0.0;
    int diagonals = 0;
};

ColumnSums columnSums(const brask::sparse::CscView<double>& q, double w, int j) {
    double d[4] = {0.0, 0.0, 0.0, 0.0}, s[4] = {0.0, 0.0, 0.0, 0.0}, f[4] = {0.0, 0.0, 0.0, 0.0};
    ColumnSums c;
    const int p0 = q.colPtr[j], p1 = q.colPtr[j + 1];
    for (int k = p0; k < p1; ++k) {
        const double e = w * q.values[k];
        const bool onDiagonal = q.rowIdx[k] == j;
        const int lane = (k - p0) & 3;
        f[lane] += e - e;
        c.diagonals += onDiagonal;
        d[lane] += onDiagonal ? e : 0.0;
        s[lane] += onDiagonal ? 0.0 : 2.0 * (0.5 * std::fabs(e));
    }
    c.diagonal = (d[0] + d[1]) + (d[2] + d[3]);
    c.off = (s[0] + s[1]) + (s[2] + s[3]);
    c.finite = (f[0] + f[1]) + (f[2] + f[3]);
    return c;
}

#if defined(__x86_64__)
bool hasAvx() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return has;
}

// (0 + 1) + (2 + 3) of a vector's lanes.
__attribute__((target("avx"))) inline double pairwiseSum(__m256d v) {
    const __m128d lo = _mm256_castpd256_pd128(v), hi = _mm256_extractf128_pd(v, 1);
    return _mm_cvtsd_f64(_mm_add_sd(_mm_add_sd(lo, _mm_unpackhi_pd(lo, lo)), _mm_add_sd(hi, _mm_unpackhi_pd(hi, hi))));
}

// Lanes kLaneMask + 4 - k .. + 7 - k select the first k of four.
alignas(32) constexpr std::int64_t kLaneMask[8] = {-1, -1, -1, -1, 0, 0, 0, 0};

// The running sums of columnSumsAvx, four lanes each.
struct LaneSums {
    __m256d diagonal, off, finite;
    int diagonals;
};

// Four entries in the lanes `live` selects: a lane's diagonal mask keeps e
// (or +0) and its complement the off-diagonal term (or +0), as the selects
// do; a lane left out adds +0 to each sum.
__attribute__((target("avx"))) inline void addLanes(LaneSums& s, __m256d w, __m256d v, __m128i rows, __m128i j,
                                                    __m128i live) {
    const __m256d e = _mm256_mul_pd(w, v);
    // e - e is +0 or NaN, and +0 + +0 is +0: an OR of the bits gives the
    // sum's answer without waiting on the add.
    s.finite = _mm256_or_pd(s.finite, _mm256_sub_pd(e, e));
    const __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(rows, j), live);
    s.diagonals += __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(eq))));
    const __m256d mask = _mm256_castsi256_pd(
        _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi32(eq, eq)), _mm_unpackhi_epi32(eq, eq), 1));
    // One diagonal entry in a column (two are refused): the OR of e with +0s is e.
    s.diagonal = _mm256_or_pd(s.diagonal, _mm256_and_pd(mask, e));
    const __m256d term =
        _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_mul_pd(_mm256_set1_pd(0.5), _mm256_andnot_pd(_mm256_set1_pd(-0.0), e)));
    s.off = _mm256_add_pd(s.off, _mm256_andnot_pd(mask, term));
}

// Four entries at a time, one in each lane, the last one to three in
// masked lanes, which leave the sums as they are (the off and finite lanes
// are never -0).
__attribute__((target("avx"))) ColumnSums columnSumsAvx(const brask::sparse::CscView<double>& q, double w, int j) {
    const int p0 = q.colPtr[j], p1 = q.colPtr[j + 1];
    const __m256d vw = _mm256_set1_pd(w);
    const __m128i vj = _mm_set1_epi32(j), all = _mm_set1_epi32(-1);
    LaneSums s{_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), 0};
    int k = p0;
    for (; k + 4 <= p1; k += 4)
        addLanes(s, vw, _mm256_loadu_pd(q.values + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.rowIdx + k)),
                 vj, all);
    if (k < p1) {
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneMask + 4 - (p1 - k)));
        // The 32-bit halves of the 64-bit lane masks: one per row index.
        const __m128i live = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm256_castsi256_si128(lanes)),
                                                             _mm_castsi128_ps(_mm256_extractf128_si256(lanes, 1)),
                                                             _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i rows = _mm_castps_si128(_mm_maskload_ps(reinterpret_cast<const float*>(q.rowIdx + k), live));
        addLanes(s, vw, _mm256_maskload_pd(q.values + k, lanes), rows, vj, live);
    }
    return {pairwiseSum(s.diagonal), pairwiseSum(s.off), pairwiseSum(s.finite), s.diagonals};
}
#endif

// The same answer, when it is true, for a Q known equal to its transpose,
// from sums that vectorise. Row i's off-diagonal entries are then column i's,
// so the walk's sum for i is column i's off-diagonal |w q| summed exactly,
// rounded by at most (2c) u relatively (c entries in the column, all terms
// non-negative), and four running sums in any order are as close to the
// exact sum. A diagonal that exceeds the four sums by a margin covering both
// roundings exceeds the walk's sum. False is "not sure": the walk decides.
bool surelyDominantMirrored(const brask::sparse::CscView<double>& q, double w) {
    constexpr double u = DBL_EPSILON / 2;
    const int n = q.cols;
#if defined(__x86_64__)
    const bool avx = hasAvx();
#endif
    for (int j = 0; j < n; ++j) {
        const int count = q.colPtr[j + 1] - q.colPtr[j];
        const double margin = 16.0 * (double(count) + 2.0) * u;
        if (margin > 0.01) return false;
#if defined(__x86_64__)
        const ColumnSums c = avx ? columnSumsAvx(q, w, j) : columnSums(q, w, j);
#else
        const ColumnSums c = columnSums(q, w, j);
#endif
        // The diagonal as the walk sums it (a column of two diagonal
        // entries is left to the walk).
        if (c.diagonals > 1) return false;
        if (!(c.finite == 0.0) || !std::isfinite(c.off) || !(c.diagonal >= c.off * (1.0 + margin))) return false;
    }
    return true;
}

// Off-diagonal entries that cancelled to zero leave the pattern, as they
// leave the x-step system's, so that the two can share an ordering.
void dropZeroOffDiagonals(int n, std::vector<int>& colPtr, std::vector<int>& rowIdx, std::vector<double>& values) {
    int out = 0;
    for (int j = 0; j < n; ++j) {
        const int b = colPtr[std::size_t(j)], e = colPtr[std::size_t(j) + 1];
        colPtr[std::size_t(j)] = out;
        for (int k = b; k < e; ++k) {
            if (values[std::size_t(k)] == 0.0 && rowIdx[std::size_t(k)] != j) continue;
            rowIdx[std::size_t(out)] = rowIdx[std::size_t(k)];
            values[std::size_t(out)] = values[std::size_t(k)];
            ++out;
        }
    }
    colPtr[std::size_t(n)] = out;
    rowIdx.resize(std::size_t(out));
    values.resize(std::size_t(out));
}

bool denseFactorises(int n, const std::vector<int>& colPtr, const std::vector<int>& rowIdx,
                     const std::vector<double>& values) {
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(n, n);
    for (int j = 0; j < n; ++j)
        for (int k = colPtr[std::size_t(j)]; k < colPtr[std::size_t(j) + 1]; ++k) {
            S(rowIdx[std::size_t(k)], j) = values[std::size_t(k)];
            S(j, rowIdx[std::size_t(k)]) = values[std::size_t(k)];
        }
    Eigen::LLT<Eigen::MatrixXd> llt(S);
    return llt.info() == Eigen::Success;
}

}  // namespace

bool QuadPFun::isConvex() const {
    if (weight == 0.0 || !quad) return true;
    if (!(weight == weight)) return false;
    const int n = quad->rows;
    if (n != quad->cols || n <= 0) return false;
    std::lock_guard<std::mutex> guard(memo_->lock);
    if (memo_->known && memo_->quad == quad.get() && memo_->weight == weight) return memo_->convex;
    memo_->quad = quad.get();
    memo_->weight = weight;
    memo_->known = true;
    memo_->convex = false;
    // Q's own arrays when it has them: a copy of a large Q costs more than
    // the whole test. Stored zeros are skipped, as a copy leaves them out.
    brask::sparse::CscArraysD copy;
    const brask::sparse::CscView<double> q = brask::sparse::compressedColumns(*quad, copy);
    // The usual convex Q (a symmetric dominant one) needs no upper triangle.
    const auto* stored = dynamic_cast<const brask::sparse::CSCData*>(quad.get());
    if (stored && stored->knownSymmetric() && surelyDominantMirrored(q, weight)) return memo_->convex = true;
    if (dominantByRowAndColumnSums(q, weight)) return memo_->convex = true;
    std::vector<int> colPtr, rowIdx;
    std::vector<double> values;
    if (!symmetricUpper(q, weight, colPtr, rowIdx, values)) return false;
    // Diagonal dominance first: it needs no factorisation.
    std::vector<double> offRowSum(std::size_t(n), 0.0);
    std::vector<double> diag(std::size_t(n), 0.0);
    for (int j = 0; j < n; ++j)
        for (int k = colPtr[std::size_t(j)]; k < colPtr[std::size_t(j) + 1]; ++k) {
            const int r = rowIdx[std::size_t(k)];
            if (r == j) {
                diag[std::size_t(j)] = values[std::size_t(k)];
                continue;
            }
            offRowSum[std::size_t(r)] += std::fabs(values[std::size_t(k)]);
            offRowSum[std::size_t(j)] += std::fabs(values[std::size_t(k)]);
        }
    double scale = 0.0;
    bool dominant = true;
    for (int i = 0; i < n; ++i) {
        const auto k = std::size_t(i);
        if (diag[k] < 0.0) return false;  // a PSD matrix has no negative diagonal entry
        dominant = dominant && diag[k] >= offRowSum[k];
        scale = std::max(scale, diag[k] + offRowSum[k]);
    }
    if (dominant) return memo_->convex = true;
    // Semidefinite up to a relative 1e-9: definite once shifted by that.
    const double shift = 1e-9 * scale;
    dropZeroOffDiagonals(n, colPtr, rowIdx, values);
    for (int j = 0; j < n; ++j) values[std::size_t(colPtr[std::size_t(j) + 1]) - 1] += shift;
    const util::PhaseTimer factorisationTime(util::kFactorisations);
    if (double(values.size()) > double(n) * double(n) / 8 && n <= 4096)
        return memo_->convex = denseFactorises(n, colPtr, rowIdx, values);
    return memo_->convex = QP::isPositiveDefinite(n, colPtr, rowIdx, values, memo_->ordering);
}

std::shared_ptr<QP::LdlPattern> QuadPFun::convexityOrdering() const {
    std::lock_guard<std::mutex> guard(memo_->lock);
    return memo_->quad == quad.get() ? memo_->ordering : nullptr;
}

namespace {

struct QuadData {
    std::shared_ptr<const brask::Matrix> Q, c;
    int n;
    double w;
};

QuadData quadData(const QuadPFun& f) {
    const int n = f.dim;
    if (n > 0) {
        if (f.quad && (f.quad->rows != n || f.quad->cols != n)) {
            throw DimConsistentException(prox_error::kQuadPFun,
                                         "quadratic matrix does not match the element count");
        }
        if (f.lin && !(f.lin->rows == 1 && (f.lin->cols == n || f.lin->cols == 1))) {
            throw DimConsistentException(prox_error::kQuadPFun,
                                         "linear coefficients do not match the element count");
        }
    }
    return {f.quad, f.lin, n, f.weight};
}

}  // namespace

template <class T>
VecFun<T> QuadPFun::valueFun() const {
    QuadData d = quadData(*this);
    if (d.n <= 0 || (!d.Q && !d.c)) return [](const T*) { return T(0); };
    return [d](const T* x) {
        const int n = d.n;
        T s = 0;
        if (d.Q) {
            std::vector<T> y(static_cast<std::size_t>(n), T(0));
            if constexpr (std::is_same_v<T, double>) {
                d.Q->gemv(x, y.data(), false, 1.0, 0.0);
            } else {
                d.Q->sgemv(x, y.data(), false, 1.0f, 0.0f);
            }
            for (int i = 0; i < n; ++i) s += y[i] * x[i];
            if (!d.c) return static_cast<T>(static_cast<double>(s) * d.w * 0.5);
            s = T(0.5) * s;
        }
        for (int i = 0; i < n; ++i) {
            s = static_cast<T>(static_cast<double>(s) +
                               d.c->getBroadcast(0, i) * static_cast<double>(x[i]));
        }
        return static_cast<T>(static_cast<double>(s) * d.w);
    };
}

template class PrecisionGetters<QuadPFun>;

std::ostream& QuadPFun::print(std::ostream& os, DumpContext ctx) const {
    const bool single = vars.size() == 1;
    auto writeVars = [&](bool transposed) {
        if (single) {
            vars.front().dump(os, ctx);
            if (transposed) os << "^T*";
            return;
        }
        os << "[";
        for (std::size_t k = 0; k < vars.size(); ++k) {
            if (k > 0) os << ",";
            vars[k].dump(os, ctx);
        }
        os << (transposed ? "]^T*" : "]");
    };
    if (quad) {
        os << "0.5*";
        writeVars(true);
        quad->dump(os, ctx);
        os << "*";
        writeVars(false);
    }
    if (lin) {
        if (quad) os << " + ";
        lin->dump(os, ctx);
        os << "*";
        writeVars(false);
    }
    return os;
}

// ---- merging ---------------------------------------------------------------------

namespace {

// Positions of storage indices within a sorted list of disjoint ranges.
class RangePositions {
public:
    explicit RangePositions(const RangeList& sorted) : ranges_(sorted) {
        std::uint64_t before = 0;
        for (const auto& r : ranges_) {
            offsets_.push_back(before);
            before += r.length();
        }
        total_ = before;
    }
    std::uint64_t total() const { return total_; }
    int operator()(std::uint64_t index) const {
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
                                   [](std::uint64_t i, const IndexRange& r) { return i < r.start; });
        const auto k = static_cast<std::size_t>(it - ranges_.begin()) - 1;
        return static_cast<int>(offsets_[k] + (index - ranges_[k].start));
    }

private:
    RangeList ranges_;
    std::vector<std::uint64_t> offsets_;
    std::uint64_t total_ = 0;
};

}  // namespace

std::shared_ptr<QuadPFun> mergeQuadPFuns(const std::vector<VarQuadraticForm>& forms) {
    if (forms.empty()) throw DimConsistentException(prox_error::kQuadPFun, "nothing to merge");
    const Memory memory = forms.front().var.memory();
    RangeList all;
    for (const auto& f : forms) {
        if (f.var.memory() != memory)
            throw DimConsistentException(prox_error::kQuadPFun, "forms over different storages");
        RangeList r = f.var.normalizedRanges();
        all.insert(all.end(), r.begin(), r.end());
    }
    sortRanges(all);
    mergeSortedRanges(all);
    const RangePositions position(all);

    std::vector<int> rows, cols;
    std::vector<double> values;
    std::vector<std::pair<int, double>> linear;
    for (const auto& f : forms) {
        std::vector<int> P;
        for (const auto& r : f.var.normalizedRanges()) {
            for (std::uint64_t j = r.start; j < r.end; ++j) P.push_back(position(j));
        }
        const std::size_t m = P.size();
        if (f.form.Q) {
            if (static_cast<std::size_t>(f.form.Q->rows) > m || static_cast<std::size_t>(f.form.Q->cols) > m) {
                throw DimConsistentException(prox_error::kQuadPFun,
                                             "quadratic part larger than its variable");
            }
            std::vector<int> r, c;
            std::vector<double> v;
            f.form.Q->emitTriplets(r, c, v);
            for (std::size_t k = 0; k < r.size(); ++k) {
                rows.push_back(P[static_cast<std::size_t>(r[k])]);
                cols.push_back(P[static_cast<std::size_t>(c[k])]);
            }
            values.insert(values.end(), v.begin(), v.end());
        }
        if (f.form.c.size() > m)
            throw DimConsistentException(prox_error::kQuadPFun,
                                         "more linear coefficients than elements");
        for (std::size_t k = 0; k < f.form.c.size(); ++k) linear.emplace_back(P[k], f.form.c[k]);
    }
    const int N = static_cast<int>(position.total());
    ValuePtr Q = brask::fromTriplets(rows, cols, values, N, N);

    linear.erase(std::remove_if(linear.begin(), linear.end(), [](const auto& e) { return e.second == 0.0; }),
                 linear.end());
    std::sort(linear.begin(), linear.end());
    std::vector<std::pair<int, double>> folded;
    for (const auto& e : linear) {
        if (!folded.empty() && folded.back().first == e.first) {
            folded.back().second += e.second;  // a sum of 0 stays
        } else {
            folded.push_back(e);
        }
    }
    std::vector<Var> vars{Var(memory, all)};
    if (folded.empty()) return std::make_shared<QuadPFun>(Q, vars, 1.0);
    std::vector<double> row(static_cast<std::size_t>(N), 0.0);
    for (const auto& [p, v] : folded) row[static_cast<std::size_t>(p)] = v;
    return std::make_shared<QuadPFun>(Q, brask::makeDenseMat(1, N, row), vars, 1.0);
}

}  // namespace zq
