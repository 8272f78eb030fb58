// The solve run's mirror of the model read back through the C interface.
// Only the data-entry tables the expression tree uses are here so far; the
// front end adds the variable, expression and parameter tables.
#pragma once

#include <map>

#include "linear/Linear.h"
#include "tree/ModelMirror.h"

namespace zq {

class ENode;

class ModelEntityTables : public ModelMirror {
public:
    std::map<int, EntityEntry> denseEntries;
    std::map<int, EntityEntry> sparseEntries;

    ModelEntityTables() = default;
    ModelEntityTables(const ModelEntityTables&) = delete;
    ModelEntityTables& operator=(const ModelEntityTables&) = delete;
    // Releases the created tensors; a failed release is not reported here.
    ~ModelEntityTables() override;

    EntityEntry* denseEntry(int index) override;
    EntityEntry* sparseEntry(int index) override;
    void setDenseEntry(EntityEntry entry) override;
    // Destroys every created tensor and clears its flag; a failed destroy
    // throws CPythonGetError ("PyInterface", 294).
    void releaseTensors();
};

// The form of a node over its whole value.
Linear nodeToLinear(const ENode* node);

}  // namespace zq
