/*
 * Drives a pass through its life: run() resets it, asks whether it applies and rewrites the model,
 * and recover later maps the solution back. A group does the same over its children, forwards when
 * applying and backwards when recovering, and relies on their applied flags to skip those that
 * changed nothing. The two restore functions serve passes that replaced variables: they copy a
 * replacement's values to the variables it stood for, then erase its entry.
 */
#include "transfer/ModelTransfer.h"

#include <algorithm>
#include <stdexcept>

#include "rawmodel/RawModel.h"
#include "util/SolveStatus.h"

namespace zq {

int ModelTransfer::run(Model& model, const AdmmSettings& settings) {
    applied = false;
    // The reset must come before the question: a group's isApplicable leaves askedOf_ and
    // firstApplicable_ for apply, and a reset in between would throw that hint away.
    reset();
    if (!isApplicable(model, settings)) return 0;
    applied = true;
    return apply(model, settings);
}

bool GroupModelTrans::isApplicable(Model& model, const AdmmSettings& settings) {
    // Remembers which model the answer belongs to, so that apply trusts firstApplicable_ for this
    // model alone and otherwise starts at child 0.
    askedOf_ = &model;
    for (std::size_t k = 0; k < children.size(); ++k)
        if (children[k]->isApplicable(model, settings)) {
            firstApplicable_ = k;
            return true;
        }
    firstApplicable_ = children.size();
    return false;
}

int GroupModelTrans::apply(Model& model, const AdmmSettings& settings) {
    // The children before the first applicable one were just asked, of this
    // model, and said no; that one said yes, and its run asks again.
    std::size_t k = askedOf_ == &model ? std::min(firstApplicable_, children.size()) : 0;
    // The hint serves one apply; the model changes below, so a second apply without a new question
    // has to ask from the start.
    askedOf_ = nullptr;
    // With five children and firstApplicable_ = 2, child 2 runs here and the loop below asks
    // children 3 and 4.
    if (k < children.size() && k == firstApplicable_) {
        if (const int status = children[k]->run(model, settings); status != 0) return status;
        ++k;
    }
    for (; k < children.size(); ++k) {
        auto& child = children[k];
        // Asked at this point, not up front, because the children before may have changed the
        // model. A skipped child keeps the cleared flag from reset.
        if (!child->isApplicable(model, settings)) continue;
        const int status = child->run(model, settings);
        if (status != 0) return status;
    }
    return 0;
}

void GroupModelTrans::reset() {
    askedOf_ = nullptr;
    for (auto& child : children) {
        // A child that applied in an earlier run but is skipped in this one would otherwise still
        // be asked to recover.
        child->applied = false;
        child->reset();
    }
}

ZQSolution& GroupModelTrans::recover(ZQSolution& solution) {
    // The last rewrite is undone first, so each child sees the solution in the form of the model
    // it produced itself.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (!(*it)->applied) continue;
        ZQSolution& result = (*it)->recover(solution);
        // A child may return another record; copying its content back keeps the caller's reference
        // the one that holds the result.
        if (&result != &solution) solution = result;
    }
    return solution;
}

RawModel& asRawModel(Model& model) {
    return dynamic_cast<RawModel&>(model);
}

namespace {

// The entry of a storage in the vector table, sized to the storage when new.
std::vector<double>& vectorEntry(ZQSolution& solution, const Memory& m) {
    auto [it, inserted] = solution.vectorValues.try_emplace(m);
    // An entry that already exists keeps its values, since several parts may fill different
    // elements of one storage.
    if (inserted) it->second.assign(static_cast<size_t>(m.size), 0.0);
    return it->second;
}

template <typename Map>
const typename Map::mapped_type& entryOf(const Map& map, const Memory& m) {
    auto it = map.find(m);
    if (it == map.end()) throw std::out_of_range("_Map_base::at");
    return it->second;
}

}  // namespace

void restoreConcatenatedValues(ZQSolution& solution, const std::vector<ConcatVarRecord>& records) {
    if (!statusHasSolution(solution.status)) return;
    for (const ConcatVarRecord& record : records) {
        if (record.var.size == 1) {
            const double v = solution.scalarValues[record.var];
            if (!record.parts.empty()) {
                const Var& target = record.parts.front();
                const Memory& m = target.memory();
                if (m.size == 1) {
                    solution.scalarValues[m] = v;
                } else {
                    std::vector<double>& values = vectorEntry(solution, m);
                    const RangeList ranges = target.normalizedRanges();
                    if (!ranges.empty() && ranges.front().start < values.size()) values[ranges.front().start] = v;
                }
            }
            solution.scalarValues.erase(record.var);
            continue;
        }
        auto found = solution.vectorValues.find(record.var);
        if (found == solution.vectorValues.end())
            throw std::logic_error("restoreConcatenatedValues: no values for the replacement variable " +
                                   record.var.name());
        // A copy, because vectorEntry may insert into the same table while the parts are being
        // filled.
        const std::vector<double> values = found->second;
        // Position of the current part in the replacement: parts of 2 and 3 elements take values 0
        // to 1 and 2 to 4.
        size_t offset = 0;
        for (const Var& part : record.parts) {
            const Memory& m = part.memory();
            const size_t count = static_cast<size_t>(part.rows()) * static_cast<size_t>(part.cols());
            if (offset + count > values.size())
                throw std::logic_error("restoreConcatenatedValues: replacement variable " + record.var.name() +
                                       " is shorter than its parts");
            if (m.size == 1) {
                solution.scalarValues[m] = values[offset];
            } else {
                std::vector<double>& target = vectorEntry(solution, m);
                scatterByRanges(target.data(), target.size(), part.normalizedRanges(), values.data() + offset,
                                count);
            }
            offset += count;
        }
        solution.vectorValues.erase(record.var);
    }
}

void restoreMergedValues(ZQSolution& solution, const MergedVarRecord& record) {
    if (!statusHasSolution(solution.status)) return;
    if (record.var.size == 1) {
        // A one-element merged variable stands for one element of each target, so all targets
        // receive the same value.
        const double v = entryOf(solution.scalarValues, record.var);
        for (const auto& [m, ranges] : record.targets) {
            if (m.size == 1) {
                solution.scalarValues[m] = v;
                continue;
            }
            std::vector<double>& target = solution.vectorValues[m];
            // Elements already present keep their values; a new or shorter vector is extended with
            // zeros.
            target.resize(static_cast<size_t>(m.size), 0.0);
            if (!ranges.first.empty() && ranges.first.front().start < target.size())
                target[ranges.first.front().start] = v;
        }
        solution.scalarValues.erase(record.var);
        solution.vectorValues.erase(record.var);
        return;
    }
    // Copied for the same reason as above: the loop may insert targets into the table being read.
    const std::vector<double> values = entryOf(solution.vectorValues, record.var);
    for (const auto& [m, ranges] : record.targets) {
        if (m.size == 1) {
            if (!ranges.second.empty() && ranges.second.front().start < values.size())
                solution.scalarValues[m] = values[ranges.second.front().start];
            continue;
        }
        std::vector<double>& target = solution.vectorValues[m];
        target.resize(static_cast<size_t>(m.size), 0.0);
        gatherThroughRanges(target.data(), target.size(), ranges.first, values.data(), values.size(),
                            ranges.second);
    }
    solution.vectorValues.erase(record.var);
}

}  // namespace zq
