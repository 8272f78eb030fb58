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
SdkTensor* getDenseTensor(SdkModel* handle, ModelMirror* model, int index);
SdkTensor* getSparseTensor(SdkModel* handle, ModelMirror* model, int index);
Var getSliceVar(const Memory& memory, const std::vector<int>& shape, const SliceRange& slice);
std::shared_ptr<Value> getDenseValue(SdkModel* handle, int index, ModelMirror* model, const SliceRange& slice);
std::shared_ptr<Value> getSparseValue(SdkModel* handle, int index, ModelMirror* model,
                                      const SliceRange& slice);
// The calling thread's error text of the solve run.
std::string& errorMessage();

}  // namespace zq
