/*
 * Filters a linear form by a constant kernel without evaluating it, by moving and scaling the
 * entries of its coefficient table. filter2D drives the work: it reads the kernel into a dense
 * column-major array, takes the form's table, lets conv2DTable spread each entry over the output
 * positions it reaches, and builds a form from the result. The filter kind selects the size rule
 * and whether the kernel is flipped, and both come from its function record. The output size is
 * settled before any entry is placed, which is also where kinds that are not filters are refused.
 * The functions on shape lists can be used on their own, and the size computation for filters
 * reuses them with stride 1.
 */
#include "linear/Conv2D.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "matrix/ValueAlgebra.h"
#include "linear/Linear.h"
#include "matrix/Matrix.h"
#include "util/Log.h"
#include "util/MyException.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {

constexpr const char* kConv2DSource = "Conv2D.cpp";

bool isKnownMode(const std::string& mode) { return mode == "valid" || mode == "same" || mode == "full"; }

bool isFilterKind(USER_InputFun_T kind) {
    // A kind without a record is treated as no filter rather than as an error.
    const FunKindRecord* r = findFunKind(kind);
    return r && r->filter != FunFilterMode::None;
}

// Output position of an entry along one axis: p = i + offset + dir * a.
struct AxisMap {
    // 1 for convolution, where the output position grows with the kernel index, and -1 for
    // correlation, where it falls.
    int dir;
    int offset;
};

AxisMap axisMap(USER_InputFun_T kind, int k) {
    // Only filter kinds get here: conv2DOutputSize refuses the others.
    const FunKindRecord& r = *findFunKind(kind);
    // The offset by mode (same, valid, full); convolution flips the kernel.
    const int half = (k - 1) / 2;
    // Ordered as same, valid, full. The index below is the enumerator less one, so it depends on
    // FunFilterMode keeping None at 0 and the three modes in this order. For k = 3, convolution
    // gives offsets -1, -2, 0 and correlation 1, 0, 2. For an even kernel the half is rounded
    // down: k = 4 also gives 1.
    const int conv[] = {-half, -(k - 1), 0}, corr[] = {half, 0, k - 1};
    const auto at = static_cast<std::size_t>(r.filter) - 1;
    return r.correlates ? AxisMap{-1, corr[at]} : AxisMap{1, conv[at]};
}

// Kernel indices [first, last) that keep the output position inside [0, n).
void kernelRange(const AxisMap& m, int i, int k, int n, int& first, int& last) {
    // The limits come from solving 0 <= base + dir * a < n for a, then clipping to [0, k). Take i
    // = 0, k = 3, n = 5 in "same" mode. Convolution has base -1, so a runs over 1 and 2 and lands
    // on outputs 0 and 1. Correlation has base 1, so a runs over 0 and 1 and lands on outputs 1
    // and 0. When nothing fits, first is not below last.
    const long base = static_cast<long>(i) + m.offset;
    long lo, hi;
    if (m.dir > 0) {
        lo = -base;
        hi = n - base;
    } else {
        lo = base - n + 1;
        hi = base + 1;
    }
    first = static_cast<int>(std::max<long>(0, lo));
    last = static_cast<int>(std::min<long>(k, hi));
}

}  // namespace

bool conv2dArgsValid(const std::vector<int>& input, const std::vector<int>& kernel,
                     const std::string& mode, const Conv2DStrides& strides) {
    // The lengths are tested first because the channel comparison reads index 1 of both lists.
    if (input.size() < 4 || kernel.size() < 4) return false;
    if (!isKnownMode(mode)) return false;
    if (input[1] != kernel[1]) return false;
    return !strides.empty() && strides[0].first > 0 && strides[0].second > 0;
}

std::vector<int> conv2dOutputShape(const std::vector<int>& input, const std::vector<int>& kernel,
                                   const std::string& mode, const Conv2DStrides& strides) {
    if (input.size() < 4 || kernel.size() < 4) return {};
    // Sizes are worked out in long, and the result is tested against the int range before it is
    // narrowed.
    const long H = input[2], W = input[3], kh = kernel[2], kw = kernel[3];
    long oh, ow;
    if (mode == "same") {
        // The stride is not consulted in this mode, so the output keeps the input size whatever
        // the stride list holds.
        oh = H;
        ow = W;
    } else if (mode == "valid" || mode == "full") {
        // The stride divides: without a positive pair there is no shape.
        if (strides.empty() || strides[0].first <= 0 || strides[0].second <= 0) return {};
        const long sh = strides[0].first, sw = strides[0].second;
        if (mode == "valid") {
            // Counts the kernel placements that fit entirely: height 7, kernel 3 and stride 2 give
            // 4 / 2 + 1 = 3.
            oh = (H - kh) / sh + 1;
            ow = (W - kw) / sw + 1;
        } else {
            oh = (H + kh - 1) / sh;
            // Counts placements with any overlap: at stride 1, width 5 and kernel 3 give 7.
            ow = (W + kw - 1) / sw;
        }
    } else {
        return {};
    }
    if (oh <= 0 || ow <= 0 || oh > INT32_MAX || ow > INT32_MAX) return {};
    return {input[0], kernel[0], static_cast<int>(oh), static_cast<int>(ow)};
}

std::vector<int> conv2dOutputShape(const std::vector<int>& input, const std::vector<int>& kernel,
                                   const std::string& mode, const Conv2DStrides& strides,
                                   const std::vector<int>&) {
    return conv2dOutputShape(input, kernel, mode, strides);
}

std::pair<int, int> conv2DOutputSize(USER_InputFun_T kind, int R, int C, int kh, int kw) {
    if (!isFilterKind(kind))
        throw DimConsistentException(kConv2DSource, __LINE__, "conv2D: not a 2-D filter kind");
    const FunFilterMode mode = findFunKind(kind)->filter;
    if (mode == FunFilterMode::Same) return {R, C};
    const bool valid = mode == FunFilterMode::Valid;
    // Batch and channel counts are dummies here; just the last two entries of the shape are used.
    const std::vector<int> shape =
        conv2dOutputShape({1, 1, R, C}, {1, 1, kh, kw}, valid ? "valid" : "full", {{1, 1}});
    if (shape.size() == 4) return {shape[2], shape[3]};
    // Reached when the shape came back empty. The sizes are computed again to decide on the
    // exception, whose message names both shapes: a "valid" 3 x 3 kernel on a 2 x 2 input gives 0
    // and throws.
    const long oh = valid ? long(R) - kh + 1 : long(R) + kh - 1;
    const long ow = valid ? long(C) - kw + 1 : long(C) + kw - 1;
    if (oh <= 0 || ow <= 0 || oh > INT32_MAX || ow > INT32_MAX)
        throw DimConsistentException(kConv2DSource, __LINE__,
                                     "conv2D: a " + std::to_string(kh) + "x" + std::to_string(kw) +
                                         " kernel leaves no valid output of a " +
                                         std::to_string(R) + "x" + std::to_string(C) + " input");
    return {static_cast<int>(oh), static_cast<int>(ow)};
}

LinCoefTable conv2DTable(USER_InputFun_T kind, const LinCoefTable& table,
                         const std::vector<double>& kernel, int kh, int kw) {
    // The loops below index the kernel through a raw pointer, so its length must equal kh * kw
    // before they start.
    if (kh < 1 || kw < 1 || kernel.size() != static_cast<std::size_t>(kh) * static_cast<std::size_t>(kw))
        throw DimConsistentException(kConv2DSource, __LINE__,
                                     "conv2D: kernel data does not match its shape");
    const auto [oh, ow] = conv2DOutputSize(kind, table.rows, table.cols, kh, kw);
    const AxisMap rowMap = axisMap(kind, kh), colMap = axisMap(kind, kw);

    LinCoefTable out;
    out.rows = oh;
    out.cols = ow;
    // An estimate that counts at most 64 products per entry, so a large kernel does not reserve
    // memory for products that fall outside the output or are zero. The vector still grows if more
    // are needed.
    out.entries.reserve(table.entries.size() * std::min<std::size_t>(kernel.size(), 64));
    for (const auto& e : table.entries) {
        int a0, a1, b0, b1;
        kernelRange(rowMap, e.row, kh, oh, a0, a1);
        // No kernel row lands inside the output, so the column range need not be computed.
        if (a0 >= a1) continue;
        kernelRange(colMap, e.col, kw, ow, b0, b1);
        // Kernel columns form the outer loop because the kernel is stored by column, so kcol is
        // read consecutively. For a 3 x 3 input and a 2 x 2 kernel in "valid" convolution, the
        // offsets are -1, so the entry at (1, 1) reaches all four outputs, each with its
        // coefficient times K(a, b).
        for (int b = b0; b < b1; ++b) {
            const int s = e.col + colMap.offset + colMap.dir * b;
            const double* kcol = kernel.data() + static_cast<std::size_t>(b) * kh;
            for (int a = a0; a < a1; ++a) {
                const double coef = e.coef * kcol[a];
                if (coef == 0.0) continue;  // a NaN product stays
                // The copy keeps the entry's link to its variable element; just position and
                // coefficient change. Products landing on the same output position are appended
                // separately, not merged.
                LinCoefEntry f = e;
                f.row = e.row + rowMap.offset + rowMap.dir * a;
                f.col = s;
                f.coef = coef;
                out.entries.push_back(std::move(f));
            }
        }
    }
    return out;
}

std::vector<double> denseKernel(const brask::Matrix& kernel) {
    const int kh = kernel.rows, kw = kernel.cols;
    std::vector<double> dense(static_cast<std::size_t>(kh) * static_cast<std::size_t>(kw), 0.0);
    if (brask::isKind(kernel, brask::MatrixKind::ZeroMat)) return dense;
    std::vector<int> colPtr, rowIdx;
    std::vector<double> values;
    kernel.toCSCArrays(colPtr, rowIdx, values, brask::FULL);
    // The loop below reads colPtr[b + 1] up to b = kw - 1, which needs kw + 1 pointers.
    if (colPtr.size() != static_cast<std::size_t>(kw) + 1)
        throw DimConsistentException(kConv2DSource, __LINE__,
                                     "conv2D: kernel columns do not match its shape");
    // Column b owns the entries from colPtr[b] up to, but not including, colPtr[b + 1]. Positions
    // that no entry names keep the zero they were filled with.
    for (int b = 0; b < kw; ++b)
        for (int p = colPtr[b]; p < colPtr[b + 1]; ++p) {
            const int a = rowIdx[static_cast<std::size_t>(p)];
            if (a < 0 || a >= kh)
                throw DimConsistentException(kConv2DSource, __LINE__,
                                             "conv2D: kernel entry outside its shape");
            dense[static_cast<std::size_t>(a) + static_cast<std::size_t>(kh) * b] = values[static_cast<std::size_t>(p)];
        }
    return dense;
}

Linear filter2D(USER_InputFun_T kind, const Linear& X, std::shared_ptr<brask::Matrix> K) {
    if (!K) throw OpMisMatchException(kConv2DSource, __LINE__, "conv2D: no kernel");
    const int R = X.rows(), C = X.cols(), kh = K->rows, kw = K->cols;
    // May be null for an unknown kind; conv2DOutputSize throws for it further down.
    const FunKindRecord* rec = findFunKind(kind);
    if (rec && rec->filter == FunFilterMode::Valid && std::getenv("KELVARA_CONV2D_DEBUG")) {
        util::logOut("%s%dx%d K=%dx%d\n",
                     rec->correlates ? "[corr2DValid] X=" : "[conv2DValid] X=", R, C, kh, kw);
        util::logFlush();
    }
    const std::vector<double> kernel = denseKernel(*K);
    // The constant part is in the table too, over the placeholder Memory.
    LinCoefTable table = X.toCoefTable();
    // conv2DTable takes the input size from the table, so it is set to the shape of X.
    table.rows = R;
    table.cols = C;
    const LinCoefTable out = conv2DTable(kind, table, kernel, kh, kw);
    // An empty table would give a 1 x 1 form: a zero of the output's shape
    // keeps the shape instead.
    if (out.entries.empty() && (out.rows != 1 || out.cols != 1))
        return Linear(zeroOfShape(MatrixShape(out.rows, out.cols)));
    return Linear::fromCoefTable(out);
}

Linear conv2DSame(const Linear& X, std::shared_ptr<brask::Matrix> K) {
    return filter2D(USER_CONV2D_SAME, X, std::move(K));
}
Linear conv2DValid(const Linear& X, std::shared_ptr<brask::Matrix> K) {
    return filter2D(USER_CONV2D_VALID, X, std::move(K));
}
Linear conv2DFull(const Linear& X, std::shared_ptr<brask::Matrix> K) {
    return filter2D(USER_CONV2D_FULL, X, std::move(K));
}
Linear corr2DSame(const Linear& X, std::shared_ptr<brask::Matrix> K) {
    return filter2D(USER_CORR2D_SAME, X, std::move(K));
}
Linear corr2DValid(const Linear& X, std::shared_ptr<brask::Matrix> K) {
    return filter2D(USER_CORR2D_VALID, X, std::move(K));
}
Linear corr2DFull(const Linear& X, std::shared_ptr<brask::Matrix> K) {
    return filter2D(USER_CORR2D_FULL, X, std::move(K));
}

}  // namespace zq
