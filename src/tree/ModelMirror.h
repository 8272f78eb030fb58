// What the tree needs of the solve run's mirror of the model: the cached
// dense and sparse data entries, keyed by data entity index. The solve
// pipeline implements it.
#pragma once

#include <string>
#include <vector>

struct SdkTensor;

namespace zq {

// One entity of the run's model record; data entries carry the tensor made
// from the model's data.
struct EntityEntry {
    int tag = -1;  // the entity's index
    int kind = 0;  // ENodeKind of its node: 4 dense, 3 sparse data
    std::string name;
    int property = 0;
    std::vector<int> shape;
    SdkTensor* tensor = nullptr;
    bool created = false;  // the record owns the tensor
};

class ModelMirror {
public:
    virtual ~ModelMirror() = default;
    // Null when there is no entry under the index.
    virtual EntityEntry* denseEntry(int index) = 0;
    virtual EntityEntry* sparseEntry(int index) = 0;
    // Stores a dense data entry under entry.tag, replacing one stored there.
    virtual void setDenseEntry(EntityEntry entry) = 0;
};

}  // namespace zq
