#include "pipeline/ModelEntityTables.h"

#include "admm.h"
#include "tree/ENode.h"
#include "util/MyException.h"

namespace zq {

ModelEntityTables::~ModelEntityTables() {
    for (auto* table : {&denseEntries, &sparseEntries})
        for (auto& [index, e] : *table)
            if (e.created && e.tensor) admm_destroy_tensor(e.tensor);
}

EntityEntry* ModelEntityTables::denseEntry(int index) {
    auto it = denseEntries.find(index);
    return it == denseEntries.end() ? nullptr : &it->second;
}

EntityEntry* ModelEntityTables::sparseEntry(int index) {
    auto it = sparseEntries.find(index);
    return it == sparseEntries.end() ? nullptr : &it->second;
}

void ModelEntityTables::setDenseEntry(EntityEntry entry) {
    EntityEntry& slot = denseEntries[entry.tag];
    if (slot.created && slot.tensor && slot.tensor != entry.tensor) admm_destroy_tensor(slot.tensor);
    slot = std::move(entry);
}

void ModelEntityTables::releaseTensors() {
    for (auto* table : {&denseEntries, &sparseEntries})
        for (auto& [index, e] : *table) {
            if (!e.created) continue;
            SdkTensor* t = e.tensor;
            e.tensor = nullptr;
            e.created = false;
            if (t && admm_destroy_tensor(t) != 0) throw CPythonGetError("PyInterface", 294);
        }
}

Linear nodeToLinear(const ENode* node) { return node->toLinear(SliceRange{}); }

}  // namespace zq
