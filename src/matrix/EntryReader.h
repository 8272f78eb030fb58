// Reading a value's entries in a loop over its elements.
#pragma once

#include <cstdint>

#include "expr/Value.h"
#include "matrix/DenseMat.h"

namespace brask {

// A value read at (i, j) over an extent of rows x cols, with the kind of its
// storage found once: element loops over bounds and scales would otherwise
// pay a virtual call and a shape test for every entry. A 1 x 1 number answers
// every index and dense storage that covers the extent is read in place;
// anything else goes to `fallback(value, i, j)`, which keeps the caller's own
// rules (broadcasts, the error for an index outside the value).
template <class Fallback>
class EntryReader {
public:
    EntryReader(const zq::Value& value, int rows, int cols, Fallback fallback)
        : value_(value), fallback_(fallback) {
        if (rows <= 0 || cols <= 0) return;
        if (value.numeric && value.rows == 1 && value.cols == 1) {
            constant_ = true;
            only_ = value.get(0, 0);
            return;
        }
        const auto* dense = dynamic_cast<const Dense<double>*>(&value);
        if (dense && dense->dataPtr && value.rows >= rows && value.cols >= cols) {
            data_ = dense->dataPtr;
            leadingDim_ = dense->leadingDim;
        }
    }
    double operator()(int i, int j) const {
        if (constant_) return only_;
        if (data_) return data_[i + std::int64_t(j) * leadingDim_];
        return fallback_(value_, i, j);
    }

private:
    const zq::Value& value_;
    Fallback fallback_;
    bool constant_ = false;
    double only_ = 0.0;
    const double* data_ = nullptr;
    std::int64_t leadingDim_ = 0;
};

}  // namespace brask
