// A compact stand-in for a Var in sorts and ordered sets of the raw model:
// the leading fields of Var::operator< copied next to each other, the full
// comparison consulted only when they tie. The order is exactly
// Var::operator<; the Var must outlive the key.
#pragma once

#include <cstdint>

#include "vars/Var.h"

namespace zq {

struct VarOrderKey {
    ID key;
    bool hasView = false;
    std::uint64_t first = 0;
    int rows = 0;
    int cols = 0;
    const Var* var = nullptr;

    VarOrderKey() = default;
    explicit VarOrderKey(const Var& v)
        : key(v.memory().key),
          hasView(v.hasView()),
          first(v.hasView() ? v.view->firstIndex() : 0),
          rows(v.rows()),
          cols(v.cols()),
          var(&v) {}

    friend bool operator<(const VarOrderKey& a, const VarOrderKey& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.hasView != b.hasView) return !a.hasView;
        if (!a.hasView) return false;
        if (a.first != b.first) return a.first < b.first;
        if (a.rows != b.rows) return a.rows < b.rows;
        if (a.cols != b.cols) return a.cols < b.cols;
        // One element at one index: nothing left to tell them apart.
        if (a.var == b.var || (a.rows == 1 && a.cols == 1)) return false;
        return *a.var < *b.var;
    }
    // Var::operator== on the two Vars, after a cheap look at the prefix.
    bool sameVar(const VarOrderKey& o) const {
        if (key != o.key || hasView != o.hasView || first != o.first || rows != o.rows || cols != o.cols) return false;
        return var == o.var || *var == *o.var;
    }
};

}  // namespace zq
