/*
 * Collects variables, parameters, objective terms and constraints into one model, solves that
 * model once and keeps the result for later readers. The state goes from open to solving to solved
 * and never back, and edits to the model are refused unless it is open. One mutex guards the
 * model, the environment, the stored solution and the state changes, but it is released while the
 * solver runs, so readers do not wait for it. Variables of accepted terms and constraints are also
 * entered in the environment, which lookups by name use.
 */
#include "admm/ModelContext.h"

#include <fstream>
#include <set>
#include <utility>

#include "admm/SolveModel.h"
#include "expr/Param.h"
#include "prox/ProximalFunction.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace zq {

ModelContext::ModelContext() : environment_(std::make_shared<DefaultEnvironment>()) {}

// Expects the caller to hold mutex_, which cannot be locked twice by one thread. Each key is
// entered once, as a variable over its whole memory, even when v is only a view of part of it.
void ModelContext::registerVars(const std::vector<Var>& vars) {
    for (const Var& v : vars)
        if (v.memory().isValid() && !environment_->hasVar(v.memory().key)) environment_->addVar(Var(v.memory()));
}

// Does not test the state, since only the environment changes: the model first sees the variable
// when a term or constraint uses it.
Var ModelContext::addVariable(const std::string& name, int rows, int cols) {
    const Var v(Memory(name, rows * cols), RangeList{IndexRange(0, static_cast<std::uint64_t>(rows) * cols)}, rows,
                cols);
    const std::lock_guard<std::mutex> lock(mutex_);
    environment_->addVar(v);
    return v;
}

std::shared_ptr<Param> ModelContext::addVectorParam(const std::string& name, const std::vector<double>& values) {
    if (values.empty()) return nullptr;
    auto p = std::make_shared<OneColMatrixParam>(name, values);
    const std::lock_guard<std::mutex> lock(mutex_);
    environment_->addParam(p);
    return p;
}

// Returns null for an empty matrix, an empty first row or rows of unequal length, so rows of 3, 3
// and 2 values add nothing.
std::shared_ptr<Param> ModelContext::addMatrixParam(const std::string& name,
                                                    const std::vector<std::vector<double>>& rows) {
    if (rows.empty() || rows[0].empty()) return nullptr;
    for (const auto& r : rows)
        if (r.size() != rows[0].size()) return nullptr;
    auto p = std::make_shared<DenseMatParam>(name, rows);
    const std::lock_guard<std::mutex> lock(mutex_);
    environment_->addParam(p);
    return p;
}

bool ModelContext::addObjectiveTerm(const std::shared_ptr<ProximalFunction>& term) {
    if (!term) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    // The state is tested under the same lock that solve takes to leave kOpen, so no term can slip
    // in once solving has begun.
    if (state_.load() != kOpen || !model_.addProximalFunction(term)) return false;
    registerVars(term->vars);
    return true;
}

bool ModelContext::addLinearObjective(const Linear& form) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != kOpen) return false;
    // Added term by term: a refused one takes back those before it.
    const std::size_t terms = model_.objTerms.size();
    const double constant = model_.objConstant;
    if (!model_.addLinearObjective(form)) {
        // Cutting back to the old length drops just the new tail: with 5 terms before and 2 added
        // ahead of the refusal, the first 5 remain.
        model_.objTerms.resize(terms);
        model_.objConstant = constant;
        return false;
    }
    registerVars(form.vars());
    return true;
}

bool ModelContext::addConstraint(const std::vector<LinTerm>& terms, int sense, double rhs) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != kOpen || !model_.addConstraint(terms, sense, rhs)) return false;
    for (const LinTerm& t : terms) registerVars({t.x});
    return true;
}

bool ModelContext::addConstraint(const Constraint& constraint) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != kOpen || !model_.addConstraint(constraint)) return false;
    registerVars(constraint.body.vars());
    return true;
}

bool ModelContext::merge(const RawModel& other) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != kOpen) return false;
    // Merged into a copy: a refused merge leaves the model as it was.
    RawModel merged = model_;
    bool infeasible = false;
    // A merge that succeeds but proves the model infeasible is refused too, and the copy is
    // dropped.
    if (!merged.merge(other, &infeasible) || infeasible) return false;
    model_ = std::move(merged);
    const std::set<Var> vars = other.collectVars();
    registerVars(std::vector<Var>(vars.begin(), vars.end()));
    return true;
}

bool ModelContext::exportModel(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != kOpen) return false;
    // Opening truncates the file, so an existing one loses its contents even if writing then
    // fails.
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        util::logErr("Failed to create file.");
        return false;
    }
    model_.dump(out);
    // Buffered output may fail only when flushed, so the stream is tested again afterwards.
    out.flush();
    if (!out) {
        util::logErr("Failed to create file.");
        return false;
    }
    util::logOut("\nExport Model successfully! \n");
    return true;
}

ZQSolution ModelContext::solve(const AdmmSettings& settings) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A second call does not solve again: it gets the stored result, or the record as it stood
        // before if another thread is still solving.
        if (state_.load() != kOpen) return solution_;
        state_.store(kSolving);
    }
    // Every change is refused from here on: the model is this thread's alone.
    ZQSolution result;
    if (model_.normalize() == SOLVE_INFEASIBLE) {
        result.status = SOLVE_INFEASIBLE;
    } else {
        // Built after normalize, so the map describes the model in its normalised form.
        const ModelVarMap map(model_);
        result = solveModel(map, settings);
    }
    // Stored and copied under the lock: a caller reading the record meanwhile
    // sees the old record or the new one, never a half-written one.
    const std::lock_guard<std::mutex> lock(mutex_);
    solution_ = std::move(result);
    state_.store(kSolved);
    return solution_;
}

ZQSolution ModelContext::solution() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return solution_;
}

// After a solve this is the model as normalize left it, not as it was entered.
RawModel ModelContext::model() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // While the solve runs the model is the solving thread's.
    if (state_.load() == kSolving) return RawModel();
    return model_;
}

std::shared_ptr<const DefaultEnvironment> ModelContext::environment() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::make_shared<DefaultEnvironment>(*environment_);
}

bool ModelContext::hasVariable(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return environment_->hasVar(name);
}

}  // namespace zq
