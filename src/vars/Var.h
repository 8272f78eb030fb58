// The handle through which the rest of the system holds a variable part: one
// view of one Memory, or none. A Var behaves as a value: copying it clones its
// view. Its strict order (Memory key, first index, logical shape, ranges)
// orders every set and map of Vars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/MatrixShape.h"
#include "vars/IndexRange.h"
#include "vars/MemSet.h"
#include "vars/Memory.h"

namespace zq {

struct LayoutBlock;
using VarLayout = std::vector<LayoutBlock>;

class Var : public DumpAble {
public:
    // No view.
    Var() = default;
    // Takes over the view.
    explicit Var(MemSetPtr view) : view(std::move(view)) {}
    // The whole storage, stored shape size x 1.
    explicit Var(const Memory& memory);
    // A column over the ranges (compacted). An empty list gives an invalid view
    // over a new empty Memory; the single range [0, size) gives the whole view.
    Var(const Memory& memory, RangeList ranges);
    // The ranges (compacted) read into a rows x cols stored shape.
    Var(const Memory& memory, RangeList ranges, int rows, int cols);
    // A column over one storage range [start, end).
    Var(const Memory& memory, std::pair<long, long> range);
    // The elements of `source` at the given positions, in a shape. Positions
    // past the end of the source are refused.
    Var(const Var& source, const RangeList& positions, const MatrixShape& shape);

    Var(const Var& other);
    Var& operator=(const Var& other);
    Var(Var&&) noexcept = default;
    Var& operator=(Var&&) noexcept = default;
    ~Var() override;

    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;

    bool hasView() const { return view != nullptr; }
    // The view's Memory; a Var without a view answers one static invalid Memory.
    const Memory& memory() const;
    // Has a view over a variable Memory (kind 4 to 7, usable key) that reports
    // itself valid.
    bool hasValidVariableView() const;
    int rows() const { return view ? view->rows() : 0; }
    int cols() const { return view ? view->cols() : 0; }
    bool isScalar() const { return view && view->rows() == 1 && view->cols() == 1; }
    // The view's ranges compacted, in view order; empty without a view.
    RangeList normalizedRanges() const;
    // Every storage index the view covers, in range order.
    std::vector<long> flatIndices() const;

    bool operator==(const Var& other) const;
    bool operator!=(const Var& other) const { return !(*this == other); }
    bool operator<(const Var& other) const;

    // Sub-views, with the checks and messages of the view operations.
    Var getAt(int i, int j) const;
    Var rowAt(int i) const;
    Var colAt(int j) const;
    Var rowSubMat(int s, int e) const;
    Var colSubMat(int s, int e) const;
    Var rowSet(const std::vector<int>& rows) const;
    Var colSet(const std::vector<int>& cols) const;
    Var subArea(int r0, int r1, int c0, int c1) const;

    // The view's elements read from a value array of `length` entries, as the
    // logical matrix column by column. Indices past `length` are refused.
    std::vector<double> values(const double* data, std::size_t length) const;
    bool isSymmetric() const;
    // Replaces the view by a column listing its elements in stored order.
    void vectorize();
    // The source repeated to rows x cols; the target must be a multiple of the
    // source's shape.
    static Var broadcastTo(const Var& source, const MatrixShape& shape);
    // A Var over a new auxiliary copy Memory (key index * 1024 + 7) of the
    // source's shape.
    static Var makeCopy(const Var& source, std::int32_t index);
    void normalizeWholeView();
    // Rebinds the view when its Memory equals `from`.
    bool replaceMemory(const Memory& from, const Memory& to);
    // The lower triangle with the diagonal, column by column, as a column.
    Var lowerTriangle() const;

    // Range questions on the compacted list.
    bool elementsDistinct() const;
    bool holdsIndex(std::uint64_t index) const;
    std::int64_t indexAt(std::uint64_t position) const;
    std::int32_t positionOf(std::uint64_t index) const;

    // Positions the Var occupies in a layout of blocks laid end to end: those
    // of the first block of its Memory; empty when there is none.
    static RangeList positionsInLayout(const VarLayout& layout, const Var& var);

    MemSetPtr view;
};

// The text of Var::dump.
std::string toString(const Var& var);

// Common elements of two valid variable views of one Memory (empty otherwise).
RangeList intersectionRanges(const Var& a, const Var& b);
Var intersectionVar(const Var& a, const Var& b);
// Elements of a not in b, ascending, when both are valid variable views of one
// Memory (empty otherwise).
RangeList differenceRanges(const Var& a, const Var& b);
Var differenceVar(const Var& a, const Var& b);

// An n x n symmetric view over packed lower-triangle storage of n(n+1)/2
// elements, on a new Memory or on the given one.
Var makeSymmetricVar(const std::string& name, int n);
std::unique_ptr<Var> newSymmetricVar(const Memory& memory, int n);

std::set<Memory> memoriesOf(const std::set<Var>& vars);
// Parts of the whole's column count whose row counts add up to the whole's.
bool stacksVertically(const std::vector<Var>& parts, const Var& whole);

}  // namespace zq

// Hash of a Var for the unordered tables of variable bounds and fixed values:
// Memory key, first index, logical rows and columns, combined in that order.
// Equal Vars (operator==) hash alike.
template <>
struct std::hash<zq::Var> {
    std::size_t operator()(const zq::Var& v) const noexcept;
};
