// The in-place split of a constraint list used by the rewrites that substitute
// element by element: the constraints a test picks are moved to the back (a
// two-ended swap, so the order within each group is not kept), taken out and
// replaced by their one-element pieces, appended in order.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "linear/Constraint.h"

namespace zq {

template <class NeedsSplit>
void splitPickedConstraints(std::vector<Constraint>& list, NeedsSplit needsSplit) {
    std::size_t i = 0, j = list.size();
    while (true) {
        while (i < j && !needsSplit(list[i])) ++i;
        while (j > i && needsSplit(list[j - 1])) --j;
        if (i + 1 >= j) break;
        std::swap(list[i], list[j - 1]);
        ++i;
        --j;
    }
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(i);
    std::vector<Constraint> picked(std::make_move_iterator(first), std::make_move_iterator(list.end()));
    list.erase(first, list.end());
    for (const auto& c : picked)
        for (auto& piece : c.splitElements()) list.push_back(std::move(piece));
}

}  // namespace zq
