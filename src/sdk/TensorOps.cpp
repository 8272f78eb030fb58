// Elementwise arithmetic, maps, folds and reductions, slicing and
// transposition of SdkTensor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"

namespace {

// The operator is a template argument, so it is chosen at compile time and the element loops below
// carry no branch on it.
enum class BinOp { Add, Sub, Mul, Div, Pow };

// Each instantiation keeps a single return and discards the others. The order of x and y matters
// for Sub, Div and Pow. Two zero operands give 0 for Add, Sub and Mul, but 0 / 0 is NaN and pow(0,
// 0) is 1, which is why binary treats the implicit zeros of Div and Pow separately.
template <BinOp op>
inline double apply(double x, double y) {
    if constexpr (op == BinOp::Add) return x + y;
    if constexpr (op == BinOp::Sub) return x - y;
    if constexpr (op == BinOp::Mul) return x * y;
    if constexpr (op == BinOp::Div) return x / y;
    if constexpr (op == BinOp::Pow) return std::pow(x, y);
}

// Values at or below the threshold in magnitude become 0.0; NaN is kept.
inline double snap(double v, double eps) { return std::fabs(v) <= eps ? 0.0 : v; }
// The exact complement of the test in snap: a value that snap turns into 0.0 gets no sparse entry.
// The negated comparison makes NaN count as an entry.
inline bool kept(double v, double eps) { return !(std::fabs(v) <= eps); }

// True when some element of t (as a divisor) is 0.0. Reads without sorting.
bool hasZeroElement(const SdkTensor& t) {
    const uint64_t count = t.elementCount();
    // An empty divisor holds no zero, so dividing by it is not refused.
    if (count == 0) return false;
    if (const SdkDenseData* d = t.denseEntries()) {
        for (uint64_t i = 0; i < count; ++i)
            if (d->values[i] == 0.0) return true;
        return false;
    }
    const SdkSparseData& s = *t.sparseEntries();
    for (uint64_t k = 0; k < s.nnz; ++k)
        if (s.values[k] == 0.0) return true;
    // Fewer entries than elements leaves at least one implicit zero.
    if (s.nnz < count) return true;
    // Enough entries can still miss an element when indices repeat: with 4 elements and indices 0,
    // 1, 1, 3 only three are distinct, so element 2 is an implicit zero. The sort runs on a copy
    // because t is const.
    std::vector<uint64_t> ind(s.indices, s.indices + s.nnz);
    std::sort(ind.begin(), ind.end());
    return static_cast<uint64_t>(std::unique(ind.begin(), ind.end()) - ind.begin()) < count;
}

// Per axis of the target: the operand's stride, 0 where it repeats.
std::vector<int64_t> broadcastStrides(const SdkShape& operand, const SdkShape& target) {
    // Axes are matched from the last one backwards, and axes the operand lacks keep stride 0. An
    // operand of shape {3, 1} against the target {2, 3, 4} gets {0, 1, 0}: its single column
    // repeats along the last axis, its rows advance by 1, and the whole operand repeats along the
    // first axis.
    const int r = target.rank();
    std::vector<int64_t> out(static_cast<std::size_t>(r), 0);
    int64_t s = 1;
    for (int i = 0; i < operand.rank(); ++i) {
        const int k = r - 1 - i;
        const int size = operand.dim(operand.rank() - 1 - i);
        out[static_cast<std::size_t>(k)] = (size == 1 && target.dim(k) != 1) ? 0 : s;
        s *= size;
    }
    return out;
}

// Both operands dense: every result element computed in one odometer walk,
// the last axis as the inner loop.
template <BinOp op>
SdkTensor denseBinary(const SdkDenseData& a, const SdkDenseData& b, const SdkShape& common) {
    // The buffer starts without defined contents, so each path below has to write all count
    // elements before returning.
    SdkDenseData out = SdkDenseData::uninitialised(common);
    const double eps = sdk::zeroThreshold();
    const uint64_t count = out.count();
    if (count == 0) return SdkTensor(std::move(out));
    const int r = common.rank();
    const double* x = a.values;
    const double* y = b.values;
    double* z = out.values;
    // Broadcasting only repeats axes of size 1, so operands with as many elements as the result
    // share its row-major layout and can be walked with one flat index. Rank 0 also ends here,
    // which keeps the r - 1 accesses below in range.
    if (r == 0 || (a.count() == count && b.count() == count)) {
        for (uint64_t i = 0; i < count; ++i) z[i] = snap(apply<op>(x[i], y[i]), eps);
        return SdkTensor(std::move(out));
    }
    const std::vector<int64_t> sa = broadcastStrides(a.shape, common);
    const std::vector<int64_t> sb = broadcastStrides(b.shape, common);
    const int64_t len = common.dim(r - 1);
    const int64_t ia = sa[static_cast<std::size_t>(r - 1)], ib = sb[static_cast<std::size_t>(r - 1)];
    // The empty result has already returned, so len is at least 1 and the division is valid.
    const uint64_t rows = count / static_cast<uint64_t>(len);
    std::vector<int> coord(static_cast<std::size_t>(r), 0);
    int64_t oa = 0, ob = 0;
    for (uint64_t row = 0; row < rows; ++row) {
        const double* xr = x + oa;
        const double* yr = y + ob;
        double* zr = z + row * static_cast<uint64_t>(len);
        // The stride on the last axis selects the loop. A stride of 0 means that the operand holds
        // one value for the whole row, so it is read once before the loop.
        if (ia == 1 && ib == 1) {
            for (int64_t j = 0; j < len; ++j) zr[j] = snap(apply<op>(xr[j], yr[j]), eps);
        } else if (ia == 1 && ib == 0) {
            const double yv = *yr;
            for (int64_t j = 0; j < len; ++j) zr[j] = snap(apply<op>(xr[j], yv), eps);
        } else if (ia == 0 && ib == 1) {
            const double xv = *xr;
            for (int64_t j = 0; j < len; ++j) zr[j] = snap(apply<op>(xv, yr[j]), eps);
        } else {
            for (int64_t j = 0; j < len; ++j) zr[j] = snap(apply<op>(xr[j * ia], yr[j * ib]), eps);
        }
        // Next row: odometer over the axes before the last.
        for (int k = r - 2; k >= 0; --k) {
            // The offsets move together with the coordinate. When an axis reaches its size, its
            // full travel is taken back and the carry goes to the axis before it. For {2, 3, 4},
            // after three rows axis 1 stands at 3, so three strides are subtracted, it returns to
            // 0 and axis 0 advances.
            const std::size_t kk = static_cast<std::size_t>(k);
            ++coord[kk];
            oa += sa[kk];
            ob += sb[kk];
            if (coord[kk] < common.dim(k)) break;
            oa -= sa[kk] * coord[kk];
            ob -= sb[kk] * coord[kk];
            coord[kk] = 0;
        }
    }
    return SdkTensor(std::move(out));
}

// The broadcast merge of exactly two operands, without the general merge's
// per-operand bookkeeping.
template <class F>
bool mergeTwo(SdkTensor& a, SdkElementCursor::Mode ma, SdkTensor& b, SdkElementCursor::Mode mb,
              const SdkShape& shape, F&& f) {
    // Both cursors report indices in the target shape and must deliver them in ascending order, as
    // the merge compares only their current positions. f gets the result index and both values,
    // with 0.0 for an operand that has nothing there.
    SdkElementCursor ca(a, ma), cb(b, mb);
    ca.setTarget(shape);
    cb.setTarget(shape);
    bool la = ca.advance(), lb = cb.advance();
    double v[2];
    while (la || lb) {
        // The smaller current index goes next. With a at 2 and 5 and b at 5 and 7, f is called for
        // 2 with {a, 0}, for 5 with {a, b} and for 7 with {0, b}.
        const uint64_t e = la && (!lb || ca.index() <= cb.index()) ? ca.index() : cb.index();
        v[0] = v[1] = 0.0;
        if (la && ca.index() == e) {
            v[0] = ca.value();
            la = ca.advance();
        }
        if (lb && cb.index() == e) {
            v[1] = cb.value();
            lb = cb.advance();
        }
        // A false from f ends the merge at once and becomes the return value, so a caller can tell
        // a refused element from a completed walk.
        if (!f(e, v)) return false;
    }
    return true;
}

// True when x op y is 0 for x = 0 and every element y of the dense d: then a
// sparse x decides where the result has entries.
template <BinOp op>
bool keepsZeros(const SdkDenseData& d) {
    // One element that fails the test is enough to answer false. For an empty d the loop does not
    // run and the answer is true; binary checks for elements before it calls this.
    const uint64_t n = d.count();
    for (uint64_t i = 0; i < n; ++i) {
        const double y = d.values[i];
        // 0 + y and 0 - y are 0 for y = 0; 0 * y for finite y; 0 / y for y
        // other than 0 and NaN; 0^y for y > 0.
        bool zero;
        if constexpr (op == BinOp::Add || op == BinOp::Sub) zero = y == 0.0;
        else if constexpr (op == BinOp::Mul) zero = std::isfinite(y);
        else if constexpr (op == BinOp::Div) zero = y != 0.0 && !std::isnan(y);
        else zero = y > 0.0;
        if (!zero) return false;
    }
    return true;
}

// x op y over the stored entries of a sparse x of the result's shape, the
// dense y read where it broadcasts from.
template <BinOp op>
SdkTensor overStoredEntries(SdkTensor& a, const SdkDenseData& b, const SdkShape& common) {
    const double eps = sdk::zeroThreshold();
    // Only positions where a is nonzero are visited. That is correct only after keepsZeros has
    // held for b, since the skipped positions are taken to be 0 in the result.
    SdkElementCursor ca(a, SdkElementCursor::SkipZeros);
    ca.setTarget(common);
    SdkCoordList list;
    while (ca.advance()) {
        const double r = apply<op>(ca.value(), b.values[common.broadcastSourceIndex(b.shape, ca.index())]);
        if (kept(r, eps)) list.push(ca.index(), r);
    }
    SdkSparseData out = sparseFromCoordList(common, list);
    // The cursor hands out ascending indices, so the pushed entries are already in order.
    out.sorted = true;
    return SdkTensor(std::move(out));
}

// Computes a op b in the cheapest form that fits. Two dense operands go to denseBinary; a sparse a
// over a dense b that preserves zeros walks only a's entries; a result known in advance to be
// mostly nonzero is filled and then patched. The remaining cases go through the two-cursor merge,
// into a dense array when a is dense and otherwise into a counted sparse one. Incompatible shapes
// and zero divisors give a failed result.
template <BinOp op>
SdkTensorResult binary(SdkTensor& a, SdkTensor& b) {
    SdkShape common = a.shape();
    if (!common.broadcastWith(b.shape()) || common.elementCount() == INT64_MAX)
        return SdkTensorResult::failed();
    constexpr bool everyElement = op == BinOp::Div || op == BinOp::Pow;
    // Every element of b is used at least once when the result is not empty, so a single zero
    // divisor fails the whole division before any output is allocated. An empty result divides
    // nothing and passes.
    if (op == BinOp::Div && hasZeroElement(b) && common.elementCount() > 0)
        return SdkTensorResult::failed();
    if (a.isDense() && b.isDense())
        return SdkTensorResult::of(denseBinary<op>(*a.denseEntries(), *b.denseEntries(), common));
    const double eps = sdk::zeroThreshold();
    const uint64_t total = static_cast<uint64_t>(common.elementCount());
    // A sparse a whose implicit zeros meet every element b reaches (unless
    // b keeps them zero: then the result has entries only where a does): a
    // result with entries at more than half its elements is dense by nature
    // and made dense (the smaller form), so no array passes a dense one.
    bool walksEveryElement = false;
    if (!a.isDense() && (b.isDense() || everyElement)) {
        // a must already have the common shape: its stored entries then correspond one to one with
        // the places where the result can be nonzero. If a were broadcast, or b turned zeros into
        // something else, the general path is needed.
        if (b.isDense() && b.elementCount() > 0 && a.shape() == common && keepsZeros<op>(*b.denseEntries()))
            return SdkTensorResult::of(overStoredEntries<op>(a, *b.denseEntries(), common));
        // From here the work grows with the size of the result and not with the number of entries,
        // so it is checked against the limit before any walk starts.
        sdk::requireWork(total, sizeof(double), "elementwise arithmetic of a sparse tensor");
        walksEveryElement = true;
        // Known dense at once: b is one value everywhere (a scalar) or a
        // sparse tensor of a's shape, so a's implicit zeros, more than half
        // the elements, all give the same entry. The result is that entry,
        // with the stored entries of either written over it.
        const bool scalar = b.isDense() && b.elementCount() == 1;
        if (a.shape() == common && (scalar || (!b.isDense() && b.shape() == common))) {
            const double y = scalar ? b.denseEntries()->values[0] : 0.0;
            // The value that a pair of implicit zeros produces, or an implicit zero of a against
            // the scalar: adding the scalar 3 gives 3, and raising sparse to sparse gives pow(0,
            // 0) = 1.
            const double zero = apply<op>(0.0, y);
            const uint64_t stored = a.sparseEntries()->nnz + (scalar ? 0 : b.sparseEntries()->nnz);
            // The stored count is an upper bound on the elements that may differ from the fill,
            // capped at total so that the unsigned subtraction cannot wrap. With 10 elements, 4
            // stored entries leave 6 and 12 > 10 takes this path; 5 stored leave 5 and 10 > 10
            // does not.
            if (kept(zero, eps) && 2 * (total - std::min(total, stored)) > total) {
                SdkDenseData out = SdkDenseData::uninitialised(common);
                // The fill must come first, because the walks below overwrite only positions where
                // an operand has a nonzero value.
                std::fill(out.values, out.values + total, snap(zero, eps));
                double* z = out.values;
                if (scalar) {
                    SdkElementCursor ca(a, SdkElementCursor::SkipZeros);
                    while (ca.advance()) z[ca.index()] = snap(apply<op>(ca.value(), y), eps);
                } else if (!mergeTwo(a, SdkElementCursor::SkipZeros, b, SdkElementCursor::SkipZeros,
                                     common, [&](uint64_t e, const double* v) {
                                         if (op == BinOp::Div && v[1] == 0.0) return false;
                                         z[e] = snap(apply<op>(v[0], v[1]), eps);
                                         return true;
                                     })) {
                    return SdkTensorResult::failed();
                }
                return SdkTensorResult::of(SdkTensor(std::move(out)));
            }
        }
    }

    // Add, Sub and Mul give 0 where both operands are 0, so such positions can be skipped. Div and
    // Pow do not, so b is walked over all of its elements and the merge reaches every position of
    // the result.
    const SdkElementCursor::Mode mb = everyElement ? SdkElementCursor::AllElements : SdkElementCursor::SkipZeros;
    auto merge = [&](auto&& f) { return mergeTwo(a, SdkElementCursor::SkipZeros, b, mb, common, f); };
    // Starts from zeros because the merge may skip positions; those are the ones whose result is
    // 0.
    auto denseResult = [&] {
        SdkDenseData out = SdkDenseData::zeros(common);
        double* z = out.values;
        const bool ran = merge([&](uint64_t e, const double* v) {
            if (op == BinOp::Div && v[1] == 0.0) return false;
            z[e] = snap(apply<op>(v[0], v[1]), eps);
            return true;
        });
        if (!ran) return SdkTensorResult::failed();
        return SdkTensorResult::of(SdkTensor(std::move(out)));
    };
    if (a.isDense()) return denseResult();
    // First of two passes: it counts the values that survive the threshold, so that the sparse
    // arrays can be allocated at their final size.
    uint64_t count = 0;
    const bool ran = merge([&](uint64_t, const double* v) {
        if (op == BinOp::Div && v[1] == 0.0) return false;
        count += kept(apply<op>(v[0], v[1]), eps);
        return true;
    });
    if (!ran) return SdkTensorResult::failed();
    // Only a merge that may visit every element can switch to the dense form here. With 10
    // elements, 6 entries make the result dense and 5 leave it sparse.
    if (walksEveryElement && 2 * count > total) return denseResult();
    SdkSparseData out = SdkSparseData::allocate(common, count);
    uint64_t k = 0;
    // The second pass repeats the same merge with the same kept test, so it finds the entries
    // counted before. Zero divisors need no check here, since the first pass would already have
    // returned. The k < count bound keeps the writes inside the allocation.
    merge([&](uint64_t e, const double* v) {
        const double r = apply<op>(v[0], v[1]);
        if (kept(r, eps) && k < count) {
            out.indices[k] = e;
            out.values[k] = r;
            ++k;
        }
        return true;
    });
    out.nnz = k;
    // The merge visits indices in ascending order, so the entries were written sorted.
    out.sorted = true;
    return SdkTensorResult::of(SdkTensor(std::move(out)));
}

// Drops the success flag of map, so it is only for kernels that return true for every input, as
// those below do.
SdkTensor mapNoFail(SdkTensor& t, SdkTensor::UnaryKernel f) {
    return std::move(SdkTensor::map(t, f).tensor);
}

}  // namespace

SdkTensorResult SdkTensor::add(SdkTensor& a, SdkTensor& b) { return binary<BinOp::Add>(a, b); }
SdkTensorResult SdkTensor::sub(SdkTensor& a, SdkTensor& b) { return binary<BinOp::Sub>(a, b); }
SdkTensorResult SdkTensor::mul(SdkTensor& a, SdkTensor& b) { return binary<BinOp::Mul>(a, b); }
SdkTensorResult SdkTensor::div(SdkTensor& a, SdkTensor& b) { return binary<BinOp::Div>(a, b); }
SdkTensorResult SdkTensor::pow(SdkTensor& a, SdkTensor& b) { return binary<BinOp::Pow>(a, b); }

// ---- unary maps ------------------------------------------------------------------

SdkTensorResult SdkTensor::map(SdkTensor& t, UnaryKernel f) {
    // Dense input is mapped element by element, and the first refusal by the kernel discards the
    // partly written output.
    if (const SdkDenseData* d = t.denseEntries()) {
        SdkDenseData out = SdkDenseData::uninitialised(d->shape);
        const uint64_t n = d->count();
        for (uint64_t i = 0; i < n; ++i)
            if (!f(d->values[i], out.values[i])) return SdkTensorResult::failed();
        return SdkTensorResult::of(SdkTensor(std::move(out)));
    }
    SdkSparseData& s = *t.sparseEntries();
    double atZero = 0.0;
    // The kernel is tried on 0.0 first because that value decides the form of the result. A kernel
    // that refuses 0.0 fails the map even if the tensor has no implicit zero.
    if (!f(0.0, atZero)) return SdkTensorResult::failed();
    const uint64_t count = s.shape.elementCount() < 0 ? 0 : static_cast<uint64_t>(s.shape.elementCount());
    bool everyStored = false;
    // When f(0) is nonzero, the sparse form can only be kept if there are no implicit zeros. After
    // sorting, that holds exactly when the indices read 0, 1, 2 and so on up to count - 1; a
    // repeated or absent index breaks the sequence.
    if (atZero != 0.0 && s.nnz >= count) {
        s.ensureSorted();
        everyStored = s.nnz == count;
        for (uint64_t k = 0; k < s.nnz && everyStored; ++k) everyStored = s.indices[k] == k;
    }
    if (atZero == 0.0 || everyStored) {
        SdkCoordList list;
        for (uint64_t k = 0; k < s.nnz; ++k) {
            double v;
            if (!f(s.values[k], v)) return SdkTensorResult::failed();
            // Only exact zeros are dropped here, without the threshold that the binary operations
            // use. NaN compares unequal to 0.0 and stays an entry.
            if (v != 0.0) list.push(s.indices[k], v);
        }
        SdkSparseData out = sparseFromCoordList(s.shape, list);
        return SdkTensorResult::of(SdkTensor(std::move(out)));
    }
    // f(0) is not zero: every implicit zero becomes f(0), so the result is
    // dense by nature and made dense at once (the array obeys the work
    // limit). A repeated index keeps its last stored value, as the dense
    // form of a sparse tensor does.
    SdkDenseData out = SdkDenseData::uninitialised(s.shape);
    // The fill covers the implicit zeros, and the loop then writes the stored elements over it.
    // For exp, an element without an entry becomes 1.
    std::fill(out.values, out.values + count, atZero);
    for (uint64_t k = 0; k < s.nnz; ++k) {
        double v;
        if (!f(s.values[k], v)) return SdkTensorResult::failed();
        if (s.indices[k] < count) out.values[s.indices[k]] = v;
    }
    return SdkTensorResult::of(SdkTensor(std::move(out)));
}

// An implicit zero maps to -0.0, which compares equal to 0.0, so a sparse tensor stays sparse.
SdkTensor SdkTensor::negate(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) { return y = -x, true; });
}
SdkTensor SdkTensor::abs(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) { return y = std::fabs(x), true; });
}
SdkTensor SdkTensor::exp(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) { return y = std::exp(x), true; });
}
// log(0) is minus infinity, so a sparse tensor with implicit zeros becomes dense with that value
// in their place.
SdkTensor SdkTensor::log(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) { return y = std::log(x), true; });
}
SdkTensor SdkTensor::negLog(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) { return y = -std::log(x), true; });
}
// Quadratic inside (-1, 1) and linear outside, with both branches giving 0.5 at magnitude 1. An
// input of 0.5 gives 0.125 and -3 gives 2.5. Zero maps to zero, so sparse input stays sparse.
SdkTensor SdkTensor::huber(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) {
        const double a = std::fabs(x);
        return y = a < 1.0 ? x * x * 0.5 : a - 0.5, true;
    });
}
SdkTensor SdkTensor::sqrt(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) { return y = std::sqrt(x), true; });
}
// Zero at and beyond 1, the squared distance to 1 below it: 3 gives 0 and -1 gives 4. An implicit
// zero gives 1, so sparse input with implicit zeros becomes dense.
SdkTensor SdkTensor::squaredHinge(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) {
        const double h = std::max(1.0 - x, 0.0);
        return y = h * h, true;
    });
}
SdkTensor SdkTensor::logistic(SdkTensor& t) {
    // log(1 + e^x) without overflow for large x.
    return mapNoFail(t, [](double x, double& y) {
        // The exponent is never positive, so exp stays at or below 1. For x = 1000 the sum is 1000
        // + log1p(0) = 1000, where e^1000 itself would overflow; for x = -1000 it is 0.
        return y = std::max(x, 0.0) + std::log1p(std::exp(-std::fabs(x))), true;
    });
}
SdkTensor SdkTensor::entropy(SdkTensor& t) {
    // The test keeps log away from 0, where 0 * log(0) would be NaN. The value 0.0 is the limit of
    // x log x there, and it lets sparse input stay sparse.
    return mapNoFail(t, [](double x, double& y) { return y = x > 0 ? x * std::log(x) : 0.0, true; });
}
SdkTensor SdkTensor::reciprocal(SdkTensor& t) {
    return mapNoFail(t, [](double x, double& y) { return y = 1.0 / x, true; });
}

// ---- folds and reductions ----------------------------------------------------------

bool SdkTensor::fold(SdkTensor& t, FoldFn f, double& acc, void* user) {
    // The fold works on a local copy, so acc changes only when the whole walk succeeds; after a
    // refusal by f the caller still has its starting value.
    double a = acc;
    if (const SdkDenseData* d = t.denseEntries()) {
        const uint64_t n = d->count();
        for (uint64_t i = 0; i < n; ++i)
            if (!f(a, d->values[i], user)) return false;
        acc = a;
        return true;
    }
    SdkSparseData& s = *t.sparseEntries();
    // The walk below matches entries against a rising element index, which needs them in order.
    s.ensureSorted();
    const uint64_t n = t.elementCount();
    uint64_t k = 0;
    for (uint64_t i = 0; i < n;) {
        if (k < s.nnz && s.indices[k] == i) {
            if (!f(a, s.values[k], user)) return false;
            ++k;
            // A duplicate index is visited again; otherwise move on.
            if (k < s.nnz && s.indices[k] == i) continue;
            ++i;
            continue;
        }
        // A run of implicit zeros is cut short once f leaves the accumulator unchanged, since
        // further zeros would do the same. A maximum starting at -1 becomes 0 at the first zero,
        // stays 0 at the second and then jumps to the next entry. This requires f to depend only
        // on its accumulator and value, not on how often it is called. NaN needs its own test
        // because it never equals itself.
        const double before = a;
        if (!f(a, 0.0, user)) return false;
        const uint64_t next = k < s.nnz ? s.indices[k] : n;
        if (a == before || (std::isnan(a) && std::isnan(before))) i = next;
        else ++i;
    }
    acc = a;
    return true;
}

double SdkTensor::sum(const SdkTensor& t) {
    double total = 0.0;
    if (const SdkDenseData* d = t.denseEntries()) {
        const uint64_t n = d->count();
        for (uint64_t i = 0; i < n; ++i) total += d->values[i];
        return total;
    }
    const SdkSparseData& s = *t.sparseEntries();
    for (uint64_t k = 0; k < s.nnz; ++k) total += s.values[k];
    return total;
}

double SdkTensor::trace(const SdkTensor& t) {
    // Anything but a square matrix gives 0.0 and not an error.
    if (t.rank() != 2 || t.dim(0) != t.dim(1)) return 0.0;
    const uint64_t n = static_cast<uint64_t>(t.dim(0));
    double total = 0.0;
    if (const SdkDenseData* d = t.denseEntries()) {
        // Diagonal elements lie n + 1 apart in row-major order: 0, 4 and 8 for a 3 by 3 matrix.
        // The sparse loop below tests the same thing by comparing row index / n with column index
        // % n.
        for (uint64_t i = 0; i < n; ++i) total += d->values[i * (n + 1)];
        return total;
    }
    const SdkSparseData& s = *t.sparseEntries();
    for (uint64_t k = 0; k < s.nnz; ++k)
        if (s.indices[k] / n == s.indices[k] % n) total += s.values[k];
    return total;
}

void SdkTensor::reverse(SdkTensor& t) {
    if (SdkDenseData* d = t.denseEntries()) {
        std::reverse(d->values, d->values + d->count());
        return;
    }
    SdkSparseData& s = *t.sparseEntries();
    const uint64_t n = t.elementCount();
    // Mirroring the indices turns an ascending list into a descending one, so both arrays are then
    // reversed together to restore the order and keep each value with its index. With 10 elements,
    // indices 2 and 7 become 7 and 2, then 2 and 7.
    for (uint64_t k = 0; k < s.nnz; ++k) s.indices[k] = n - 1 - s.indices[k];
    std::reverse(s.indices, s.indices + s.nnz);
    std::reverse(s.values, s.values + s.nnz);
}

// ---- slice cursor --------------------------------------------------------------------

SdkSliceCursor::SdkSliceCursor(const SdkShape& source, int n, const int* start, const int* stop,
                               const int* step) {
    const int r = source.rank();
    axes_.resize(static_cast<std::size_t>(r));
    // Each axis starts as its full range, so axes beyond the n given ones are taken whole.
    for (int k = 0; k < r; ++k) axes_[static_cast<std::size_t>(k)] = {0, source.dim(k), 1, 0};
    n = std::clamp(n, 0, r);
    for (int k = 0; k < n; ++k) {
        Axis& a = axes_[static_cast<std::size_t>(k)];
        a.start = start[k];
        a.stop = stop[k];
        a.step = step[k];
        // A negative stop selects the single index start; the given step is then ignored.
        if (a.stop < 0) {
            a.stop = a.start + 1;
            a.step = 1;
        }
    }
    stride_.assign(static_cast<std::size_t>(r), 0);
    if (r) source.strides(stride_.data());
    extent_.assign(static_cast<std::size_t>(r), 0);
    for (int k = 0; k < r; ++k) {
        Axis& a = axes_[static_cast<std::size_t>(k)];
        a.stop = std::min<int64_t>(a.stop, source.dim(k));
        if (a.step < 1) a.step = 1;
        // The number of positions on the axis, rounded up: start 1, stop 8, step 3 gives (7 + 2) /
        // 3 = 3, for 1, 4 and 7. resultIndex uses these extents as its radix.
        extent_[static_cast<std::size_t>(k)] =
            a.stop > a.start ? static_cast<uint64_t>((a.stop - a.start + a.step - 1) / a.step) : 0;
    }
}

// Moves to the next slice position in row-major order. The first call only places the cursor on
// the start, so it must come before sourceIndex or resultIndex is read. Rank 0 yields exactly one
// position.
bool SdkSliceCursor::next() {
    if (done_) return false;
    const int r = static_cast<int>(axes_.size());
    if (!started_) {
        started_ = true;
        source_ = 0;
        for (int k = 0; k < r; ++k) {
            Axis& a = axes_[static_cast<std::size_t>(k)];
            // One axis with no valid position makes the whole slice empty.
            if (a.start < 0 || a.start >= a.stop) return done_ = true, false;
            a.c = a.start;
            source_ += static_cast<uint64_t>(a.c) * stride_[static_cast<std::size_t>(k)];
        }
        return true;
    }
    for (int k = r - 1; k >= 0; --k) {
        Axis& a = axes_[static_cast<std::size_t>(k)];
        const uint64_t s = stride_[static_cast<std::size_t>(k)];
        if (a.c + a.step < a.stop) {
            a.c += a.step;
            source_ += static_cast<uint64_t>(a.step) * s;
            return true;
        }
        // The axis is exhausted: its travel is taken out of the source index and the carry moves
        // to the axis before it.
        source_ -= static_cast<uint64_t>(a.c - a.start) * s;
        a.c = a.start;
    }
    return done_ = true, false;
}

// Position within the slice, built axis by axis from how many steps each one has taken. With
// extents {2, 3} and steps taken {1, 2} it is 1 * 3 + 2 = 5.
uint64_t SdkSliceCursor::resultIndex() const {
    uint64_t idx = 0;
    for (std::size_t k = 0; k < axes_.size(); ++k) {
        const Axis& a = axes_[k];
        idx = idx * extent_[k] + static_cast<uint64_t>((a.c - a.start) / a.step);
    }
    return idx;
}

// Places the cursor on the first slice position whose source index is greater than a, or ends it
// and returns false. In a 5 by 10 source with rows 0, 2, 4 and columns 3, 5, 7, seeking after 25
// lands on 27, while seeking after 27 finds row 2 used up and lands on row 4, column 3, index 43.
bool SdkSliceCursor::seekAfter(uint64_t a) {
    if (done_) return false;
    if (!started_ && !next()) return false;
    const int r = static_cast<int>(axes_.size());
    if (r == 0) return done_ = true, false;
    const uint64_t want = a + 1;
    // Coordinates of want in the source; beyond the last element there is none.
    if (want / stride_[0] >= static_cast<uint64_t>(axes_[0].stop) || want < a)
        return done_ = true, false;
    std::vector<int64_t> v(static_cast<std::size_t>(r));
    uint64_t rest = want;
    for (int k = 0; k < r; ++k) {
        v[static_cast<std::size_t>(k)] = static_cast<int64_t>(rest / stride_[static_cast<std::size_t>(k)]);
        rest %= stride_[static_cast<std::size_t>(k)];
    }
    // Smallest slice position at or after v, in row-major order.
    auto resetFrom = [&](int k) {
        for (int j = k; j < r; ++j) axes_[static_cast<std::size_t>(j)].c = axes_[static_cast<std::size_t>(j)].start;
    };
    int k = 0;
    for (; k < r; ++k) {
        Axis& ax = axes_[static_cast<std::size_t>(k)];
        const int64_t want_k = v[static_cast<std::size_t>(k)];
        int64_t c = ax.start;
        // Rounds the wanted coordinate up to the axis grid: start 3, step 2 and wanted 6 give 3 +
        // (3 + 1) / 2 * 2 = 7.
        if (want_k > ax.start) c = ax.start + (want_k - ax.start + ax.step - 1) / ax.step * ax.step;
        if (c >= ax.stop) {
            // Nothing left on this axis: step an earlier axis.
            int j = k - 1;
            // The earlier axes equal the wanted coordinates exactly, or the loop would have ended
            // before, so advancing the nearest one that still has room gives the next larger
            // position. If none has room, the slice is finished.
            for (; j >= 0; --j) {
                Axis& aj = axes_[static_cast<std::size_t>(j)];
                if (aj.c + aj.step < aj.stop) {
                    aj.c += aj.step;
                    break;
                }
            }
            if (j < 0) return done_ = true, false;
            resetFrom(j + 1);
            break;
        }
        ax.c = c;
        // This axis is already past the wanted coordinate, so the later axes can return to their
        // starts. On equality they still have to be compared.
        if (c > want_k) {
            resetFrom(k + 1);
            break;
        }
    }
    source_ = 0;
    for (int j = 0; j < r; ++j)
        source_ += static_cast<uint64_t>(axes_[static_cast<std::size_t>(j)].c) * stride_[static_cast<std::size_t>(j)];
    return true;
}

// ---- slicing and transposition ------------------------------------------------------

SdkTensorResult SdkTensor::slice(SdkTensor& t, int n, const int* start, const int* stop,
                                 const int* step) {
    SdkShape shape = t.shape();
    if (!shape.slice(n, start, stop, step)) return SdkTensorResult::failed();
    // With no axis restricted the slice is the whole tensor, so a copy is enough.
    if (n == 0) return SdkTensorResult::of(t.clone());
    SdkSliceCursor cursor(t.shape(), n, start, stop, step);
    if (const SdkDenseData* d = t.denseEntries()) {
        SdkDenseData out = SdkDenseData::uninitialised(shape);
        const uint64_t count = out.count();
        uint64_t i = 0;
        while (i < count && cursor.next()) out.values[i++] = d->values[cursor.sourceIndex()];
        return SdkTensorResult::of(SdkTensor(std::move(out)));
    }
    SdkSparseData& s = *t.sparseEntries();
    s.ensureSorted();
    SdkCoordList list;
    bool more = cursor.next();
    uint64_t k = 0;
    // Cursor and entries are both ascending, and whichever is behind skips ahead to the other. The
    // cost therefore follows the matches and skips and not the size of the slice.
    while (more && k < s.nnz) {
        const uint64_t a = cursor.sourceIndex();
        const uint64_t b = s.indices[k];
        if (a < b) {
            // a < b means that b is at least 1, so b - 1 cannot wrap. Seeking after b - 1 allows
            // the cursor to land on b itself.
            more = cursor.seekAfter(b - 1);
            continue;
        }
        // Forward to the first entry at or after a: a few steps, then a search.
        int steps = 0;
        while (k < s.nnz && s.indices[k] < a && steps < 9) ++k, ++steps;
        if (k < s.nnz && s.indices[k] < a) k = s.lowerBound(a, k);
        if (k >= s.nnz) break;
        if (s.indices[k] == a) {
            if (s.values[k] != 0.0) list.push(cursor.resultIndex(), s.values[k]);
            ++k;
            // Further entries at the same index are duplicates of this one.
            while (k < s.nnz && s.indices[k] == a) ++k;
            more = cursor.seekAfter(a);
        } else {
            more = cursor.seekAfter(s.indices[k] - 1);
        }
    }
    return SdkTensorResult::of(SdkTensor(sparseFromCoordList(shape, list)));
}

SdkTensor SdkTensor::transposed(const SdkTensor& t) {
    const int r = t.rank();
    if (r < 2) return t.clone();
    SdkShape out = t.shape();
    out.transpose();
    std::vector<uint64_t> rs(static_cast<std::size_t>(r));
    out.strides(rs.data());
    // Result stride of each source axis.
    std::vector<uint64_t> moved(static_cast<std::size_t>(r));
    // Axis k of the source is axis r - 1 - k of the result. For shape {2, 3} the result {3, 2} has
    // strides {2, 1}, so the source axes move by {1, 2}: element (0, 1), source index 1, lands at
    // result index 2.
    for (int k = 0; k < r; ++k) moved[static_cast<std::size_t>(k)] = rs[static_cast<std::size_t>(r - 1 - k)];
    if (const SdkDenseData* d = t.denseEntries()) {
        SdkDenseData res = SdkDenseData::uninitialised(out);
        const uint64_t n = d->count();
        std::vector<int> coord(static_cast<std::size_t>(r), 0);
        uint64_t o = 0;
        // The source is read in order while o follows the matching result index, updated by the
        // same carry scheme as in denseBinary and not recomputed for each element.
        for (uint64_t f = 0; f < n; ++f) {
            res.values[o] = d->values[f];
            for (int k = r - 1; k >= 0; --k) {
                const std::size_t kk = static_cast<std::size_t>(k);
                ++coord[kk];
                o += moved[kk];
                if (coord[kk] < t.dim(k)) break;
                o -= moved[kk] * static_cast<uint64_t>(coord[kk]);
                coord[kk] = 0;
            }
        }
        return SdkTensor(std::move(res));
    }
    const SdkSparseData& s = *t.sparseEntries();
    std::vector<uint64_t> ss(static_cast<std::size_t>(r));
    t.shape().strides(ss.data());
    SdkSparseData res = SdkSparseData::allocate(out, s.nnz);
    for (uint64_t e = 0; e < s.nnz; ++e) {
        uint64_t f = s.indices[e], idx = 0;
        // Splits the source index into coordinates and adds them up with the result strides.
        // Entries keep their source order, so result indices are generally not ascending: in a {2,
        // 3} source, indices 1 and 3 become 2 and 1.
        for (int k = 0; k < r; ++k) {
            idx += (f / ss[static_cast<std::size_t>(k)]) * moved[static_cast<std::size_t>(k)];
            f %= ss[static_cast<std::size_t>(k)];
        }
        res.indices[e] = idx;
        res.values[e] = s.values[e];
    }
    return SdkTensor(std::move(res));
}
