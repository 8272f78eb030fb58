// The automatic block solver's frame: construction, the value manager the
// sub-solvers read their neighbours through, and the iterate as a whole
// (moved by an accelerator, saved and restored).
#include "admm/AutoBGSolver.h"

#include <algorithm>

#include "admm/AndersonAcceleration.h"
#include "admm/ParameterStrategies.h"
#include "transfer/PassList.h"

namespace zq {

namespace {

// The shared fallback for block indices outside the decomposition. It is built on the first call
// and lives until the program ends, so the reference stays valid.
const Memory& defaultMemory() {
    static const Memory m;
    return m;
}

}  // namespace

AutoBGSolver::AutoBGSolver() { addStandardParts(); }

AutoBGSolver::AutoBGSolver(const AdmmSettings& runSettings) : ADMM(runSettings) { addStandardParts(); }

void AutoBGSolver::addStandardParts() {
    passes = makeStandardPassList();
    registerDefaultStrategies(*this);
    addCertificateCheckers(terminalCheckers);
}

// Defined here because the header only forward-declares AndersonAcceleration, and destroying its
// unique_ptr needs the complete type.
AutoBGSolver::~AutoBGSolver() = default;

// ---- value manager ----------------------------------------------------------------------

int AutoBGSolver::xMemorySize(int i) const { return decomposed_.xSizes[static_cast<size_t>(i)]; }
int AutoBGSolver::zMemorySize(int i) const { return decomposed_.zSizes[static_cast<size_t>(i)]; }
// An index outside the blocks yields the start of the whole x buffer, not null. The pointer aims
// into the flat vector, so it dangles once x is reallocated.
double* AutoBGSolver::xValues(int i) {
    if (i < 0 || i >= static_cast<int>(decomposed_.xOffsets.size())) return x.data();
    return x.data() + decomposed_.xOffsets[static_cast<size_t>(i)];
}
double* AutoBGSolver::zValues(int i) {
    if (i < 0 || i >= static_cast<int>(decomposed_.zOffsets.size())) return z.data();
    return z.data() + decomposed_.zOffsets[static_cast<size_t>(i)];
}
// The z step has the layout of z, so the z offsets serve both buffers.
double* AutoBGSolver::zStepValues(int i) {
    if (i < 0 || i >= static_cast<int>(decomposed_.zOffsets.size())) return zStep.data();
    return zStep.data() + decomposed_.zOffsets[static_cast<size_t>(i)];
}
double* AutoBGSolver::dualValues(int record) { return u.data() + decomposed_.rowOffset(record); }
Memory AutoBGSolver::xMemory(int i) const {
    if (i < 0 || i >= static_cast<int>(decomposed_.xMemories.size())) return defaultMemory();
    return decomposed_.xMemories[static_cast<size_t>(i)];
}
Memory AutoBGSolver::zMemory(int i) const {
    if (i < 0 || i >= static_cast<int>(decomposed_.zMemories.size())) return defaultMemory();
    return decomposed_.zMemories[static_cast<size_t>(i)];
}
// Records number the scalar rows first, then the block constraints: with 3 scalar rows, record 4
// is blockConstraints[1]. A coupled row carries twice the penalty.
double AutoBGSolver::rowRho(int record) const {
    const int m = static_cast<int>(decomposed_.scalarRows.size());
    const int kind = record < m ? decomposed_.scalarRows[static_cast<size_t>(record)].kind
                                : decomposed_.blockConstraints[static_cast<size_t>(record - m)].kind;
    return kind == kCoupledRow ? 2.0 * rho : rho;
}

int32_t AutoBGSolver::primalDimension() const { return decomposed_.numConstraintRows(); }
int32_t AutoBGSolver::dualDimension() const { return static_cast<int32_t>(x.size() + z.size()); }

// An accelerator's extrapolation: no ADMM step, so the certificates' window
// moves with it.
void AutoBGSolver::setX(const std::vector<double>& v) {
    // The old objective must be taken before x is overwritten; with no open window both
    // evaluations are skipped.
    const bool window = certificateWindowOpen();
    const double before = window ? objectiveValue() : 0.0;
    // The move has to be formed while x still holds the old values. v needs at least x.size()
    // entries.
    for (size_t i = 0; i < x.size(); ++i) xWork_[i] = v[i] - x[i];
    std::copy(v.begin(), v.begin() + static_cast<long>(x.size()), x.begin());
    // The kept image belongs to the old x.
    xImage_.invalidate();
    if (window) shiftCertificateWindow(xWork_.data(), nullptr, nullptr, objectiveValue() - before, 1.0);
    // Marks the last full refresh as no longer describing the iterate.
    refreshedAt = -1;
}
// Works like setX, but the move itself becomes the new zStep. The x image stays valid because x
// does not change.
void AutoBGSolver::setZ(const std::vector<double>& v) {
    const bool window = certificateWindowOpen();
    const double before = window ? objectiveValue() : 0.0;
    refreshedAt = -1;
    for (size_t i = 0; i < z.size(); ++i) {
        zStep[i] = v[i] - z[i];
        z[i] = v[i];
    }
    if (window) shiftCertificateWindow(nullptr, zStep.data(), nullptr, objectiveValue() - before, 1.0);
}

// andersonJump_ is stacked as x, z, u, hence the two offsets.
void AutoBGSolver::shiftJump(double sign) {
    const double* d = andersonJump_.data();
    shiftCertificateWindow(d, d + x.size(), d + x.size() + z.size(), andersonJumpObjective_, sign);
}
// Keeps the unscaled dual rho * u unchanged: going from rho 1 to 2 turns u = 3 into 1.5, and the
// product stays 3. newRho must not be zero.
void AutoBGSolver::rescaleDual(double oldRho, double newRho) {
    const double f = oldRho / newRho;
    for (double& e : u) e *= f;
}

// Stacks x, z, u into w, which must already hold room for all three; the copies do not grow it.
void AutoBGSolver::storeState(std::vector<double>& w) const {
    std::copy(x.begin(), x.end(), w.begin());
    std::copy(z.begin(), z.end(), w.begin() + static_cast<long>(x.size()));
    std::copy(u.begin(), u.end(), w.begin() + static_cast<long>(x.size() + z.size()));
}

// Reads the order storeState writes. zStep, rho and the certificates' window are left alone.
void AutoBGSolver::loadState(const std::vector<double>& w) {
    xImage_.invalidate();
    auto it = w.begin();
    std::copy(it, it + static_cast<long>(x.size()), x.begin());
    it += static_cast<long>(x.size());
    std::copy(it, it + static_cast<long>(z.size()), z.begin());
    it += static_cast<long>(z.size());
    std::copy(it, it + static_cast<long>(u.size()), u.begin());
}

// rho is saved with u because the scaled dual only has meaning together with its penalty.
void AutoBGSolver::saveState() {
    savedX = x;
    savedZ = z;
    savedU = u;
    savedZStep = zStep;
    savedRho = rho;
}

void AutoBGSolver::restoreState() {
    // Without a save of matching size the iterate stays untouched.
    if (savedX.size() != x.size()) return;
    xImage_.invalidate();
    x = savedX;
    if (!savedZ.empty()) z = savedZ;
    if (!savedU.empty()) u = savedU;
    if (!savedZStep.empty()) zStep = savedZStep;
    rho = savedRho;
}

}  // namespace zq
