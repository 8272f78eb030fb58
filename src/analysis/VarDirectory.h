// The solve run's directory of model variables: variable index to its
// storage and to its declaration, both in ascending index.
#pragma once

#include <map>

#include "tree/ENode.h"
#include "vars/Memory.h"

namespace zq {

struct VarDirectory {
    std::map<int, Memory> memories;
    std::map<int, ENodeHeader> declarations;
};

}  // namespace zq
