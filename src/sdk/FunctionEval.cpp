// Evaluation of the built-in functions on constant tensors, apart from the
// convolutions: elementwise maps and broadcasting kernels, reductions, norms,
// matrix functions (block by block for stacks of matrices), total variation
// and stacking. Every callback leaves its result untouched on failure.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"
#include "sdk/Spectral.h"
#include "sdk/TensorLinalg.h"

namespace funcs {

namespace {

// Used as an ordinary function value outside a domain, as in evalKlDiv and evalInrange, and by
// tv1dBlock to detect a sum that has overflowed.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Flushes a magnitude at or below the shared threshold to exactly 0.0, so rounding residue does
// not become a stored entry in a sparse result. NaN fails the comparison and passes through
// unchanged.
inline double snap(double v) { return std::fabs(v) <= sdk::zeroThreshold() ? 0.0 : v; }

SdkTensor scalarTensor(double v) { return SdkTensor(SdkDenseData::copyOf(SdkShape(), &v)); }

// True when a sparse part leaves some element unstored.
bool hasImplicitZeros(SdkSparseData& s) {
    // Fewer stored entries than elements settles the question without sorting. The reverse proves
    // nothing, because an index may be stored more than once.
    const uint64_t count = static_cast<uint64_t>(s.shape.elementCount());
    if (s.nnz < count) return true;
    // Sorting puts equal indices side by side, so comparing with the previous one counts distinct
    // positions. With 4 elements and stored indices 0, 1, 1, 3, nnz is 4 but only 3 positions are
    // distinct, so position 2 is an implicit zero.
    s.ensureSorted();
    uint64_t distinct = 0;
    for (uint64_t k = 0; k < s.nnz; ++k)
        if (k == 0 || s.indices[k] != s.indices[k - 1]) ++distinct;
    return distinct < count;
}

// ---- elementwise maps --------------------------------------------------------

// K: bool(double x, double& out); false refuses x.
template <class K>
int mapUnary(SdkTensor& x, SdkTensor& result, K kernel) {
    // The dense path fills a separate buffer and assigns result after the last element, so a
    // refusal halfway leaves the caller's tensor as it was.
    if (const SdkDenseData* d = x.denseEntries()) {
        SdkDenseData out = SdkDenseData::uninitialised(d->shape);
        const uint64_t n = d->count();
        const double* in = d->values;
        double* o = out.values;
        for (uint64_t i = 0; i < n; ++i)
            if (!kernel(in[i], o[i])) return ADMM_ALGEBRAIC_ERROR;
        result = SdkTensor(std::move(out));
        return ADMM_OKAY;
    }
    SdkSparseData& s = *x.sparseEntries();
    // Receives the kernel's value at 0, which is not used afterwards; the probe matters for its
    // return value alone.
    double atZero;
    // Some kernels refuse 0, as the one in evalLog does. That must not fail a sparse tensor which
    // stores all its elements, so the costlier hasImplicitZeros runs only after the kernel has
    // refused 0.
    if (!kernel(0.0, atZero) && !hasImplicitZeros(s)) {
        // Every element is stored, so the kernel never sees an implicit zero.
        SdkTensor full(SdkDenseData::fromSparse(s));
        // The recursive call gets a dense tensor and therefore ends in the branch above, one level
        // deep. The mapped values are then turned back into a sparse tensor, so the storage kind
        // of x is kept.
        SdkTensor mapped;
        if (int rc = mapUnary(full, mapped, kernel)) return rc;
        result = SdkTensor(SdkSparseData::fromDense(*mapped.denseEntries()));
        return ADMM_OKAY;
    }
    SdkTensorResult r = SdkTensor::map(x, static_cast<SdkTensor::UnaryKernel>(kernel));
    if (!r.ok) return ADMM_ALGEBRAIC_ERROR;
    result = std::move(r.tensor);
    return ADMM_OKAY;
}

// ---- broadcasting kernels ------------------------------------------------------

// A sparse first argument of the result's shape with dense others for which
// the kernel keeps 0 at 0: the result has entries only where argument 1
// stores one, so only those are computed. -1 when that does not hold (the
// caller merges), else the code.
template <int N, class K>
int overStoredEntries(const Args& args, const SdkShape& common, K& kernel, SdkTensor& result) {
    // The return value has two meanings told apart by sign: -1 asks mergeEval to go on with its
    // merge, while a code of 0 or more is final. This relies on the ADMM codes not being negative.
    SdkTensor& x = *args[0];
    if (x.shape() != common) return -1;
    // The other arguments' values side by side: each is single-valued or of
    // one common length m over which they all run.
    uint64_t m = 1;
    // Finds m, the number of distinct combinations of the other arguments. Two arguments that both
    // have several values must agree in shape, since one position p is used to read both of them.
    for (int i = 1; i < N; ++i) {
        const SdkTensor& t = *args[static_cast<std::size_t>(i)];
        if (!t.isDense() || t.elementCount() == 0) return -1;
        const uint64_t c = static_cast<uint64_t>(t.elementCount());
        if (c > 1) {
            if (m > 1 && (c != m || t.shape() != args[1]->shape())) return -1;
            m = c;
        }
    }
    auto valueAt = [&](int i, uint64_t p) {
        const SdkDenseData& d = *args[static_cast<std::size_t>(i)]->denseEntries();
        return d.values[d.count() == 1 ? 0 : p];
    };
    // Probes the kernel at 0 for each of the m combinations. One refusal or non-zero value sends
    // the work back to the merge, because implicit zeros would then matter. For evalBathtub a
    // second argument of 1 gives max(0 - 1, 0) = 0 and passes, while -1 gives 1 and does not.
    double v[N];
    for (uint64_t p = 0; p < m; ++p) {
        v[0] = 0.0;
        for (int i = 1; i < N; ++i) v[i] = valueAt(i, p);
        double y = 0.0;
        if (!kernel(v, y) || y != 0.0) return -1;
    }
    // From here implicit zeros are known to give 0, so the work follows the stored entries of x
    // instead of the size of the result.
    SdkElementCursor c(x, SdkElementCursor::SkipZeros);
    c.setTarget(common);
    SdkCoordList list;
    while (c.advance()) {
        v[0] = c.value();
        // An argument with several values may be smaller than the result, so the result index is
        // translated to that argument's own flat index before reading.
        for (int i = 1; i < N; ++i) {
            const SdkTensor& t = *args[static_cast<std::size_t>(i)];
            v[i] = t.elementCount() == 1 ? valueAt(i, 0)
                                          : t.denseEntries()->values[common.broadcastSourceIndex(t.shape(), c.index())];
        }
        double y = 0.0;
        if (!kernel(v, y)) return ADMM_ALGEBRAIC_ERROR;
        // A stored entry can still map to 0, for example inside the flat part of evalBathtub; it
        // is dropped to keep the result sparse.
        if (y != 0.0) list.push(c.index(), y);
    }
    SdkSparseData out = sparseFromCoordList(common, list);
    // The entries were pushed in the cursor's flat order, so the result can be marked as sorted
    // without sorting it.
    out.sorted = true;
    result = SdkTensor(std::move(out));
    return ADMM_OKAY;
}

// K: bool(const double* v, double& out) over N argument values. Argument
// `everyArg` (or -1) is walked in all-elements mode.
template <int N, class K>
int mergeEval(const Args& args, SdkTensor& result, K kernel, int everyArg = -1) {
    // Evaluates a kernel over N broadcast arguments by the cheapest route that fits: a flat loop
    // for dense arguments, the stored entries of argument 1, a constant fill, and last the general
    // merge. The kernel may run several times on the same values, so it must have no side effects.
    SdkBroadcastMerge merge;
    for (int i = 0; i < N; ++i)
        if (!merge.addOperand(
                *args[static_cast<std::size_t>(i)],
                i == everyArg ? SdkElementCursor::AllElements : SdkElementCursor::SkipZeros))
            return ADMM_SHAPE_MISMATCHED;
    const SdkShape common = merge.shape();
    // A count at the top of the int64 range is refused before it is used to size buffers or to
    // bound loops.
    if (common.elementCount() == INT64_MAX) return ADMM_SHAPE_MISMATCHED;
    const uint64_t count = static_cast<uint64_t>(common.elementCount());

    // Dense arguments that are whole or single-valued: one flat loop. At an
    // index where every argument is zero each kernel gives 0.0, which is
    // what the merge would leave there.
    bool flat = true;
    // An argument with as many elements as the result can differ from it only by axes of length 1,
    // so the same flat index addresses the same element in both.
    for (int i = 0; i < N; ++i) {
        const SdkTensor& t = *args[static_cast<std::size_t>(i)];
        flat = flat && t.isDense() && (t.elementCount() == count || t.elementCount() == 1);
    }
    if (flat) {
        const double* p[N];
        uint64_t step[N];
        for (int i = 0; i < N; ++i) {
            const SdkDenseData& d = *args[static_cast<std::size_t>(i)]->denseEntries();
            p[i] = d.values;
            // A step of 0 makes a single-valued argument read its one value again for each e,
            // without a branch in the loop.
            step[i] = d.count() == count ? 1 : 0;
        }
        SdkDenseData out = SdkDenseData::uninitialised(common);
        double v[N];
        for (uint64_t e = 0; e < count; ++e) {
            for (int i = 0; i < N; ++i) v[i] = p[i][e * step[i]];
            if (!kernel(v, out.values[e])) return ADMM_ALGEBRAIC_ERROR;
        }
        result = SdkTensor(std::move(out));
        return ADMM_OKAY;
    }

    bool everyElement = false;
    if (!args[0]->isDense()) {
        // The sparse shortcut comes first, as it needs neither the work limit nor a walk over the
        // other arguments' elements. A result of -1 falls through to the merge.
        if (int rc = overStoredEntries<N>(args, common, kernel, result); rc >= 0) return rc;
        // The merge visits every element a dense (or all-elements) operand
        // reaches: refused up front when a dense result would pass the limit
        // (a result with entries at more than half its elements is made dense).
        everyElement = everyArg >= 0;
        for (int i = 1; i < N; ++i) everyElement = everyElement || args[static_cast<std::size_t>(i)]->isDense();
        if (everyElement)
            sdk::requireWork(count, sizeof(double), "an elementwise function of a sparse tensor");
        // Known dense at once: the other arguments are single values, so the
        // implicit zeros of argument 1, more than half the elements, all give
        // the same entry; the stored entries are written over it.
        bool single = everyArg < 0 && args[0]->shape() == common;
        // v[0] stands for an implicit zero of argument 1 and the other slots are filled with the
        // single values. The loop stops at the first argument that is not single-valued, leaving
        // later slots unset, which is why the test below checks `single` before it calls the
        // kernel.
        double v[N];
        v[0] = 0.0;
        for (int i = 1; i < N && single; ++i) {
            const SdkTensor& t = *args[static_cast<std::size_t>(i)];
            single = t.isDense() && t.elementCount() == 1;
            if (single) v[i] = t.denseEntries()->values[0];
        }
        double zero = 0.0;
        // Stored entries may repeat an index and exceed the element count; std::min keeps the
        // unsigned subtraction below from wrapping. With 10 elements and 4 stored, 2 * 6 = 12 > 10
        // takes the dense fill; with 5 stored, 10 > 10 is false and the merge runs.
        const uint64_t stored = args[0]->sparseEntries()->nnz;
        if (single && kernel(v, zero) && zero != 0.0 &&
            2 * (count - std::min(count, stored)) > count) {
            SdkDenseData out = SdkDenseData::uninitialised(common);
            std::fill(out.values, out.values + count, zero);
            // Explicitly stored zeros are skipped by the cursor and keep the fill value, which is
            // the kernel's value at 0. The cursor's index can be used directly because argument 1
            // has the result's shape.
            SdkElementCursor c(*args[0], SdkElementCursor::SkipZeros);
            while (c.advance()) {
                v[0] = c.value();
                if (!kernel(v, out.values[c.index()])) return ADMM_ALGEBRAIC_ERROR;
            }
            result = SdkTensor(std::move(out));
            return ADMM_OKAY;
        }
    }

    // Starts from zeros because the merge need not visit each element; those it passes over keep
    // 0.0. The result is assigned only when no kernel call refused.
    auto denseResult = [&] {
        SdkDenseData out = SdkDenseData::zeros(common);
        double* z = out.values;
        const bool ran =
            merge.runWith([&](uint64_t e, const double* v) { return kernel(v, z[e]); });
        if (!ran) return ADMM_ALGEBRAIC_ERROR;
        result = SdkTensor(std::move(out));
        return ADMM_OKAY;
    };
    // A dense first argument gives a dense result, whatever the storage of the others.
    if (args[0]->isDense()) return denseResult();
    // First of two passes: it counts the non-zero values so that the sparse result can be
    // allocated at its exact size, and it finds any refusal before something is written.
    uint64_t kept = 0;
    const bool ran = merge.runWith([&](uint64_t, const double* v) {
        double r = 0.0;
        if (!kernel(v, r)) return false;
        kept += r != 0.0;
        return true;
    });
    if (!ran) return ADMM_ALGEBRAIC_ERROR;
    // Past half the elements a dense result is built by running the merge again. With 10 elements,
    // 6 kept values give a dense result and 5 a sparse one. When no dense or all-elements operand
    // took part, the result stays sparse.
    if (everyElement && 2 * kept > count) return denseResult();
    SdkSparseData out = SdkSparseData::allocate(common, kept);
    uint64_t w = 0;
    // The second pass repeats the first on the same operands, so the kernel's return value can be
    // ignored here. The bound w < kept keeps writes inside the allocation.
    merge.runWith([&](uint64_t e, const double* v) {
        double r = 0.0;
        kernel(v, r);
        if (r != 0.0 && w < kept) {
            out.indices[w] = e;
            out.values[w] = r;
            ++w;
        }
        return true;
    });
    out.nnz = w;
    out.sorted = true;
    result = SdkTensor(std::move(out));
    return ADMM_OKAY;
}

// ---- blocks ----------------------------------------------------------------------

// Evaluates `block` once on an all-zero block of the given shape.
int evalOnZeroBlock(const SdkShape& blockShape, const Args& args, EvalFn block, SdkTensor& out) {
    // A sparse tensor without entries stands for the zero block, whatever the storage of the
    // original argument. The remaining arguments are passed on as they are.
    SdkTensor zero(SdkSparseData::allocate(blockShape, 0));
    Args local = args;
    local[0] = &zero;
    return block(local, out);
}

// A function of the last k axes applied to every block of argument 1.
int evalBlockwise(ShapeFn shapeFn, EvalFn block, const Args& args, SdkTensor& result, int k) {
    // Evaluates `block` once for a zero block and once for each block the cursor yields, holds the
    // partial results, then assembles them in block order. The final shape comes from shapeFn
    // first, so a bad shape is refused before any block is evaluated.
    std::vector<const SdkShape*> shapes;
    for (SdkTensor* t : args) shapes.push_back(&t->shape());
    SdkShape full;
    if (int rc = shapeFn(shapes, full)) return rc;
    SdkTensor& x = *args[0];
    const int n = x.rank();
    // The leading n - k axes number the blocks and are kept in the result; the axes after them
    // belong to one block's result. For x of shape (5, 3, 4) and k = 2 there are 5 blocks of shape
    // (3, 4). If the result's shape is (5, 3), then m = 3 and block 2 fills flat positions 6 to 8.
    const SdkShape blockShape = x.shape().sub(n - k, n);
    const SdkShape perBlock = full.sub(n - k, full.rank());
    const uint64_t m = static_cast<uint64_t>(perBlock.elementCount());
    const uint64_t blocks = static_cast<uint64_t>(x.shape().sub(0, n - k).elementCount());

    // z serves for each block the cursor does not yield. A failure here ends the whole evaluation,
    // before any other block is tried.
    SdkTensor z;
    if (int rc = evalOnZeroBlock(blockShape, args, block, z)) return rc;

    // Pairs of block index and result, in the order the cursor delivers them. The assembly loops
    // below walk this list once and so depend on ascending block indices.
    std::vector<std::pair<uint64_t, SdkTensor>> done;
    SdkBlockCursor cursor(x, k);
    SdkTensor part;
    Args local = args;
    // The result is sparse only if z and each evaluated block are sparse; one dense part makes the
    // whole result dense.
    bool allSparse = !z.isDense();
    // Blocks without elements all give z; the others are held until the
    // result is assembled, within the work limit.
    const bool emptyBlocks = blockShape.elementCount() == 0;
    // A sparse tensor cannot have more blocks with entries than it has stored entries, so the
    // smaller of the two numbers bounds the partial results held.
    const uint64_t visited = emptyBlocks ? 0 : x.isDense() ? blocks : std::min<uint64_t>(blocks, x.sparseEntries()->nnz);
    sdk::requireWork(visited, sizeof(std::pair<uint64_t, SdkTensor>) + 4 * sizeof(double), "a function of every block");
    while (!emptyBlocks && cursor.next(part)) {
        local[0] = &part;
        SdkTensor r;
        if (int rc = block(local, r)) return rc;
        allSparse = allSparse && !r.isDense();
        done.emplace_back(cursor.blockIndex().first, std::move(r));
    }
    if (allSparse) {
        SdkCoordList list;
        if (z.sparseEntries()->nnz == 0) {
            // Blocks without entries add nothing: the work follows the stored blocks.
            for (auto& [b, r] : done) list.pushAll(b * m, *r.sparseEntries());
            result = SdkTensor(sparseFromCoordList(full, list));
            return ADMM_OKAY;
        }
        // A zero block gives entries here, so all block numbers are walked in step with `done`: a
        // match consumes the next held result, any other block receives a copy of z's entries.
        std::size_t d = 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            if (d < done.size() && done[d].first == b)
                list.pushAll(b * m, *done[d++].second.sparseEntries());
            else
                list.pushAll(b * m, *z.sparseEntries());
        }
        result = SdkTensor(sparseFromCoordList(full, list));
        return ADMM_OKAY;
    }
    SdkDenseData out = SdkDenseData::zeros(full);
    // Writes one block's result at its offset. A sparse part sets only its stored positions, which
    // is why the buffer has to start out as zeros.
    auto place = [&](uint64_t b, const SdkTensor& r) {
        double* dst = out.values + b * m;
        if (const SdkDenseData* d = r.denseEntries())
            std::copy(d->values, d->values + m, dst);
        else
            for (uint64_t e = 0; e < r.sparseEntries()->nnz; ++e)
                dst[r.sparseEntries()->indices[e]] = r.sparseEntries()->values[e];
    };
    std::size_t d = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        if (d < done.size() && done[d].first == b)
            place(b, done[d++].second);
        else
            place(b, z);
    }
    result = SdkTensor(std::move(out));
    return ADMM_OKAY;
}

// Calls f(flat index, value) for every stored element not exactly 0.0.
template <class F>
void forNonZeros(SdkTensor& t, F&& f) {
    // Both branches report a NaN, since it compares unequal to 0.0, and the dense one goes in flat
    // order. Callers that need to know about zeros must infer them from the number of calls, as
    // extremum does.
    if (const SdkDenseData* d = t.denseEntries()) {
        const uint64_t n = d->count();
        for (uint64_t i = 0; i < n; ++i)
            if (d->values[i] != 0.0) f(i, d->values[i]);
        return;
    }
    SdkElementCursor c(t, SdkElementCursor::SkipZeros);
    while (c.advance()) f(c.index(), c.value());
}

// Matrix functions: rank 3 and more go block by block.
#define MATRIX_FUNCTION(name, shapeRule, ...)                                                   \
    int name##Block(const Args& args, SdkTensor& result);                                       \
    int name(const Args& args, SdkTensor& result) {                                             \
        if (args[0]->rank() > 2) return evalBlockwise(shapeRule, name##Block, args, result, 2); \
        return name##Block(args, result);                                                       \
    }                                                                                           \
    int name##Block(const Args& args, SdkTensor& result) __VA_ARGS__

// Rows and columns of a rank-2 tensor (a rank-1 one is a column).
std::pair<int, int> matrixSize(const SdkTensor& t) {
    // Ranks above 2 would also end up as 1 x 1, but the functions that use this are split into
    // rank-2 blocks by MATRIX_FUNCTION beforehand.
    if (t.rank() == 2) return {t.dim(0), t.dim(1)};
    if (t.rank() == 1) return {t.dim(0), 1};
    return {1, 1};
}

double sumSquares(SdkTensor& x) {
    double s = 0.0;
    forNonZeros(x, [&](uint64_t, double v) { s += v * v; });
    return s;
}

// The largest singular value; false when the sparse routine failed.
bool spectralNorm(SdkTensor& x, double& out) {
    // A rank-1 tensor is treated as a single column, so the flat indices of a sparse tensor need
    // no conversion. The dense routine reports no failure; the sparse one writes `out` and returns
    // its own status.
    const auto [r, c] = matrixSize(x);
    if (const SdkDenseData* d = x.denseEntries()) {
        out = spectralNormDense(r, c, d->values);
        return true;
    }
    const SdkSparseData& s = *x.sparseEntries();
    return spectralNormSparse(r, c, s.nnz, s.indices, s.values, out);
}

}  // namespace

// ---- unary elementwise -----------------------------------------------------------

int evalAbs(const Args& a, SdkTensor& r) {
    // In this kernel and the similar ones below, the comma operator stores y first and then
    // returns true, so no input is refused.
    return mapUnary(*a[0], r, [](double x, double& y) { return y = std::fabs(x), true; });
}
// Unlike in evalAbs, a zero does not stay zero: exp(0) is 1, so implicit zeros of a sparse
// argument give entries.
int evalExp(const Args& a, SdkTensor& r) {
    return mapUnary(*a[0], r, [](double x, double& y) { return y = std::exp(x), true; });
}
int evalEntropy(const Args& a, SdkTensor& r) {
    // x ln x with its limit 0 at x = 0.
    return mapUnary(*a[0], r, [](double x, double& y) {
        // Negative values are refused. Zero needs its own case because 0 * log(0) would be 0 *
        // -inf, which is NaN.
        if (x < 0) return false;
        y = x == 0.0 ? 0.0 : x * std::log(x);
        return true;
    });
}
int evalLog(const Args& a, SdkTensor& r) {
    return mapUnary(*a[0], r, [](double x, double& y) {
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (!(x > 0)) return false;
        y = snap(std::log(x));
        return true;
    });
}
int evalSquare(const Args& a, SdkTensor& r) {
    // The square of a small value can fall to the threshold or below, in which case it becomes
    // exactly 0.
    return mapUnary(*a[0], r, [](double x, double& y) { return y = snap(x * x), true; });
}
int evalSqrt(const Args& a, SdkTensor& r) {
    return mapUnary(*a[0], r, [](double x, double& y) {
        // Zero is accepted, so implicit zeros of a sparse argument stay zero.
        if (x < 0) return false;
        y = std::sqrt(x);
        return true;
    });
}
int evalSquaredHinge(const Args& a, SdkTensor& r) {
    return mapUnary(*a[0], r, [](double x, double& y) {
        // The value is (1 - x)^2 below 1 and 0 from 1 on: x = -1 gives 4, x = 0 gives 1 and x = 2
        // gives 0. As zero maps to 1, implicit zeros do not stay zero.
        const double h = 1.0 - x;
        return y = snap(h > 0 ? h * h : 0.0), true;
    });
}

// ---- broadcasting elementwise -----------------------------------------------------

int evalMaximum(const Args& a, SdkTensor& r) {
    // With a sparse first argument the sign of the second decides the route in mergeEval: max(0,
    // -1) = 0 leaves implicit zeros alone, while max(0, 2) = 2 turns each of them into an entry.
    return mergeEval<2>(
        a, r, [](const double* v, double& y) { return y = v[0] > v[1] ? v[0] : v[1], true; });
}
// Mirrors evalMaximum: here a second argument of 0 or more keeps implicit zeros at 0, and a
// negative one replaces them.
int evalMinimum(const Args& a, SdkTensor& r) {
    return mergeEval<2>(
        a, r, [](const double* v, double& y) { return y = v[0] < v[1] ? v[0] : v[1], true; });
}
int evalPower(const Args& a, SdkTensor& r) {
    // The exponent, argument index 1, is walked in all-elements mode because pow(0, 0) is 1. If
    // its zeros were skipped, positions where base and exponent are both zero would never be
    // visited and would be left at 0.
    return mergeEval<2>(
        a, r, [](const double* v, double& y) { return y = std::pow(v[0], v[1]), true; }, 1);
}
int evalLogistic(const Args& a, SdkTensor& r) {
    // ln(e^x + b), written so that a large x does not overflow.
    return mergeEval<2>(a, r, [](const double* v, double& y) {
        const double x = v[0], b = v[1];
        // Uses ln(e^x + b) = x + ln(1 + b e^-x). For x = 1000 and b = 1, e^1000 would overflow,
        // while here t underflows to 0 and the result is 1000.
        if (x > 0) {
            const double t = b * std::exp(-x);
            // t > -1 is the same condition as e^x + b > 0, the domain of the logarithm. The
            // negated form refuses NaN too.
            if (!(t > -1.0)) return false;
            y = x + std::log1p(t);
            return true;
        }
        // With x <= 0 the exponential is at most 1, so the direct formula cannot overflow through
        // it. At x = 0 and b = 0 it gives ln 1 = 0, and at b = 1 it gives ln 2.
        const double s = std::exp(x) + b;
        if (!(s > 0)) return false;
        y = std::log(s);
        return true;
    });
}
int evalHuber(const Args& a, SdkTensor& r) {
    return mergeEval<2>(a, r, [](const double* v, double& y) {
        // Quadratic up to d and linear beyond it, with both pieces equal to 0.5 d^2 at |x| = d.
        // For d = 1, x = 0.5 gives 0.125 and x = 3 gives 3 - 0.5 = 2.5.
        const double ax = std::fabs(v[0]), d = v[1];
        y = ax <= d ? 0.5 * v[0] * v[0] : d * ax - 0.5 * d * d;
        return true;
    });
}
int evalKlDiv(const Args& a, SdkTensor& r) {
    // p ln(p / q), with 0 ln(0 / q) = 0; +inf outside the domain.
    return mergeEval<2>(a, r, [](const double* v, double& y) {
        // Points outside the domain yield infinity as a value, not an error, so the kernel returns
        // true throughout. A NaN in p fails both tests and ends as infinity too; p = 0 with q = -1
        // does the same.
        const double p = v[0], q = v[1];
        if (p > 0 && q > 0)
            y = p * std::log(p / q);
        else if (p == 0.0 && q >= 0)
            y = 0.0;
        else
            y = kInf;
        return true;
    });
}
int evalBathtub(const Args& a, SdkTensor& r) {
    return mergeEval<2>(a, r, [](const double* v, double& y) {
        // Zero while |x| stays within the second argument, then growing linearly: with a second
        // argument of 1, x = -3 gives 2 and x = 0.5 gives 0.
        return y = snap(std::max(std::fabs(v[0]) - v[1], 0.0)), true;
    });
}
int evalSquaredBathtub(const Args& a, SdkTensor& r) {
    return mergeEval<2>(a, r, [](const double* v, double& y) {
        // Half the square of the excess over the second argument: for x = -3 and a second argument
        // of 1, t = 2 and the value is 2. The test on t is needed because squaring would turn a
        // negative excess into a positive value.
        const double t = std::fabs(v[0]) - v[1];
        return y = snap(t > 0 ? 0.5 * t * t : 0.0), true;
    });
}
int evalInrange(const Args& a, SdkTensor& r) {
    return mergeEval<3>(a, r, [](const double* v, double& y) {
        // Both bounds are widened by the threshold, so a value that misses a bound by rounding
        // still counts as inside. For x = 2 with bounds 0 and 1 the second difference is -1 and
        // the value is infinity. A NaN fails the comparisons and also gives infinity.
        const double eps = sdk::zeroThreshold();
        y = (v[0] - v[1] >= -eps && v[2] - v[0] >= -eps) ? 0.0 : kInf;
        return true;
    });
}
int evalScalene(const Args& a, SdkTensor& r) {
    return mergeEval<3>(a, r, [](const double* v, double& y) {
        const double x = v[0];
        // Argument 2 is the factor for negative x and argument 3 the one for positive x: with -1
        // and 2, x = -3 gives 3 and x = 3 gives 6. Zero has its own case so that an infinite
        // factor does not give NaN, and implicit zeros therefore stay 0 for any factors.
        y = snap(x < 0 ? v[1] * x : x == 0.0 ? 0.0 : v[2] * x);
        return true;
    });
}

// ---- reductions ---------------------------------------------------------------------

int evalSum(const Args& a, SdkTensor& r) {
    // The total is snapped, so terms that cancel up to rounding give exactly 0.
    r = scalarTensor(snap(SdkTensor::sum(*a[0])));
    return ADMM_OKAY;
}

namespace {

template <class Better>
int extremum(SdkTensor& x, SdkTensor& r, double start, Better better) {
    // Scans the non-zero elements and then accounts for zeros as a group, which keeps the work on
    // a sparse tensor proportional to its stored entries.
    const uint64_t count = x.elementCount();
    // The extremum of nothing has no value.
    if (count == 0) return ADMM_SHAPE_MISMATCHED;
    double v = start;
    uint64_t visited = 0;
    forNonZeros(x, [&](uint64_t, double e) {
        if (better(e, v)) v = e;
        ++visited;
    });
    // Fewer visits than elements means that at least one element is zero, stored or implicit, and
    // it has to compete as well. For the maximum of -3, -1 and an implicit zero, the scan leaves
    // -1 and this step raises it to 0.
    if (visited < count && better(0.0, v)) v = 0.0;
    r = scalarTensor(v);
    return ADMM_OKAY;
}

}  // namespace

int evalMax(const Args& a, SdkTensor& r) {
    // Starts at the lowest finite double, so any larger element replaces it; evalMin starts at the
    // opposite end.
    return extremum(*a[0], r, -DBL_MAX, [](double e, double v) { return e > v; });
}
int evalMin(const Args& a, SdkTensor& r) {
    return extremum(*a[0], r, DBL_MAX, [](double e, double v) { return e < v; });
}

// ---- norms -----------------------------------------------------------------------------

// Order 1 is the sum of absolute entries at every rank.
MATRIX_FUNCTION(evalNorm1, shapeNorm1, {
    double s = 0.0;
    forNonZeros(*args[0], [&](uint64_t, double v) { s += std::fabs(v); });
    result = scalarTensor(snap(s));
    return ADMM_OKAY;
})

MATRIX_FUNCTION(evalNormInf, shapeNorm1, {
    SdkTensor& x = *args[0];
    double best = 0.0;
    if (x.rank() != 2) {
        // For a vector or a single value the norm is the largest absolute entry; the row sums
        // below apply to matrices only.
        forNonZeros(x, [&](uint64_t, double v) { best = std::max(best, std::fabs(v)); });
    } else {
        const uint64_t rows = static_cast<uint64_t>(x.dim(0)),
                       cols = static_cast<uint64_t>(x.dim(1));
        // Elements come in flat order, so a row's elements come together: one
        // running sum, however many rows there are.
        uint64_t row = UINT64_MAX;
        // Sum of absolute values in the current row. The initial row number matches no real row,
        // so the first element opens its row and compares an empty sum of 0 with best, which
        // changes nothing.
        double sum = 0.0;
        // Takes the largest row sum. For the rows (1, -2, 0) and (0, 0, 4), the flat indices 0, 1
        // and 5 divided by 3 columns give rows 0, 0 and 1, hence sums 3 and 4 and the result 4.
        forNonZeros(x, [&](uint64_t f, double v) {
            if (f / cols >= rows) return;
            if (f / cols != row) {
                best = std::max(best, sum);
                row = f / cols;
                sum = 0.0;
            }
            sum += std::fabs(v);
        });
        // The loop compares a row's sum when the next row begins, so the last row must be compared
        // here.
        best = std::max(best, sum);
    }
    result = scalarTensor(snap(best));
    return ADMM_OKAY;
})

MATRIX_FUNCTION(evalNorm2, shapeNorm2, {
    SdkTensor& x = *args[0];
    double v;
    if (x.rank() < 2) {
        // The Euclidean length, which is also the only singular value of a column, so it agrees
        // with the matrix case without a decomposition.
        v = std::sqrt(sumSquares(x));
    } else if (!spectralNorm(x, v)) {
        // Reached only for sparse matrices, since spectralNorm returns true for dense ones. The
        // result has not been assigned yet.
        return ADMM_INTERNAL_ERROR;
    }
    result = scalarTensor(snap(v));
    return ADMM_OKAY;
})

MATRIX_FUNCTION(evalNormFro, shapeNormFro, {
    SdkTensor& x = *args[0];
    if (x.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    const int r = x.dim(0), c = x.dim(1);
    double v;
    if (const SdkDenseData* d = x.denseEntries())
        v = denseFrobeniusNorm(r, c, d->values);
    else {
        const SdkSparseData& s = *x.sparseEntries();
        v = sparseFrobeniusNorm(r, c, s.nnz, s.indices, s.values);
    }
    result = scalarTensor(snap(v));
    return ADMM_OKAY;
})

MATRIX_FUNCTION(evalNormNuc, shapeNorm1, {
    SdkTensor& x = *args[0];
    if (x.rank() < 2) {
        // A vector's only singular value is its length.
        result = scalarTensor(std::sqrt(sumSquares(x)));
        return ADMM_OKAY;
    }
    const int r = x.dim(0), c = x.dim(1);
    std::vector<double> sv;
    if (const SdkDenseData* d = x.denseEntries())
        singularValuesDense(r, c, d->values, sv);
    else {
        const SdkSparseData& s = *x.sparseEntries();
        singularValuesSparse(r, c, s.nnz, s.indices, s.values, sv);
    }
    double total = 0.0;
    for (double v : sv) total += v;
    result = scalarTensor(total);
    return ADMM_OKAY;
})

int evalNormNone(const Args& a, SdkTensor& r) {
    // Chooses the norm when no order is given: Euclidean for vectors and Frobenius, not spectral,
    // for matrices. Other ranks are refused, so stacks of matrices are not taken block by block
    // here although evalNormFro could do so.
    if (a[0]->rank() == 1) return evalNorm2(a, r);
    if (a[0]->rank() == 2) return evalNormFro(a, r);
    return ADMM_SHAPE_MISMATCHED;
}

// ---- matrix functions ---------------------------------------------------------------------

// A rank-0 argument is a 1 x 1 matrix, a rank-1 argument a column.
MATRIX_FUNCTION(evalTrace, shapeTrace, {
    SdkTensor& x = *args[0];
    const auto [rows, cols] = matrixSize(x);
    const uint64_t n = static_cast<uint64_t>(std::min(rows, cols));
    const uint64_t c = static_cast<uint64_t>(cols);
    double total = 0.0;
    if (const SdkDenseData* d = x.denseEntries()) {
        // Diagonal elements lie cols + 1 apart in flat order: with 3 columns they are at 0, 4 and
        // 8.
        for (uint64_t i = 0; i < n; ++i) total += d->values[i * (c + 1)];
    } else {
        SdkSparseData& s = *x.sparseEntries();
        // Needed for the search below, which looks for each diagonal position from where the
        // previous one ended and never goes back.
        s.ensureSorted();
        uint64_t k = 0;
        for (uint64_t i = 0; i < n && k < s.nnz; ++i) {
            const uint64_t want = i * (c + 1);
            // Jumps to the first entry at or after the wanted position. The inner loop then adds
            // up repeated entries for the same position and leaves k behind them.
            k = s.lowerBound(want, k);
            while (k < s.nnz && s.indices[k] == want) total += s.values[k++];
        }
    }
    result = scalarTensor(total);
    return ADMM_OKAY;
})

MATRIX_FUNCTION(evalDiag, shapeDiag, {
    SdkTensor& x = *args[0];
    const int r = x.rank();
    if (r == 0) return ADMM_SHAPE_MISMATCHED;
    const bool vector = r == 1 || ((x.dim(0) == 1) != (x.dim(1) == 1));
    if (vector) {
        // Builds a matrix from a vector, which is a rank-1 tensor or a matrix with exactly one
        // axis of length 1. A 1 x 1 matrix does not count as a vector and goes to the extraction
        // below.
        const uint64_t m = x.elementCount();
        const SdkShape out({static_cast<int>(m), static_cast<int>(m)});
        if (const SdkDenseData* d = x.denseEntries()) {
            SdkDenseData o = SdkDenseData::zeros(out);
            // Element i goes to row i and column i, at flat position i * (m + 1): for m = 3 the
            // last element lands at 8. The other positions rely on the buffer starting as zeros.
            for (uint64_t i = 0; i < m; ++i) o.values[i * (m + 1)] = d->values[i];
            result = SdkTensor(std::move(o));
        } else {
            const SdkSparseData& s = *x.sparseEntries();
            SdkCoordList list;
            for (uint64_t k = 0; k < s.nnz; ++k)
                if (s.values[k] != 0.0) list.push(s.indices[k] * (m + 1), s.values[k]);
            result = SdkTensor(sparseFromCoordList(out, list));
        }
        return ADMM_OKAY;
    }
    const uint64_t rows = static_cast<uint64_t>(x.dim(0)), cols = static_cast<uint64_t>(x.dim(1));
    const uint64_t n = std::min(rows, cols);
    const SdkShape out({static_cast<int>(n)});
    if (const SdkDenseData* d = x.denseEntries()) {
        // No zero fill is needed, because the loop writes each of the n elements.
        SdkDenseData o = SdkDenseData::uninitialised(out);
        for (uint64_t i = 0; i < n; ++i) o.values[i] = d->values[i * (cols + 1)];
        result = SdkTensor(std::move(o));
    } else {
        const SdkSparseData& s = *x.sparseEntries();
        SdkCoordList list;
        // An entry is on the diagonal when its row f / cols equals its column f % cols: with 4
        // columns, index 5 is (1, 1) and is kept, while 6 is (1, 2) and is dropped. Row and column
        // being equal also keeps the new index below n, so no separate bound is needed.
        for (uint64_t k = 0; k < s.nnz; ++k)
            if (s.indices[k] / cols == s.indices[k] % cols && s.values[k] != 0.0)
                list.push(s.indices[k] / cols, s.values[k]);
        result = SdkTensor(sparseFromCoordList(out, list));
    }
    return ADMM_OKAY;
})

MATRIX_FUNCTION(evalLogDet, shapeLogDet, {
    SdkTensor& x = *args[0];
    if (x.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    const int r = x.dim(0), c = x.dim(1);
    double v;
    if (const SdkDenseData* d = x.denseEntries())
        v = denseLogDet(r, c, d->values);
    else {
        const SdkSparseData& s = *x.sparseEntries();
        v = sparseLogDet(r, c, s.nnz, s.indices, s.values);
    }
    result = scalarTensor(v);
    return ADMM_OKAY;
})

MATRIX_FUNCTION(evalVapnik, shapeNorm1, {
    SdkTensor& x = *args[0];
    const double e = args[1]->firstValue();
    double s;
    if (x.rank() < 2)
        s = std::sqrt(sumSquares(x));
    else if (!spectralNorm(x, s))
        return ADMM_INTERNAL_ERROR;
    const double v = s - e;
    result = scalarTensor(snap(v < 0 ? 0.0 : v));
    return ADMM_OKAY;
})

// ---- total variation
// -----------------------------------------------------------------------------

namespace {

// Computes (sum of w_i |x_(i+1) - x_i|^p)^(1/p) over neighbouring elements. For x = (1, 4, 2),
// weight 1 and p = 2 the sum is 9 + 4 = 13 and the result about 3.606; p = 1 gives 5.
int tv1dBlock(const Args& args, SdkTensor& result) {
    SdkTensor& x = *args[0];
    SdkTensor& w = *args[1];
    const double p = args[2]->firstValue();
    // A norm needs a whole order of at least 1.
    if (!(p >= 1.0) || p != std::floor(p) || p > 2147483647.0) return ADMM_BAD_ARG_TYPE;
    const uint64_t n = x.elementCount();
    // One weight serves all differences; otherwise there must be at least n - 1 of them, and any
    // beyond that are not read. Testing n > 1 first keeps the unsigned n - 1 from wrapping for an
    // empty x.
    if (w.elementCount() != 1 && n > 1 && w.elementCount() < n - 1) return ADMM_SHAPE_MISMATCHED;
    // Dense copies: the sums below read neighbours.
    SdkTensor xd = x.isDense() ? SdkTensor() : SdkTensor(SdkDenseData::fromSparse(*x.sparseEntries()));
    SdkTensor wd = w.isDense() ? SdkTensor() : SdkTensor(SdkDenseData::fromSparse(*w.sparseEntries()));
    const double* xv = x.isDense() ? x.denseEntries()->values : xd.denseEntries()->values;
    const double* wv = w.isDense() ? w.denseEntries()->values : wd.denseEntries()->values;
    const bool oneWeight = w.elementCount() == 1;
    double total = 0.0;
    // Written as i + 1 < n so that an empty x gives no iterations; n - 1 would wrap to a huge
    // number.
    for (uint64_t i = 0; i + 1 < n; ++i) {
        const double a = xv[i], b = xv[i + 1];
        const double wi = oneWeight ? wv[0] : wv[i];
        // Such terms add nothing. Skipping a zero weight also avoids 0 * inf, which would make the
        // total NaN when the power overflows.
        if ((a == 0.0 && b == 0.0) || wi == 0.0) continue;
        const double d = std::fabs(b - a);
        total += wi * (p == 1.0 ? d : std::pow(d, p));
        // A sum that has overflowed to infinity is reported as an error and not returned as a
        // value.
        if (total == kInf) return ADMM_ALGEBRAIC_ERROR;
    }
    result = scalarTensor(p == 1.0 ? total : std::pow(total, 1.0 / p));
    return ADMM_OKAY;
}

}  // namespace

int evalTv1d(const Args& args, SdkTensor& result) {
    // The last axis is the signal and the axes before it number the signals, hence k = 1. Matrices
    // are already split here, unlike in MATRIX_FUNCTION, and each signal is evaluated with the
    // same weights and order.
    if (args[0]->rank() >= 2) return evalBlockwise(shapeTv1d, tv1dBlock, args, result, 1);
    return tv1dBlock(args, result);
}

MATRIX_FUNCTION(evalTv2d, shapeTv2d, {
    SdkTensor& x = *args[0];
    const double pv = args[1]->firstValue();
    const double pt = std::trunc(pv);
    if (!(pt == 1.0 || pt == 2.0)) return ADMM_BAD_ARG_TYPE;
    const int p = static_cast<int>(pt);
    if (x.rank() != 2) return ADMM_SHAPE_MISMATCHED;
    const int64_t r = x.dim(0), c = x.dim(1);
    double total = 0.0;
    if (r < 1 || c < 1) {
        // Without rows or columns there are no differences, so the variation is 0.
        result = scalarTensor(0.0);
        return ADMM_OKAY;
    }
    if (const SdkDenseData* d = x.denseEntries()) {
        const double* v = d->values;
        auto at = [&](int64_t i, int64_t j) { return v[i * c + j]; };
        if (p == 1) {
            // Order 1 adds the absolute horizontal differences and then the vertical ones. For the
            // rows (1, 2) and (4, 8) that is 1 + 4 and 3 + 6, in total 14.
            for (int64_t i = 0; i < r; ++i)
                for (int64_t j = 0; j + 1 < c; ++j) total += std::fabs(at(i, j + 1) - at(i, j));
            for (int64_t i = 0; i + 1 < r; ++i)
                for (int64_t j = 0; j < c; ++j) total += std::fabs(at(i + 1, j) - at(i, j));
        } else {
            // Order 2 adds the length of the pair (vertical, horizontal) at each element that has
            // both a lower and a right neighbour. The rows (1, 2) and (4, 8) have one such
            // element, giving sqrt(3^2 + 1^2), about 3.162. A matrix with a single row or column
            // has none and gives 0.
            for (int64_t i = 0; i + 1 < r; ++i)
                for (int64_t j = 0; j + 1 < c; ++j) {
                    const double dv = at(i + 1, j) - at(i, j), dh = at(i, j + 1) - at(i, j);
                    total += std::sqrt(dv * dv + dh * dh);
                }
        }
        result = scalarTensor(total);
        return ADMM_OKAY;
    }
    // Sparse: only the terms that touch a stored non-zero.
    const SdkSparseData& s = *x.sparseEntries();
    std::unordered_map<uint64_t, double> cells;
    cells.reserve(s.nnz * 2);
    for (uint64_t k = 0; k < s.nnz; ++k)
        if (s.values[k] != 0.0) cells[s.indices[k]] = s.values[k];
    auto at = [&](int64_t i, int64_t j) {
        // A cell that is not in the map reads as 0, so differences with unstored neighbours need
        // no special case.
        auto it = cells.find(static_cast<uint64_t>(i * c + j));
        return it == cells.end() ? 0.0 : it->second;
    };
    auto stored = [&](int64_t i, int64_t j) {
        return cells.count(static_cast<uint64_t>(i * c + j)) > 0;
    };
    if (p == 1) {
        // Each neighbouring pair must count once. If its right or lower cell is stored, that cell
        // takes the pair by looking left or up; if not, the left or upper cell takes it in the
        // last two lines, where the difference is |v|. A lone 5 away from the edges gives four
        // terms, in total 20.
        for (const auto& [f, v] : cells) {
            const int64_t i = static_cast<int64_t>(f) / c, j = static_cast<int64_t>(f) % c;
            if (j > 0) total += std::fabs(v - at(i, j - 1));
            if (i > 0) total += std::fabs(v - at(i - 1, j));
            if (j + 1 < c && !stored(i, j + 1)) total += std::fabs(v);
            if (i + 1 < r && !stored(i + 1, j)) total += std::fabs(v);
        }
    } else {
        // Positions (i, j) whose order-2 term may be non-zero. A term reads its own cell, the one
        // below and the one to the right, so a stored cell affects the terms at itself, above it
        // and to its left. Positions in the last row or column have no term and are left out.
        std::vector<uint64_t> anchors;
        for (const auto& [f, v] : cells) {
            const int64_t i = static_cast<int64_t>(f) / c, j = static_cast<int64_t>(f) % c;
            const int64_t cand[3][2] = {{i, j}, {i - 1, j}, {i, j - 1}};
            for (const auto& q : cand)
                if (q[0] >= 0 && q[1] >= 0 && q[0] < r - 1 && q[1] < c - 1)
                    anchors.push_back(static_cast<uint64_t>(q[0] * c + q[1]));
        }
        // Neighbouring cells propose the same position: (1, 1) and (1, 2) both name (1, 1).
        // Without removing duplicates that term would be added twice. Sorting also fixes the order
        // of summation, which the hash map does not.
        std::sort(anchors.begin(), anchors.end());
        anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
        for (uint64_t f : anchors) {
            const int64_t i = static_cast<int64_t>(f) / c, j = static_cast<int64_t>(f) % c;
            const double dv = at(i + 1, j) - at(i, j), dh = at(i, j + 1) - at(i, j);
            total += std::sqrt(dv * dv + dh * dh);
        }
    }
    result = scalarTensor(total);
    return ADMM_OKAY;
})

// ---- stacking
// ---------------------------------------------------------------------------------------

namespace {

// dest(argument, flat index) gives the result index of an element.
template <class Dest>
int stack(const Args& args, SdkTensor& result, ShapeFn rule, Dest dest) {
    // Shared by both stacking functions: the rule gives the result's shape and dest places the
    // elements. dest has to send different elements to different positions, or one would overwrite
    // another in the dense case and an index would repeat in the sparse one.
    std::vector<const SdkShape*> shapes;
    for (SdkTensor* t : args) shapes.push_back(&t->shape());
    SdkShape out;
    if (int rc = rule(shapes, out)) return rc;
    bool sparse = false, anyDense = false;
    for (SdkTensor* t : args) {
        // Single values have no say in the storage kind, so a dense scalar stacked with sparse
        // vectors does not force a dense result.
        if (t->rank() == 0) continue;
        if (t->isDense())
            anyDense = true;
        else
            sparse = true;
    }
    // One dense argument of rank 1 or more makes the result dense. If all arguments are scalars,
    // `sparse` is still false and the result is dense as well.
    sparse = sparse && !anyDense;
    if (!sparse) {
        SdkDenseData o = SdkDenseData::zeros(out);
        for (std::size_t i = 0; i < args.size(); ++i)
            forNonZeros(*args[i], [&](uint64_t f, double v) { o.values[dest(i, f)] = v; });
        result = SdkTensor(std::move(o));
        return ADMM_OKAY;
    }
    // Non-zero elements are gathered with their target positions first, since horizontal stacking
    // interleaves the rows of the arguments and the targets do not arrive in ascending order.
    std::vector<std::pair<uint64_t, double>> items;
    for (std::size_t i = 0; i < args.size(); ++i)
        forNonZeros(*args[i], [&](uint64_t f, double v) { items.emplace_back(dest(i, f), v); });
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    SdkSparseData o = SdkSparseData::allocate(out, items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        o.indices[k] = items[k].first;
        o.values[k] = items[k].second;
    }
    // Holds because the items were sorted by target position just above.
    o.sorted = true;
    result = SdkTensor(std::move(o));
    return ADMM_OKAY;
}

// Running totals of the element counts: sizes 3, 2 and 4 give 0, 3, 5 and 9, so argument i starts
// at off[i] and the last entry is the overall count.
std::vector<uint64_t> offsetsOf(const Args& args) {
    std::vector<uint64_t> off(args.size() + 1, 0);
    for (std::size_t i = 0; i < args.size(); ++i) off[i + 1] = off[i] + args[i]->elementCount();
    return off;
}

}  // namespace

int evalVstack(const Args& args, SdkTensor& result) {
    const std::vector<uint64_t> off = offsetsOf(args);
    // Stacking along the first axis leaves each argument's elements together in flat order, so a
    // shift is enough: below a 2 x 3 matrix, the next argument starts at position 6.
    return stack(args, result, shapeVstack, [&](std::size_t i, uint64_t f) { return off[i] + f; });
}

int evalHstack(const Args& args, SdkTensor& result) {
    // Vectors and single values are joined end to end, with the same placement as in evalVstack.
    // The rank of the first argument decides for all of them; the shape rule is applied later,
    // inside stack.
    if (args[0]->rank() <= 1) {
        const std::vector<uint64_t> off = offsetsOf(args);
        return stack(args, result, shapeHstack,
                     [&](std::size_t i, uint64_t f) { return off[i] + f; });
    }
    // Row sizes (everything after axis 0) and their running offsets.
    std::vector<uint64_t> rowSize(args.size()), rowOff(args.size(), 0);
    uint64_t total = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const SdkShape& s = args[i]->shape();
        // A single value among higher-rank arguments counts as a row of one element.
        rowSize[i] = s.rank() ? static_cast<uint64_t>(s.sub(1, s.rank()).elementCount()) : 1;
        rowOff[i] = total;
        total += rowSize[i];
    }
    return stack(args, result, shapeHstack, [&](std::size_t i, uint64_t f) {
        // Splits f into its row and its position in that row, then places it in the wider result
        // row. For a 2 x 3 next to a 2 x 2 matrix, total is 5 and the second offset 3, so element
        // 2 of the second matrix (row 1, column 0) goes to 1 * 5 + 3 + 0 = 8. An argument with row
        // size 0 has no elements, so the division is never reached for it.
        return (f / rowSize[i]) * total + rowOff[i] + f % rowSize[i];
    });
}

}  // namespace funcs
