/*
 * Forwards the sdk's spectral functions to the zq kernel, adding the sdk's limits and zero
 * threshold on the way. The norm and singular value calls hand these over as a SpectralLimits
 * value. The eigenvalue calls pass none, so the dense one charges its operations itself before
 * solving.
 */
#include "sdk/Spectral.h"

#include "kernel/Spectral.h"
#include "sdk/SdkCommon.h"

namespace {

// The sdk's work limit and zero threshold, read at each call.
zq::SpectralLimits sdkLimits() { return {&sdk::requireWork, sdk::zeroThreshold(), &sdk::requireOperations}; }

}  // namespace

double spectralNormDense(int rows, int cols, const double* data) {
    return zq::spectralNormDense(rows, cols, data, sdkLimits());
}

bool spectralNormSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions,
                        const double* values, double& out) {
    return zq::spectralNormSparse(rows, cols, nnz, positions, values, sdkLimits(), out);
}

void extremeEigenvalueDense(bool largest, bool, int n, const double* data, double& out) {
    // A negative order becomes 0 here; cast directly, it would wrap to a huge unsigned number.
    const uint64_t order = n > 0 ? static_cast<uint64_t>(n) : 0;
    // The charge is cubic in the order (n = 2000 counts 8,000,000,000 operations) and comes first,
    // so a refusal costs no solving time.
    sdk::requireOperations(order * order * order, "the eigenvalues of a matrix");
    zq::extremeEigenvalueDense(largest, n, data, out);
}

bool extremeEigenvalueSparse(bool largest, bool, int n, uint64_t nnz, const uint64_t* positions,
                             const double* values, double& out, int maxRestarts, int ncv) {
    return zq::extremeEigenvalueSparse(largest, n, nnz, positions, values, out, maxRestarts, ncv);
}

void singularValuesDense(int rows, int cols, const double* data, std::vector<double>& out) {
    zq::singularValuesDense(rows, cols, data, sdkLimits(), out);
}

void singularValuesSparse(int rows, int cols, uint64_t nnz, const uint64_t* positions,
                          const double* values, std::vector<double>& out) {
    zq::singularValuesSparse(rows, cols, nnz, positions, values, sdkLimits(), out);
}
