/*
 * Lays variable parts end to end in a new Memory and translates element ranges between the source
 * Memories and that storage. The layouts sum the element counts first, because the Memory is
 * created with its size, and then walk the parts again with a running offset. buildAuxLayout
 * merges the ranges per Memory before it calls makeAuxLayout; covers and toAuxVar then look a Var
 * up in the blocks it made.
 */
#include "vars/AuxLayout.h"

#include <stdexcept>
#include <string>

#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kAuxLayoutSource = "AuxLayout";

namespace zq {

namespace {

// The number in the name is the counter's value plus one; the Memory then takes
// the counter's value as its id.
Memory newAuxMemory(std::int32_t size) {
    const std::int64_t next = IdAbleMixin<Value>::peekNextId();
    return Memory("aux_x" + std::to_string(next + 1), size);
}

std::int64_t elementCount(const Var& v) {
    // A Var without a view counts as empty; the product is taken in 64 bits.
    return v.view ? static_cast<std::int64_t>(v.view->rows()) * v.view->cols() : 0;
}

}  // namespace

Memory makeAuxMemory(const std::vector<Var>& vars) {
    std::int64_t total = 0;
    for (const auto& v : vars) total += elementCount(v);
    return newAuxMemory(static_cast<std::int32_t>(total));
}

StackedVars stackVars(const std::vector<Var>& vars) {
    StackedVars out{makeAuxMemory(vars), {}};
    out.views.reserve(vars.size());
    std::uint64_t offset = 0;
    for (const auto& v : vars) {
        const auto n = static_cast<std::uint64_t>(elementCount(v));
        // Vars of 3 and 2 elements, for example, get [0, 3) and [3, 5).
        out.views.emplace_back(out.aux, RangeList{{offset, offset + n}});
        offset += n;
    }
    return out;
}

RangeList overlapPositions(const std::vector<Var>& vars, const Var& x) {
    BlockList blocks;
    std::int64_t offset = 0;
    for (const auto& v : vars) {
        // Vars of other Memories only advance the offset. If a Var of 4 such elements comes before
        // one holding [10, 13) of x's Memory, element 11 is at position 4 + 1 = 5.
        if (v.memory() == x.memory()) blocks.push_back({offset, v.normalizedRanges()});
        offset += elementCount(v);
    }
    std::vector<int> positions;
    for (const auto& r : x.normalizedRanges()) {
        for (std::uint64_t i = r.start; i < r.end; ++i) {
            const std::int32_t p = blockPositionOf(blocks, i);
            if (p < 0) {
                throw OUT_BOUNDARY_Exception(kAuxLayoutSource, __LINE__,
                                             "overlapPositions: element " + std::to_string(i) +
                                                 " of " + x.memory().name() +
                                                 " lies in none of the variables");
            }
            positions.push_back(p);
        }
    }
    return rangesFromRuns(positions);
}

RangeList overlapPositions(const Var& var, const Var& x) { return overlapPositions(std::vector<Var>{var}, x); }

RangeList Var::positionsInLayout(const VarLayout& layout, const Var& var) {
    std::uint64_t offset = 0;
    for (const auto& block : layout) {
        // Only the first block of the Memory is searched, and its positions are shifted by the
        // lengths of the blocks before it: position 2 behind a block of 4 becomes 6. Without a
        // block the result is empty.
        if (block.memory == var.memory()) {
            RangeList positions = rangePositions(block.ranges, var.normalizedRanges());
            for (auto& r : positions) {
                r.start += offset;
                r.end += offset;
            }
            return positions;
        }
        offset += totalLength(block.ranges);
    }
    return {};
}

AuxMapping makeAuxLayout(const VarLayout& layout) {
    std::int64_t total = 0;
    for (const auto& block : layout) total += static_cast<std::int64_t>(totalLength(block.ranges));
    AuxMapping out{newAuxMemory(static_cast<std::int32_t>(total)), {}};
    out.pairs.reserve(layout.size());
    std::uint64_t l = 0;
    for (const auto& block : layout) {
        const std::uint64_t n = totalLength(block.ranges);
        const int rows = static_cast<int>(n);
        // Both sides are n x 1 columns, so row i of the source view corresponds to slot l + i.
        out.pairs.emplace_back(Var(block.memory, block.ranges, rows, 1),
                               Var(out.aux, RangeList{{l, l + n}}, rows, 1));
        l += n;
    }
    return out;
}

AuxLayout buildAuxLayout(const std::vector<Var>& vars) {
    std::map<Memory, RangeList> perMemory;
    for (const auto& v : vars) {
        if (!v.view) throw std::invalid_argument("buildAuxLayout: a variable has no view");
        const RangeList part = v.normalizedRanges();
        RangeList& list = perMemory.try_emplace(v.memory()).first->second;
        list.insert(list.end(), part.begin(), part.end());
    }
    VarLayout layout;
    layout.reserve(perMemory.size());
    for (auto& [memory, list] : perMemory) {
        // Merging relies on the sorted order. Elements shared by several Vars get one slot: [0, 3)
        // and [2, 5) become [0, 5), five slots instead of six.
        sortRanges(list);
        mergeSortedRanges(list);
        layout.push_back({memory, std::move(list)});
    }
    AuxMapping mapping = makeAuxLayout(layout);
    AuxLayout out{mapping.aux, {}};
    for (std::size_t k = 0; k < layout.size(); ++k) {
        // The mapping has already read these ranges, so they can be moved out now; pairs[k]
        // belongs to layout[k].
        out.blocks.emplace(layout[k].memory,
                           AuxBlock{std::move(layout[k].ranges), mapping.pairs[k].second.normalizedRanges()});
    }
    return out;
}

bool AuxLayout::covers(const Var& var) const {
    auto it = blocks.find(var.memory());
    if (it == blocks.end()) return false;
    const RangeList mine = var.normalizedRanges();
    return findUncoveredRange(mine, it->second.ranges) == mine.end();
}

Var AuxLayout::toAuxVar(const Var& var) const {
    const AuxBlock& block = blocks.at(var.memory());
    // Each element is translated twice, into its position in the block and then into the slot at
    // that position: with ranges [10, 15) and slots [4, 9), element 12 has position 2 and slot 6.
    const RangeList positions = rangePositions(block.ranges, var.normalizedRanges());
    RangeList auxRanges = rangeIndicesAt(block.auxRanges, positions);
    const MemSet& source = *var.view;
    if (!source.isTransposed() && source.vecMode == MemSet::kMatrix)
        return Var(aux, std::move(auxRanges), var.rows(), var.cols());
    // A transposed or vector-mode view reads its ranges through its base
    // shape: keep that shape and the flags, so the elements keep their order.
    Var out(aux, std::move(auxRanges), source.baseRows(), source.baseCols());
    out.view->transposed = source.transposed;
    out.view->vecMode = source.vecMode;
    return out;
}

}  // namespace zq
