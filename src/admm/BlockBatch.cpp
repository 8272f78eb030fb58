#include "admm/BlockBatch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <typeinfo>

#include "prox/BasicPFun.h"
#include "util/AdmmSettings.h"

namespace zq {

namespace {

const BasicPFun* basicOf(const ADMMProx<double>& block) {
    const ProximalFunction* f = block.function.get();
    if (!f || typeid(*f) != typeid(BasicPFun)) return nullptr;
    return static_cast<const BasicPFun*>(f);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One number when every element reads the same bits, else the column.
ValuePtr joinedParameter(const std::vector<double>& column) {
    for (double v : column)
        if (!sameBits(v, column.front())) return std::make_shared<OneColMatrixValue>(column);
    return std::make_shared<ScalarValue>(column.front());
}

}  // namespace

bool SeparableBlockBatch::batchable(const ADMMProx<double>& block) {
    const auto* b = dynamic_cast<const BiProxDouble*>(&block);
    if (!b || !b->prepared || b->quadraticMode || !b->separable || !b->lamProxFn) return false;
    const BasicPFun* f = basicOf(block);
    if (!f || f->kind < 0 || f->kind >= PFUN_KIND_COUNT) return false;
    // The batch copies the parameters once; the block's own operator reads
    // its scale and shift at every call.
    for (const ValuePtr* p : {&f->a, &f->b, &f->c})
        if (!*p || !(*p)->isConstant()) return false;
    if (b->length < 1 || f->operatorSize() != b->length) return false;
    if (static_cast<int>(b->invDiag.size()) != b->length) return false;
    for (const CouplingTerm& t : b->terms)
        if (!t.scalar || t.ownIndex < 0 || t.ownIndex >= static_cast<int>(b->argOffsets.size())) return false;
    return true;
}

bool SeparableBlockBatch::joins(const ADMMProx<double>& last, const ADMMProx<double>& next) {
    const BasicPFun* f = basicOf(last);
    const BasicPFun* g = basicOf(next);
    return f && g && last.isX == next.isX && f->kind == g->kind && sameBits(f->weight, g->weight) &&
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
    const BiProxDouble& head = *blocks.front();
    isX_ = head.isX;
    values_ = head.values;
    stepValues_ = head.stepValues;
    std::vector<double> a, b, c;
    int start = 0;
    for (const BiProxDouble* block : blocks) {
        const BasicPFun& f = *basicOf(*block);
        for (int i = 0; i < block->length; ++i) {
            a.push_back(f.a->getBroadcast(i, 0));
            b.push_back(f.b->getBroadcast(i, 0));
            c.push_back(f.c->getBroadcast(i, 0));
            invDiag_.push_back(block->invDiag[static_cast<size_t>(i)]);
        }
        for (const CouplingTerm& t : block->terms) {
            termPos_.push_back(start + block->argOffsets[static_cast<size_t>(t.ownIndex)]);
            termBlockStart_.push_back(start);
            termDual_.push_back(static_cast<int>(manager->dualValues(t.record) - dual));
            int other = -1;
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
    }
    elements = start;
    point_.assign(static_cast<size_t>(elements), 0.0);
    lambdas_.assign(static_cast<size_t>(elements), 0.0);
    const BasicPFun& f = *basicOf(head);
    BasicPFun joined(f.kind, joinedParameter(a), joinedParameter(b), joinedParameter(c));
    joined.weight = f.weight;
    prox_ = joined.getDMLamVecProxFun();
}

int32_t SeparableBlockBatch::solve() {
    // Term by term exactly as each block forms its own proximal point.
    const double rho = manager_->currentRho();
    const double alpha = manager_->currentAlpha();
    const bool relax = !isX_ && settings_->using_over_relaxation && manager_->currentIteration() > 5 && !(alpha == 1.0);
    const double cScale = relax ? alpha : 1.0;
    double* point = point_.data();
    const double* v = values_;
    std::fill(point_.begin(), point_.end(), 0.0);
    const size_t terms = termPos_.size();
    for (size_t k = 0; k < terms; ++k) {
        double q = dual_[termDual_[k]];
        if (!termConstantZero_[k]) q -= cScale * termRhs_[k];
        const int o = termOther_[k];
        if (o >= 0) {
            if (relax) {
                const double xv = other_[o];
                const double zv = v[termBlockStart_[k]];
                q += alpha * termOtherCoef_[k] * xv + (alpha - 1.0) * termOwnCoef_[k] * zv;
            } else {
                q += termOtherCoef_[k] * other_[o];
            }
        }
        point[termPos_[k]] += termOwnCoef_[k] * q;
    }
    const int n = elements;
    if (!(rho == lambdaRho_)) {
        for (int i = 0; i < n; ++i) lambdas_[static_cast<size_t>(i)] = invDiag_[static_cast<size_t>(i)] / rho;
        lambdaRho_ = rho;
    }
    for (int i = 0; i < n; ++i) point[i] = -invDiag_[static_cast<size_t>(i)] * point[i];
    prox_(lambdas_.data(), point);
    if (stepValues_)
        for (int i = 0; i < n; ++i) stepValues_[i] = point[i] - values_[i];
    std::copy(point, point + n, values_);
    return 1;
}

}  // namespace zq
