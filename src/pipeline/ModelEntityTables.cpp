/*
 * Finds entries by model index and frees the tensors this record owns. The pointer lookups answer
 * null for an absent index, while the At forms throw through missingEntry. A tensor is owned
 * through an entry whose created flag is set, or through retiredTensors once its entry was
 * replaced; the release calls and the destructor drain both.
 */
#include "pipeline/ModelEntityTables.h"

#include "admm.h"
#include "tree/ENode.h"
#include "util/MyException.h"

namespace zq {

namespace {

[[noreturn]] void missingEntry(int line, const char* what, int index) {
    throw CPythonGetError("CModelHelper", line,
                          std::string("No ") + what + " entry for index " + std::to_string(index) +
                              " (CModelHelper:" + std::to_string(line) + ")");
}

// The entry is cleared before its destroy is tried, so a tensor whose release failed is not tried
// again. The throw ends the loop: later entries keep their flag for another call or the
// destructor.
void releaseTable(std::map<int, EntityEntry>& table, int line) {
    for (auto& [index, e] : table) {
        if (!e.created) continue;
        SdkTensor* t = e.tensor;
        e.tensor = nullptr;
        e.created = false;
        if (t && admm_destroy_tensor(t) != 0)
            throw CPythonGetError("PyInterface", line,
                                  "The data tensor of entity " + std::to_string(index) +
                                      " could not be released (PyInterface:" + std::to_string(line) + ")");
    }
}

}  // namespace

ModelEntityTables::~ModelEntityTables() {
    for (auto* table : {&denseEntries, &sparseEntries})
        for (auto& [index, e] : *table)
            if (e.created && e.tensor) admm_destroy_tensor(e.tensor);
    for (SdkTensor* t : retiredTensors) admm_destroy_tensor(t);
}

EntityEntry* ModelEntityTables::denseEntry(int index) {
    auto it = denseEntries.find(index);
    return it == denseEntries.end() ? nullptr : &it->second;
}

EntityEntry* ModelEntityTables::sparseEntry(int index) {
    auto it = sparseEntries.find(index);
    return it == sparseEntries.end() ? nullptr : &it->second;
}

// Setting the same tensor again does not retire it, since it could then be destroyed twice,
// through its entry and from the list.
void ModelEntityTables::setDenseEntry(EntityEntry entry) {
    EntityEntry& slot = denseEntries[entry.tag];
    // Leaves made from the replaced entry keep its tensor as their payload.
    if (slot.created && slot.tensor && slot.tensor != entry.tensor) retiredTensors.push_back(slot.tensor);
    slot = std::move(entry);
}

const EntityEntry& ModelEntityTables::variableEntryAt(int index) const {
    auto it = varEntries.find(index);
    if (it == varEntries.end()) missingEntry(206, "variable", index);
    return it->second;
}

const EntityEntry& ModelEntityTables::expressionEntryAt(int index) const {
    auto it = exprEntries.find(index);
    if (it == exprEntries.end()) missingEntry(213, "expression", index);
    return it->second;
}

EntityEntry& ModelEntityTables::denseEntryAt(int index) {
    auto it = denseEntries.find(index);
    if (it == denseEntries.end()) missingEntry(227, "dense data", index);
    return it->second;
}

EntityEntry& ModelEntityTables::sparseEntryAt(int index) {
    auto it = sparseEntries.find(index);
    if (it == sparseEntries.end()) missingEntry(241, "sparse data", index);
    return it->second;
}

void ModelEntityTables::releaseDenseTensors() {
    releaseTable(denseEntries, 294);
    // Reached only when no entry failed; after a throw above, the retired tensors stay listed for
    // the destructor. Swapping the list out first keeps the destructor from destroying them again.
    std::vector<SdkTensor*> retired;
    retired.swap(retiredTensors);
    for (SdkTensor* t : retired) admm_destroy_tensor(t);
}

void ModelEntityTables::releaseSparseTensors() { releaseTable(sparseEntries, 324); }

// A throw from the dense release leaves the sparse tensors untouched, still flagged.
void ModelEntityTables::releaseTensors() {
    releaseDenseTensors();
    releaseSparseTensors();
}

Linear nodeToLinear(const ENode* node) { return node->toLinear(SliceRange{}); }

}  // namespace zq
