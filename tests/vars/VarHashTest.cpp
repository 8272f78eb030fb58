// The hash of Vars behind the bound and fixed-value tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "vars/Var.h"

namespace zq {
namespace var_hash_test {
namespace {

std::uint64_t combine(std::uint64_t seed, std::uint64_t v) {
    return seed ^ (v + 0x9e3779b9ull + (seed << 6) + (seed >> 2));
}

TEST(VarHashTest, CombinesKeyFirstIndexAndShape) {
    Memory x("x", 12);
    const Var block(x, RangeList{{4, 10}}, 3, 2);
    std::uint64_t seed = x.keyWord() + 0x9e3779b9ull;
    seed = combine(seed, 4);
    seed = combine(seed, 3);
    seed = combine(seed, 2);
    EXPECT_EQ(std::hash<Var>()(block), static_cast<std::size_t>(seed));
}

TEST(VarHashTest, EqualVarsShareATableSlot) {
    Memory x("x", 12), y("y", 12);
    const Var whole(x);
    const Var col = whole.colAt(0);
    Var t(x, RangeList{{0, 12}}, 3, 4);
    Var tT = t;
    tT.view->transpose();

    std::unordered_map<Var, std::pair<double, double>> table;
    table[whole] = {0, 1};
    table[t] = {2, 3};
    table[tT] = {4, 5};
    table[Var(y)] = {6, 7};
    EXPECT_EQ(table.size(), 4u);
    // Copies and views rebuilt from the same ranges find their entries.
    EXPECT_EQ(table.at(Var(whole)).first, 0);
    EXPECT_EQ(table.at(Var(x, RangeList{{0, 12}})).first, 0);
    EXPECT_EQ(table.at(Var(x, RangeList{{0, 12}}, 3, 4)).first, 2);
    EXPECT_EQ(table.at(tT).first, 4);
    EXPECT_EQ(table.count(col), 1u);  // the one column of a column is itself
    EXPECT_EQ(table.count(Var(x, RangeList{{0, 6}})), 0u);
    EXPECT_EQ(std::hash<Var>()(t), std::hash<Var>()(Var(t)));
    // A Var without a view hashes without touching a view.
    EXPECT_EQ(std::hash<Var>()(Var()), std::hash<Var>()(Var()));
}

}  // namespace
}  // namespace var_hash_test
}  // namespace zq
