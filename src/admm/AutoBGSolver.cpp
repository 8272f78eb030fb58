#include "admm/AutoBGSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <typeinfo>
#include <ostream>
#include <random>
#include <sstream>
#include <type_traits>

#include "admm/AndersonAcceleration.h"
#include "admm/BlockBatch.h"
#include "admm/TermTargets.h"
#include "admm/ParameterStrategies.h"
#include "admm/SolverRunner.h"
#include "matrix/DenseMat.h"
#include "kernel/DenseSplit.h"
#include "matrix/Matrix.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/LinSolver.h"
#include "prox/QuadPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "transfer/PassList.h"
#include "util/HotLoops.h"
#include "util/Log.h"
#include "util/SolveStatus.h"
#include "vars/AbsentBound.h"

namespace zq {

namespace {

double squaredNorm(const double* v, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

bool allFinite(const std::vector<double>& v) {
    for (double e : v)
        if (!std::isfinite(e)) return false;
    return true;
}

StepStatus runXBlock(void* owner, int32_t i) {
    auto* s = static_cast<AutoBGSolver*>(static_cast<DecomposeSolver*>(owner));
    s->xSolvers[static_cast<size_t>(i)]->solve();
    return StepStatus::Done;
}
StepStatus runZBlock(void* owner, int32_t i) {
    auto* s = static_cast<AutoBGSolver*>(static_cast<DecomposeSolver*>(owner));
    s->zSolvers[static_cast<size_t>(i)]->solve();
    return StepStatus::Done;
}
StepStatus runDual(void* owner, int32_t) {
    static_cast<AutoBGSolver*>(static_cast<DecomposeSolver*>(owner))->dualUpdate();
    return StepStatus::Done;
}

// The decaying bound on the residuals of kept Anderson steps: an iteration
// with a fixed point passes it easily (its residual falls far faster), one
// without stops extrapolating after a few steps.
constexpr double kAndersonBoundScale = 1.0;
constexpr double kAndersonBoundEpsilon = 1e-6;

const Memory& defaultMemory() {
    static const Memory m;
    return m;
}

// The norm of the constraints' constant side.
double constraintConstantNormOf(const DecomposedModel& d) {
    double cc = 0.0;
    for (const auto& r : d.scalarRows) cc += r.rhs * r.rhs;
    for (const auto& bc : d.blockConstraints)
        for (int i = 0; i < bc.rhs->rows; ++i)
            for (int j = 0; j < bc.rhs->cols; ++j) cc += bc.rhs->getBroadcast(i, j) * bc.rhs->getBroadcast(i, j);
    return std::sqrt(cc);
}

}  // namespace

AutoBGSolver::AutoBGSolver() {
    passes = makeStandardPassList();
    registerDefaultStrategies(*this);
    addCertificateCheckers(terminalCheckers);
}

AutoBGSolver::~AutoBGSolver() = default;

// ---- value manager ----------------------------------------------------------------------

int AutoBGSolver::xMemorySize(int i) const { return decomposed.xSizes[static_cast<size_t>(i)]; }
int AutoBGSolver::zMemorySize(int i) const { return decomposed.zSizes[static_cast<size_t>(i)]; }
double* AutoBGSolver::xValues(int i) {
    if (i < 0 || i >= static_cast<int>(decomposed.xOffsets.size())) return x.data();
    return x.data() + decomposed.xOffsets[static_cast<size_t>(i)];
}
double* AutoBGSolver::zValues(int i) {
    if (i < 0 || i >= static_cast<int>(decomposed.zOffsets.size())) return z.data();
    return z.data() + decomposed.zOffsets[static_cast<size_t>(i)];
}
double* AutoBGSolver::zStepValues(int i) {
    if (i < 0 || i >= static_cast<int>(decomposed.zOffsets.size())) return zStep.data();
    return zStep.data() + decomposed.zOffsets[static_cast<size_t>(i)];
}
double* AutoBGSolver::dualValues(int record) { return u.data() + decomposed.rowOffset(record); }
Memory AutoBGSolver::xMemory(int i) const {
    if (i < 0 || i >= static_cast<int>(decomposed.xMemories.size())) return defaultMemory();
    return decomposed.xMemories[static_cast<size_t>(i)];
}
Memory AutoBGSolver::zMemory(int i) const {
    if (i < 0 || i >= static_cast<int>(decomposed.zMemories.size())) return defaultMemory();
    return decomposed.zMemories[static_cast<size_t>(i)];
}
double AutoBGSolver::rowRho(int record) const {
    const int m = static_cast<int>(decomposed.scalarRows.size());
    const int kind = record < m ? decomposed.scalarRows[static_cast<size_t>(record)].kind
                                : decomposed.blockConstraints[static_cast<size_t>(record - m)].kind;
    return kind == 1 ? 2.0 * rho : rho;
}

int32_t AutoBGSolver::primalDimension() const { return decomposed.numConstraintRows(); }
int32_t AutoBGSolver::dualDimension() const { return static_cast<int32_t>(x.size() + z.size()); }

// An accelerator's extrapolation: no ADMM step, so the certificates' window
// moves with it.
void AutoBGSolver::setX(const std::vector<double>& v) {
    const bool window = certificateWindowOpen();
    const double before = window ? objectiveValue() : 0.0;
    for (size_t i = 0; i < x.size(); ++i) xWork_[i] = v[i] - x[i];
    std::copy(v.begin(), v.begin() + static_cast<long>(x.size()), x.begin());
    xImage_.invalidate();
    if (window) shiftCertificateWindow(xWork_.data(), nullptr, nullptr, objectiveValue() - before, 1.0);
    refreshedAt = -1;
}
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

void AutoBGSolver::shiftJump(double sign) {
    const double* d = andersonJump_.data();
    shiftCertificateWindow(d, d + x.size(), d + x.size() + z.size(), andersonJumpObjective_, sign);
}
void AutoBGSolver::rescaleDual(double oldRho, double newRho) {
    const double f = oldRho / newRho;
    for (double& e : u) e *= f;
}

// ---- setup -------------------------------------------------------------------------------

std::unique_ptr<ADMMProx<double>> AutoBGSolver::makeSubSolver(const std::shared_ptr<ProximalFunction>& block,
                                                              bool isX) {
    if (isHyperPlaneIndicator(block)) {
        // Seen through wrapper layers: the indicator itself drives the step.
        std::shared_ptr<ProximalFunction> f = block;
        while (!f->asHyperPlaneIndicator() && f->wrappedFunction()) f = f->wrappedFunction();
        return std::make_unique<HyperPlaneIndicatorProx>(&settings, this, f, isX);
    }
    return std::make_unique<BiProxDouble>(&settings, this, block, isX);
}

int32_t AutoBGSolver::setup() {
    resetHistory();
    auto* raw = dynamic_cast<RawModel*>(model);
    if (!raw) throw std::bad_cast();
    decomposed = DecomposedModel(RawModel(*raw));
    decomposed.decompose();
    // The constant side's norm as given, before the rows are scaled.
    asGiven_ = MeasuresAsGiven{};
    asGiven_.constantNorm = constraintConstantNormOf(decomposed);
    rowScaling_ = RowEquilibration{};
    rowInverse_.clear();
    rowAx_.clear();
    rowBz_.clear();
    if (settings.equilibrate_data) rowScaling_.apply(decomposed);
    if (rowScaling_.active()) {
        for (double e : rowScaling_.rowScale()) rowInverse_.push_back(1.0 / e);
        rowAx_.assign(rowInverse_.size(), 0.0);
        rowBz_.assign(rowInverse_.size(), 0.0);
    }
    if (settings.timeLimitReachedBeforeIterating()) return SOLVE_MAX_TIME;

    allocateIterates();
    std::vector<int> xOwner, zOwner;
    makeSubSolvers(xOwner, zOwner);
    addScalarRowTerms(xOwner, zOwner);
    addBlockConstraintTerms(xOwner, zOwner);
    if (!prepareBlocks()) return SOLVE_MAX_TIME;
    constraintConstantNorm = constraintConstantNormOf(decomposed);
    collectValueFunctions();
    registerStages();
    setInitialPoint();
    setUpAnderson();
    collectProximalBlocks();
    planProductsAhead();
    refreshedAt = -1;
    setupCertificates();
    xGrows_.clear();
    zGrows_.clear();
    for (const auto& sub : xSolvers) xGrows_.push_back(!makeBlockGeometry(sub->function, sub->length)->constantOnDomain());
    for (const auto& sub : zSolvers) zGrows_.push_back(!makeBlockGeometry(sub->function, sub->length)->constantOnDomain());
    return 0;
}

void AutoBGSolver::allocateIterates() {
    const DecomposedModel& d = decomposed;
    auto sideLength = [](const std::vector<std::shared_ptr<ProximalFunction>>& blocks) {
        if (blocks.empty()) return 0;
        return blocks.back()->blockOffset + blocks.back()->numElements();
    };
    x.assign(static_cast<size_t>(sideLength(d.xBlocks)), 0.0);
    z.assign(static_cast<size_t>(sideLength(d.zBlocks)), 0.0);
    zStep.assign(z.size(), 0.0);
    const int nRows = d.numConstraintRows();
    u.assign(static_cast<size_t>(nRows), 0.0);
    primalResidualVector.assign(static_cast<size_t>(nRows), 0.0);
    dualResidualVector.assign(x.size(), 0.0);
    xWork_.assign(x.size(), 0.0);
    zWork_.assign(z.size(), 0.0);
    rowWork_.assign(static_cast<size_t>(nRows), 0.0);
}

// One sub-solver per block; owner[k] is the block of memory k (-1: none).
void AutoBGSolver::makeSubSolvers(std::vector<int>& xOwner, std::vector<int>& zOwner) {
    const DecomposedModel& d = decomposed;
    xSolvers.clear();
    zSolvers.clear();
    for (const auto& b : d.xBlocks) xSolvers.push_back(makeSubSolver(b, true));
    for (const auto& b : d.zBlocks) zSolvers.push_back(makeSubSolver(b, false));
    for (auto* side : {&xSolvers, &zSolvers})
        for (auto& s : *side) s->flatTargets = batchBlocks;
    xOwner.assign(d.xMemories.size(), -1);
    zOwner.assign(d.zMemories.size(), -1);
    auto fillOwner = [](std::vector<int>& owner, const std::vector<std::unique_ptr<ADMMProx<double>>>& subs) {
        for (size_t b = 0; b < subs.size(); ++b)
            for (const Memory& m : subs[b]->memories) {
                const auto k = static_cast<size_t>(m.keyIndex());
                if (k < owner.size()) owner[k] = static_cast<int>(b);
            }
    };
    fillOwner(xOwner, xSolvers);
    fillOwner(zOwner, zSolvers);
}

// The coupling terms of the scalar rows, and whether the rows are uniform.
void AutoBGSolver::addScalarRowTerms(const std::vector<int>& xOwner, const std::vector<int>& zOwner) {
    const DecomposedModel& d = decomposed;
    rows_.clear();
    const int m = static_cast<int>(d.scalarRows.size());
    for (int j = 0; j < m; ++j) {
        const ScalarConstraintRow& r = d.scalarRows[static_cast<size_t>(j)];
        rows_.push_back({r.xCoef, r.zCoef, r.rhs, d.xOffsets[static_cast<size_t>(r.xIndex)],
                         d.zOffsets[static_cast<size_t>(r.zIndex)]});
        auto a = std::make_shared<brask::ScaleMatrix>(1, r.xCoef);
        auto b = std::make_shared<brask::ScaleMatrix>(1, r.zCoef);
        auto c = std::make_shared<brask::ScaleMatrix>(1, r.rhs);
        const bool zero = r.rhs == 0.0;
        if (xOwner[static_cast<size_t>(r.xIndex)] >= 0) {
            CouplingTerm t{a, r.xIndex, b, r.zIndex, c, true, j, zero, true, r.xCoef, r.zCoef, r.rhs};
            xSolvers[static_cast<size_t>(xOwner[static_cast<size_t>(r.xIndex)])]->terms.push_back(t);
        }
        if (zOwner[static_cast<size_t>(r.zIndex)] >= 0) {
            CouplingTerm t{b, r.zIndex, a, r.xIndex, c, false, j, zero, true, r.zCoef, r.xCoef, r.rhs};
            zSolvers[static_cast<size_t>(zOwner[static_cast<size_t>(r.zIndex)])]->terms.push_back(t);
        }
    }
    rowsRegular_ = batchBlocks && !rows_.empty();
    if (rowsRegular_) {
        const ScalarRow& r0 = rows_.front();
        rowsX0_ = r0.xi;
        rowsZ0_ = r0.zi;
        using util::sameBits;
        for (size_t i = 0; rowsRegular_ && i < rows_.size(); ++i) {
            const ScalarRow& r = rows_[i];
            rowsRegular_ = r.xi == r0.xi + static_cast<int>(i) && r.zi == r0.zi + static_cast<int>(i) &&
                           sameBits(r.a, r0.a) && sameBits(r.b, r0.b) && sameBits(r.c, r0.c);
        }
    }
}

// The coupling terms of the block constraints and the x-side image over them.
void AutoBGSolver::addBlockConstraintTerms(const std::vector<int>& xOwner, const std::vector<int>& zOwner) {
    const DecomposedModel& d = decomposed;
    const int m = static_cast<int>(d.scalarRows.size());
    const int nRows = d.numConstraintRows();
    blockXPos_.clear();
    blockZPos_.clear();
    blockURow_.clear();
    blockRows_.clear();
    size_t scratchSize = 1;
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = d.blockConstraints[p];
        const int record = m + static_cast<int>(p);
        blockXPos_.push_back(bc.xIndex >= 0 ? d.xOffsets[static_cast<size_t>(bc.xIndex)] : -1);
        blockZPos_.push_back(bc.zIndex >= 0 ? d.zOffsets[static_cast<size_t>(bc.zIndex)] : -1);
        blockURow_.push_back(d.rowOffset(record));
        blockRows_.push_back(bc.rhs->rows);
        scratchSize = std::max(scratchSize, static_cast<size_t>(bc.rhs->rows));
        if (bc.xIndex >= 0 && bc.xMatrix) scratchSize = std::max(scratchSize, static_cast<size_t>(bc.xMatrix->cols));
        if (bc.xIndex >= 0 && xOwner[static_cast<size_t>(bc.xIndex)] >= 0) {
            CouplingTerm t{bc.xMatrix, bc.xIndex, bc.zMatrix, bc.zIndex, bc.rhs, true, record, bc.rhsIsZero};
            xSolvers[static_cast<size_t>(xOwner[static_cast<size_t>(bc.xIndex)])]->terms.push_back(t);
        }
        if (bc.zIndex >= 0 && zOwner[static_cast<size_t>(bc.zIndex)] >= 0) {
            CouplingTerm t{bc.zMatrix, bc.zIndex, bc.xMatrix, bc.xIndex, bc.rhs, false, record, bc.rhsIsZero};
            zSolvers[static_cast<size_t>(zOwner[static_cast<size_t>(bc.zIndex)])]->terms.push_back(t);
        }
    }
    scratch.assign(scratchSize, 0.0);
    blockRhs_.assign(static_cast<size_t>(nRows), 0.0);
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = d.blockConstraints[p];
        if (bc.rhsIsZero) continue;
        double* c = blockRhs_.data() + blockURow_[p];
        for (int i = 0; i < blockRows_[p]; ++i) c[i] = bc.rhs->getBroadcast(i, 0);
    }
    planFlatZ();
    xImage_.build(d.blockConstraints, blockXPos_, blockURow_, blockRows_, nRows, lanes, reuseXImage);
    for (const XSideImage::Run& run : xImage_.runs()) {
        // The x block over the run's variable reads the stacked matrix too.
        const int owner = xOwner[static_cast<size_t>(d.blockConstraints[run.first].xIndex)];
        if (owner < 0) continue;
        auto& terms = xSolvers[static_cast<size_t>(owner)]->terms;
        const int firstRecord = m + static_cast<int>(run.first);
        for (size_t k = 0; k + run.count <= terms.size(); ++k) {
            if (terms[k].record != firstRecord) continue;
            bool follows = true;
            for (size_t j = 1; j < run.count; ++j) follows = follows && terms[k + j].record == firstRecord + static_cast<int>(j);
            if (follows) xSolvers[static_cast<size_t>(owner)]->stackedTerms.push_back({k, run.count, run.stacked});
            break;
        }
    }
}

// False when the time limit passed while the blocks were prepared.
bool AutoBGSolver::prepareBlocks() {
    // Preparing a quadratic block orders and analyses its linear system.
    for (auto* side : {&xSolvers, &zSolvers})
        for (auto& s : *side) {
            s->prepare();
            if (settings.timeLimitReachedBeforeIterating()) return false;
        }
    return true;
}

void AutoBGSolver::collectValueFunctions() {
    xValueFns.clear();
    zValueFns.clear();
    xBlockOffsets.clear();
    zBlockOffsets.clear();
    for (auto& s : xSolvers) {
        xValueFns.push_back(s->function->getDVecFun());
        xBlockOffsets.push_back(s->function->blockOffset);
    }
    for (auto& s : zSolvers) {
        zValueFns.push_back(s->function->getDVecFun());
        zBlockOffsets.push_back(s->function->blockOffset);
    }
}

void AutoBGSolver::registerStages() {
    for (auto& stage : stages) stage.clear();
    stages.clear();
    batches_.clear();
    addBlockStage(0, xSolvers, z.data(), runXBlock, xValueRuns_);
    addBlockStage(1, zSolvers, x.data(), runZBlock, zValueRuns_);
    addSubSolver(2, 0, runDual);
}

// Zero for a convex model, else a small seeded perturbation; then each
// bound's own start.
void AutoBGSolver::setInitialPoint() {
    bool convex = true;
    for (auto& s : xSolvers) convex = convex && s->function->isConvex();
    for (auto& s : zSolvers) convex = convex && s->function->isConvex();
    nonConvex = !convex;
    if (convex) {
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(z.begin(), z.end(), 0.0);
    } else {
        std::mt19937 gen(42);
        auto draw = [&gen] {
            const double lo = static_cast<double>(gen());
            const double hi = static_cast<double>(gen());
            double g = (lo + hi * 4294967296.0) / 18446744073709551616.0;
            if (g >= 1.0) g = std::nextafter(1.0, 0.0);
            return 2e-4 * g - 1e-4;
        };
        for (double& e : x) e = draw();
        for (double& e : z) e = draw();
    }
    std::fill(zStep.begin(), zStep.end(), 0.0);
    std::fill(u.begin(), u.end(), 0.0);
    for (auto& s : xSolvers)
        if (const auto* b = s->function->asVarBoundIndicator()) b->initialPoint(s->values);
    for (auto& s : zSolvers)
        if (const auto* b = s->function->asVarBoundIndicator()) b->initialPoint(s->values);
}

void AutoBGSolver::setUpAnderson() {
    const int L = settings.anderson_acceleration_lookback;
    if (L > 0) {
        const size_t n = x.size() + z.size() + u.size();
        andersonCurrent.assign(n, 0.0);
        andersonPrevious.assign(n, 0.0);
        andersonBackup.assign(n, 0.0);
        andersonJump_.assign(n, 0.0);
        andersonNorm = 0.0;
        safeguardDone = false;
        normsFresh = false;
        lastCheckIteration = -1;
        const bool type1 = settings.anderson_acceleration_type1;
        double eps = settings.anderson_acceleration_regularization;
        if (std::fabs(eps - 1e-8) < 1e-10) eps = type1 ? 1e-6 : 1e-10;
        anderson = std::make_unique<AndersonAcceleration>(
            static_cast<int>(n), L, type1, settings.verbose_level <= 0 ? 1 : 0, true, eps,
            settings.anderson_acceleration_relaxation, settings.anderson_acceleration_safeguard_factor,
            settings.anderson_acceleration_max_weight_norm);
        anderson->setDecayingBound(kAndersonBoundScale, kAndersonBoundEpsilon);
        if (settings.verbose_level <= 1)
            util::logText(util::LogLevel::Info, "[Anderson] Acceleration enabled with lookback=" + std::to_string(L) +
                                                    ", interval=" + std::to_string(settings.anderson_acceleration_interval) +
                                                    ", type=" + (type1 ? "I" : "II") + "\n");
    } else {
        anderson.reset();
    }
}

void AutoBGSolver::collectProximalBlocks() {
    proximalBlocks_.clear();
    for (size_t b = 0; b < xSolvers.size() + zSolvers.size(); ++b) {
        const bool xs = b < xSolvers.size();
        const size_t i = xs ? b : b - xSolvers.size();
        const BiProxDouble* q = (xs ? xSolvers : zSolvers)[i]->asBiProx();
        if (q && !q->proximalStep.empty()) proximalBlocks_.emplace_back(q, xs ? xBlockOffsets[i] : -1);
    }
}

void AutoBGSolver::addBlockStage(int stage, const std::vector<std::unique_ptr<ADMMProx<double>>>& subs,
                                 const double* otherSide, SubSolverStep step, std::vector<ValueRun>& valueRuns) {
    // Members stay in block order; a run of batchable blocks becomes one
    // member at the place of its first block.
    const size_t n = subs.size();
    std::vector<BiProxDouble*> run;
    valueRuns.clear();
    auto addOne = [&valueRuns](int b) {
        if (valueRuns.empty() || valueRuns.back().batch || valueRuns.back().first + valueRuns.back().count != b)
            valueRuns.push_back({nullptr, b, 0});
        ++valueRuns.back().count;
    };
    for (size_t i = 0; i < n;) {
        if (batchBlocks && VectorBlockBatch::batchable(*subs[i])) {
            std::vector<BiProxDouble*> vectors(1, static_cast<BiProxDouble*>(subs[i].get()));
            int elements = subs[i]->length;
            double work = blockWork(*subs[i]);
            size_t j = i + 1;
            while (j < n && VectorBlockBatch::batchable(*subs[j]) && VectorBlockBatch::joins(*subs[j - 1], *subs[j]) &&
                   elements + subs[j]->length <= VectorBlockBatch::kMaxElements) {
                vectors.push_back(static_cast<BiProxDouble*>(subs[j].get()));
                elements += subs[j]->length;
                work += blockWork(*subs[j]);
                ++j;
            }
            for (size_t b = i; b < j; ++b) addOne(static_cast<int>(b));
            auto batch = std::make_shared<VectorBlockBatch>(this, vectors, static_cast<int32_t>(i));
            batch->work = work;
            addSharedSubSolver(stage, std::move(batch));
            i = j;
            continue;
        }
        if (!batchBlocks || !SeparableBlockBatch::batchable(*subs[i])) {
            addSubSolver(stage, static_cast<int32_t>(i), step);
            stages[static_cast<size_t>(stage)].back()->work = blockWork(*subs[i]);
            addOne(static_cast<int>(i));
            ++i;
            continue;
        }
        run.assign(1, static_cast<BiProxDouble*>(subs[i].get()));
        int elements = subs[i]->length;
        size_t j = i + 1;
        while (j < n && SeparableBlockBatch::batchable(*subs[j]) && SeparableBlockBatch::joins(*subs[j - 1], *subs[j]) &&
               elements + subs[j]->length <= SeparableBlockBatch::kMaxElements) {
            run.push_back(static_cast<BiProxDouble*>(subs[j].get()));
            elements += subs[j]->length;
            ++j;
        }
        auto batch = std::make_shared<SeparableBlockBatch>(&settings, this, run, otherSide, u.data(),
                                                           static_cast<int32_t>(i));
        batches_.push_back(batch);
        if (batch->valuesByKernel()) {
            valueRuns.push_back({batch.get(), static_cast<int>(i), static_cast<int>(j - i)});
        } else {
            for (size_t b = i; b < j; ++b) addOne(static_cast<int>(b));
        }
        batch->work = elements;
        addSharedSubSolver(stage, std::move(batch));
        i = j;
    }
}

double AutoBGSolver::blockWork(const ADMMProx<double>& block) const {
    auto entries = [](const brask::Matrix& a) {
        return brask::isKind(a, brask::MatrixKind::DenseMat) ? static_cast<double>(a.rows) * a.cols
                                                             : static_cast<double>(a.nonZeroCount());
    };
    double w = block.length;
    for (const CouplingTerm& t : block.terms) {
        if (t.scalar) {
            w += 1.0;
            continue;
        }
        if (t.own) w += entries(*t.own);
        // A z block reads A x from the image.
        if (t.other && t.otherIndex >= 0 && t.ownSideIsX) w += entries(*t.other);
    }
    if (const auto* q = block.asBiProx(); q && q->quadraticMode)
        w += static_cast<double>(block.length) * block.length;
    return w;
}

// ---- iteration ---------------------------------------------------------------------------

void AutoBGSolver::storeState(std::vector<double>& w) const {
    std::copy(x.begin(), x.end(), w.begin());
    std::copy(z.begin(), z.end(), w.begin() + static_cast<long>(x.size()));
    std::copy(u.begin(), u.end(), w.begin() + static_cast<long>(x.size() + z.size()));
}

void AutoBGSolver::loadState(const std::vector<double>& w) {
    xImage_.invalidate();
    auto it = w.begin();
    std::copy(it, it + static_cast<long>(x.size()), x.begin());
    it += static_cast<long>(x.size());
    std::copy(it, it + static_cast<long>(z.size()), z.begin());
    it += static_cast<long>(z.size());
    std::copy(it, it + static_cast<long>(u.size()), u.begin());
}

void AutoBGSolver::updateParameters() {
    ADMM::updateParameters();
    const int k = iteration;
    acceleratedNow = false;
    if (k > 0 && k % 25 == 0) normsFresh = false;
    if (!anderson || anderson->memory() < 1) return;
    safeguardDone = false;
    const int N = std::max(1, settings.anderson_acceleration_interval);
    if (k <= 0 || k % N != 0) {
        storeState(andersonPrevious);
        return;
    }
    storeState(andersonCurrent);
    andersonNorm = anderson->accelerate(andersonCurrent.data(), andersonPrevious.data());
    if (andersonNorm > 0) {
        andersonBackup = andersonCurrent;
        // The certificates see the ADMM steps only: the window's start moves
        // with the extrapolated state.
        const bool window = certificateWindowOpen();
        if (window) {
            storeState(andersonJump_);
            for (size_t i = 0; i < andersonJump_.size(); ++i) andersonJump_[i] = andersonCurrent[i] - andersonJump_[i];
            andersonJumpObjective_ = -objectiveValue();
        }
        loadState(andersonCurrent);
        if (window) {
            andersonJumpObjective_ += objectiveValue();
            shiftJump(1.0);
        }
        andersonPrevious = andersonCurrent;
        acceleratedNow = true;
        if (settings.verbose_level <= 0) {
            std::ostringstream os;
            os << "[Anderson] Applied at iter=" << k << ", norm=" << andersonNorm << "\n";
            util::logText(util::LogLevel::Info, os.str());
        }
    } else {
        andersonPrevious = andersonCurrent;
    }
}

StepStatus AutoBGSolver::solveSubProblem() {
    // The x step is about to change x; the image follows it (stageDone).
    xImage_.invalidate();
    StepStatus r = ADMM::solveSubProblem();
    // Every accelerated sweep is tested, whether or not the iteration
    // computes residuals.
    if (r == StepStatus::Done && acceleratedNow && anderson && !safeguardDone) {
        storeState(andersonCurrent);
        if (anderson->safeguard(andersonCurrent.data(), andersonBackup.data()) < 0) {
            // Back to the state before the extrapolation, and the plain step
            // from it in place of the one thrown away: the iteration's steps,
            // residuals and statistics all belong to the plain iteration.
            loadState(andersonCurrent);
            shiftJump(-1.0);
            andersonPrevious = andersonCurrent;
            if (settings.verbose_level <= 0)
                util::logText(util::LogLevel::Info, "[Anderson] Safeguard rejected at iter=" + std::to_string(iteration) + "\n");
            acceleratedNow = false;
            r = ADMM::solveSubProblem();
        }
        safeguardDone = true;
    }
    return r;
}

void AutoBGSolver::stageDone(size_t stage) {
    if (stage == 0 && reuseXImage) xImage_.compute(x.data());
}

const double* AutoBGSolver::xSideImage(int record) const {
    const int p = record - static_cast<int>(rows_.size());
    return p >= 0 && p < static_cast<int>(blockXPos_.size()) ? xImage_.of(static_cast<size_t>(p)) : nullptr;
}

void AutoBGSolver::planFlatZ() {
    const DecomposedModel& d = decomposed;
    flatZ_.assign(d.blockConstraints.size(), FlatZ{});
    flatZColumns_.clear();
    flatZValues_.clear();
    if (!batchBlocks) return;
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = d.blockConstraints[p];
        FlatZ& f = flatZ_[p];
        f.hasZ = bc.zMatrix && blockZPos_[p] >= 0;
        f.hasX = bc.xMatrix && blockXPos_[p] >= 0;
        if (!f.hasZ) {
            f.flat = true;
            continue;
        }
        const brask::Matrix& m = *bc.zMatrix;
        if (!hasRowEntryProducts(&m) || m.rows != blockRows_[p]) continue;
        const RowEntries e = appendRowEntries(m, flatZColumns_, flatZValues_);
        f.flat = true;
        f.first = e.first;
        f.value = e.value;
        f.unit = e.unit;
    }
    // Runs: the same form, rows and z values following on (the x image is
    // laid out as the duals).
    auto joins = [&](size_t p, size_t q) {
        const FlatZ &a = flatZ_[p], &b = flatZ_[q];
        const auto& ca = d.blockConstraints[p];
        const auto& cb = d.blockConstraints[q];
        if (!a.flat || !b.flat || a.hasZ != b.hasZ || a.hasX != b.hasX || ca.rhsIsZero != cb.rhsIsZero) return false;
        if (blockURow_[q] != blockURow_[p] + blockRows_[p]) return false;
        if (!a.hasZ) return true;
        return a.unit && b.unit && util::sameBits(a.value, b.value) &&
               blockZPos_[q] == blockZPos_[p] + blockRows_[p];
    };
    for (size_t p = 0; p < flatZ_.size();) {
        if (!flatZ_[p].flat) {
            ++p;
            continue;
        }
        size_t q = p + 1;
        int rows = blockRows_[p];
        // Entries of a non-unit matrix are read per block.
        while (q < flatZ_.size() && (!flatZ_[p].hasZ || flatZ_[p].unit) && joins(q - 1, q)) rows += blockRows_[q++];
        flatZ_[p].span = static_cast<int>(q - p);
        flatZ_[p].spanRows = rows;
        p = q;
    }
}

namespace {

// The dual update's passes over one block's rows (constant, x image, z, the
// relaxed z step), taken row by row: each pass touches row i alone.
template <bool HasC, bool HasX, int Z, bool Relax, bool Spectral>
double dualRows(double* __restrict ur, int rows, const double* __restrict c, const double* __restrict ax,
                const double* __restrict z, const double* __restrict dz, const int* __restrict col,
                const double* __restrict val, double zv, double f, double g, double norm) {
    const double zf = zv * f, zg = zv * g;
    for (int i = 0; i < rows; ++i) {
        const double old = ur[i];
        double v = old;
        if constexpr (HasC) v -= f * c[i];
        if constexpr (HasX) v += f * ax[i];
        if constexpr (Z == 1) {
            v = zf * z[i] + v;
            if constexpr (Relax) v = zg * dz[i] + v;
        } else if constexpr (Z == 2) {
            v = val[i] * f * z[col[i]] + v;
            if constexpr (Relax) v = val[i] * g * dz[col[i]] + v;
        }
        ur[i] = v;
        if constexpr (Spectral) norm += (v - old) * (v - old);
    }
    return norm;
}

}  // namespace

double AutoBGSolver::flatDualUpdate(size_t p, const double* ax, double f, bool relax, double a, bool spectral,
                                    double norm) {
    const FlatZ& fz = flatZ_[p];
    const int rows = fz.spanRows;
    double* ur = u.data() + blockURow_[p];
    const double* c = decomposed.blockConstraints[p].rhsIsZero ? nullptr : blockRhs_.data() + blockURow_[p];
    const double* zp = fz.hasZ ? z.data() + blockZPos_[p] : nullptr;
    const double* dz = fz.hasZ ? zStep.data() + blockZPos_[p] : nullptr;
    const int* col = flatZColumns_.data() + fz.first;
    const double* val = flatZValues_.data() + fz.first;
    const int zKind = !fz.hasZ ? 0 : fz.unit ? 1 : 2;
    auto run = [&](auto zk) {
        util::withFlag(c != nullptr, [&](auto hc) {
            util::withFlag(ax != nullptr, [&](auto hx) {
                util::withFlag(relax, [&](auto r) {
                    util::withFlag(spectral, [&](auto sp) {
                        norm = dualRows<decltype(hc)::value, decltype(hx)::value, decltype(zk)::value, decltype(r)::value,
                                        decltype(sp)::value>(ur, rows, c, ax, zp, dz, col, val, fz.value, f, 1.0 - a, norm);
                    });
                });
            });
        });
    };
    if (zKind == 0) run(std::integral_constant<int, 0>{});
    else if (zKind == 1) run(std::integral_constant<int, 1>{});
    else run(std::integral_constant<int, 2>{});
    return norm;
}

void AutoBGSolver::dualUpdate() {
    const int k = iteration;
    const double a = alpha;
    const bool relax = settings.using_over_relaxation && k > 5 && !(a == 1.0);
    const double s = dualStepScale;
    double norm = 0.0;
    if (rowsRegular_) {
        const ScalarRow r = rows_.front();
        const double* xr = x.data() + rowsX0_;
        const double* zr = z.data() + rowsZ0_;
        const double* dz = zStep.data() + rowsZ0_;
        double* ur = u.data();
        const size_t m = rows_.size();
        if (relax) {
            for (size_t i = 0; i < m; ++i) {
                const double res = r.a * xr[i] + r.b * zr[i] - r.c;
                const double step = a * res + (1.0 - a) * r.b * dz[i];
                ur[i] += step;
                norm += step * step;
            }
        } else {
            for (size_t i = 0; i < m; ++i) {
                const double step = (r.a * xr[i] + r.b * zr[i] - r.c) * s;
                ur[i] += step;
                norm += step * step;
            }
        }
    } else {
        for (size_t i = 0; i < rows_.size(); ++i) {
            const ScalarRow& r = rows_[i];
            const double res = r.a * x[static_cast<size_t>(r.xi)] + r.b * z[static_cast<size_t>(r.zi)] - r.c;
            const double step = relax ? a * res + (1.0 - a) * r.b * zStep[static_cast<size_t>(r.zi)] : res * s;
            u[i] += step;
            norm += step * step;
        }
    }
    const bool spectral = settings.using_spectral_radius_appr_method;
    for (size_t p = 0; p < decomposed.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed.blockConstraints[p];
        const double f = relax ? a : s;
        const double* image = xImage_.of(p);
        if (flatZ_[p].span > 0 && (image || !flatZ_[p].hasX)) {
            norm = flatDualUpdate(p, image, f, relax, a, spectral, norm);
            p += static_cast<size_t>(flatZ_[p].span) - 1;
            continue;
        }
        double* ur = u.data() + blockURow_[p];
        const int rows = blockRows_[p];
        if (spectral) std::copy(ur, ur + rows, scratch.begin());
        if (!bc.rhsIsZero) {
            const double* c = blockRhs_.data() + blockURow_[p];
            for (int i = 0; i < rows; ++i) ur[i] -= f * c[i];
        }
        if (const double* ax = xImage_.of(p)) {
            for (int i = 0; i < rows; ++i) ur[i] += f * ax[i];
        } else if (bc.xMatrix && blockXPos_[p] >= 0) {
            bc.xMatrix->gemv(x.data() + blockXPos_[p], ur, false, f, 1.0);
        }
        if (bc.zMatrix && blockZPos_[p] >= 0) {
            bc.zMatrix->gemv(z.data() + blockZPos_[p], ur, false, f, 1.0);
            if (relax) bc.zMatrix->gemv(zStep.data() + blockZPos_[p], ur, false, 1.0 - a, 1.0);
        }
        if (spectral)
            for (int i = 0; i < rows; ++i) norm += (ur[i] - scratch[static_cast<size_t>(i)]) * (ur[i] - scratch[static_cast<size_t>(i)]);
    }
    dualStepNorm = rho * std::sqrt(norm);
}

void AutoBGSolver::computePrimalResidual() {
    double ax = 0.0, bz = 0.0;
    const bool track = !rowInverse_.empty();
    if (rowsRegular_) {
        const ScalarRow r = rows_.front();
        const double* xr = x.data() + rowsX0_;
        const double* zr = z.data() + rowsZ0_;
        double* pr = primalResidualVector.data();
        for (size_t i = 0; i < rows_.size(); ++i) {
            const double av = r.a * xr[i], bv = r.b * zr[i];
            pr[i] = av + bv - r.c;
            ax += av * av;
            bz += bv * bv;
        }
        if (track)
            for (size_t i = 0; i < rows_.size(); ++i) rowAx_[i] = r.a * xr[i], rowBz_[i] = r.b * zr[i];
    } else {
        for (size_t i = 0; i < rows_.size(); ++i) {
            const ScalarRow& r = rows_[i];
            const double av = r.a * x[static_cast<size_t>(r.xi)], bv = r.b * z[static_cast<size_t>(r.zi)];
            primalResidualVector[i] = av + bv - r.c;
            ax += av * av;
            bz += bv * bv;
            if (track) rowAx_[i] = av, rowBz_[i] = bv;
        }
    }
    for (size_t p = 0; p < decomposed.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed.blockConstraints[p];
        double* rr = primalResidualVector.data() + blockURow_[p];
        const int rows = blockRows_[p];
        const double* c = blockRhs_.data() + blockURow_[p];
        for (int i = 0; i < rows; ++i) rr[i] = bc.rhsIsZero ? 0.0 : -c[i];
        double* rax = track ? rowAx_.data() + blockURow_[p] : nullptr;
        double* rbz = track ? rowBz_.data() + blockURow_[p] : nullptr;
        if (track) std::fill(rax, rax + rows, 0.0), std::fill(rbz, rbz + rows, 0.0);
        if (const double* image = xImage_.of(p)) {
            ax += squaredNorm(image, rows);
            for (int i = 0; i < rows; ++i) rr[i] += image[i];
            if (track) std::copy(image, image + rows, rax);
        } else if (bc.xMatrix && blockXPos_[p] >= 0) {
            std::fill(scratch.begin(), scratch.begin() + rows, 0.0);
            bc.xMatrix->gemv(x.data() + blockXPos_[p], scratch.data(), false, 1.0, 0.0);
            ax += squaredNorm(scratch.data(), rows);
            for (int i = 0; i < rows; ++i) rr[i] += scratch[static_cast<size_t>(i)];
            if (track) std::copy(scratch.begin(), scratch.begin() + rows, rax);
        }
        if (flatZ_[p].flat && flatZ_[p].hasZ) {
            double sq = 0.0;
            for (int i = 0; i < rows; ++i) {
                const double bv = flatZRow(p, z.data(), i);
                sq += bv * bv;
                rr[i] += bv;
                if (track) rbz[i] = bv;
            }
            bz += sq;
        } else if (bc.zMatrix && blockZPos_[p] >= 0) {
            std::fill(scratch.begin(), scratch.begin() + rows, 0.0);
            bc.zMatrix->gemv(z.data() + blockZPos_[p], scratch.data(), false, 1.0, 0.0);
            bz += squaredNorm(scratch.data(), rows);
            for (int i = 0; i < rows; ++i) rr[i] += scratch[static_cast<size_t>(i)];
            if (track) std::copy(scratch.begin(), scratch.begin() + rows, rbz);
        }
    }
    axSquaredNorm = ax;
    bzSquaredNorm = bz;
    primalResidual = std::sqrt(squaredNorm(primalResidualVector.data(), static_cast<int>(primalResidualVector.size())));
    if (track) {
        double r2 = 0.0, a2 = 0.0, b2 = 0.0;
        for (size_t i = 0; i < rowInverse_.size(); ++i) {
            const double w = rowInverse_[i];
            const double r = primalResidualVector[i] * w, a = rowAx_[i] * w, b = rowBz_[i] * w;
            r2 += r * r;
            a2 += a * a;
            b2 += b * b;
        }
        asGiven_.primalResidual = std::sqrt(r2);
        asGiven_.axNorm = std::sqrt(a2);
        asGiven_.bzNorm = std::sqrt(b2);
    }
}

void AutoBGSolver::computeDualResidual() {
    std::fill(dualResidualVector.begin(), dualResidualVector.end(), 0.0);
    if (rowsRegular_) {
        const ScalarRow r = rows_.front();
        double* dr = dualResidualVector.data() + rowsX0_;
        const double* dz = zStep.data() + rowsZ0_;
        for (size_t i = 0; i < rows_.size(); ++i) dr[i] += r.a * r.b * dz[i];
    } else {
        for (const ScalarRow& r : rows_)
            dualResidualVector[static_cast<size_t>(r.xi)] += r.a * r.b * zStep[static_cast<size_t>(r.zi)];
    }
    // Stacked blocks: B dz of all of them, then one product with the stack.
    std::fill(rowWork_.begin(), rowWork_.end(), 0.0);
    for (size_t p = 0; p < decomposed.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed.blockConstraints[p];
        if (!bc.xMatrix || !bc.zMatrix || blockXPos_[p] < 0 || blockZPos_[p] < 0) continue;
        const int rows = blockRows_[p];
        if (xImage_.stacked(p)) {
            double* out = rowWork_.data() + blockURow_[p];
            if (flatZ_[p].flat)
                for (int i = 0; i < rows; ++i) out[i] = flatZRow(p, zStep.data(), i);
            else
                bc.zMatrix->gemv(zStep.data() + blockZPos_[p], out, false, 1.0, 0.0);
            continue;
        }
        std::fill(scratch.begin(), scratch.begin() + rows, 0.0);
        bc.zMatrix->gemv(zStep.data() + blockZPos_[p], scratch.data(), false, 1.0, 0.0);
        if (BiProxDouble* q = aheadOfBlock_[p])
            productAhead(*q, scratch.data(), dualResidualVector.data() + blockXPos_[p]);
        else
            bc.xMatrix->gemvT(scratch.data(), dualResidualVector.data() + blockXPos_[p], false, 1.0, 1.0);
    }
    for (size_t r = 0; r < xImage_.runs().size(); ++r) {
        const XSideImage::Run& run = xImage_.runs()[r];
        if (BiProxDouble* q = aheadOfRun_[r])
            productAhead(*q, rowWork_.data() + run.uRow, dualResidualVector.data() + run.xPos);
        else
            xImage_.addTransposedRun(r, rowWork_.data(), dualResidualVector.data());
    }
    // A block solved with a proximal regularisation is stationary only when
    // its last step was 0: the step's share of its optimality condition
    // counts, on either side.
    double zSide = 0.0;
    for (const auto& [block, offset] : proximalBlocks_) {
        const std::vector<double>& step = block->proximalStep;
        if (offset >= 0) {
            double* dr = dualResidualVector.data() + offset;
            for (size_t i = 0; i < step.size(); ++i) dr[i] += step[i];
        } else {
            zSide += squaredNorm(step.data(), static_cast<int>(step.size()));
        }
    }
    for (double& e : dualResidualVector) e *= rho;
    dualResidual = std::sqrt(squaredNorm(dualResidualVector.data(), static_cast<int>(dualResidualVector.size())) +
                             rho * rho * zSide);
    normsFresh = true;
}

void AutoBGSolver::planProductsAhead() {
    const auto& runs = xImage_.runs();
    aheadOfRun_.assign(runs.size(), nullptr);
    aheadOfBlock_.assign(decomposed.blockConstraints.size(), nullptr);
    for (auto& s : xSolvers) {
        BiProxDouble* q = s->asBiProx();
        if (!q || !q->quadraticMode || !q->linSolver || q->linSolver->blocks.empty()) continue;
        const brask::Matrix* first = q->linSolver->blocks[0].get();
        const auto* d = dynamic_cast<const brask::Dense<double>*>(first);
        // Small products gain nothing from sharing a pass.
        if (!d || !d->dataPtr || !brask::splitPays(d->rows, d->cols)) continue;
        bool linked = false;
        for (size_t r = 0; r < runs.size() && !linked; ++r)
            if (runs[r].stacked.get() == first) {
                aheadOfRun_[r] = q;
                linked = true;
            }
        for (size_t p = 0; p < decomposed.blockConstraints.size() && !linked; ++p) {
            const BlockConstraint& bc = decomposed.blockConstraints[p];
            if (bc.xMatrix.get() == first && bc.zMatrix && blockXPos_[p] >= 0 && blockZPos_[p] >= 0 &&
                !xImage_.stacked(p)) {
                aheadOfBlock_[p] = q;
                linked = true;
            }
        }
    }
}

void AutoBGSolver::productAhead(BiProxDouble& block, const double* v, double* out) {
    block.formTargets();
    block.linSolver->transposedProductAhead(v, out, 1.0, 1.0, block.targets.data());
}

double AutoBGSolver::addSideValues(double v, const std::vector<ValueRun>& runs, const std::vector<DVecFun>& fns,
                                   const std::vector<int>& offsets, const double* values) const {
    for (const ValueRun& r : runs) {
        if (r.batch) {
            v = r.batch->addValues(v);
            continue;
        }
        for (int b = r.first; b < r.first + r.count; ++b)
            v += fns[static_cast<size_t>(b)](values + offsets[static_cast<size_t>(b)]);
    }
    return v;
}

double AutoBGSolver::objectiveValue() const {
    double v = 0.0;
    v = addSideValues(v, xValueRuns_, xValueFns, xBlockOffsets, x.data());
    v = addSideValues(v, zValueRuns_, zValueFns, zBlockOffsets, z.data());
    return v;
}

void AutoBGSolver::refreshAll() {
    computePrimalResidual();
    computeDualResidual();
    primalObjective = objectiveValue();
    double pen = 0.0;
    for (size_t i = 0; i < u.size(); ++i) pen += (primalResidualVector[i] / 2.0 + u[i]) * (rho * primalResidualVector[i]);
    almObjective = primalObjective + pen;
    if (settings.using_spectral_radius_appr_method) zStepNorm = zStepImageNorm();
    metric1 = computeMetric1();
    if (!rowInverse_.empty()) {
        asGiven_.almObjective = primalObjective + penaltyAsGiven();
        asGiven_.metric1 = metricOf(true);
    }
    refreshedAt = iteration;
}

void AutoBGSolver::computeResiduals() {
    const int k = iteration;
    const int n = std::max(1, settings.statistics_info_collect_iter_gap);
    if (k % 25 == 0 || k % n == 0 || k == 0 || !normsFresh) {
        refreshAll();
        // The values describe the iterate after this iteration.
        refreshedAt = k + 1;
    } else {
        primalObjective = objectiveValue();
        double pen = 0.0;
        for (size_t i = 0; i < u.size(); ++i) pen += (primalResidualVector[i] / 2.0 + u[i]) * (rho * primalResidualVector[i]);
        almObjective = primalObjective + pen;
        if (!rowInverse_.empty()) asGiven_.almObjective = primalObjective + penaltyAsGiven();
        if (settings.using_spectral_radius_appr_method) zStepNorm = zStepImageNorm();
    }
}

bool AutoBGSolver::iterateFinite() const {
    return allFinite(x) && allFinite(z) && allFinite(u) && std::isfinite(primalResidual) &&
           std::isfinite(dualResidual) && std::isfinite(primalObjective);
}

bool AutoBGSolver::checkTerminal() {
    const int k = iteration;
    if (k % 25 != 0 && k != 0) {
        normsFresh = false;
        return false;
    }
    lastCheckIteration = k;
    // The decision, its objective and its gaps refer to the iterate as it
    // stands now, not to the last iteration that computed residuals.
    if (refreshedAt != k) refreshAll();
    normsFresh = true;
    if (!iterateFinite()) {
        status = SOLVE_NAN_FOUND;
        return true;
    }
    updateCertificates();
    return checkTerminalRules();
}

void AutoBGSolver::saveState() {
    savedX = x;
    savedZ = z;
    savedU = u;
    savedZStep = zStep;
    savedRho = rho;
}

void AutoBGSolver::restoreState() {
    if (savedX.size() != x.size()) return;
    xImage_.invalidate();
    x = savedX;
    if (!savedZ.empty()) z = savedZ;
    if (!savedU.empty()) u = savedU;
    if (!savedZStep.empty()) zStep = savedZStep;
    rho = savedRho;
}

// ---- scales ------------------------------------------------------------------------------

double AutoBGSolver::primalResidualScale() const {
    return std::max({constraintConstantNorm, std::sqrt(axSquaredNorm), std::sqrt(bzSquaredNorm)});
}

double AutoBGSolver::dualResidualScale() const {
    // A'u and B'u gathered per element first: an element in several records
    // adds up. The dual's image on the z side counts too: when no x block
    // has an objective (the copies the passes add), A'u equals the dual
    // residual itself after every x step, and a scale of A'u alone would
    // leave the relative threshold no part in the test.
    transposeDual();
    return rho * std::sqrt(std::max(squaredNorm(xWork_.data(), static_cast<int>(xWork_.size())),
                                    squaredNorm(zWork_.data(), static_cast<int>(zWork_.size()))));
}

double AutoBGSolver::dualScaleOfGradients() const {
    // At a stationary point M'y is the gradient of the block's term; the
    // multiplier of a bound or a cone may be as large as it likes, and would
    // make any dual residual look small.
    transposeDual();
    auto side = [](const std::vector<std::unique_ptr<ADMMProx<double>>>& subs, const std::vector<char>& grows,
                   const std::vector<int>& offsets, const std::vector<double>& work) {
        double s = 0.0;
        for (size_t b = 0; b < subs.size(); ++b) {
            if (!grows[b]) continue;
            const double* v = work.data() + offsets[b];
            for (int i = 0; i < subs[b]->length; ++i) s += v[i] * v[i];
        }
        return s;
    };
    return rho * std::sqrt(std::max(side(xSolvers, xGrows_, xBlockOffsets, xWork_), side(zSolvers, zGrows_, zBlockOffsets, zWork_)));
}

void AutoBGSolver::transposeDual() const {
    std::fill(xWork_.begin(), xWork_.end(), 0.0);
    std::fill(zWork_.begin(), zWork_.end(), 0.0);
    for (size_t i = 0; i < rows_.size(); ++i) {
        xWork_[static_cast<size_t>(rows_[i].xi)] += rows_[i].a * u[i];
        zWork_[static_cast<size_t>(rows_[i].zi)] += rows_[i].b * u[i];
    }
    for (size_t p = 0; p < decomposed.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed.blockConstraints[p];
        if (bc.xMatrix && blockXPos_[p] >= 0 && !xImage_.stacked(p))
            bc.xMatrix->gemvT(u.data() + blockURow_[p], xWork_.data() + blockXPos_[p], false, 1.0, 1.0);
        if (bc.zMatrix && blockZPos_[p] >= 0)
            bc.zMatrix->gemvT(u.data() + blockURow_[p], zWork_.data() + blockZPos_[p], false, 1.0, 1.0);
    }
    xImage_.addTransposed(u.data(), xWork_.data());
}

double AutoBGSolver::zStepImageNorm() const {
    double s = 0.0;
    if (rowsRegular_) {
        const double b = rows_.front().b;
        const double* dz = zStep.data() + rowsZ0_;
        for (size_t i = 0; i < rows_.size(); ++i) {
            const double v = b * dz[i];
            s += v * v;
        }
    } else {
        for (const ScalarRow& r : rows_) {
            const double v = r.b * zStep[static_cast<size_t>(r.zi)];
            s += v * v;
        }
    }
    std::vector<double>& work = const_cast<std::vector<double>&>(scratch);
    for (size_t p = 0; p < decomposed.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed.blockConstraints[p];
        if (!bc.zMatrix || blockZPos_[p] < 0) continue;
        const int rows = blockRows_[p];
        if (flatZ_[p].flat) {
            double sq = 0.0;
            for (int i = 0; i < rows; ++i) {
                const double v = flatZRow(p, zStep.data(), i);
                sq += v * v;
            }
            s += sq;
            continue;
        }
        std::fill(work.begin(), work.begin() + rows, 0.0);
        bc.zMatrix->gemv(zStep.data() + blockZPos_[p], work.data(), false, 1.0, 0.0);
        s += squaredNorm(work.data(), rows);
    }
    return std::sqrt(s);
}

double AutoBGSolver::computeMetric1() const { return metricOf(false); }

// |u - B z|_inf; as given: u_i = e_i u'_i and (B z)_i = (B' z)_i / e_i.
double AutoBGSolver::metricOf(bool asGiven) const {
    const double* e = asGiven ? rowScaling_.rowScale().data() : nullptr;
    const double* inv = asGiven ? rowInverse_.data() : nullptr;
    auto gap = [e, inv](size_t row, double ui, double bz) {
        return e ? std::fabs(e[row] * ui - bz * inv[row]) : std::fabs(ui - bz);
    };
    double m = 0.0;
    if (rowsRegular_) {
        const double b = rows_.front().b;
        const double* zr = z.data() + rowsZ0_;
        for (size_t i = 0; i < rows_.size(); ++i) m = std::max(m, gap(i, u[i], b * zr[i]));
    } else {
        for (size_t i = 0; i < rows_.size(); ++i)
            m = std::max(m, gap(i, u[i], rows_[i].b * z[static_cast<size_t>(rows_[i].zi)]));
    }
    std::vector<double>& work = const_cast<std::vector<double>&>(scratch);
    for (size_t p = 0; p < decomposed.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = decomposed.blockConstraints[p];
        const int rows = blockRows_[p];
        const size_t first = static_cast<size_t>(blockURow_[p]);
        const double* ur = u.data() + first;
        if (flatZ_[p].flat && flatZ_[p].hasZ) {
            for (int i = 0; i < rows; ++i) m = std::max(m, gap(first + i, ur[i], flatZRow(p, z.data(), i)));
            continue;
        }
        std::fill(work.begin(), work.begin() + rows, 0.0);
        if (bc.zMatrix && blockZPos_[p] >= 0) bc.zMatrix->gemv(z.data() + blockZPos_[p], work.data(), false, 1.0, 0.0);
        for (int i = 0; i < rows; ++i) m = std::max(m, gap(first + i, ur[i], work[static_cast<size_t>(i)]));
    }
    return m;
}

double AutoBGSolver::penaltyAsGiven() const {
    double pen = 0.0;
    for (size_t i = 0; i < u.size(); ++i) {
        const double r = primalResidualVector[i], w = rowInverse_[i];
        pen += (r * w * w / 2.0 + u[i]) * (rho * r);
    }
    return pen;
}

double AutoBGSolver::modelPrimalResidual() const {
    return rowInverse_.empty() ? primalResidual : asGiven_.primalResidual;
}
double AutoBGSolver::modelAlmObjective() const { return rowInverse_.empty() ? almObjective : asGiven_.almObjective; }
double AutoBGSolver::modelMetric1() const { return rowInverse_.empty() ? metric1 : asGiven_.metric1; }

std::vector<double> AutoBGSolver::constraintMultipliers() const {
    std::vector<double> y(u.size());
    for (size_t i = 0; i < u.size(); ++i) y[i] = rho * rowScaling_.rowScale(i) * u[i];
    return y;
}

bool AutoBGSolver::hasConverged() const {
    // The test of the base on the rows as given, with the dual scale of the
    // blocks whose terms have a gradient to measure.
    const double ea = settings.abs_epsilon, er = settings.rel_epsilon;
    const bool given = !rowInverse_.empty();
    const double primal = given ? asGiven_.primalResidual : primalResidual;
    const double primalScale = given ? std::max({asGiven_.constantNorm, asGiven_.axNorm, asGiven_.bzNorm})
                                     : primalResidualScale();
    if (!(primal <= std::sqrt(static_cast<double>(primalDimension())) * ea + er * primalScale)) return false;
    if (!(dualResidual <= std::sqrt(static_cast<double>(dualDimension())) * ea + er * dualScaleOfGradients()))
        return false;
    const double p = attrValue(SolverAttr::PrimalObj);
    const double a = attrValue(SolverAttr::AlmObj);
    const double gap = std::fabs(p - a) / std::max(std::fabs(p) + std::fabs(a) + 1e-6, 1.0);
    if (!(gap < settings.sub_opt_gap)) return false;
    return residualsResolved() && meetsModelAsGiven();
}

// ---- closing -----------------------------------------------------------------------------

void AutoBGSolver::extractSolution() {
    solution.scalarValues.clear();
    solution.vectorValues.clear();
    solution.intValues.clear();
    solution.primalValues.clear();
    solution.rowValues.clear();
    const double inf = std::numeric_limits<double>::infinity();
    solution.primalObjective = inf;
    solution.dualObjective = -inf;
    solution.primalGap = inf;
    solution.dualGap = inf;
    solution.reserved = inf;
    solution.iterations = iteration;
    // The reported measures belong to the returned values.
    if (refreshedAt != iteration) refreshAll();
    if (!iterateFinite()) {
        status = SOLVE_NAN_FOUND;
        solution.status = status;
        return;
    }
    solution.status = status;
    writeValues(solution);
    solution.primalObjective = primalObjective;
    solution.dualObjective = modelAlmObjective();
    solution.primalGap = modelPrimalResidual();
    solution.dualGap = dualResidual;
}

void AutoBGSolver::writeValues(ZQSolution& out) const {
    auto side = [&](const std::vector<Memory>& mems, const std::vector<int>& sizes, const std::vector<int>& offsets,
                    const std::vector<double>& buf) {
        for (size_t o = 0; o < mems.size(); ++o) {
            const int off = offsets[o];
            if (off < 0) continue;
            const double* v = buf.data() + off;
            if (sizes[o] == 1) {
                out.vectorValues.erase(mems[o]);
                out.scalarValues[mems[o]] = v[0];
            } else {
                out.scalarValues.erase(mems[o]);
                out.vectorValues[mems[o]] = std::vector<double>(v, v + sizes[o]);
            }
        }
    };
    side(decomposed.firstSideMemories(), decomposed.xSizes, decomposed.xOffsets, x);
    side(decomposed.secondSideMemories(), decomposed.zSizes, decomposed.zOffsets, z);
}

ZQSolution AutoBGSolver::currentSolution() const {
    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    writeValues(s);
    for (auto it = passes.rbegin(); it != passes.rend(); ++it) {
        if (!(*it)->applied) continue;
        ZQSolution& result = (*it)->recover(s);
        if (&result != &s) s = result;
    }
    return s;
}

bool AutoBGSolver::meetsModelAsGiven() const {
    const auto* given = dynamic_cast<const RawModel*>(modelAsGiven);
    if (!given) return true;
    const double ea = settings.abs_epsilon, er = settings.rel_epsilon;
    const ZQSolution s = currentSolution();
    try {
        for (const Constraint& c : given->constraints)
            if (!(c.violationShare(s.scalarValues, s.vectorValues, ea, er) <= 1.0)) return false;
        for (const auto& term : given->objTerms) {
            const VarBoundIndicator* b = term ? term->asVarBoundIndicator() : nullptr;
            if (!b || b->vars.size() != 1) continue;
            const std::vector<double> v = Linear(b->vars.front()).evaluate(s.scalarValues, s.vectorValues);
            for (const VarBoundIndicator::BoundEntry& e : b->entries) {
                if (e.index < 0 || static_cast<size_t>(e.index) >= v.size()) continue;
                const double xi = v[static_cast<size_t>(e.index)];
                if (std::isnan(xi)) return false;
                if (e.hasLower && lowerBoundPresent(e.lower) && xi < e.lower &&
                    !(e.lower - xi <= ea + er * std::fabs(e.lower)))
                    return false;
                if (e.hasUpper && upperBoundPresent(e.upper) && xi > e.upper &&
                    !(xi - e.upper <= ea + er * std::fabs(e.upper)))
                    return false;
            }
        }
    } catch (const std::exception&) {
        // A value the record cannot give (a variable the passes dropped):
        // nothing to hold the stop against.
        return true;
    }
    return true;
}

void AutoBGSolver::printSummary(const Model* before, const SolveRun& run, double) {
    std::ostringstream os;
    auto line = [&os](const std::string& label, const std::string& value) {
        os << std::left << std::setw(46) << label << std::setw(20) << value << "\n";
    };
    auto number = [](double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    };
    line("Status:", statusNameOrFallback(run.status));
    line("Total solving time(s):", number(run.seconds));
    line("Optimal objective:", number(run.solution.primalObjective));
    if (statusHasSolution(run.status)) {
        std::pair<double, double> r{0.0, 0.0};
        if (const auto* raw = dynamic_cast<const RawModel*>(before)) r = raw->residualNorms(run.solution);
        std::ostringstream t;
        t << std::setprecision(6) << "(" << r.first << ", " << r.second << ")";
        line("The model residual (norm1,norm2) is:", t.str());
    }
    util::logText(util::LogLevel::Summary, os.str());
}

void AutoBGSolver::printDecomposition(std::ostream& os) const {
    auto sideMap = [&os](const std::vector<Memory>& mems, const std::vector<int>& sizes,
                         const std::vector<int>& offsets, const char* name) {
        for (size_t o = 0; o < mems.size(); ++o) {
            os << mems[o].name() << " = " << name << "[" << offsets[o];
            if (sizes[o] != 1) os << " : " << offsets[o] + sizes[o];
            os << "]; ";
        }
        os << "\n";
    };
    sideMap(decomposed.xMemories, decomposed.xSizes, decomposed.xOffsets, "x");
    sideMap(decomposed.zMemories, decomposed.zSizes, decomposed.zOffsets, "z");
    const int m = static_cast<int>(decomposed.scalarRows.size());
    for (int k = 0; k < m; ++k) os << "u_" << k << " = u[" << k << "]; ";
    for (size_t p = 0; p < decomposed.blockConstraints.size(); ++p)
        os << "u_" << m + static_cast<int>(p) << " = u[" << blockURow_[p] << " : " << blockURow_[p] + blockRows_[p] << "]; ";
    os << "\n" << std::string(40, '=') << "\nSub tasks:\n" << std::string(40, '=') << "\n";
    for (size_t i = 0; i < xSolvers.size(); ++i) {
        os << "f_" << i << ": ";
        xSolvers[i]->subProblemText(os);
        os << "\n";
    }
    os << std::string(40, '=') << "\n";
    for (size_t i = 0; i < zSolvers.size(); ++i) {
        os << "g_" << i << ": ";
        zSolvers[i]->subProblemText(os);
        os << "\n";
    }
}

}  // namespace zq
