// Shape rules of the built-in functions. A rule reads the arguments of its
// class (all of them for the stacking functions); the callers have checked
// the count.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkShape.h"
#include "util/Log.h"

namespace funcs {

using Shapes = std::vector<const SdkShape*>;

namespace {

// The leading (batch) axes: all but the last two.
SdkShape leading(const SdkShape& s) { return s.sub(0, s.rank() - 2); }

}  // namespace

// An elementwise function of one argument keeps the shape of that argument.
int shapeSame(const Shapes& a, SdkShape& out) {
    out = *a[0];
    return ADMM_OKAY;
}

// A default-built SdkShape has rank 0, the scalar shape; the argument is not looked at.
int shapeScalar(const Shapes&, SdkShape& out) {
    out = SdkShape();
    return ADMM_OKAY;
}

// Folds the arguments from left to right into a copy of the first. On a mismatch out may already
// hold part of the fold, so callers must not use it after an error code.
int shapeBroadcast(const Shapes& a, SdkShape& out) {
    out = *a[0];
    for (std::size_t i = 1; i < a.size(); ++i)
        if (!out.broadcastWith(*a[i])) return ADMM_SHAPE_MISMATCHED;
    return ADMM_OKAY;
}

// norm ord 1, inf and 'nuc', vapnik.
int shapeNorm1(const Shapes& a, SdkShape& out) {
    if (a[0]->rank() == 0) return ADMM_SHAPE_MISMATCHED;
    out = leading(*a[0]);
    return ADMM_OKAY;
}

// norm ord 2.
int shapeNorm2(const Shapes& a, SdkShape& out) {
    out = leading(*a[0]);
    return ADMM_OKAY;
}

// The last two axes are the matrix that is reduced, so a rank below 2 is refused. With sizes (5,
// 3, 4) the result is (5), one norm per matrix of the batch.
int shapeNormFro(const Shapes& a, SdkShape& out) {
    if (a[0]->rank() < 2) return ADMM_SHAPE_MISMATCHED;
    out = leading(*a[0]);
    return ADMM_OKAY;
}

// Reduces the whole argument to one scalar, so batches are not accepted: just vectors and matrices
// pass.
int shapeNormNone(const Shapes& a, SdkShape& out) {
    const int r = a[0]->rank();
    if (r != 1 && r != 2) return ADMM_SHAPE_MISMATCHED;
    out = SdkShape();
    return ADMM_OKAY;
}

int shapeTrace(const Shapes& a, SdkShape& out) {
    out = leading(*a[0]);
    return ADMM_OKAY;
}

// Needs square matrices in the last two axes: (4, 3, 3) gives (4), while (4, 3, 2) is refused.
int shapeLogDet(const Shapes& a, SdkShape& out) {
    const SdkShape& s = *a[0];
    const int r = s.rank();
    if (r < 2 || s.dim(r - 1) != s.dim(r - 2)) return ADMM_SHAPE_MISMATCHED;
    out = leading(s);
    return ADMM_OKAY;
}

int shapeTv2d(const Shapes& a, SdkShape& out) {
    if (a[0]->rank() != 2) return ADMM_SHAPE_MISMATCHED;
    out = SdkShape();
    return ADMM_OKAY;
}

// Works in both directions. A vector becomes a square matrix with it on the diagonal, a matrix
// gives up its diagonal, and from rank 3 on the diagonal is taken per matrix of the batch.
int shapeDiag(const Shapes& a, SdkShape& out) {
    const SdkShape& s = *a[0];
    const int r = s.rank();
    if (r == 0) return ADMM_SHAPE_MISMATCHED;
    if (r == 1) {
        out = SdkShape({s.dim(0), s.dim(0)});
        return ADMM_OKAY;
    }
    // A single row or column counts as a vector and is expanded: (4, 1) and (1, 4) both give (4,
    // 4). A 1 x 1 matrix is tested first and gives (1), and a true matrix such as (3, 5) gives its
    // diagonal length (3).
    if (r == 2) {
        const int rows = s.dim(0), cols = s.dim(1);
        if (rows == 1 && cols == 1)
            out = SdkShape({1});
        else if (cols == 1)
            out = SdkShape({rows, rows});
        else if (rows == 1)
            out = SdkShape({cols, cols});
        else
            out = SdkShape({std::min(rows, cols)});
        return ADMM_OKAY;
    }
    // Batched matrices must be square, unlike a plain matrix: (2, 3, 3) gives (2, 3).
    if (s.dim(r - 1) != s.dim(r - 2)) return ADMM_SHAPE_MISMATCHED;
    out = leading(s);
    out.push(s.dim(r - 1));
    return ADMM_OKAY;
}

// Takes a vector, weights for its differences and a scalar third argument, and gives a scalar.
int shapeTv1d(const Shapes& a, SdkShape& out) {
    const SdkShape& x = *a[0];
    if (x.rank() != 1 || a[2]->rank() != 0) return ADMM_SHAPE_MISMATCHED;
    // A vector of n elements has n - 1 neighbouring differences, which the weights must broadcast
    // with. The lower bound of 0 keeps an empty vector from asking for a size of -1.
    SdkShape diffs({std::max(x.dim(0) - 1, 0)});
    if (!diffs.broadcastWith(*a[1])) return ADMM_SHAPE_MISMATCHED;
    out = SdkShape();
    return ADMM_OKAY;
}

namespace {

bool bothMatrices(const Shapes& a) { return a[0]->rank() == 2 && a[1]->rank() == 2; }

// A result axis an int cannot hold.
int tooLargeAxis(int64_t rows, int64_t cols) {
    util::logErr("a convolution result of %lld x %lld has an axis beyond 2147483647\n",
                 static_cast<long long>(rows), static_cast<long long>(cols));
    return ADMM_SIZE_TOO_LARGE;
}

}  // namespace

// The result keeps the size of the first matrix, so here the order of the arguments matters.
int shapeConvSame(const Shapes& a, SdkShape& out) {
    if (!bothMatrices(a)) return ADMM_SHAPE_MISMATCHED;
    out = *a[0];
    return ADMM_OKAY;
}

// Counts the positions at which the smaller matrix lies fully inside the larger one; either
// argument may be the larger. Sizes (5, 5) and (3, 2) give (3, 4).
int shapeConvValid(const Shapes& a, SdkShape& out) {
    if (!bothMatrices(a)) return ADMM_SHAPE_MISMATCHED;
    // Widened to 64 bits, because the 1 added below can pass the int range: axes of 2147483647 and
    // 0 give 2147483648, which tooLargeAxis then refuses.
    const int64_t dr = static_cast<int64_t>(a[0]->dim(0)) - a[1]->dim(0);
    const int64_t dc = static_cast<int64_t>(a[0]->dim(1)) - a[1]->dim(1);
    // One matrix must contain the other along both axes.
    if ((dr > 0 && dc < 0) || (dr < 0 && dc > 0)) return ADMM_SHAPE_MISMATCHED;
    const int64_t rows = std::llabs(dr) + 1, cols = std::llabs(dc) + 1;
    if (rows > INT32_MAX || cols > INT32_MAX) return tooLargeAxis(rows, cols);
    out = SdkShape({static_cast<int>(rows), static_cast<int>(cols)});
    return ADMM_OKAY;
}

// Every overlap counts, so an axis has the sum of both sizes minus 1: 5 and 3 give 7. The sum is
// formed in 64 bits before it is compared with the int limit.
int shapeConvFull(const Shapes& a, SdkShape& out) {
    if (!bothMatrices(a)) return ADMM_SHAPE_MISMATCHED;
    const int64_t rows = int64_t{a[0]->dim(0)} + a[1]->dim(0) - 1;
    const int64_t cols = int64_t{a[0]->dim(1)} + a[1]->dim(1) - 1;
    // Two empty axes have no full result.
    if (rows < 0 || cols < 0) return ADMM_SHAPE_MISMATCHED;
    if (rows > INT32_MAX || cols > INT32_MAX) return tooLargeAxis(rows, cols);
    out = SdkShape({static_cast<int>(rows), static_cast<int>(cols)});
    return ADMM_OKAY;
}

// Joins along axis 1 from rank 2 on, where all other axes must agree: (2, 3) and (2, 4) give (2,
// 7). Scalars and vectors are joined end to end into one vector instead.
int shapeHstack(const Shapes& a, SdkShape& out) {
    if (a.size() < 2) return ADMM_BAD_ARG_NUM;
    const SdkShape& first = *a[0];
    const int r = first.rank();
    if (r >= 2) {
        int64_t total = 0;
        for (const SdkShape* s : a) {
            if (s->rank() != r) return ADMM_SHAPE_MISMATCHED;
            for (int k = 0; k < r; ++k)
                if (k != 1 && s->dim(k) != first.dim(k)) return ADMM_SHAPE_MISMATCHED;
            total += s->dim(1);
        }
        if (total > INT32_MAX) return ADMM_SHAPE_MISMATCHED;
        std::vector<int> sizes = first.sizes();
        sizes[1] = static_cast<int>(total);
        out = SdkShape(std::move(sizes));
        return ADMM_OKAY;
    }
    // Scalars and vectors may be mixed, a scalar adding one element: a scalar and a vector of 3
    // give (4). The 64-bit total cannot wrap before the limit is checked.
    int64_t total = 0;
    for (const SdkShape* s : a) {
        if (s->rank() > 1) return ADMM_SHAPE_MISMATCHED;
        total += s->rank() == 0 ? 1 : s->dim(0);
    }
    if (total > INT32_MAX) return ADMM_SHAPE_MISMATCHED;
    out = SdkShape({static_cast<int>(total)});
    return ADMM_OKAY;
}

namespace {

// Gives scalars and vectors a leading axis of 1, so that shapeVstack can treat them as single
// rows.
SdkShape asRows(const SdkShape& s) {
    if (s.rank() == 0) return SdkShape({1, 1});
    if (s.rank() == 1) return SdkShape({1, s.dim(0)});
    return s;
}

}  // namespace

// Joins along axis 0 after asRows, so two vectors of 3 become rows and give (2, 3), and a vector
// of 3 can be put under a (4, 3) matrix to give (5, 3). All axes but the first must agree.
int shapeVstack(const Shapes& a, SdkShape& out) {
    if (a.size() < 2) return ADMM_BAD_ARG_NUM;
    const SdkShape first = asRows(*a[0]);
    int64_t total = 0;
    for (const SdkShape* p : a) {
        const SdkShape s = asRows(*p);
        if (s.rank() != first.rank()) return ADMM_SHAPE_MISMATCHED;
        for (int k = 1; k < s.rank(); ++k)
            if (s.dim(k) != first.dim(k)) return ADMM_SHAPE_MISMATCHED;
        total += s.dim(0);
    }
    if (total > INT32_MAX) return ADMM_SHAPE_MISMATCHED;
    std::vector<int> sizes = first.sizes();
    sizes[0] = static_cast<int>(total);
    out = SdkShape(std::move(sizes));
    return ADMM_OKAY;
}

}  // namespace funcs
