// Readers of model data through the C interface: shapes, slices, cached
// data tensors, variable views and dense or sparse values of data entities.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vars/SliceRange.h"
#include "vars/Memory.h"
#include "vars/Var.h"

struct SdkModel;
struct SdkTensor;

namespace zq {

class Value;
class ModelMirror;

std::vector<int> getShape(SdkModel* handle, int shapeIndex);
SliceRange getSlice(SdkModel* handle, int rangeIndex);
// A new tensor over the stored values of dense entity `index` (no copy: it
// keeps them in place while it lives), owned by the caller; null when the
// model cannot give them.
SdkTensor* viewDenseEntity(SdkModel* handle, int index);
// The entry's tensor of a data entity, made on first use and kept in the
// entry: dense data as a view (viewDenseEntity), sparse data as a copy.
SdkTensor* getDenseTensor(SdkModel* handle, ModelMirror* model, int index);
SdkTensor* getSparseTensor(SdkModel* handle, ModelMirror* model, int index);
Var getSliceVar(const Memory& memory, const std::vector<int>& shape, const SliceRange& slice);
std::shared_ptr<Value> getDenseValue(SdkModel* handle, int index, ModelMirror* model, const SliceRange& slice);
std::shared_ptr<Value> getSparseValue(SdkModel* handle, int index, ModelMirror* model,
                                      const SliceRange& slice);
// The calling thread's error text of the solve run.
std::string& errorMessage();

}  // namespace zq
