// The block sub-solvers of the automatic block solver. Each replaces the
// values v of its block by a minimiser of
//     f(v) + sum_t rho_t/2 |M_t v + q_t|^2
// over the constraint records t that touch the block: an exact projection for
// a hyperplane indicator, the term's own proximal step when the quadratic part
// is diagonal, or a cached linear solve otherwise.
#pragma once

#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "admm/TermTargets.h"
#include "admm/ValueManager.h"
#include "prox/ProximalFunction.h"

class AdmmSettings;

namespace QP {
class LinSolver;
}

namespace zq {

template <class T>
class ADMMProx;
class BiProxDouble;

template <>
class ADMMProx<double> {
public:
    ADMMProx(const AdmmSettings* settings, ValueManager* manager, std::shared_ptr<ProximalFunction> function,
             bool isX);
    virtual ~ADMMProx();
    ADMMProx(const ADMMProx&) = delete;
    ADMMProx& operator=(const ADMMProx&) = delete;

    virtual void solve() = 0;
    virtual void setupSolver() {}
    // The proximal-step or linear-solve sub-solver; null for the hyperplane
    // projection.
    virtual const BiProxDouble* asBiProx() const { return nullptr; }
    BiProxDouble* asBiProx() { return const_cast<BiProxDouble*>(std::as_const(*this).asBiProx()); }

    // Once, after every coupling term is added. A term over a storage that is
    // not one of the block's is an internal error (ObjNotProximable).
    void prepare();
    // q_t of the term into buf (one entry per row of its constant).
    void targetVector(const CouplingTerm& term, double* buf) const;
    void subProblemText(std::ostream& os) const;
    // Whether the z targets use the over-relaxed form this iteration.
    bool relaxed() const;
    int blockLength() const { return length; }

    ValueManager* valueManager = nullptr;
    std::shared_ptr<ProximalFunction> function;
    bool prepared = false;
    double* values = nullptr;
    double* stepValues = nullptr;
    const AdmmSettings* settings = nullptr;
    std::vector<CouplingTerm> terms;
    // Neighbouring terms whose own matrices are the rows of one stacked
    // matrix, in term order: a linear solve takes each run as one block.
    struct StackedTerms {
        std::size_t first = 0, count = 0;
        std::shared_ptr<brask::Matrix> matrix;
    };
    std::vector<StackedTerms> stackedTerms;
    std::vector<double> targets;
    std::vector<double> termRho;
    bool isX = true;
    int firstMemory = 0;
    std::vector<Memory> memories;  // distinct storages, in storage order
    int length = 0;                // the block's element count
    // Targets formed over flat arrays where the terms allow (set before
    // prepare); the same values as targetVector's.
    bool flatTargets = false;

protected:
    // Refreshes values / stepValues (the buffers may move between setups).
    void bindBuffers();
    // Writes v (block length) as the new block values, the z step too.
    void commit(const double* v);
};

class HyperPlaneIndicatorProx final : public ADMMProx<double> {
public:
    HyperPlaneIndicatorProx(const AdmmSettings* settings, ValueManager* manager,
                            std::shared_ptr<ProximalFunction> function, bool isX);
    void setupSolver() override;
    void solve() override;

    std::vector<double> diag;
    std::vector<double> gradient;
    int K = 0;
    int n = 0;
    std::shared_ptr<Value> bound;       // lower bound
    std::shared_ptr<Value> upperBound;  // upper bound
    std::vector<double> coefficients;
    std::vector<int> storageOffsets;  // of each block storage
    // The terms' row entries, read once. A term whose row r reaches block
    // element termOffset + r with one factor keeps only that factor
    // (termUniform, termScale); otherwise its row r is entry
    // termRowStart[t] + r, reaching block element entryIndex with entryValue.
    std::vector<int> termOffset;
    std::vector<double> termScale;
    std::vector<char> termUniform;
    std::vector<int> termRowStart;
    std::vector<int> entryIndex;
    std::vector<double> entryValue;
    std::vector<double> rowWeight;  // sum_k a_k^2 / D_k of each row
    std::vector<double> rowShift;   // work: each row's multiplier
};

class BiProxDouble final : public ADMMProx<double> {
public:
    BiProxDouble(const AdmmSettings* settings, ValueManager* manager, std::shared_ptr<ProximalFunction> function,
                 bool isX);
    void setupSolver() override;
    void solve() override;
    const BiProxDouble* asBiProx() const override { return this; }
    using ADMMProx<double>::asBiProx;
    // Quadratic mode: the linear solve's offsets from the current values, into
    // targets (solve forms them the same way).
    void formTargets();
    // Why the block's linear system could not be solved, for the refusal.
    std::string systemFailure() const;

    std::vector<int> argOffsets;
    std::vector<double> invDiag;
    std::vector<double> lambdas;
    std::vector<double> point;
    DVecProxFun proxFn;
    DMLamVecProxFun lamProxFn;
    bool quadraticMode = false;
    bool separable = false;
    std::shared_ptr<QP::LinSolver> linSolver;
    // Quadratic mode: the linear solver's proximal regularisation times the
    // last step, reg .* (v_new - v_old). The block's optimality condition is
    // off by rho times it, so the dual residual counts it; empty otherwise.
    std::vector<double> proximalStep;
    // Quadratic mode with flatTargets: the terms over flat arrays, or empty
    // when some term needs targetVector.
    TermTargets termTargets;
};

}  // namespace zq
