// 2-D convolution and correlation of a linear form by a constant kernel, in
// the "same", "valid" and "full" sizes. A filter of a variable stays an exact
// affine map of it: the form's coefficient table is filtered entry by entry.
// Also the shape rules of 2-D filters over (batch, channels, height, width)
// shape lists.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vars/FunctionNames.h"
#include "linear/LinCoefTable.h"

namespace brask {
class Matrix;
}

namespace zq {

class Linear;

// ---- shape rules -------------------------------------------------------------
// Input (N, Cin, H, W), kernel (Cout, Cin, kh, kw), mode "valid", "same" or
// "full"; only the first stride pair (sh, sw) counts.
using Conv2DStrides = std::vector<std::pair<int, int>>;

// Both lists have four entries or more, the mode is known, the channel counts
// agree and the first stride pair is positive (a missing pair is not).
bool conv2dArgsValid(const std::vector<int>& input, const std::vector<int>& kernel,
                     const std::string& mode, const Conv2DStrides& strides);
// (N, Cout, oh, ow), or empty for short lists, an unknown mode, a size that is
// not positive, or (in "valid" and "full", where the stride divides) a missing
// or non-positive stride pair.
std::vector<int> conv2dOutputShape(const std::vector<int>& input, const std::vector<int>& kernel,
                                   const std::string& mode, const Conv2DStrides& strides);
// The same; the extra list (dilations) does not change the result.
std::vector<int> conv2dOutputShape(const std::vector<int>& input, const std::vector<int>& kernel,
                                   const std::string& mode, const Conv2DStrides& strides,
                                   const std::vector<int>& extra);

// ---- filters of coefficient tables -------------------------------------------
// `kind` is one of USER_CONV2D_SAME .. USER_CORR2D_FULL.

// Output size (rows, cols) of the filter of an R x C input by a kh x kw
// kernel. A "valid" filter whose kernel is larger than the input has no output
// and throws DimConsistentException, as does a kind that is not a filter.
std::pair<int, int> conv2DOutputSize(USER_InputFun_T kind, int R, int C, int kh, int kw);

// The filter of a coefficient table (of shape table.rows x table.cols) by a
// dense column-major kernel, K(a, b) = kernel[a + kh * b]. Every entry at
// (i, j) with coefficient c gives, for each kernel position whose output
// position lies inside the output, an entry over the same element with
// coefficient c * K(a, b); exactly zero products are left out, a NaN product
// is kept. The result has the output size and is not normalised.
LinCoefTable conv2DTable(USER_InputFun_T kind, const LinCoefTable& table,
                         const std::vector<double>& kernel, int kh, int kw);

// The kernel as a dense column-major array of rows * cols entries, read from
// its compressed columns; a zero matrix gives zeros without being asked.
std::vector<double> denseKernel(const brask::Matrix& kernel);

// ---- filters of linear forms ---------------------------------------------------
// X is R x C, K a kh x kw constant matrix (null throws OpMisMatchException).
// With the environment variable KELVARA_CONV2D_DEBUG set, the "valid" filters
// write "[conv2DValid] X=RxC K=khxkw" (or "[corr2DValid] ...") to standard
// output.
Linear conv2DSame(const Linear& X, std::shared_ptr<brask::Matrix> K);
Linear conv2DValid(const Linear& X, std::shared_ptr<brask::Matrix> K);
Linear conv2DFull(const Linear& X, std::shared_ptr<brask::Matrix> K);
Linear corr2DSame(const Linear& X, std::shared_ptr<brask::Matrix> K);
Linear corr2DValid(const Linear& X, std::shared_ptr<brask::Matrix> K);
Linear corr2DFull(const Linear& X, std::shared_ptr<brask::Matrix> K);
// The filter of the given kind; the six functions above call it.
Linear filter2D(USER_InputFun_T kind, const Linear& X, std::shared_ptr<brask::Matrix> K);

}  // namespace zq
