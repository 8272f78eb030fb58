// Views that present part of one variable's storage as a matrix without
// touching data: a range list read column by column into a stored shape, plus a
// transposed flag and a vector mode that give the logical shape. Every slicing
// operation computes a new range list and returns a new view.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "expr/DumpAble.h"
#include "vars/IndexRange.h"
#include "vars/Memory.h"

namespace zq {

class MemSet;
class MemLogicalVew;
using MemSetPtr = std::shared_ptr<MemSet>;

class MemSet : public DumpAble {
public:
    static constexpr int kLogicalViewTag = 3;
    enum VecMode : int { kMatrix = 0, kRowVector = 1, kColVector = 2 };

    ~MemSet() override;

    // The view's text: the body, the stored shape unless it is at most 1 x 1,
    // and "^T" for a transposed view; "row(...)" / "col(...)" in vector mode.
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;

    // Exactly one range, from 0 to the Memory's size.
    virtual bool isWhole() const = 0;
    // Start of the first range; UINT64_MAX for an empty list.
    virtual std::uint64_t firstIndex() const = 0;
    virtual MemSetPtr clone() const = 0;
    virtual bool isValid() const = 0;
    // Identical range lists (nothing else compared).
    virtual bool equals(const MemSet& other) const = 0;
    virtual int baseRows() const = 0;
    virtual int baseCols() const = 0;
    // Makers in stored coordinates. Arguments outside the stored shape, empty
    // or reversed runs, and views whose ranges do not fill their shape inside
    // the storage are refused: a maker never returns a view outside the storage.
    virtual MemSetPtr elementView(int r, int c) const = 0;
    virtual MemSetPtr rowView(int r) const = 0;
    virtual MemSetPtr colView(int c) const = 0;
    virtual MemSetPtr rowRangeView(int s, int e) const = 0;
    virtual MemSetPtr colRangeView(int s, int e) const = 0;
    virtual MemSetPtr rowSetView(const std::vector<int>& rows) const = 0;
    virtual MemSetPtr colSetView(const std::vector<int>& cols) const = 0;
    virtual MemSetPtr areaView(int r0, int r1, int c0, int c1) const = 0;
    // A copy of the range list as stored.
    virtual RangeList ranges() const = 0;
    // Display name and, unless the view is the whole storage, ".at([...])".
    virtual std::ostream& dumpBody(std::ostream& os) const = 0;

    // Logical counts.
    inline int rows() const;
    inline int cols() const;
    bool isTransposed() const { return transposed == 1; }

    void transpose();
    // Same Memory, same logical shape, same transposed flag unless 1 x 1, and
    // identical range lists.
    bool equalTo(const MemSetPtr& other) const;
    // The range list compacted (empty ranges dropped, touching ones joined),
    // in view order.
    RangeList normalizedRanges() const;

    // Slicing in logical coordinates: checked against the logical shape, with
    // rows and columns swapped on a transposed view. The result carries this
    // view's transposed flag and vector mode.
    MemSetPtr getAt(int i, int j) const;
    MemSetPtr rowAt(int i) const;
    MemSetPtr colAt(int j) const;
    MemSetPtr rowSubMat(int s, int e) const;
    MemSetPtr colSubMat(int s, int e) const;
    MemSetPtr rowSet(const std::vector<int>& rows) const;
    MemSetPtr colSet(const std::vector<int>& cols) const;
    MemSetPtr subArea(int r0, int r1, int c0, int c1) const;

    Memory memory;
    int typeTag = kLogicalViewTag;
    int transposed = 0;
    int vecMode = kMatrix;

protected:
    explicit MemSet(Memory m) : memory(std::move(m)) {}
    MemSet(const MemSet&) = default;
    MemSet& operator=(const MemSet&) = default;

private:
    void requireValid(const char* operation) const;
    MemSetPtr withFlags(MemSetPtr view) const;
};

class MemLogicalVew final : public MemSet {
public:
    // The list is compacted; a zero row or column count makes the stored shape
    // 0 x 0. Nothing is validated here: isValid decides.
    MemLogicalVew(Memory m, RangeList ranges, int rows, int cols);
    MemLogicalVew(const MemLogicalVew&) = default;
    MemLogicalVew& operator=(const MemLogicalVew&) = default;

    bool isWhole() const override;
    std::uint64_t firstIndex() const override;
    MemSetPtr clone() const override;
    bool isValid() const override;
    bool equals(const MemSet& other) const override;
    int baseRows() const override { return baseRows_; }
    int baseCols() const override { return baseCols_; }
    MemSetPtr elementView(int r, int c) const override;
    MemSetPtr rowView(int r) const override;
    MemSetPtr colView(int c) const override;
    MemSetPtr rowRangeView(int s, int e) const override;
    MemSetPtr colRangeView(int s, int e) const override;
    MemSetPtr rowSetView(const std::vector<int>& rows) const override;
    MemSetPtr colSetView(const std::vector<int>& cols) const override;
    MemSetPtr areaView(int r0, int r1, int c0, int c1) const override;
    RangeList ranges() const override { return ranges_; }
    std::ostream& dumpBody(std::ostream& os) const override;

    // Storage index of stored element (r, c); OUT_BOUNDARY_Exception ("Memory",
    // 1216) when no range holds its position.
    std::uint64_t storageIndex(int r, int c) const;
    // Non-empty list whose total length fills the stored shape and whose ranges
    // end inside the storage.
    bool rangesValid() const;
    // Rebinds the view to another Memory; refused (false) when the current
    // Memory is valid and the sizes differ.
    bool resetMemory(const Memory& m);

    const RangeList& rangeList() const { return ranges_; }

private:
    friend std::shared_ptr<MemLogicalVew> makeWholeMemLogicalVew(const Memory& m);

    void checkMakerView(const char* maker) const;
    void checkRow(const char* maker, int r) const;
    void checkCol(const char* maker, int c) const;
    void checkRun(const char* maker, const char* what, int s, int e, int count) const;
    // Elements of the stored column c: positions [c * R, c * R + R).
    RangeList columnSlice(int c) const;
    MemSetPtr make(RangeList list, int rows, int cols) const;

    RangeList ranges_;
    int baseRows_ = 0;
    int baseCols_ = 0;
};

// A view over the whole storage of m: [0, size), stored shape size x 1.
std::shared_ptr<MemLogicalVew> makeWholeMemLogicalVew(const Memory& m);
// A 1 x 1 view of element i of m; an index outside [0, size) is refused.
MemSetPtr elementView(const Memory& memory, int i);

inline int MemSet::rows() const {
    int r, c;
    if (typeTag == kLogicalViewTag) {
        const auto* v = static_cast<const MemLogicalVew*>(this);
        r = v->baseRows();
        c = v->baseCols();
    } else {
        r = baseRows();
        c = baseCols();
    }
    switch (vecMode) {
        case kRowVector: return 1;
        case kColVector: return r * c;
        default: return transposed == 1 ? c : r;
    }
}

inline int MemSet::cols() const {
    int r, c;
    if (typeTag == kLogicalViewTag) {
        const auto* v = static_cast<const MemLogicalVew*>(this);
        r = v->baseRows();
        c = v->baseCols();
    } else {
        r = baseRows();
        c = baseCols();
    }
    switch (vecMode) {
        case kRowVector: return r * c;
        case kColVector: return 1;
        default: return transposed == 1 ? r : c;
    }
}

}  // namespace zq
