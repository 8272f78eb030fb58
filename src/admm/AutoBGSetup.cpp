// Set-up of the automatic block solver: the decomposition, one sub-solver
// per block, the coupling terms of every row, the stages, the start point,
// Anderson acceleration and the plans the steps follow.
#include "admm/AutoBGSolver.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <typeinfo>

#include "admm/AndersonAcceleration.h"
#include "admm/BlockBatch.h"
#include "kernel/DenseSplit.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/LinSolver.h"
#include "prox/QuadPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/HotLoops.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

// The decaying bound on the residuals of kept Anderson steps: an iteration
// with a fixed point passes it easily (its residual falls far faster), one
// without stops extrapolating after a few steps.
constexpr double kAndersonBoundScale = 1.0;
constexpr double kAndersonBoundEpsilon = 1e-6;

// The norm of the constraints' constant side. A zero matrix (every entry
// 0, as a matrix's isZero finds) adds +0s, which leave the sum as it is (it
// is never -0): it is not read entry by entry.
double constraintConstantNormOf(const DecomposedModel& d) {
    double cc = 0.0;
    for (const auto& r : d.scalarRows) cc += r.rhs * r.rhs;
    for (const auto& bc : d.blockConstraints) {
        // Only a constant side that is a brask::Matrix takes the shortcut; any other kind is read
        // entry by entry even when it is marked zero.
        if (bc.rhsIsZero && dynamic_cast<const brask::Matrix*>(bc.rhs.get())) continue;
        for (int i = 0; i < bc.rhs->rows; ++i)
            for (int j = 0; j < bc.rhs->cols; ++j) cc += bc.rhs->getBroadcast(i, j) * bc.rhs->getBroadcast(i, j);
    }
    return std::sqrt(cc);
}

}  // namespace

// Picks the kind of sub-solver for one block: hyperplane indicators get their own, everything else
// the general one. For an indicator the innermost function f is handed over, not the wrapped
// block.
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

// Returns 0 when the solver is ready to iterate, or SOLVE_MAX_TIME when the limit passed on the
// way; in that case the later members have not been set up. The steps build on each other: terms
// need the sub-solvers, stages need the prepared blocks and the allocated iterates, and the plan
// of the shared products needs both the linear systems and the x-side image.
int32_t AutoBGSolver::setup() {
    resetHistory();
    auto* raw = dynamic_cast<RawModel*>(model);
    // The solver accepts only a RawModel; any other model ends in this exception.
    if (!raw) throw std::bad_cast();
    // Decomposition and scaling work on a copy of the model object.
    decomposed_ = DecomposedModel(RawModel(*raw));
    decomposed_.decompose();
    // The constant side's norm as given, before the rows are scaled.
    asGiven_ = MeasuresAsGiven{};
    asGiven_.constantNorm = constraintConstantNormOf(decomposed_);
    rowScaling_ = RowEquilibration{};
    // An empty rowInverse_ is the sign that the rows are not scaled, and the residual code tests
    // it, so the leftovers of an earlier set-up have to go.
    rowInverse_.clear();
    rowAx_.clear();
    rowBz_.clear();
    if (settings.equilibrate_data) rowScaling_.apply(decomposed_);
    if (rowScaling_.active()) {
        // Kept as reciprocals because the measures as given multiply by them row by row. The two
        // product buffers get the same length, one slot per factor.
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
    // The coupling's norms while its entries are fresh from the
    // equilibration's read, before the linear systems' arrays push them out
    // of the caches.
    setupCertificates();
    if (!prepareBlocks()) return SOLVE_MAX_TIME;
    // Taken again after scaling: this one belongs to the scaled rows, asGiven_.constantNorm to the
    // original ones.
    constraintConstantNorm = constraintConstantNormOf(decomposed_);
    collectValueFunctions();
    registerStages();
    setInitialPoint();
    setUpAnderson();
    collectProximalBlocks();
    planProductsAhead();
    // No iteration has this number, so the first terminal check finds the measures outdated and
    // refreshes them.
    refreshedAt = -1;
    // Which blocks grow on their domain: the certificates' geometries when
    // they were built (one pass over a large quadratic's entries fewer).
    auto grows = [](const auto& solvers, const std::vector<std::unique_ptr<BlockGeometry>>& built,
                    std::vector<char>& out) {
        out.clear();
        for (size_t k = 0; k < solvers.size(); ++k)
            out.push_back(k < built.size() ? !built[k]->constantOnDomain()
                                           : !makeBlockGeometry(solvers[k]->function, solvers[k]->length)
                                                  ->constantOnDomain());
    };
    // The geometry lists may be shorter than the lists of solvers, even empty; for the blocks
    // beyond their end a geometry is built just to ask this question.
    grows(xSolvers_, certificates_.xGeometry, xGrows_);
    grows(zSolvers_, certificates_.zGeometry, zGrows_);
    return 0;
}

// Sizes the iterates and the work vectors. registerStages later passes bare pointers into x, z and
// u to the batches, so these vectors must not be resized once the stages exist.
void AutoBGSolver::allocateIterates() {
    const DecomposedModel& d = decomposed_;
    auto sideLength = [](const std::vector<std::shared_ptr<ProximalFunction>>& blocks) {
        if (blocks.empty()) return 0;
        // Relies on the last block being the one that ends the side: an offset of 6 with 4
        // elements gives a length of 10.
        return blocks.back()->blockOffset + blocks.back()->numElements();
    };
    x.assign(static_cast<size_t>(sideLength(d.xBlocks)), 0.0);
    z.assign(static_cast<size_t>(sideLength(d.zBlocks)), 0.0);
    zStep.assign(z.size(), 0.0);
    const int nRows = d.numConstraintRows();
    u.assign(static_cast<size_t>(nRows), 0.0);
    primalResidualVector_.assign(static_cast<size_t>(nRows), 0.0);
    dualResidualVector.assign(x.size(), 0.0);
    xWork_.assign(x.size(), 0.0);
    zWork_.assign(z.size(), 0.0);
    rowWork_.assign(static_cast<size_t>(nRows), 0.0);
}

// One sub-solver per block; owner[k] is the block of memory k (-1: none).
void AutoBGSolver::makeSubSolvers(std::vector<int>& xOwner, std::vector<int>& zOwner) {
    const DecomposedModel& d = decomposed_;
    xSolvers_.clear();
    zSolvers_.clear();
    for (const auto& b : d.xBlocks) xSolvers_.push_back(makeSubSolver(b, true));
    for (const auto& b : d.zBlocks) zSolvers_.push_back(makeSubSolver(b, false));
    // Passed on before prepareBlocks runs, so the flag is in place when the blocks are prepared.
    for (auto* side : {&xSolvers_, &zSolvers_})
        for (auto& s : *side) s->flatTargets = batchBlocks_;
    xOwner.assign(d.xMemories.size(), -1);
    zOwner.assign(d.zMemories.size(), -1);
    auto fillOwner = [](std::vector<int>& owner, const std::vector<std::unique_ptr<ADMMProx<double>>>& subs) {
        // The position in the list of sub-solvers is the block number, so the owner can be used
        // directly as an index into that list.
        for (size_t b = 0; b < subs.size(); ++b)
            for (const Memory& m : subs[b]->memories) {
                const auto k = static_cast<size_t>(m.keyIndex());
                // A memory whose key lies beyond the side's list is ignored.
                if (k < owner.size()) owner[k] = static_cast<int>(b);
            }
    };
    fillOwner(xOwner, xSolvers_);
    fillOwner(zOwner, zSolvers_);
}

// The coupling terms of the scalar rows, and whether the rows are uniform.
void AutoBGSolver::addScalarRowTerms(const std::vector<int>& xOwner, const std::vector<int>& zOwner) {
    const DecomposedModel& d = decomposed_;
    rows_.clear();
    const int m = static_cast<int>(d.scalarRows.size());
    for (int j = 0; j < m; ++j) {
        const ScalarConstraintRow& r = d.scalarRows[static_cast<size_t>(j)];
        // The row keeps element offsets instead of memory indices, so the residual loops can index
        // x and z directly.
        rows_.push_back({r.xCoef, r.zCoef, r.rhs, d.xOffsets[static_cast<size_t>(r.xIndex)],
                         d.zOffsets[static_cast<size_t>(r.zIndex)]});
        // The 1 by 1 matrices are shared between the term of the x block and that of the z block.
        auto a = std::make_shared<brask::ScaleMatrix>(1, r.xCoef);
        auto b = std::make_shared<brask::ScaleMatrix>(1, r.zCoef);
        auto c = std::make_shared<brask::ScaleMatrix>(1, r.rhs);
        const bool zero = r.rhs == 0.0;
        // A term is written from the view of the block that holds it: its own coefficient comes
        // first and the flag says whether that side is x. The z term below therefore swaps a and
        // b. A memory without an owner gets no term.
        if (xOwner[static_cast<size_t>(r.xIndex)] >= 0) {
            CouplingTerm t{a, r.xIndex, b, r.zIndex, c, true, j, zero, true, r.xCoef, r.zCoef, r.rhs};
            xSolvers_[static_cast<size_t>(xOwner[static_cast<size_t>(r.xIndex)])]->terms.push_back(t);
        }
        if (zOwner[static_cast<size_t>(r.zIndex)] >= 0) {
            CouplingTerm t{b, r.zIndex, a, r.xIndex, c, false, j, zero, true, r.zCoef, r.xCoef, r.rhs};
            zSolvers_[static_cast<size_t>(zOwner[static_cast<size_t>(r.zIndex)])]->terms.push_back(t);
        }
    }
    // Regular rows let the residual loops run without index lookups. This is only looked for when
    // blocks are batched, and an empty list is never regular.
    rowsRegular_ = batchBlocks_ && !rows_.empty();
    if (rowsRegular_) {
        const ScalarRow& r0 = rows_.front();
        rowsX0_ = r0.xi;
        rowsZ0_ = r0.zi;
        using util::sameBits;
        // Stops at the first row that breaks the pattern. With equal coefficients, x positions 5,
        // 6, 7 and z positions 0, 1, 2 pass, while x positions 5, 7, 8 fail at the second row.
        for (size_t i = 0; rowsRegular_ && i < rows_.size(); ++i) {
            const ScalarRow& r = rows_[i];
            rowsRegular_ = r.xi == r0.xi + static_cast<int>(i) && r.zi == r0.zi + static_cast<int>(i) &&
                           sameBits(r.a, r0.a) && sameBits(r.b, r0.b) && sameBits(r.c, r0.c);
        }
    }
}

// The coupling terms of the block constraints and the x-side image over them.
void AutoBGSolver::addBlockConstraintTerms(const std::vector<int>& xOwner, const std::vector<int>& zOwner) {
    const DecomposedModel& d = decomposed_;
    const int m = static_cast<int>(d.scalarRows.size());
    const int nRows = d.numConstraintRows();
    blockXPos_.clear();
    blockZPos_.clear();
    blockURow_.clear();
    blockRows_.clear();
    size_t scratchSize = 1;
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = d.blockConstraints[p];
        // Records number the scalar rows first and the block constraints after them: with 3 scalar
        // rows, block constraint 1 is record 4.
        const int record = m + static_cast<int>(p);
        // A position of -1 marks a side that does not take part; the residual code tests for it
        // before it touches x or z.
        blockXPos_.push_back(bc.xIndex >= 0 ? d.xOffsets[static_cast<size_t>(bc.xIndex)] : -1);
        blockZPos_.push_back(bc.zIndex >= 0 ? d.zOffsets[static_cast<size_t>(bc.zIndex)] : -1);
        blockURow_.push_back(d.rowOffset(record));
        blockRows_.push_back(bc.rhs->rows);
        // scratch has to hold a product with any block's matrix, so it grows to the most rows met
        // and also to the most columns of an x matrix. It starts at 1 and is therefore never
        // empty.
        scratchSize = std::max(scratchSize, static_cast<size_t>(bc.rhs->rows));
        if (bc.xIndex >= 0 && bc.xMatrix) scratchSize = std::max(scratchSize, static_cast<size_t>(bc.xMatrix->cols));
        if (bc.xIndex >= 0 && xOwner[static_cast<size_t>(bc.xIndex)] >= 0) {
            CouplingTerm t{bc.xMatrix, bc.xIndex, bc.zMatrix, bc.zIndex, bc.rhs, true, record, bc.rhsIsZero};
            xSolvers_[static_cast<size_t>(xOwner[static_cast<size_t>(bc.xIndex)])]->terms.push_back(t);
        }
        if (bc.zIndex >= 0 && zOwner[static_cast<size_t>(bc.zIndex)] >= 0) {
            CouplingTerm t{bc.zMatrix, bc.zIndex, bc.xMatrix, bc.xIndex, bc.rhs, false, record, bc.rhsIsZero};
            zSolvers_[static_cast<size_t>(zOwner[static_cast<size_t>(bc.zIndex)])]->terms.push_back(t);
        }
    }
    scratch.assign(scratchSize, 0.0);
    // Laid out by constraint row like u. The scalar rows and the zero constant sides keep 0.
    blockRhs_.assign(static_cast<size_t>(nRows), 0.0);
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = d.blockConstraints[p];
        if (bc.rhsIsZero) continue;
        double* c = blockRhs_.data() + blockURow_[p];
        for (int i = 0; i < blockRows_[p]; ++i) c[i] = bc.rhs->getBroadcast(i, 0);
    }
    // Reads blockURow_, blockRows_ and blockZPos_, so it has to wait until the loop above has
    // filled them.
    planFlatZ();
    xImage_.build(d.blockConstraints, blockXPos_, blockURow_, blockRows_, nRows, lanes, reuseXImage_);
    for (const XSideImage::Run& run : xImage_.runs()) {
        // The x block over the run's variable reads the stacked matrix too.
        const int owner = xOwner[static_cast<size_t>(d.blockConstraints[run.first].xIndex)];
        if (owner < 0) continue;
        auto& terms = xSolvers_[static_cast<size_t>(owner)]->terms;
        const int firstRecord = m + static_cast<int>(run.first);
        // Looks for the run's constraints as neighbours in the block's list of terms. A run of 3
        // that starts at record 3 needs records 3, 4 and 5 one after another; the loop bound keeps
        // terms[k + j] inside the list.
        for (size_t k = 0; k + run.count <= terms.size(); ++k) {
            if (terms[k].record != firstRecord) continue;
            bool follows = true;
            for (size_t j = 1; j < run.count; ++j) follows = follows && terms[k + j].record == firstRecord + static_cast<int>(j);
            if (follows) xSolvers_[static_cast<size_t>(owner)]->stackedTerms.push_back({k, run.count, run.stacked});
            // The first record was found, so the search ends here whether or not the rest followed
            // it. Without a full match the block gets no stacked term for this run.
            break;
        }
    }
}

// False when the time limit passed while the blocks were prepared.
bool AutoBGSolver::prepareBlocks() {
    // Preparing a quadratic block orders and analyses its linear system.
    for (auto* side : {&xSolvers_, &zSolvers_})
        for (auto& s : *side) {
            // The limit is tested after each block, so an overrun is noticed once the block in
            // hand is done.
            s->prepare();
            if (settings.timeLimitReachedBeforeIterating()) return false;
        }
    return true;
}

// The functions and offsets are stored under the block numbers, which addSideValues uses to look
// up both.
void AutoBGSolver::collectValueFunctions() {
    xValueFns.clear();
    zValueFns.clear();
    xBlockOffsets.clear();
    zBlockOffsets.clear();
    for (auto& s : xSolvers_) {
        xValueFns.push_back(s->function->getDVecFun());
        xBlockOffsets.push_back(s->function->blockOffset);
    }
    for (auto& s : zSolvers_) {
        zValueFns.push_back(s->function->getDVecFun());
        zBlockOffsets.push_back(s->function->blockOffset);
    }
}

// Stage 0 updates the x blocks from z, stage 1 the z blocks from x, and stage 2 the dual.
void AutoBGSolver::registerStages() {
    for (auto& stage : stages) stage.clear();
    stages.clear();
    // The value runs hold bare pointers to these batches. addBlockStage rebuilds the runs of both
    // sides right after, so none is left pointing to a batch from an earlier set-up.
    batches_.clear();
    addBlockStage(0, xSolvers_, z.data(), runXBlock, xValueRuns_);
    addBlockStage(1, zSolvers_, x.data(), runZBlock, zValueRuns_);
    addSubSolver(2, 0, runDual);
}

// Zero for a convex model, else a small seeded perturbation; then each
// bound's own start.
void AutoBGSolver::setInitialPoint() {
    bool convex = true;
    for (auto& s : xSolvers_) convex = convex && s->function->isConvex();
    for (auto& s : zSolvers_) convex = convex && s->function->isConvex();
    nonConvex = !convex;
    if (convex) {
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(z.begin(), z.end(), 0.0);
    } else {
        // The fixed seed makes repeated runs start from the same point; x is drawn before z.
        std::mt19937 gen(42);
        auto draw = [&gen] {
            const double lo = static_cast<double>(gen());
            const double hi = static_cast<double>(gen());
            // Two 32-bit draws form one 64-bit number, divided by 2^64: hi = 2^31 with lo = 0
            // gives g = 0.5 and thus a start value of 0. The result stays within 1e-4 of 0.
            double g = (lo + hi * 4294967296.0) / 18446744073709551616.0;
            // Rounding to double can lift the largest draws to exactly 1, which is moved just
            // below.
            if (g >= 1.0) g = std::nextafter(1.0, 0.0);
            return 2e-4 * g - 1e-4;
        };
        for (double& e : x) e = draw();
        for (double& e : z) e = draw();
    }
    std::fill(zStep.begin(), zStep.end(), 0.0);
    std::fill(u.begin(), u.end(), 0.0);
    // Has to come after the fills above, which would otherwise overwrite the bounds' own start
    // values.
    for (auto& s : xSolvers_)
        if (const auto* b = s->function->asVarBoundIndicator()) b->initialPoint(s->values);
    for (auto& s : zSolvers_)
        if (const auto* b = s->function->asVarBoundIndicator()) b->initialPoint(s->values);
}

// Prepares the acceleration for a positive lookback and otherwise drops the accelerator, so a null
// anderson_ means that it is off.
void AutoBGSolver::setUpAnderson() {
    const int L = settings.anderson_acceleration_lookback;
    if (L > 0) {
        // The accelerated vector is x, z and u together, and the buffers below all have this
        // length.
        const size_t n = x.size() + z.size() + u.size();
        andersonCurrent_.assign(n, 0.0);
        andersonPrevious.assign(n, 0.0);
        andersonBackup.assign(n, 0.0);
        andersonJump_.assign(n, 0.0);
        andersonNorm = 0.0;
        safeguardDone_ = false;
        normsFresh = false;
        lastCheckIteration_ = -1;
        const bool type1 = settings.anderson_acceleration_type1;
        double eps = settings.anderson_acceleration_regularization;
        if (std::fabs(eps - 1e-8) < 1e-10) eps = type1 ? 1e-6 : 1e-10;
        anderson_ = std::make_unique<AndersonAcceleration>(
            static_cast<int>(n), L, type1, settings.verbose_level <= 0 ? 1 : 0, true, eps,
            settings.anderson_acceleration_relaxation, settings.anderson_acceleration_safeguard_factor,
            settings.anderson_acceleration_max_weight_norm);
        anderson_->setDecayingBound(kAndersonBoundScale, kAndersonBoundEpsilon);
        // A lower verbose_level prints more: the message appears at 1 and below, and the
        // accelerator's own verbosity is raised at 0 and below.
        if (settings.verbose_level <= 1)
            util::logText(util::LogLevel::Info, "[Anderson] Acceleration enabled with lookback=" + std::to_string(L) +
                                                    ", interval=" + std::to_string(settings.anderson_acceleration_interval) +
                                                    ", type=" + (type1 ? "I" : "II") + "\n");
    } else {
        anderson_.reset();
    }
}

// Lists the blocks whose proximal step counts in the dual residual. An x block comes with its
// offset and a z block with -1, the mark computeDualResidual tests. The pointers are borrowed from
// the sub-solvers.
void AutoBGSolver::collectProximalBlocks() {
    proximalBlocks_.clear();
    for (size_t b = 0; b < xSolvers_.size() + zSolvers_.size(); ++b) {
        const bool xs = b < xSolvers_.size();
        const size_t i = xs ? b : b - xSolvers_.size();
        const BiProxDouble* q = (xs ? xSolvers_ : zSolvers_)[i]->asBiProx();
        // asBiProx may return null, and an empty step means there is no proximal share. The size
        // is looked at only once, so the steps must be allocated by now.
        if (q && !q->proximalStep.empty()) proximalBlocks_.emplace_back(q, xs ? xBlockOffsets[i] : -1);
    }
}

// Besides the members of the stage this builds valueRuns, which tells addSideValues how to
// evaluate the objective. Both cover the blocks in ascending order without gaps: each pass of the
// loop handles the blocks from i up to the next i.
void AutoBGSolver::addBlockStage(int stage, const std::vector<std::unique_ptr<ADMMProx<double>>>& subs,
                                 const double* otherSide, SubSolverStep step, std::vector<ValueRun>& valueRuns) {
    // Members stay in block order; a run of batchable blocks becomes one
    // member at the place of its first block.
    const size_t n = subs.size();
    std::vector<BiProxDouble*> run;
    valueRuns.clear();
    // Extends the last run when b follows directly on it and starts a new one otherwise. Blocks 0
    // and 1 alone, 2 to 4 as a batch with its own values and 5 alone give the runs (0, count 2),
    // (batch, count 3) and (5, count 1).
    auto addOne = [&valueRuns](int b) {
        if (valueRuns.empty() || valueRuns.back().batch || valueRuns.back().first + valueRuns.back().count != b)
            valueRuns.push_back({nullptr, b, 0});
        ++valueRuns.back().count;
    };
    for (size_t i = 0; i < n;) {
        // Vector batches are tried first, then separable ones; a block that fits neither becomes a
        // member of its own. The casts below rely on batchable accepting only BiProxDouble blocks.
        if (batchBlocks_ && VectorBlockBatch::batchable(*subs[i])) {
            std::vector<BiProxDouble*> vectors(1, static_cast<BiProxDouble*>(subs[i].get()));
            int elements = subs[i]->length;
            double work = blockWork(*subs[i]);
            size_t j = i + 1;
            // Each candidate is compared with its direct neighbour, and the batch ends before the
            // element limit would be passed. The first block is taken whatever its length.
            while (j < n && VectorBlockBatch::batchable(*subs[j]) && VectorBlockBatch::joins(*subs[j - 1], *subs[j]) &&
                   elements + subs[j]->length <= VectorBlockBatch::kMaxElements) {
                vectors.push_back(static_cast<BiProxDouble*>(subs[j].get()));
                elements += subs[j]->length;
                work += blockWork(*subs[j]);
                ++j;
            }
            // This kind of batch has no part in the objective, so its blocks are evaluated one by
            // one.
            for (size_t b = i; b < j; ++b) addOne(static_cast<int>(b));
            auto batch = std::make_shared<VectorBlockBatch>(this, vectors, static_cast<int32_t>(i));
            // Set before the pointer is moved into the stage, since batch is empty afterwards.
            batch->work = work;
            addSharedSubSolver(stage, std::move(batch));
            i = j;
            continue;
        }
        if (!batchBlocks_ || !SeparableBlockBatch::batchable(*subs[i])) {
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
        // This shared pointer keeps the batch alive for the value run below, which stores only a
        // bare one.
        batches_.push_back(batch);
        if (batch->valuesByKernel()) {
            valueRuns.push_back({batch.get(), static_cast<int>(i), static_cast<int>(j - i)});
        } else {
            for (size_t b = i; b < j; ++b) addOne(static_cast<int>(b));
        }
        // The elements are independent of each other here, so their number serves as the cost.
        batch->work = elements;
        addSharedSubSolver(stage, std::move(batch));
        i = j;
    }
}

// A rough count of operations: the length, 1 per scalar term, the matrix entries a step reads, and
// the square of the length for a quadratic block. A quadratic block of length 100 whose only
// matrix is a dense 50 by 100 counts 100 + 5000 + 10000 = 15100.
double AutoBGSolver::blockWork(const ADMMProx<double>& block) const {
    auto entries = [](const brask::Matrix& a) {
        // Dense matrices count with all their entries, zeros included, because a product runs over
        // them all; the others count their nonzeros.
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

// Finds the constraints whose B z can be read row by row from stored entries instead of through a
// matrix product, and joins neighbours of the same form into spans. Needs the positions and row
// counts from addBlockConstraintTerms.
void AutoBGSolver::planFlatZ() {
    const DecomposedModel& d = decomposed_;
    flatZ_.assign(d.blockConstraints.size(), FlatZ{});
    flatZColumns_.clear();
    flatZValues_.clear();
    // Without batching the plans keep their defaults.
    if (!batchBlocks_) return;
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = d.blockConstraints[p];
        FlatZ& f = flatZ_[p];
        f.hasZ = bc.zMatrix && blockZPos_[p] >= 0;
        f.hasX = bc.xMatrix && blockXPos_[p] >= 0;
        // Nothing has to be read for a missing z part, so the constraint counts as flat. This is
        // why users of the plan test hasZ as well.
        if (!f.hasZ) {
            f.flat = true;
            continue;
        }
        const brask::Matrix& m = *bc.zMatrix;
        if (!hasRowEntryProducts(&m) || m.rows != blockRows_[p]) continue;
        // The entries of all constraints share two arrays that only grow during this pass, so
        // first stays valid as a place in them.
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
        // The duals of q must start where those of p end, so that a span covers one unbroken range
        // of rows.
        if (blockURow_[q] != blockURow_[p] + blockRows_[p]) return false;
        if (!a.hasZ) return true;
        // With z present, both matrices must be unit with the same value and their z parts
        // adjacent, so that one factor and one offset serve the whole span.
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
        // Only the first constraint of a span receives these numbers. Three joined constraints of
        // 4 rows each give span = 3 and spanRows = 12 at the first, and the search goes on behind
        // the third.
        flatZ_[p].span = static_cast<int>(q - p);
        flatZ_[p].spanRows = rows;
        p = q;
    }
}

// Matches dense matrices of the dual residual with quadratic x blocks whose linear system starts
// with the same matrix, so that computeDualResidual can hand the product to that block. It relies
// on prepared linear systems and a built x-side image.
void AutoBGSolver::planProductsAhead() {
    const auto& runs = xImage_.runs();
    aheadOfRun_.assign(runs.size(), nullptr);
    aheadOfBlock_.assign(decomposed_.blockConstraints.size(), nullptr);
    for (auto& s : xSolvers_) {
        BiProxDouble* q = s->asBiProx();
        // Blocks that are not quadratic or have no linear system yet offer nothing to share.
        if (!q || !q->quadraticMode || !q->linSolver || q->linSolver->blocks.empty()) continue;
        const brask::Matrix* first = q->linSolver->blocks[0].get();
        const auto* d = dynamic_cast<const brask::Dense<double>*>(first);
        // Small products gain nothing from sharing a pass.
        if (!d || !d->dataPtr || !brask::splitPays(d->rows, d->cols)) continue;
        // A block is linked at most once, and stacked runs are searched before single constraints.
        bool linked = false;
        for (size_t r = 0; r < runs.size() && !linked; ++r)
            if (runs[r].stacked.get() == first) {
                aheadOfRun_[r] = q;
                linked = true;
            }
        for (size_t p = 0; p < decomposed_.blockConstraints.size() && !linked; ++p) {
            const BlockConstraint& bc = decomposed_.blockConstraints[p];
            // The match is by object, not by equal entries. The other conditions repeat those of
            // computeDualResidual, which reaches the single product only for unstacked constraints
            // with both sides present.
            if (bc.xMatrix.get() == first && bc.zMatrix && blockXPos_[p] >= 0 && blockZPos_[p] >= 0 &&
                !xImage_.stacked(p)) {
                aheadOfBlock_[p] = q;
                linked = true;
            }
        }
    }
}

}  // namespace zq
