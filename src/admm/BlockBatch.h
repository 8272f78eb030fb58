// A run of separable blocks of one side, stepped as one sub-solver: the same
// arithmetic as each block's own proximal step, over flat arrays and one
// proximal call for the whole run. A model of many one-element blocks
// otherwise pays a sub-solver dispatch, a clock reading pair and a function
// object call per block and iteration.
#pragma once

#include <cstdint>
#include <vector>

#include "admm/ADMMProx.h"
#include "admm/DecomposeSolver.h"
#include "admm/TermTargets.h"

class AdmmSettings;

namespace zq {

class SeparableBlockBatch final : public SubSolver {
public:
    // Elements one batch covers at most; a larger run is cut into several
    // batches so the parallel stage runner still has work to share.
    static constexpr int kMaxElements = 8192;

    // Whether the block's step can be taken inside a batch: a separable
    // scalar function with constant parameters over its whole length, coupled
    // through scalar rows only.
    static bool batchable(const ADMMProx<double>& block);
    // Whether `next` can follow `last` in one batch: same kernel and weight,
    // and its values right after those of `last`.
    static bool joins(const ADMMProx<double>& last, const ADMMProx<double>& next);

    // The blocks, in side order, must each be batchable and join the one
    // before. `otherSide` is the other side's value buffer, `dual` the dual
    // buffer.
    SeparableBlockBatch(const AdmmSettings* settings, ValueManager* manager, const std::vector<BiProxDouble*>& blocks,
                        const double* otherSide, const double* dual, int32_t firstBlock);
    StepStatus solve() override;
    // Whether addValues can stand for the blocks' own value operators.
    bool valuesByKernel() const { return valuesByKernel_; }
    // v plus each block's value in block order, summed as the block's own
    // value operator sums it.
    double addValues(double v) const;
    // One-element blocks with one term each over consecutive dual and
    // other-side entries: stepped without index arrays.
    bool regular() const { return regular_; }

    int32_t firstBlock = 0;  // index of the first block in its side
    int32_t blockCount = 0;
    int elements = 0;

private:
    const AdmmSettings* settings_ = nullptr;
    ValueManager* manager_ = nullptr;
    bool isX_ = true;
    double* values_ = nullptr;       // the run's first element
    double* stepValues_ = nullptr;   // z side only
    const double* other_ = nullptr;  // other side's buffer
    const double* dual_ = nullptr;
    // One entry per coupling term, blocks in order, terms in block order.
    std::vector<int> termPos_;         // element the term adds to, in the run
    std::vector<int> termBlockStart_;  // first element of the term's block, in the run
    std::vector<int> termDual_;        // dual entry of the term's record
    std::vector<int> termOther_;       // other side's element, or -1
    std::vector<double> termOwnCoef_, termOtherCoef_, termRhs_;
    std::vector<unsigned char> termConstantZero_;
    std::vector<double> invDiag_;
    std::vector<double> lambdas_;
    double lambdaRho_;
    std::vector<double> point_;
    DMLamVecProxFun prox_;
    int kind_ = 0;
    double weight_ = 1.0;
    bool valuesByKernel_ = false;
    std::vector<double> a_, b_, c_;  // parameters per element
    std::vector<int> blockEnds_;     // one past each block's last element
    // Regular run: one-element blocks with one term each, whose dual and
    // other-side entries are consecutive. The coefficient columns then have
    // one entry per element (or one in all when every entry is the same).
    bool regular_ = false;
    int dual0_ = 0, other0_ = -1;
    bool constantZero_ = true;
    std::vector<double> ownCoef_, otherCoef_, rhs_;
    // One own and one other coefficient, one constant and one diagonal for all.
    bool uniformCoefs_ = false;
    template <bool Relax, bool ConstantZero, bool HasOther, bool Uniform, bool KeepOld>
    void regularPoints(double* out, double* oldOut, double alpha, double cScale) const;
    void regularStep(double alpha, double cScale, bool relax);
};

// A run of neighbouring z blocks of one vector proximal kind (cones, norm
// balls), each coupled to block constraints through one-entry-per-row own
// matrices: the terms' targets and own' q over flat arrays, each block's
// scaling and proximal step as the block takes them, then the run's values
// and z step in one pass (no block of the run reads another's values).
class VectorBlockBatch final : public SubSolver {
public:
    static constexpr int kMaxElements = SeparableBlockBatch::kMaxElements;

    // A prepared z block of one proximal step over the whole block, whose
    // terms TermTargets forms with their own matrices.
    static bool batchable(const ADMMProx<double>& block);
    // Terms that batch together (ProximalFunction::batchesWith), and `next`'s
    // values right after those of `last`.
    static bool joins(const ADMMProx<double>& last, const ADMMProx<double>& next);

    // The blocks, in side order, must each be batchable and join the one
    // before.
    VectorBlockBatch(ValueManager* manager, const std::vector<BiProxDouble*>& blocks, int32_t firstBlock);
    StepStatus solve() override;

    int32_t firstBlock = 0;  // index of the first block in its side
    int32_t blockCount = 0;
    int elements = 0;

private:
    ValueManager* manager_ = nullptr;
    std::vector<BiProxDouble*> blocks_;
    std::vector<int> starts_;  // each block's first element in the run, then the run's length
    std::vector<double> scale_;  // each block's inverse coupling weight
    // Each block's point is cleared before the terms add to it, unless its
    // first term writes all of it.
    std::vector<unsigned char> clear_;
    // Each block's scaling -d p is left to its one term.
    std::vector<unsigned char> scaledByTerm_;
    double* values_ = nullptr;
    double* stepValues_ = nullptr;
    TermTargets targets_;
    std::vector<double> point_;
};

}  // namespace zq
