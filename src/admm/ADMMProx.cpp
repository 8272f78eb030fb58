#include "admm/ADMMProx.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>

#include "matrix/Matrix.h"
#include "matrix/MatrixFunctions.h"
#include "matrix/solver/DirectSolver.h"
#include "matrix/solver/LinSolver.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/QuadraticForm.h"
#include "util/AdmmSettings.h"
#include "util/MyException.h"
#include "util/PhaseTimes.h"
#include "vars/AbsentBound.h"

namespace zq {

namespace {

const util::ErrorSite kBlockSite{"ADMMProx", 0};

// Rows of a term's record.
int termRows(const CouplingTerm& t) { return t.constant ? t.constant->rows : 1; }

bool printsAsIdentity(const brask::Matrix& m) {
    if (m.rows != m.cols) return false;
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j)
            if (m.get(i, j) != (i == j ? 1.0 : 0.0)) return false;
    return true;
}

}  // namespace

ADMMProx<double>::ADMMProx(const AdmmSettings* s, ValueManager* manager, std::shared_ptr<ProximalFunction> f,
                           bool x)
    : valueManager(manager), function(std::move(f)), settings(s), isX(x) {
    std::set<Memory> distinct;
    for (const Var& v : function->vars) distinct.insert(v.memory());
    memories.assign(distinct.begin(), distinct.end());
    length = function->numElements();
    firstMemory = memories.empty() ? -1 : static_cast<int>(memories.front().keyIndex());
    bindBuffers();
}

ADMMProx<double>::~ADMMProx() = default;

void ADMMProx<double>::bindBuffers() {
    values = isX ? valueManager->xValues(firstMemory) : valueManager->zValues(firstMemory);
    stepValues = isX ? nullptr : valueManager->zStepValues(firstMemory);
}

void ADMMProx<double>::prepare() {
    // The block's storages are the solver's renumbered ones: their key index
    // is their memory number.
    std::map<int, int> position;
    for (size_t p = 0; p < memories.size(); ++p) {
        const int number = static_cast<int>(memories[p].keyIndex());
        const Memory known = isX ? valueManager->xMemory(number) : valueManager->zMemory(number);
        if (!(known == memories[p]))
            throw ObjNotProximable(kBlockSite, "block variable " + memories[p].name() + " is not a side variable");
        position[number] = static_cast<int>(p);
    }
    firstMemory = memories.empty() ? -1 : static_cast<int>(memories.front().keyIndex());
    // A step writes the block's values as one run from its first storage: a
    // storage anywhere else would be written past, not its own.
    for (size_t p = 1; p < memories.size(); ++p) {
        const int before = static_cast<int>(memories[p - 1].keyIndex()), at = static_cast<int>(memories[p].keyIndex());
        const double* end = (isX ? valueManager->xValues(before) : valueManager->zValues(before)) + memories[p - 1].size;
        if ((isX ? valueManager->xValues(at) : valueManager->zValues(at)) != end)
            throw ObjNotProximable(kBlockSite, "the variables of block " + function->name() + " are not stored together");
    }
    for (CouplingTerm& t : terms) {
        auto it = position.find(t.ownIndex);
        if (it == position.end())
            throw ObjNotProximable(kBlockSite, "a constraint reaches a block through a variable the block does not hold");
        t.ownIndex = it->second;
    }
    if (settings->constr_penalty_is_constr_wise) termRho.assign(terms.size(), 0.0);
    for (CouplingTerm& t : terms) {
        t.constantColumn.clear();
        if (t.scalar || t.constantIsZero || !t.constant) continue;
        const int m = termRows(t);
        t.constantColumn.resize(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) t.constantColumn[static_cast<size_t>(i)] = t.constant->getBroadcast(i, 0);
    }
    bindBuffers();
    setupSolver();
    prepared = true;
}

bool ADMMProx<double>::relaxed() const {
    const double a = valueManager->currentAlpha();
    return !isX && settings->using_over_relaxation && valueManager->currentIteration() > 5 && !(a == 1.0);
}

void ADMMProx<double>::targetVector(const CouplingTerm& t, double* buf) const {
    const int m = termRows(t);
    if (t.ownIndex < 0) {
        std::fill(buf, buf + m, 0.0);
        return;
    }
    const double* u = valueManager->dualValues(t.record);
    const bool relax = relaxed();
    const double alpha = valueManager->currentAlpha();
    const double cScale = relax ? alpha : 1.0;
    // Relaxed, the old z part (alpha - 1) M z enters whether or not the
    // record has an x side: the dual update relaxes it the same way, and
    // without it a record of z alone would not iterate relaxed ADMM.
    if (t.scalar) {
        double q = u[0];
        if (!t.constantIsZero) q -= cScale * t.rhs;
        if (relax) {
            // The term's own element, not the block's first.
            const double zv = *valueManager->zValues(firstMemory + t.ownIndex);
            const double xPart = t.otherIndex >= 0 ? alpha * t.otherCoef * *valueManager->xValues(t.otherIndex) : 0.0;
            q += xPart + (alpha - 1.0) * t.ownCoef * zv;
        } else if (t.otherIndex >= 0) {
            const double w = t.ownSideIsX ? *valueManager->zValues(t.otherIndex) : *valueManager->xValues(t.otherIndex);
            q += t.otherCoef * w;
        }
        buf[0] = q;
        return;
    }
    for (int i = 0; i < m; ++i) buf[i] = u[i];
    if (!t.constantColumn.empty())
        for (int i = 0; i < m; ++i) buf[i] -= cScale * t.constantColumn[static_cast<size_t>(i)];
    else if (!t.constantIsZero)
        for (int i = 0; i < m; ++i) buf[i] -= cScale * t.constant->getBroadcast(i, 0);
    const bool hasOther = t.other && t.otherIndex >= 0;
    // A z block reads the x step's A x of its record when there is one.
    const double* image = hasOther && !t.ownSideIsX ? valueManager->xSideImage(t.record) : nullptr;
    auto addOther = [&](const double* w, double f) {
        if (image)
            for (int i = 0; i < m; ++i) buf[i] += f * image[i];
        else
            t.other->gemv(w, buf, false, f, 1.0);
    };
    if (relax) {
        if (hasOther) addOther(valueManager->xValues(t.otherIndex), alpha);
        t.own->gemv(valueManager->zValues(firstMemory + t.ownIndex), buf, false, alpha - 1.0, 1.0);
    } else if (hasOther) {
        const double* w = t.ownSideIsX ? valueManager->zValues(t.otherIndex) : valueManager->xValues(t.otherIndex);
        addOther(w, 1.0);
    }
}

void ADMMProx<double>::commit(const double* v) {
    if (stepValues)
        for (int i = 0; i < length; ++i) stepValues[i] = v[i] - values[i];
    if (v != values) std::copy(v, v + length, values);
}

void ADMMProx<double>::subProblemText(std::ostream& os) const {
    if (const auto* q = function->asQuadPFun()) {
        if (q->weight != 1.0) os << q->weight << "*";
        q->print(os);
    } else {
        function->dump(os);
    }
    if (terms.empty()) return;
    os << " + rho/2*(";
    auto matrixText = [&](const brask::Matrix& m) {
        if (printsAsIdentity(m)) return;
        m.dump(os);
        os << "*";
    };
    for (size_t k = 0; k < terms.size(); ++k) {
        const CouplingTerm& t = terms[k];
        if (k) os << " + ";
        os << "||";
        matrixText(*t.own);
        const Memory own = isX ? valueManager->xMemory(firstMemory + t.ownIndex)
                               : valueManager->zMemory(firstMemory + t.ownIndex);
        os << own.name();
        if (t.other && t.otherIndex >= 0) {
            os << " + ";
            matrixText(*t.other);
            os << (isX ? valueManager->zMemory(t.otherIndex) : valueManager->xMemory(t.otherIndex)).name();
        }
        if (!t.constantIsZero) {
            os << " - ";
            t.constant->dump(os);
        }
        os << " + u_" << t.record << "||_2^2";
    }
    os << ")";
}

// ---- hyperplane ----------------------------------------------------------------------

HyperPlaneIndicatorProx::HyperPlaneIndicatorProx(const AdmmSettings* s, ValueManager* manager,
                                                 std::shared_ptr<ProximalFunction> f, bool x)
    : ADMMProx<double>(s, manager, std::move(f), x) {
    const auto* h = function ? function->asHyperPlaneIndicator() : nullptr;
    if (!h) throw ObjNotProximable(kBlockSite, "hyperplane block without a hyperplane indicator");
    K = static_cast<int>(h->vars.size());
    n = h->rows;
    bound = h->lower;
    upperBound = h->upper;
    coefficients = h->coefs;
    diag.assign(static_cast<size_t>(K) * n, 0.0);
    gradient.assign(static_cast<size_t>(K) * n, 0.0);
    if (length != K * n) throw DimConsistentException(kBlockSite, "hyperplane block of unequal variables");
}

void HyperPlaneIndicatorProx::setupSolver() {
    // The block's elements, storage after storage, are laid out as the
    // variables' rows: whether each variable has its own storage or the
    // variables are stacked in one, a storage's element j sits at the
    // storage's offset plus j.
    storageOffsets.assign(memories.size(), 0);
    for (size_t p = 1; p < memories.size(); ++p)
        storageOffsets[p] = storageOffsets[p - 1] + memories[p - 1].size;
    if (!memories.empty() && storageOffsets.back() + memories.back().size != length)
        throw DimConsistentException(kBlockSite, "hyperplane block variables must fill their storages");
    std::fill(diag.begin(), diag.end(), 0.0);
    termRowStart.assign(1, 0);
    entryIndex.clear();
    entryValue.clear();
    termOffset.clear();
    termScale.clear();
    termUniform.clear();
    size_t rows = 1;
    for (const CouplingTerm& t : terms) {
        // A term reaches the block with one entry per row, so its Gram matrix
        // stays diagonal whatever its row count. Its entries are copied out,
        // so a converted matrix is needed only here.
        const brask::Matrix* own = t.own.get();
        const auto* walk = dynamic_cast<const brask::RowPermutationAble*>(own);
        std::shared_ptr<brask::Matrix> converted;
        if (own && !walk && brask::atMostOneNonzeroPerRow(*own)) {
            converted = brask::asRowPermutationAble(t.own);
            own = converted.get();
            walk = dynamic_cast<const brask::RowPermutationAble*>(own);
        }
        const int size = t.ownIndex >= 0 ? memories[static_cast<size_t>(t.ownIndex)].size : -1;
        if (!walk || own->cols != size || own->rows != termRows(t))
            throw DimConsistentException(kBlockSite, "hyperplane coupling must be one entry per row over its rows");
        const int offset = storageOffsets[static_cast<size_t>(t.ownIndex)];
        // A scaled identity (the usual tie) keeps its factor alone.
        bool uniform = own->rows > 0;
        const double first = uniform ? walk->rowEntry(0).value : 0.0;
        for (int i = 0; i < own->rows; ++i) {
            const brask::RowEntry e = walk->rowEntry(i);
            const int at = offset + e.column;
            diag[static_cast<size_t>(at)] += e.value * e.value;
            if (uniform && (e.column != i || !(e.value == first))) {
                uniform = false;
                // The rows before this one were uniform: write them out.
                for (int r = 0; r < i; ++r) {
                    entryIndex.push_back(offset + r);
                    entryValue.push_back(first);
                }
            }
            if (!uniform) {
                entryIndex.push_back(at);
                entryValue.push_back(e.value);
            }
        }
        termOffset.push_back(offset);
        termScale.push_back(uniform ? first : 0.0);
        termUniform.push_back(uniform ? 1 : 0);
        termRowStart.push_back(static_cast<int>(entryIndex.size()));
        rows = std::max(rows, static_cast<size_t>(termRows(t)));
    }
    targets.assign(rows, 0.0);
    // The diagonal is fixed from here on, and with it each row's weight.
    // Variable by variable, so the block is read in its own order.
    rowWeight.assign(static_cast<size_t>(n), 0.0);
    rowShift.assign(static_cast<size_t>(n), 0.0);
    for (int k = 0; k < K; ++k) {
        const double a = coefficients[static_cast<size_t>(k)];
        const double* D = diag.data() + static_cast<size_t>(k) * n;
        for (int i = 0; i < n; ++i) rowWeight[static_cast<size_t>(i)] += a * a / D[i];
    }
}

void HyperPlaneIndicatorProx::solve() {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (size_t k = 0; k < terms.size(); ++k) {
        targetVector(terms[k], targets.data());
        if (termUniform[k]) {
            double* g = gradient.data() + termOffset[k];
            const double c = termScale[k];
            const int rows = termRows(terms[k]);
            for (int i = 0; i < rows; ++i) g[i] -= targets[static_cast<size_t>(i)] * c;
            continue;
        }
        const int begin = termRowStart[k], end = termRowStart[k + 1];
        for (int p = begin; p < end; ++p)
            gradient[static_cast<size_t>(entryIndex[static_cast<size_t>(p)])] -=
                targets[static_cast<size_t>(p - begin)] * entryValue[static_cast<size_t>(p)];
    }
    const bool oneLower = bound->rows == 1 && bound->cols == 1;
    const bool oneUpper = upperBound && upperBound->rows == 1 && upperBound->cols == 1;
    // Every target is read above, so the block is overwritten in place.
    // The passes run variable by variable over contiguous rows.
    double* shift = rowShift.data();
    std::fill(rowShift.begin(), rowShift.end(), 0.0);
    for (int k = 0; k < K; ++k) {
        const double a = coefficients[static_cast<size_t>(k)];
        const double* g = gradient.data() + static_cast<size_t>(k) * n;
        const double* D = diag.data() + static_cast<size_t>(k) * n;
        for (int i = 0; i < n; ++i) shift[i] += a * g[i] / D[i];
    }
    for (int i = 0; i < n; ++i) {
        // Onto the slab [lo, hi]: the free minimiser when it lies inside,
        // else the nearer face.
        const double S = shift[i];
        const double lo = bound->get(oneLower ? 0 : i, 0);
        const double hi = upperBound ? upperBound->get(oneUpper ? 0 : i, 0) : lo;
        double b = S;
        if (lowerBoundPresent(lo) && b < lo) b = lo;
        if (upperBoundPresent(hi) && b > hi) b = hi;
        shift[i] = (S - b) / rowWeight[static_cast<size_t>(i)];
    }
    for (int k = 0; k < K; ++k) {
        const double a = coefficients[static_cast<size_t>(k)];
        const size_t base = static_cast<size_t>(k) * n;
        const double* g = gradient.data() + base;
        const double* D = diag.data() + base;
        double* v = values + base;
        double* step = stepValues ? stepValues + base : nullptr;
        for (int i = 0; i < n; ++i) {
            const double next = (g[i] - shift[i] * a) / D[i];
            if (step) step[i] = next - v[i];
            v[i] = next;
        }
    }
}

// ---- proximal / quadratic ---------------------------------------------------------------

BiProxDouble::BiProxDouble(const AdmmSettings* s, ValueManager* manager, std::shared_ptr<ProximalFunction> f,
                           bool x)
    : ADMMProx<double>(s, manager, std::move(f), x) {
    proxFn = function->getDVecProxFun();
}

void BiProxDouble::setupSolver() {
    quadraticMode = function->asQuadPFun() != nullptr;
    for (const CouplingTerm& t : terms)
        if (!t.own->hasAtMostOneNonzeroPerRow()) quadraticMode = true;
    // Offsets of the block's storages (whole storages, back to back).
    argOffsets.clear();
    int running = 0;
    for (const Memory& m : memories) {
        argOffsets.push_back(running);
        running += static_cast<int>(m.size);
    }
    const int L = length;
    invDiag.assign(static_cast<size_t>(L), 1e-160);
    lambdas.assign(static_cast<size_t>(L), 0.0);
    point.assign(static_cast<size_t>(L), 0.0);
    separable = isBatchScalar(function);
    if (quadraticMode) {
        // The quadratic form stands in for the term, so only a quadratic term
        // may take this road.
        if (!isQuadraticFunction(function))
            throw ObjNotProximable(kBlockSite, "block " + function->name() +
                                                   " needs a linear solve but is not quadratic");
        QuadraticForm form = buildQuadraticForm(function);
        QuadraticForm::dropZeroLinearTerm(form);
        std::vector<QP::MatrixPtr> blocks;
        size_t total = 0;
        // With one penalty for all terms, a stacked run is one block (its
        // targets lie one after the other, as its rows do).
        const bool stackRuns = !settings->constr_penalty_is_constr_wise;
        size_t nextRun = 0;
        for (size_t k = 0; k < terms.size();) {
            const CouplingTerm& t = terms[k];
            if (t.own->cols != L)
                throw DimConsistentException(kBlockSite, "coupling of a part of a multi-variable quadratic block");
            while (nextRun < stackedTerms.size() && stackedTerms[nextRun].first < k) ++nextRun;
            if (stackRuns && nextRun < stackedTerms.size() && stackedTerms[nextRun].first == k) {
                const StackedTerms& run = stackedTerms[nextRun];
                blocks.push_back(run.matrix);
                for (size_t j = k; j < k + run.count; ++j) total += static_cast<size_t>(termRows(terms[j]));
                k += run.count;
                continue;
            }
            blocks.push_back(t.own);
            total += static_cast<size_t>(termRows(t));
            ++k;
        }
        targets.assign(std::max<size_t>(total, 1), 0.0);
        // The convexity test of the term may have ordered the same pattern.
        const auto* quadratic = function->asQuadPFun();
        {
            // Forming, ordering and factoring the system: a factorisation's time.
            const util::PhaseTimer factorisationTime(util::kFactorisations);
            linSolver = QP::makeLinSolver(0, form.Q, form.c.empty() ? nullptr : form.c.data(),
                                          !settings->constr_penalty_is_constr_wise, std::move(blocks),
                                          quadratic ? quadratic->convexityOrdering() : nullptr);
        }
        proximalStep.assign(static_cast<size_t>(L), 0.0);
        termTargets = TermTargets();
        // Only the z side relaxes, and with it reads its own matrices.
        bool flat = flatTargets;
        for (const CouplingTerm& t : terms) flat = flat && TermTargets::supports(t, !isX);
        if (flat)
            for (const CouplingTerm& t : terms) {
                const double* own = isX ? valueManager->xValues(firstMemory + t.ownIndex)
                                        : valueManager->zValues(firstMemory + t.ownIndex);
                termTargets.add(t, *valueManager, own, 0, !isX);
            }
        termTargets.finish();
        return;
    }
    size_t rows = 1;
    for (const CouplingTerm& t : terms) rows = std::max(rows, static_cast<size_t>(termRows(t)));
    targets.assign(rows, 0.0);
    // The coupling's weight on each element: the sum of its squared
    // coefficients over the rows that reach it.
    std::vector<double> weightOf(static_cast<size_t>(L), 0.0);
    {
        std::vector<int> colPtr, rowIdx;
        std::vector<double> vals;
        for (const CouplingTerm& t : terms) {
            t.own->toCSCArrays(colPtr, rowIdx, vals, brask::FULL);
            const int base = argOffsets[static_cast<size_t>(t.ownIndex)];
            for (int j = 0; j + 1 < static_cast<int>(colPtr.size()); ++j)
                for (int p = colPtr[static_cast<size_t>(j)]; p < colPtr[static_cast<size_t>(j) + 1]; ++p)
                    weightOf[static_cast<size_t>(base + j)] += vals[static_cast<size_t>(p)] * vals[static_cast<size_t>(p)];
        }
    }
    if (separable) {
        lamProxFn = static_cast<const BatchScalarProxFun&>(*function).getDMLamVecProxFun();
        for (size_t i = 0; i < invDiag.size(); ++i) invDiag[i] = 1.0 / (invDiag[i] + weightOf[i]);
    } else {
        // One step for the whole block: its prox is exact only when every
        // coupled element carries the same weight (several one-element rows,
        // one per variable of a vector function, each count once).
        double s = 0.0;
        for (double w : weightOf) {
            if (w == 0.0) continue;
            if (s == 0.0) s = w;
            else if (std::fabs(w - s) > 1e-12 * s)
                throw ObjNotProximable(kBlockSite, "block " + function->name() +
                                                       " is coupled with unequal weights over its elements");
        }
        invDiag[0] = 1.0 / (s + 1e-60);
    }
}

std::string BiProxDouble::systemFailure() const {
    const std::string why = linSolver ? linSolver->failure : std::string();
    std::string text = "The x-step system of block " + function->name() + " (" + std::to_string(length) +
                       " unknowns, " + std::to_string(terms.size()) + " coupling records) could not be " +
                       (why.empty() ? "solved" : "factored: " + why);
    const auto* q = function->asQuadPFun();
    const bool curved = q ? static_cast<bool>(q->quad) : !function->asBasicPFun() || function->asBasicPFun()->kind == PFUN_SQUARE;
    if (curved && !function->isConvex())
        return text + ". Its quadratic term is not convex, so the system has no positive definite matrix";
    return text + ". The system (" + std::string(curved ? "the quadratic term, " : "") +
           "the regularisation and the coupling rows' Gram matrices) is positive definite in exact arithmetic: "
           "rounding lost its definiteness, which coefficients of very different sizes in one row cause "
           "(data_equilibration_enable scales the rows)";
}

void BiProxDouble::formTargets() {
    if (!termTargets.empty() && termTargets.bindImages(*valueManager)) {
        termTargets.form(targets.data(), relaxed(), valueManager->currentAlpha());
        return;
    }
    size_t at = 0;
    for (const CouplingTerm& t : terms) {
        targetVector(t, targets.data() + at);
        at += static_cast<size_t>(termRows(t));
    }
}

void BiProxDouble::solve() {
    const double rho = valueManager->currentRho();
    if (quadraticMode) {
        formTargets();
        // The solve reads the old values as its proximal centre; the x side
        // writes over them, so they are kept in point first.
        if (isX) std::copy(values, values + length, point.begin());
        double* out = isX ? values : point.data();
        bool ok;
        if (settings->constr_penalty_is_constr_wise) {
            for (size_t k = 0; k < terms.size(); ++k) termRho[k] = valueManager->rowRho(terms[k].record);
            ok = linSolver->solve(termRho.data(), *settings, targets.data(), isX ? point.data() : values, out);
        } else {
            ok = linSolver->solve(rho, *settings, targets.data(), isX ? point.data() : values, out);
        }
        // Without a factorisation the step has no value; going on with the
        // old one would report a point that solves nothing.
        if (!ok) throw ObjNotProximable(kBlockSite, systemFailure());
        // In units of the scaled dual: the block-wise system is not divided
        // by rho, the scalar one is.
        const double* before = isX ? point.data() : values;
        const double* after = isX ? values : point.data();
        const double unit = settings->constr_penalty_is_constr_wise ? 1.0 / rho : 1.0;
        for (int i = 0; i < length; ++i)
            proximalStep[static_cast<size_t>(i)] = unit * linSolver->reg[static_cast<size_t>(i)] * (after[i] - before[i]);
        if (!isX) commit(point.data());
        return;
    }
    std::fill(point.begin(), point.end(), 0.0);
    for (const CouplingTerm& t : terms) {
        double* p = point.data() + argOffsets[static_cast<size_t>(t.ownIndex)];
        if (t.scalar) {
            double q;
            targetVector(t, &q);
            p[0] += t.ownCoef * q;
        } else {
            targetVector(t, targets.data());
            t.own->gemvT(targets.data(), p, false, 1.0, 1.0);
        }
    }
    if (separable) {
        for (size_t i = 0; i < point.size(); ++i) {
            point[i] = -invDiag[i] * point[i];
            lambdas[i] = invDiag[i] / rho;
        }
        lamProxFn(lambdas.data(), point.data());
    } else {
        const double d = invDiag[0];
        for (double& v : point) v = -d * v;
        proxFn(d / rho, point.data());
    }
    commit(point.data());
}

}  // namespace zq
