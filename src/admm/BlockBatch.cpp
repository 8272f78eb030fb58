/*
 * Steps a run of neighbouring blocks of one ADMM side as a single sub-solver, in a scalar-kernel
 * form and a vector form. In both, batchable() screens a block alone and joins() screens it
 * against its predecessor; the constructors rely on both and recheck little. Construction flattens
 * the coupling terms into arrays indexed from the run's first element. Each solve() then gathers
 * the terms into a point, scales it by the negated inverse diagonal, applies the proximal
 * operator, and writes the values, plus the z step where there is a step buffer. Duals and the
 * other side are read through pointers fixed at construction.
 */
#include "admm/BlockBatch.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "prox/BasicPFun.h"
#include "prox/ScalarKernels.h"
#include "util/AdmmSettings.h"
#include "util/HotLoops.h"
#include "util/MyException.h"
#include "util/SolveStatus.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

namespace {

// Null when the block has no function or its function offers no separable kernel. batchable() and
// joins() test for that; the constructor dereferences the result directly, so it needs blocks that
// passed.
const BasicPFun* basicOf(const ADMMProx<double>& block) {
    const ProximalFunction* f = block.function.get();
    return f ? f->separableKernel() : nullptr;
}

// One number when every element reads the same bits, else the column.
ValuePtr joinedParameter(const std::vector<double>& column) {
    // The column must not be empty, since front() is read even when the loop finds no difference.
    // Bits are compared rather than values, so a column mixing 0.0 and -0.0 stays a column.
    for (double v : column)
        if (!util::sameBits(v, column.front())) return std::make_shared<OneColMatrixValue>(column);
    return std::make_shared<ScalarValue>(column.front());
}

}  // namespace

bool SeparableBlockBatch::batchable(const ADMMProx<double>& block) {
    const auto* b = block.asBiProx();
    if (!b || !b->prepared || b->quadraticMode || !b->separable || !b->lamProxFn) return false;
    const BasicPFun* f = basicOf(block);
    if (!f || f->kind < 0 || f->kind >= PFUN_KIND_COUNT) return false;
    // The batch copies the parameters once; the block's own operator reads
    // its scale and shift at every call.
    for (const ValuePtr* p : {&f->a, &f->b, &f->c})
        if (!*p || !(*p)->isConstant()) return false;
    // The constructor reads a parameter and an inverse diagonal entry for each element, so both
    // lengths must match the block's exactly.
    if (b->length < 1 || f->operatorSize() != b->length) return false;
    if (static_cast<int>(b->invDiag.size()) != b->length) return false;
    // ownIndex later indexes argOffsets unchecked, so a term outside that table keeps the block
    // out of any batch.
    for (const CouplingTerm& t : b->terms)
        if (!t.scalar || t.ownIndex < 0 || t.ownIndex >= static_cast<int>(b->argOffsets.size())) return false;
    return true;
}

// Adjacent values are required because the batch keeps one pointer to the first element and
// reaches the rest by offset. Weights must agree in their bits, as one weight_ serves the whole
// run.
bool SeparableBlockBatch::joins(const ADMMProx<double>& last, const ADMMProx<double>& next) {
    const BasicPFun* f = basicOf(last);
    const BasicPFun* g = basicOf(next);
    return f && g && last.isX == next.isX && f->kind == g->kind && util::sameBits(f->weight, g->weight) &&
           next.values == last.values + last.length;
}

SeparableBlockBatch::SeparableBlockBatch(const AdmmSettings* settings, ValueManager* manager,
                                         const std::vector<BiProxDouble*>& blocks, const double* otherSide,
                                         const double* dual, int32_t first)
    : firstBlock(first),
      blockCount(static_cast<int32_t>(blocks.size())),
      settings_(settings),
      manager_(manager),
      other_(otherSide),
      dual_(dual),
      lambdaRho_(std::numeric_limits<double>::quiet_NaN()) {
    // The run must hold at least one block. Side, value pointer and step buffer come from the
    // first block and stand for all of them.
    const BiProxDouble& head = *blocks.front();
    isX_ = head.isX;
    values_ = head.values;
    stepValues_ = head.stepValues;
    std::vector<double>& a = a_;
    std::vector<double>& b = b_;
    std::vector<double>& c = c_;
    int start = 0;
    valuesByKernel_ = true;
    // Offsets are relative to the run. Blocks of lengths 2 and 3 start at 0 and 2 and give
    // blockEnds_ {2, 5}; a term of the second block with argument offset 1 gets termPos_ 3.
    for (const BiProxDouble* block : blocks) {
        const BasicPFun& f = *basicOf(*block);
        // Zero and linear terms have value operators of their own form.
        if (f.isZero() || f.isLinear()) valuesByKernel_ = false;
        for (int i = 0; i < block->length; ++i) {
            a.push_back(f.a->getBroadcast(i, 0));
            b.push_back(f.b->getBroadcast(i, 0));
            c.push_back(f.c->getBroadcast(i, 0));
            invDiag_.push_back(block->invDiag[static_cast<size_t>(i)]);
        }
        for (const CouplingTerm& t : block->terms) {
            termPos_.push_back(start + block->argOffsets[static_cast<size_t>(t.ownIndex)]);
            termBlockStart_.push_back(start);
            // Pointers into the shared buffers become indices by subtracting the buffer's start,
            // so `dual` and `otherSide` must be the buffers the manager's pointers lie in.
            termDual_.push_back(static_cast<int>(manager->dualValues(t.record) - dual));
            int other = -1;
            // An x block couples to z values and a z block to x values; a term with no other
            // variable keeps -1, which solve() tests before reading other_.
            if (t.otherIndex >= 0)
                other = static_cast<int>((t.ownSideIsX ? manager->zValues(t.otherIndex) : manager->xValues(t.otherIndex)) -
                                         otherSide);
            termOther_.push_back(other);
            termOwnCoef_.push_back(t.ownCoef);
            termOtherCoef_.push_back(t.otherCoef);
            termRhs_.push_back(t.rhs);
            termConstantZero_.push_back(t.constantIsZero ? 1 : 0);
        }
        start += block->length;
        blockEnds_.push_back(start);
    }
    elements = start;
    point_.assign(static_cast<size_t>(elements), 0.0);
    lambdas_.assign(static_cast<size_t>(elements), 0.0);
    const BasicPFun& f = *basicOf(head);
    // The variable gives the operator its length when every parameter is
    // one number.
    BasicPFun joined(f.kind, joinedParameter(a), joinedParameter(b), Var(Memory("batch", elements)));
    // Coefficient and weight are set before the operator is taken from `joined` below, so that it
    // is built from the complete function.
    joined.setCoef(joinedParameter(c));
    joined.weight = f.weight;
    if (joined.operatorSize() != elements)
        throw DimConsistentException(util::ErrorSite{"SeparableBlockBatch", 0}, "batch operator of the wrong length");
    prox_ = joined.getDMLamVecProxFun();
    kind_ = f.kind;
    weight_ = f.weight;

    const size_t terms = termPos_.size();
    regular_ = terms == static_cast<size_t>(elements) && terms > 0;
    // The loop stops at the first term that breaks the pattern. Three one-element blocks with dual
    // entries 7, 8, 9 and other entries 4, 5, 6 are regular; dual entries 7, 9, 8 are not, because
    // regularPoints() walks both buffers with a stride of one.
    for (size_t k = 0; regular_ && k < terms; ++k) {
        const int i = static_cast<int>(k);
        regular_ = termPos_[k] == i && termBlockStart_[k] == i && termDual_[k] == termDual_[0] + i &&
                   (termOther_[0] < 0 ? termOther_[k] < 0 : termOther_[k] == termOther_[0] + i) &&
                   termConstantZero_[k] == termConstantZero_[0];
    }
    if (regular_) {
        dual0_ = termDual_[0];
        other0_ = termOther_[0];
        constantZero_ = termConstantZero_[0] != 0;
        auto uniform = [](const std::vector<double>& v) {
            for (double e : v)
                if (!util::sameBits(e, v.front())) return false;
            return true;
        };
        // invDiag_ takes part in the test although it is not shortened below: with Uniform set,
        // regularPoints() reads just its first entry too.
        uniformCoefs_ = uniform(termOwnCoef_) && uniform(termOtherCoef_) && uniform(termRhs_) && uniform(invDiag_);
        // One entry each when all are uniform, else the full columns.
        const size_t keep = uniformCoefs_ ? 1 : terms;
        ownCoef_.assign(termOwnCoef_.begin(), termOwnCoef_.begin() + static_cast<long>(keep));
        otherCoef_.assign(termOtherCoef_.begin(), termOtherCoef_.begin() + static_cast<long>(keep));
        rhs_.assign(termRhs_.begin(), termRhs_.begin() + static_cast<long>(keep));
    }
}

namespace {

// Entry i of a column, or its only entry.
template <bool Uniform>
struct Column {
    const double* p;
    double first;  // held in a register, not reloaded past every store
    explicit Column(const std::vector<double>& v) : p(v.data()), first(v.front()) {}
    double operator[](int i) const {
        // The uniform form must not index p, because the shortened columns hold a single entry.
        if constexpr (Uniform) return first;
        else return p[i];
    }
};

}  // namespace

// out[i] := the scaled proximal point of element i; oldOut (z side) keeps the
// values out held before.
template <bool Relax, bool ConstantZero, bool HasOther, bool Uniform, bool KeepOld>
void SeparableBlockBatch::regularPoints(double* outValues, double* oldValues, double alpha, double cScale) const {
    // Distinct buffers: the values, the step buffer, the duals, the other side.
    double* __restrict out = outValues;
    double* __restrict oldOut = oldValues;
    const double* __restrict u = dual_ + dual0_;
    const double* __restrict w = HasOther ? other_ + other0_ : nullptr;
    const Column<Uniform> own(ownCoef_), oc(otherCoef_), rhs(rhs_), inv(invDiag_);
    const int n = elements;
    for (int i = 0; i < n; ++i) {
        // The old value is read before out[i] is overwritten: the relaxed term and the parked copy
        // both need it, and the step runs in place.
        const double v = out[i];
        double q = u[i];
        if constexpr (!ConstantZero) q -= cScale * rhs[i];
        // Relaxed, the old own part enters with or without an other side.
        if constexpr (Relax) {
            // With alpha 1.6, own -1, other coefficient 1, w 2, old value 1.5, dual 0.5 and a zero
            // constant, q = 0.5 + 3.2 - 0.9 = 2.8. Then p = -2.8, and an inverse diagonal of 1
            // gives the point 2.8.
            double xPart = 0.0;
            if constexpr (HasOther) xPart = alpha * oc[i] * w[i];
            q += xPart + (alpha - 1.0) * own[i] * v;
        } else if constexpr (HasOther) {
            q += oc[i] * w[i];
        }
        // Adding to 0.0 mirrors the accumulation into a cleared point in solve(): a product of
        // -0.0 becomes +0.0 here as it does there, so both paths keep the same bits.
        double p = 0.0;
        p += own[i] * q;
        if constexpr (KeepOld) oldOut[i] = v;
        out[i] = -inv[i] * p;
    }
}

// Turns five run-time flags into template arguments, so the element loop carries no branches on
// them. The flags other than relax were settled at construction.
void SeparableBlockBatch::regularStep(double alpha, double cScale, bool relax) {
    util::withFlag(relax, [&](auto r) {
        util::withFlag(constantZero_, [&](auto c) {
            util::withFlag(other0_ >= 0, [&](auto o) {
                util::withFlag(uniformCoefs_, [&](auto uni) {
                    util::withFlag(stepValues_ != nullptr, [&](auto keep) {
                        regularPoints<decltype(r)::value, decltype(c)::value, decltype(o)::value, decltype(uni)::value,
                                      decltype(keep)::value>(values_, stepValues_, alpha, cScale);
                    });
                });
            });
        });
    });
}

// Call it when valuesByKernel() holds. Each block is summed from zero, weighted and then added,
// because a single running sum would round differently. With weight 2, v = 1 and block sums 7 and
// 5, the result is 1 + 14 + 10 = 25.
double SeparableBlockBatch::addValues(double v) const {
    const double* x = values_;
    const double w = weight_;
    return pfun::dispatchKind(
        kind_,
        [&]<int K>() {
            int i = 0;
            // i carries over from block to block, so blockEnds_ alone marks where each sum closes.
            for (const int end : blockEnds_) {
                double s = 0.0;
                for (; i < end; ++i) {
                    const size_t e = static_cast<size_t>(i);
                    double t = a_[e] * x[i] - b_[e];
                    s = pfun::kernel<K>(t) * c_[e] + s;
                }
                v += s * w;
            }
            return v;
        },
        [&] { return v; });
}

StepStatus SeparableBlockBatch::solve() {
    // Term by term exactly as each block forms its own proximal point.
    const double rho = manager_->currentRho();
    const double alpha = manager_->currentAlpha();
    // Relaxation is for the z side, from iteration 6 on; an alpha of exactly 1 would change
    // nothing and takes the plain path.
    const bool relax = !isX_ && settings_->using_over_relaxation && manager_->currentIteration() > 5 && !(alpha == 1.0);
    // Relaxing replaces the other side's part Ax by alpha Ax + (1 - alpha)(c - Bz) with the old z.
    // Collecting the constants leaves -alpha c, hence the scaled right-hand side.
    const double cScale = relax ? alpha : 1.0;
    const int n = elements;
    // lambdaRho_ starts as NaN, which equals nothing, so the first call fills the column; later
    // calls refill it when rho has changed. An inverse diagonal of 0.5 at rho 2 gives 0.25.
    if (!(rho == lambdaRho_)) {
        for (int i = 0; i < n; ++i) lambdas_[static_cast<size_t>(i)] = invDiag_[static_cast<size_t>(i)] / rho;
        lambdaRho_ = rho;
    }
    if (regular_) {
        // In place: the z side parks its old values in the step buffer, the
        // x side (whose points do not read its own values) needs no copy.
        double* old = stepValues_;
        regularStep(alpha, cScale, relax);
        prox_(lambdas_.data(), values_);
        // After the proximal call values_ holds the new values and the step buffer still the old
        // ones, so new minus old can be formed in place.
        if (old)
            for (int i = 0; i < n; ++i) old[i] = values_[i] - old[i];
        return StepStatus::Done;
    }
    double* point = point_.data();
    const double* v = values_;
    // Several terms may add to one element, so the point starts from zero at every call. It is a
    // separate buffer because relaxed terms and the step below still read the old values.
    std::fill(point_.begin(), point_.end(), 0.0);
    const size_t terms = termPos_.size();
    for (size_t k = 0; k < terms; ++k) {
        double q = dual_[termDual_[k]];
        if (!termConstantZero_[k]) q -= cScale * termRhs_[k];
        const int o = termOther_[k];
        if (relax) {
            const double xPart = o >= 0 ? alpha * termOtherCoef_[k] * other_[o] : 0.0;
            q += xPart + (alpha - 1.0) * termOwnCoef_[k] * v[termBlockStart_[k]];
        } else if (o >= 0) {
            q += termOtherCoef_[k] * other_[o];
        }
        point[termPos_[k]] += termOwnCoef_[k] * q;
    }
    for (int i = 0; i < n; ++i) point[i] = -invDiag_[static_cast<size_t>(i)] * point[i];
    prox_(lambdas_.data(), point);
    // The step must be taken before the copy below overwrites the old values.
    if (stepValues_)
        for (int i = 0; i < n; ++i) stepValues_[i] = point[i] - values_[i];
    std::copy(point, point + n, values_);
    return StepStatus::Done;
}

// ---- vector blocks ---------------------------------------------------------------------

bool VectorBlockBatch::batchable(const ADMMProx<double>& block) {
    const auto* b = block.asBiProx();
    if (!b || !b->prepared || b->isX || b->quadraticMode || b->separable || !b->proxFn || !b->stepValues) return false;
    // The constructor reads invDiag[0] and the first term of each block, so neither list may be
    // empty.
    if (b->length < 1 || b->invDiag.empty() || b->terms.empty()) return false;
    for (const CouplingTerm& t : b->terms)
        if (!TermTargets::supports(t, true) || t.ownIndex >= static_cast<int>(b->argOffsets.size())) return false;
    return true;
}

bool VectorBlockBatch::joins(const ADMMProx<double>& last, const ADMMProx<double>& next) {
    const ProximalFunction* f = last.function.get();
    const ProximalFunction* g = next.function.get();
    return f && g && f->batchesWith(*g) && last.isX == next.isX && next.values == last.values + last.length;
}

// Registers the terms block by block. scaleLast() concerns the term added last, so it has to run
// before the next block's terms are added, and finish() follows the last of them.
VectorBlockBatch::VectorBlockBatch(ValueManager* manager, const std::vector<BiProxDouble*>& blocks, int32_t first)
    : firstBlock(first), blockCount(static_cast<int32_t>(blocks.size())), manager_(manager), blocks_(blocks) {
    values_ = blocks.front()->values;
    stepValues_ = blocks.front()->stepValues;
    int start = 0;
    for (const BiProxDouble* b : blocks) {
        starts_.push_back(start);
        scale_.push_back(b->invDiag[0]);
        bool written = false;
        for (const CouplingTerm& t : b->terms) {
            const double* own = manager->zValues(b->firstMemory + t.ownIndex);
            const int at = start + b->argOffsets[static_cast<size_t>(t.ownIndex)];
            // A block's first term is offered the block's whole length to write, provided it
            // begins at the block's start. Later terms are passed 0, since they must add to what
            // is already there.
            const bool first = &t == &b->terms.front() && at == start;
            // add() stands left of || so that it runs for every term; the other way round, terms
            // after a writing one would never be registered.
            written = targets_.add(t, *manager, own, at, true, first ? b->length : 0) || written;
        }
        clear_.push_back(written ? 0 : 1);
        scaledByTerm_.push_back(b->terms.size() == 1 && targets_.scaleLast(b->invDiag[0]) ? 1 : 0);
        start += b->length;
    }
    targets_.finish();
    // The closing entry makes starts_[b + 1] valid for the last block: lengths 3 and 2 give {0, 3,
    // 5}.
    starts_.push_back(start);
    elements = start;
    point_.assign(static_cast<size_t>(elements), 0.0);
}

StepStatus VectorBlockBatch::solve() {
    // Without this iteration's image the blocks form their own products.
    if (!targets_.bindImages(*manager_)) {
        for (BiProxDouble* b : blocks_) b->solve();
        return StepStatus::Done;
    }
    const double rho = manager_->currentRho();
    double* point = point_.data();
    for (size_t b = 0; b < blocks_.size(); ++b)
        if (clear_[b]) std::fill(point + starts_[b], point + starts_[b + 1], 0.0);
    // The relaxation choice is taken from the first block and applied to the whole run.
    targets_.addOwnTransposed(point, blocks_.front()->relaxed(), manager_->currentAlpha());
    for (size_t b = 0; b < blocks_.size(); ++b) {
        double* p = point + starts_[b];
        const int n = starts_[b + 1] - starts_[b];
        const double d = scale_[b];
        // Where the single term already applied -d, scaling again would square the factor. The
        // proximal parameter d / rho is needed either way: d = 0.5 at rho 2 gives 0.25.
        if (!scaledByTerm_[b])
            for (int i = 0; i < n; ++i) p[i] = -d * p[i];
        blocks_[b]->proxFn(d / rho, p);
    }
    const int n = elements;
    double* __restrict v = values_;
    double* __restrict step = stepValues_;
    for (int i = 0; i < n; ++i) {
        // The step reads the old value, so it comes before the assignment.
        step[i] = point[i] - v[i];
        v[i] = point[i];
    }
    return StepStatus::Done;
}

}  // namespace zq
