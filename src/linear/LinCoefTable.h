// The fully expanded sparse form of a linear form: one entry per output
// position and variable element, constant parts over the placeholder Memory.
#pragma once

#include <vector>

#include "vars/Memory.h"

namespace zq {

struct LinCoefEntry {
    int row = 0;
    int col = 0;
    Memory memory;  // the variable; emptyMemory() for constant entries
    int index = 0;  // element of the variable's storage
    double coef = 0.0;

    // By row, column, memory (key order: kind, then index) and element index;
    // the coefficient is not compared.
    friend bool operator<(const LinCoefEntry& a, const LinCoefEntry& b) {
        if (a.row != b.row) return a.row < b.row;
        if (a.col != b.col) return a.col < b.col;
        if (a.memory != b.memory) return a.memory < b.memory;
        return a.index < b.index;
    }
};

// The name the value layer uses for these entries.
using IndexEntry = LinCoefEntry;

struct LinCoefTable {
    std::vector<LinCoefEntry> entries;
    int rows = 1;
    int cols = 1;
};

}  // namespace zq
