// The forms of a set of fixed variable elements that the model hands to
// objective terms.
#pragma once

#include <map>
#include <set>

#include "linear/LinTerm.h"  // FixedValueMap: per storage, index -> fixed value
#include "vars/Memory.h"

namespace zq {

// Per storage: the fixed storage indices.
using FixedIndexMap = std::map<Memory, std::set<int>>;

}  // namespace zq
