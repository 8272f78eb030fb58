// The solve run's record of the model read back through the C interface: one
// ordered table per entity kind, keyed by the entity's index in the model.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "linear/Linear.h"
#include "tree/ModelMirror.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

class ENode;

class ModelEntityTables : public ModelMirror {
public:
    // The context of the user's hyper-parameter callback, set once every
    // entity is read.
    void* userData = nullptr;
    std::map<int, Memory> varMemories;
    std::map<int, EntityEntry> varEntries;
    std::map<int, EntityEntry> exprEntries;
    std::map<int, EntityEntry> paramEntries;
    std::map<int, EntityEntry> denseEntries;
    std::map<int, EntityEntry> sparseEntries;
    std::vector<std::pair<std::string, Var>> namedVars;
    // Tensors of entries that were replaced while nodes may still use them;
    // destroyed with the dense tensors.
    std::vector<SdkTensor*> retiredTensors;

    ModelEntityTables() = default;
    ModelEntityTables(const ModelEntityTables&) = delete;
    ModelEntityTables& operator=(const ModelEntityTables&) = delete;
    // Releases the created tensors; a failed release is not reported here.
    ~ModelEntityTables() override;

    EntityEntry* denseEntry(int index) override;
    EntityEntry* sparseEntry(int index) override;
    void setDenseEntry(EntityEntry entry) override;

    // The entries the tree builder needs; a missing one throws
    // CPythonGetError ("CModelHelper", 206 / 213 / 227 / 241).
    const EntityEntry& variableEntryAt(int index) const;
    const EntityEntry& expressionEntryAt(int index) const;
    EntityEntry& denseEntryAt(int index);
    EntityEntry& sparseEntryAt(int index);

    // Destroy every created tensor in ascending index order and clear its
    // flag; a failed destroy throws CPythonGetError ("PyInterface", 294 for
    // dense, 324 for sparse data).
    void releaseDenseTensors();
    void releaseSparseTensors();
    // Both, dense first.
    void releaseTensors();
};

// The form of a node over its whole value.
Linear nodeToLinear(const ENode* node);

}  // namespace zq
