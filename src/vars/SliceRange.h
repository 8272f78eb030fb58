// Slices of tensors: per axis a start, a stop, a step and a repeat count. The
// repeat count expresses both array-library slicing and the broadcasting of
// size-1 axes, so a slice of a broadcast result can be pushed onto operands of
// lower rank.
//
// Axis semantics: stop >= 0 selects start, start + step, ... below stop; a
// negative stop selects the single index start (the axis drops out of the
// result unless repeat > 1). The selection of an axis, with everything the
// later axes select, is laid down `repeat` times. The empty spec is the whole
// tensor. On an axis of size 1 every selected position is element 0.
#pragma once

#include <string>
#include <vector>

#include "expr/MatrixShape.h"
#include "vars/IndexRange.h"

namespace zq {

struct SliceRange {
    std::vector<int> start;
    std::vector<int> stop;
    std::vector<int> step;
    std::vector<int> repeat;

    // Equal lengths; start >= 0; on range axes stop > start and step >= 1;
    // repeat >= 1. The empty spec is valid.
    bool isValid() const;
    std::size_t axes() const { return start.size(); }
    bool empty() const { return start.empty(); }
    // Appends one axis.
    void push(int s, int e, int st = 1, int rep = 1);

    bool operator==(const SliceRange& o) const;
    bool operator!=(const SliceRange& o) const { return !(*this == o); }
    bool operator<(const SliceRange& o) const;

    // "[0, 2:5]", "[1:2]", "[0:1:4]", "[]"
    std::string toString() const;
    // A valid spec whose axes (right-aligned when the spec is longer) stay
    // inside every shape axis of size 2 or more.
    bool checkAgainstShape(const std::vector<int>& shape) const;

    // Steps a point spec to the next element of `shape` in row-major order
    // (last axis fastest). The first axis is not wrapped: past the last
    // element start[0] == shape[0]. Throws OUT_BOUNDARY_Exception when the
    // spec has fewer axes than the shape.
    void nextPoint(const std::vector<int>& shape);
    // Every start and stop inside the shape's axes of size 2 or more, axes
    // aligned from the left; axes of size 1 broadcast and always pass.
    bool fitsShape(const std::vector<int>& shape) const;
    // Every axis selects at most one index and repeats at most once.
    bool isSinglePoint() const;
    // The last two axes select the whole rows x cols matrix with step 1.
    bool coversMatrix(const MatrixShape& shape) const;

    void coverLastAxis(const std::vector<int>& shape);
    void coverSecondLastAxis(const std::vector<int>& shape);
};

// Other parts of the library call the record a slice spec.
using SliceSpec = SliceRange;

// Elements of a range axis: (stop - start - 1) / step + 1, 0 when empty.
int sliceCount(int start, int stop, int step);

SliceRange normalizeSliceRange(const SliceRange& spec, const std::vector<int>& shape);
// Result shape; an empty range throws DimConsistentException with
// "BroadcastSlice.cpp" and line 636, 675, 724, 775 or 883 (see the tests),
// except for a matrix sliced on both axes, whose result is then empty.
std::vector<int> broadcastSliceShape(const std::vector<int>& shape, const SliceRange& spec);
std::vector<int> sliceResultDims(const SliceRange& spec, const std::vector<int>& shape);
MatrixShape sliceMatrixShape(const SliceRange& spec, const std::vector<int>& shape);

// The enumerations below refuse (OUT_BOUNDARY_Exception) specs that are not
// valid, longer than the shape, or reach past an axis of size 2 or more.

// Row-major logical indices of the selection, repetitions tiled.
std::vector<int> sliceFlatIndices(const std::vector<int>& shape, const SliceRange& spec);
// Storage ranges of the selection: consecutive column-major matrices over the
// last two axes, in row-major order of the leading indices.
RangeList sliceIndexRanges(const std::vector<int>& shape, const SliceRange& spec);
// As sliceIndexRanges; leading axes beyond the shape's rank multiply the list.
RangeList sliceIndexRangesBroadcast(const SliceRange& spec, const std::vector<int>& shape);

// child[result] == (child[inner])[outer].
SliceRange composeSliceRanges(const std::vector<int>& childShape, const SliceRange& inner,
                              const SliceRange& outer);
SliceRange transposedSliceRange(const SliceRange& spec);
SliceRange subSliceRange(const SliceRange& spec, int from, int to);
// One spec per matrix of a tensor of rank > 2 (one empty spec otherwise).
std::vector<SliceRange> matrixSliceRanges(const std::vector<int>& shape);
SliceRange elementSliceRange(const std::vector<int>& shape, int index);
std::vector<int> sliceExtents(const SliceRange& spec);
std::vector<int> slicedTensorShape(const std::vector<int>& shape, const SliceRange& spec);
SliceRange lastTwoAxesSliceRange(const std::vector<int>& list, const std::vector<int>& shape);

}  // namespace zq
