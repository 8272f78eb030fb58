#include "pipeline/ModelEntityTables.h"

#include "admm.h"
#include "tree/ENode.h"
#include "util/MyException.h"

namespace zq {

ModelEntityTables::~ModelEntityTables() {
    for (auto* table : {&denseData, &sparseData})
        for (auto& [index, e] : *table)
            if (e.loaded && e.tensor) admm_destroy_tensor(e.tensor);
}

DataEntry* ModelEntityTables::denseEntry(int index) {
    auto it = denseData.find(index);
    return it == denseData.end() ? nullptr : &it->second;
}

DataEntry* ModelEntityTables::sparseEntry(int index) {
    auto it = sparseData.find(index);
    return it == sparseData.end() ? nullptr : &it->second;
}

void ModelEntityTables::setDenseEntry(DataEntry entry) {
    DataEntry& slot = denseData[entry.index];
    if (slot.loaded && slot.tensor && slot.tensor != entry.tensor) admm_destroy_tensor(slot.tensor);
    slot = std::move(entry);
}

void ModelEntityTables::releaseTensors() {
    for (auto* table : {&denseData, &sparseData})
        for (auto& [index, e] : *table) {
            if (!e.loaded) continue;
            SdkTensor* t = e.tensor;
            e.tensor = nullptr;
            e.loaded = false;
            if (t && admm_destroy_tensor(t) != 0) throw CPythonGetError("PyInterface", 294);
        }
}

Linear nodeToLinear(const ENode* node) { return node->toLinear(SliceRange{}); }

}  // namespace zq
