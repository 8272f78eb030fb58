// The interface of a model transformation pass: a rewrite of the raw model
// before the iterations and the matching recovery of the solution after them.
// Passes run through the non-virtual run(), which records whether the pass
// applied, so that only applied passes are asked to recover.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "rawmodel/ZQSolution.h"
#include "vars/IndexRange.h"
#include "vars/Memory.h"
#include "vars/Var.h"

class AdmmSettings;

namespace zq {

class Model;
class RawModel;

class ModelTransfer {
public:
    // Set by run() when the pass was found applicable (even if apply failed).
    bool applied = false;

    virtual ~ModelTransfer() = default;
    // The class name without namespace; also the key of the option that can
    // switch the pass off.
    virtual const char* name() const = 0;
    virtual bool isGroup() const { return false; }
    virtual bool isApplicable(Model& model, const AdmmSettings& settings) = 0;
    // 0 to go on; any other value is a solve status that ends the presolve.
    virtual int apply(Model& model, const AdmmSettings& settings) = 0;
    virtual void reset() {}
    // Maps the solution of the rewritten model back; as a rule returns the
    // record it was given.
    virtual ZQSolution& recover(ZQSolution& solution) = 0;

    // applied = false; reset; when applicable: applied = true and apply.
    int run(Model& model, const AdmmSettings& settings);
};

// A pass made of child passes, run in order and recovered in reverse.
class GroupModelTrans : public ModelTransfer {
public:
    std::vector<std::unique_ptr<ModelTransfer>> children;

    bool isGroup() const override { return true; }
    // Some child is applicable.
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    // Each applicable child's run; the first nonzero status is returned.
    int apply(Model& model, const AdmmSettings& settings) override;
    // Clears every child's applied flag, then resets it.
    void reset() override;
    // The applied children, last first.
    ZQSolution& recover(ZQSolution& solution) override;

private:
    // The model the last isApplicable asked of and the first child it found
    // applicable there: apply, which run() calls right after, starts at that
    // child rather than asking the ones before again.
    const Model* askedOf_ = nullptr;
    std::size_t firstApplicable_ = 0;
};

// The passes of the standard list work on raw models; another model kind
// raises std::bad_cast.
RawModel& asRawModel(Model& model);

// A replacement variable whose elements are the concatenated elements of
// the parts it replaced.
struct ConcatVarRecord {
    Memory var;
    std::vector<Var> parts;
};
// Moves each replacement's values onto its parts and erases the replacement's
// entry. Does nothing unless the status carries a solution.
void restoreConcatenatedValues(ZQSolution& solution, const std::vector<ConcatVarRecord>& records);

// A merged variable and, per replaced variable, (target ranges of the replaced
// variable, source ranges of the merged one).
struct MergedVarRecord {
    Memory var;
    std::map<Memory, std::pair<RangeList, RangeList>> targets;
};
// Moves the merged variable's values onto the targets and erases its entries.
// A merged variable without an entry raises std::out_of_range. Does nothing
// unless the status carries a solution.
void restoreMergedValues(ZQSolution& solution, const MergedVarRecord& record);

}  // namespace zq
