// What the tree needs of the solve run's mirror of the model: the cached
// dense and sparse data entries, keyed by data entity index. The solve
// pipeline implements it.
#pragma once

#include <string>
#include <vector>

struct SdkTensor;

namespace zq {

struct DataEntry {
    int index = -1;
    int kind = 0;  // 4 dense, 3 sparse
    std::string name;
    int flag = 0;
    std::vector<int> shape;
    SdkTensor* tensor = nullptr;
    bool loaded = false;  // the mirror owns the tensor
};

class ModelMirror {
public:
    virtual ~ModelMirror() = default;
    // Null when there is no entry under the index.
    virtual DataEntry* denseEntry(int index) = 0;
    virtual DataEntry* sparseEntry(int index) = 0;
    // Stores the entry under entry.index, replacing one stored there.
    virtual void setDenseEntry(DataEntry entry) = 0;
};

}  // namespace zq
