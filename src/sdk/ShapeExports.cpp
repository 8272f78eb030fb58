// The exported shape calculus. Malformed shapes (a negative rank or size, or
// missing sizes) give the function's own failure code.
#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/SdkShape.h"

namespace {

// Every makeShape error, including a count over kMaxTensorElements, collapses to false, so each
// caller can return its own code.
bool readShape(int rank, const int* sizes, SdkShape& out) {
    return makeShape(rank, sizes, out, sdk::kMaxTensorElements) == ADMM_OKAY;
}

}  // namespace

extern "C" {

int admm_shape_add(int rank1, const int* sizes1, int rank2, const int* sizes2, int* outRank,
                   int* outSizes) {
    return sdk::guarded([&]() -> int {
        SdkShape a, b;
        // The order matters: broadcastWith needs both shapes read, and it turns a into the result,
        // so (2,1) with (3) exports (2,3). On failure the outputs stay unwritten.
        if (!readShape(rank1, sizes1, a) || !readShape(rank2, sizes2, b) || !a.broadcastWith(b))
            return ADMM_SHAPE_MISMATCHED;
        a.exportTo(outRank, outSizes);
        return ADMM_OKAY;
    });
}

int admm_shape_mmul(int rank1, const int* sizes1, int rank2, const int* sizes2, int* outRank,
                    int* outSizes) {
    return sdk::guarded([&]() -> int {
        SdkShape a, b;
        // The first shape is the left factor and becomes the product's shape: (2,3) by (3,4) gives
        // (2,4).
        if (!readShape(rank1, sizes1, a) || !readShape(rank2, sizes2, b) || !a.matmulWith(b))
            return ADMM_SHAPE_MISMATCHED;
        a.exportTo(outRank, outSizes);
        return ADMM_OKAY;
    });
}

int admm_shape_t(int rank, const int* sizes, int* outRank, int* outSizes) {
    return sdk::guarded([&]() -> int {
        SdkShape a;
        if (!readShape(rank, sizes, a)) return ADMM_SHAPE_MISMATCHED;
        // Works in place and has no failure result, so only reading the shape can be refused.
        a.transpose();
        a.exportTo(outRank, outSizes);
        return ADMM_OKAY;
    });
}

int admm_shape_slice(int rank, const int* sizes, int n, const int* start, const int* stop,
                     const int* step, int* outRank, int* outSizes) {
    return sdk::guarded([&]() -> int {
        SdkShape a;
        // A malformed shape also gives ADMM_BAD_SLICE here. A negative stop picks one index and
        // drops the axis: (4,5) with n=1, start 2, stop -1 leaves (5).
        if (!readShape(rank, sizes, a) || !a.slice(n, start, stop, step)) return ADMM_BAD_SLICE;
        a.exportTo(outRank, outSizes);
        return ADMM_OKAY;
    });
}

int admm_shape_reshape(int rank1, const int* sizes1, int rank2, const int* sizes2) {
    return sdk::guarded([&]() -> int {
        SdkShape a, b;
        // Only the element counts must agree: (2,6) to (3,4) passes, 12 each.
        if (!readShape(rank1, sizes1, a) || !readShape(rank2, sizes2, b) ||
            a.elementCount() != b.elementCount())
            return ADMM_SHAPE_MISMATCHED;
        return ADMM_OKAY;
    });
}

}  // extern "C"
