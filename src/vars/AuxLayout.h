// Layouts of auxiliary variables: several variable parts laid end to end in one
// new storage, named "aux_x" + a number from the shared id counter, with the
// correspondence back to the parts they stand for.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "vars/IndexRange.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

// One block of a layout: elements of one Memory, in list order.
struct LayoutBlock {
    Memory memory;
    RangeList ranges;
};
// Blocks laid end to end (declared in Var.h as std::vector<LayoutBlock>).

struct StackedVars {
    Memory aux;
    std::vector<Var> views;  // one column over aux per input Var
};

struct AuxMapping {
    Memory aux;
    std::vector<std::pair<Var, Var>> pairs;  // (source view, its slots in aux) per block
};

struct AuxBlock {
    RangeList ranges;     // merged elements of the source Memory
    RangeList auxRanges;  // their slots in aux, position for position
};

struct AuxLayout {
    Memory aux;
    std::map<Memory, AuxBlock> blocks;

    // Every element of the Var lies in its Memory's block.
    bool covers(const Var& var) const;
    // The view of aux holding the Var's elements, in the Var's order and
    // shape. std::out_of_range when its Memory has no block; an element outside
    // the block is refused.
    Var toAuxVar(const Var& var) const;
};

// A new auxiliary Memory sized to the Vars' total element count.
Memory makeAuxMemory(const std::vector<Var>& vars);
// The Vars laid end to end in a new auxiliary Memory, one column block each.
StackedVars stackVars(const std::vector<Var>& vars);
// Positions, in the stacked layout of vars, of the elements of x (the first
// Var holding an element decides). Elements of x outside the vars are refused.
RangeList overlapPositions(const std::vector<Var>& vars, const Var& x);
RangeList overlapPositions(const Var& var, const Var& x);
// The blocks of a layout laid end to end in a new auxiliary Memory.
AuxMapping makeAuxLayout(const VarLayout& layout);
// The distinct elements the Vars touch, merged per Memory (blocks in key
// order), laid end to end in a new auxiliary Memory.
AuxLayout buildAuxLayout(const std::vector<Var>& vars);

}  // namespace zq
