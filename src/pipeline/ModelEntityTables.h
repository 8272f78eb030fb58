// The solve run's mirror of the model read back through the C interface.
// Only the data-entry tables the expression tree uses are here so far.
#pragma once

#include <map>

#include "linear/Linear.h"
#include "tree/ModelMirror.h"

namespace zq {

class ENode;

class ModelEntityTables : public ModelMirror {
public:
    std::map<int, DataEntry> denseData;
    std::map<int, DataEntry> sparseData;

    ModelEntityTables() = default;
    ModelEntityTables(const ModelEntityTables&) = delete;
    ModelEntityTables& operator=(const ModelEntityTables&) = delete;
    // Releases the loaded tensors; a failed release is not reported here.
    ~ModelEntityTables() override;

    DataEntry* denseEntry(int index) override;
    DataEntry* sparseEntry(int index) override;
    void setDenseEntry(DataEntry entry) override;
    // Destroys every loaded tensor and clears its flag; a failed destroy
    // throws CPythonGetError ("PyInterface", 294).
    void releaseTensors();
};

// The form of a node over its whole value.
Linear nodeToLinear(const ENode* node);

}  // namespace zq
