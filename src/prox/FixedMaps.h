// The forms of a set of fixed variable elements that the model hands to
// objective terms.
#pragma once

#include <map>
#include <set>
#include <unordered_map>

#include "vars/Memory.h"

namespace zq {

// Per storage: storage index -> the value the element is fixed to.
using FixedValueMap = std::map<Memory, std::unordered_map<int, double>>;
// Per storage: the fixed storage indices.
using FixedIndexMap = std::map<Memory, std::set<int>>;

}  // namespace zq
