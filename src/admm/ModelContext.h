// A model holder that several threads may fill, export and solve: one raw
// model with its symbol table and the record of its one solve. Every member
// is read and written under the holder's mutex, except the raw model while
// the solve runs: by then every change is refused, so the solve reads it alone.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rawmodel/ZQSolution.h"
#include "linear/Constraint.h"
#include "linear/DefaultEnvironment.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "rawmodel/RawModel.h"
#include "util/AdmmSettings.h"

namespace zq {

class ProximalFunction;

class ModelContext {
public:
    enum State : int { kOpen = 0, kSolving = 1, kSolved = 2 };

    ModelContext();
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    // A new variable of rows x cols elements, registered in the symbol table.
    Var addVariable(const std::string& name, int rows, int cols = 1);
    // Parameters by name: a column of values, or a matrix given row by row
    // (every row as long as the first; null when they differ or are empty).
    std::shared_ptr<Param> addVectorParam(const std::string& name, const std::vector<double>& values);
    std::shared_ptr<Param> addMatrixParam(const std::string& name, const std::vector<std::vector<double>>& rows);

    // Objective terms and constraints; each registers the variables it
    // mentions. False, with nothing changed, once a solve has begun or when
    // the raw model refuses the addition.
    bool addObjectiveTerm(const std::shared_ptr<ProximalFunction>& term);
    bool addLinearObjective(const Linear& form);
    bool addConstraint(const std::vector<LinTerm>& terms, int sense, double rhs);
    bool addConstraint(const Constraint& constraint);
    // Another raw model's terms and constraints; false as above, or when the
    // merge finds the constraints contradictory.
    bool merge(const RawModel& other);

    // The raw model's text form, written over the file at path; false when
    // the file cannot be written or a solve has begun.
    bool exportModel(const std::string& path);

    // Solves once: the first call normalises and solves the model; a call
    // while that solve runs, or after it, returns at once. Every call returns
    // a copy of the record as it stands when the call ends (the defaults
    // while the first solve still runs).
    ZQSolution solve(const AdmmSettings& settings);

    int state() const { return state_.load(); }
    // A copy of the stored record.
    ZQSolution solution() const;
    // A copy of the raw model as it stands.
    RawModel model() const;
    // A copy of the symbol table as it stands.
    std::shared_ptr<const DefaultEnvironment> environment() const;
    bool hasVariable(const std::string& name) const;

private:
    void registerVars(const std::vector<Var>& vars);

    RawModel model_;
    std::shared_ptr<DefaultEnvironment> environment_;
    ZQSolution solution_;
    std::atomic<int> state_{kOpen};
    mutable std::mutex mutex_;
};

}  // namespace zq
