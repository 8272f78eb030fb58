/*
 * Cuts elements, rows, columns and blocks out of a matrix view and returns each as a view of its
 * own: an ordered list of storage ranges plus a stored shape, with positions counted down the
 * columns. The MemSet methods check the indices as the caller sees them, swap rows and columns
 * when the view is transposed, and hand the request to a maker such as rowView. The MemLogicalVew
 * makers work in the stored shape and turn positions into storage ranges. withFlags then copies
 * the orientation to the result, so transposing never has to touch the ranges.
 */
#include "vars/MemSet.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

#include "util/MyException.h"
#include "vars/ErrorSites.h"

namespace zq {

namespace {

std::string bounds(int count) { return " out of bounds [0, " + std::to_string(count) + ")"; }

// Storage index at a position of a list, by binary search over the cumulative
// lengths: the makers ask for many positions of one list.
class PositionLocator {
public:
    // cum_[k] is the position of the first element of range k, and the extra last entry is the
    // total length. The list is held by reference, so it must outlive the locator and stay
    // unchanged.
    explicit PositionLocator(const RangeList& list) : list_(list), cum_(list.size() + 1, 0) {
        for (std::size_t k = 0; k < list.size(); ++k) cum_[k + 1] = cum_[k] + list[k].length();
    }
    // The list must be non-empty and p below the total length; neither is tested here, and the
    // makers ensure both through checkMakerView and their index checks. With ranges [10,13) and
    // [20,22), cum_ is 0, 3, 5; position 4 selects k = 1 and gives 20 + (4 - 3) = 21.
    std::uint64_t at(std::uint64_t p) const {
        // Last range whose first position is at or before p.
        auto it = std::upper_bound(cum_.begin(), cum_.end() - 1, p);
        std::size_t k = static_cast<std::size_t>(it - cum_.begin()) - 1;
        return list_[k].start + (p - cum_[k]);
    }

private:
    const RangeList& list_;
    std::vector<std::uint64_t> cum_;
};

// Only an index that directly follows the last one extends the last range. Order and duplicates
// survive: 5, 6, 6 becomes [5,7), [6,7).
void appendIndex(RangeList& out, std::uint64_t i) {
    if (!out.empty() && out.back().end == i) {
        ++out.back().end;
    } else {
        out.emplace_back(i, i + 1);
    }
}

// Joins pieces at the seams as well: [0,2) followed by [2,4) and [6,8) gives [0,4), [6,8). An
// empty piece leaves the result unchanged.
void appendAll(RangeList& out, const RangeList& pieces) {
    for (const auto& r : pieces) {
        if (!out.empty() && out.back().end == r.start) {
            out.back().end = r.end;
        } else if (!r.empty()) {
            out.push_back(r);
        }
    }
}

std::uint64_t pos(std::int64_t p) { return static_cast<std::uint64_t>(p); }

}  // namespace

// ---- MemSet ----------------------------------------------------------------

MemSet::~MemSet() = default;

// The suffix after '@' is the stored shape, before any transposition, which is why "^T" follows
// it. A vector view prints no shape, and a 1 by 1 view drops the "^T" because it would change
// nothing.
std::ostream& MemSet::dump(std::ostream& os, DumpContext) const {
    if (vecMode != kMatrix) {
        os << (vecMode == kRowVector ? "row(" : "col(");
        dumpBody(os);
        if (transposed == 1) os << "^T";
        return os << ')';
    }
    dumpBody(os);
    const int br = baseRows(), bc = baseCols();
    if (!(br <= 1 && bc <= 1)) os << "@[" << br << '*' << bc << ']';
    if (transposed == 1 && !(rows() == 1 && cols() == 1)) os << "^T";
    return os;
}

// A vector view only swaps its direction and keeps the transposed flag, because getAt uses that
// flag to decide the order in which the elements of the matrix are counted. Element k therefore
// stays the same element.
void MemSet::transpose() {
    if (vecMode == kRowVector) {
        vecMode = kColVector;
    } else if (vecMode == kColVector) {
        vecMode = kRowVector;
    } else {
        transposed = transposed == 0 ? 1 : 0;
    }
}

// Compares the cheap properties first and leaves the type-specific content to equals. Orientation
// is ignored for a single element, where it makes no difference.
bool MemSet::equalTo(const MemSetPtr& other) const {
    if (!other) return false;
    if (memory != other->memory) return false;
    if (rows() != other->rows() || cols() != other->cols()) return false;
    if (!(rows() == 1 && cols() == 1) && isTransposed() != other->isTransposed()) return false;
    return equals(*other);
}

// Works on its own copy, so compacting does not alter the view. The type tag must be tested before
// the cast, which is unchecked.
RangeList MemSet::normalizedRanges() const {
    RangeList list = typeTag == kLogicalViewTag ? static_cast<const MemLogicalVew*>(this)->rangeList()
                                                : ranges();
    compactRanges(list);
    return list;
}

void MemSet::requireValid(const char* operation) const {
    if (!isValid()) throw std::runtime_error(std::string("MemSet::") + operation + ": Invalid MemSet");
}

// Makers return views in the stored orientation; with the flags copied, the result reads the same
// way round as its source. The view passed in is itself modified.
MemSetPtr MemSet::withFlags(MemSetPtr view) const {
    view->transposed = transposed;
    view->vecMode = vecMode;
    return view;
}

MemSetPtr MemSet::getAt(int i, int j) const {
    requireValid("getAt");
    const int R = rows(), C = cols();
    if (i < 0 || i >= R)
        throw std::out_of_range("MemSet::getAt: Row index " + std::to_string(i) + bounds(R));
    if (j < 0 || j >= C)
        throw std::out_of_range("MemSet::getAt: Column index " + std::to_string(j) + bounds(C));
    const bool t = transposed == 1;
    if (vecMode == kRowVector || vecMode == kColVector) {
        const int k = vecMode == kRowVector ? j : i;
        // Splits vector position k into a row and column, counting down the columns of the matrix
        // as seen, whose height is baseCols() when transposed. For a stored 3 by 2 matrix that is
        // transposed, k = 4 gives f = 2, a = 0, b = 2 and so the stored element (2, 0).
        const int f = t ? baseCols() : baseRows();
        const int a = k % f, b = k / f;
        return withFlags(t ? elementView(b, a) : elementView(a, b));
    }
    return withFlags(t ? elementView(j, i) : elementView(i, j));
}

MemSetPtr MemSet::rowAt(int i) const {
    requireValid("rowAt");
    const int R = rows();
    if (i < 0 || i >= R)
        throw std::out_of_range("MemSet::rowAt: Row index " + std::to_string(i) + bounds(R));
    // Row i of a transposed view is column i of the stored shape. The copied flag then turns that
    // column back into a row.
    return withFlags(transposed == 1 ? colView(i) : rowView(i));
}

MemSetPtr MemSet::colAt(int j) const {
    requireValid("colAt");
    const int C = cols();
    if (j < 0 || j >= C)
        throw std::out_of_range("MemSet::colAt: Column index " + std::to_string(j) + bounds(C));
    return withFlags(transposed == 1 ? rowView(j) : colView(j));
}

MemSetPtr MemSet::rowSubMat(int s, int e) const {
    requireValid("rowSubMat");
    const int R = rows();
    if (s < 0) throw std::out_of_range("MemSet::rowSubMat: Start index " + std::to_string(s) + " is negative");
    if (s >= e)
        throw std::invalid_argument("MemSet::rowSubMat: End index " + std::to_string(e) +
                                    " must be greater than start index " + std::to_string(s));
    if (e > R)
        throw std::out_of_range("MemSet::rowSubMat: End index " + std::to_string(e) +
                                " exceeds row count " + std::to_string(R));
    // A single row takes the rowAt path, so both calls build the same view. The three checks above
    // together also ensure s < R.
    if (e == s + 1) return rowAt(s);
    return withFlags(transposed == 1 ? colRangeView(s, e) : rowRangeView(s, e));
}

MemSetPtr MemSet::colSubMat(int s, int e) const {
    requireValid("colSubMat");
    const int C = cols();
    if (s < 0) throw std::out_of_range("MemSet::colSubMat: Start index " + std::to_string(s) + " is negative");
    if (s >= e)
        throw std::invalid_argument("MemSet::colSubMat: End index " + std::to_string(e) +
                                    " must be greater than start index " + std::to_string(s));
    if (e > C)
        throw std::out_of_range("MemSet::colSubMat: End index " + std::to_string(e) +
                                " exceeds column count " + std::to_string(C));
    if (e == s + 1) return colAt(s);
    return withFlags(transposed == 1 ? rowRangeView(s, e) : colRangeView(s, e));
}

namespace {

// Entries v, v + 1, ..., w with at least two of them.
bool isRun(const std::vector<int>& list) {
    if (list.size() < 2) return false;
    // Widened so that adding 1 to the largest int cannot overflow. Equal or descending neighbours
    // fail the test.
    for (std::size_t k = 1; k < list.size(); ++k)
        if (static_cast<long long>(list[k]) != static_cast<long long>(list[k - 1]) + 1) return false;
    return true;
}

}  // namespace

// Accepts the rows in any order and with repeats. The whole list is checked before a view is
// built, and the simpler makers are used where they give the same elements: {2, 3, 4} becomes
// rowSubMat(2, 5).
MemSetPtr MemSet::rowSet(const std::vector<int>& list) const {
    requireValid("rowSet");
    if (list.empty()) throw std::invalid_argument("MemSet::rowSet: Row index vector is empty");
    const int R = rows();
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k] < 0 || list[k] >= R)
            throw std::out_of_range("MemSet::rowSet: Row index " + std::to_string(list[k]) +
                                    " at position " + std::to_string(k) + bounds(R));
    }
    if (list.size() == 1) return rowAt(list[0]);
    if (isRun(list)) return rowSubMat(list.front(), list.back() + 1);
    return withFlags(transposed == 1 ? colSetView(list) : rowSetView(list));
}

MemSetPtr MemSet::colSet(const std::vector<int>& list) const {
    requireValid("colSet");
    if (list.empty()) throw std::invalid_argument("MemSet::colSet: Column index vector is empty");
    const int C = cols();
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k] < 0 || list[k] >= C)
            throw std::out_of_range("MemSet::colSet: Column index " + std::to_string(list[k]) +
                                    " at position " + std::to_string(k) + bounds(C));
    }
    if (list.size() == 1) return colAt(list[0]);
    // The run test looks at the list's own order, so {4, 3} stays a set and keeps its reversed
    // columns.
    if (isRun(list)) return colSubMat(list.front(), list.back() + 1);
    return withFlags(transposed == 1 ? rowSetView(list) : colSetView(list));
}

MemSetPtr MemSet::subArea(int r0, int r1, int c0, int c1) const {
    requireValid("subArea");
    const int R = rows(), C = cols();
    const std::string op = "MemSet::subArea: ";
    if (r0 < 0 || r0 >= R) throw std::out_of_range(op + "Row start " + std::to_string(r0) + bounds(R));
    if (r0 >= r1)
        throw std::invalid_argument(op + "Row end " + std::to_string(r1) +
                                    " must be greater than row start " + std::to_string(r0));
    if (r1 > R)
        throw std::out_of_range(op + "Row end " + std::to_string(r1) + " exceeds row count " + std::to_string(R));
    if (c0 < 0 || c0 >= C) throw std::out_of_range(op + "Column start " + std::to_string(c0) + bounds(C));
    if (c0 >= c1)
        throw std::invalid_argument(op + "Column end " + std::to_string(c1) +
                                    " must be greater than column start " + std::to_string(c0));
    if (c1 > C)
        throw std::out_of_range(op + "Column end " + std::to_string(c1) + " exceeds column count " +
                                std::to_string(C));
    // For a transposed view the two axis pairs trade places: rows 0 to 2 and columns 1 to 3 become
    // areaView(1, 3, 0, 2).
    return withFlags(transposed == 1 ? areaView(c0, c1, r0, r1) : areaView(r0, r1, c0, c1));
}

// ---- MemLogicalVew -----------------------------------------------------------

MemLogicalVew::MemLogicalVew(Memory m, RangeList list, int rows, int cols)
    : MemSet(std::move(m)), ranges_(std::move(list)), baseRows_(rows), baseCols_(cols) {
    // Compacting gives each sequence of indices one spelling, which lets equals compare the lists
    // directly: [0,2), [2,4) is stored as [0,4).
    compactRanges(ranges_);
    // A shape with one zero side is stored as 0 by 0.
    if (rows == 0 || cols == 0) baseRows_ = baseCols_ = 0;
}

std::shared_ptr<MemLogicalVew> makeWholeMemLogicalVew(const Memory& m) {
    auto view = std::make_shared<MemLogicalVew>(m, RangeList{}, 0, 0);
    // Set after construction because the constructor would drop the empty range [0,0) of a
    // zero-size memory, and rangesValid refuses a view without ranges.
    view->ranges_.assign(1, IndexRange(0, static_cast<std::uint64_t>(m.size)));
    view->baseRows_ = static_cast<int>(m.size);
    view->baseCols_ = 1;
    return view;
}

MemSetPtr elementView(const Memory& memory, int i) {
    if (i < 0 || i >= memory.size) {
        throw std::out_of_range("elementView: Element index " + std::to_string(i) + " out of bounds [0, " +
                                std::to_string(memory.size) + ")");
    }
    const auto s = static_cast<std::uint64_t>(i);
    return std::make_shared<MemLogicalVew>(memory, RangeList{{s, s + 1}}, 1, 1);
}

// Order matters: [4,8), [0,4) holds all of an 8-element memory but is not whole, since its
// positions differ from the storage indices.
bool MemLogicalVew::isWhole() const {
    return ranges_.size() == 1 && ranges_[0].start == 0 &&
           ranges_[0].end == static_cast<std::uint64_t>(memory.size);
}

// The index at position 0, which need not be the smallest: [8,9), [2,3) gives 8.
std::uint64_t MemLogicalVew::firstIndex() const {
    return ranges_.empty() ? UINT64_MAX : ranges_.front().start;
}

MemSetPtr MemLogicalVew::clone() const { return std::make_shared<MemLogicalVew>(*this); }

// The makers rely on this: each range lies inside the storage and the lengths add up to the stored
// shape. [0,2) and [4,8) fit 3 by 2 but not 2 by 2. Ranges may repeat or overlap.
bool MemLogicalVew::rangesValid() const {
    if (ranges_.empty()) return false;
    const auto limit = static_cast<std::uint64_t>(memory.size);
    std::uint64_t total = 0;
    for (const auto& r : ranges_) {
        // Reversed bounds must be refused before length() is taken, as the unsigned difference
        // would wrap around.
        if (r.end > limit || r.end < r.start) return false;
        total += r.length();
    }
    return baseRows_ >= 0 && baseCols_ >= 0 &&
           total == static_cast<std::uint64_t>(baseRows_) * static_cast<std::uint64_t>(baseCols_);
}

bool MemLogicalVew::isValid() const { return memory.isValid() && rangesValid(); }

// Looks at the ranges alone; memory, shape and orientation are compared by equalTo beforehand.
bool MemLogicalVew::equals(const MemSet& other) const {
    if (other.typeTag != kLogicalViewTag) return false;
    return static_cast<const MemLogicalVew&>(other).ranges_ == ranges_;
}

// Once a valid memory is set, only one of the same size may replace it, so that the ranges keep
// their bounds. On refusal nothing changes.
bool MemLogicalVew::resetMemory(const Memory& m) {
    if (memory.isValid() && m.size != memory.size) return false;
    memory = m;
    return true;
}

// Walks the ranges, with `before` counting the positions already passed. For ranges [10,13),
// [20,23) and 3 rows, (1, 1) is position 4, giving 20 + (4 - 3) = 21. Only the combined position
// is tested, so elementView checks row and column first.
std::uint64_t MemLogicalVew::storageIndex(int r, int c) const {
    const std::int64_t p = static_cast<std::int64_t>(r) + static_cast<std::int64_t>(c) * baseRows_;
    if (p >= 0) {
        std::uint64_t before = 0;
        for (const auto& range : ranges_) {
            if (static_cast<std::uint64_t>(p) < before + range.length())
                return range.start + (static_cast<std::uint64_t>(p) - before);
            before += range.length();
        }
    }
    throw OUT_BOUNDARY_Exception(vars_error::kPositionOutsideView);
}

// A whole view prints just the memory name; otherwise ranges [0,3) and [7,8) add ".at([[0, 3),
// 7])".
std::ostream& MemLogicalVew::dumpBody(std::ostream& os) const {
    os << memory.name();
    if (!isWhole()) {
        os << ".at([";
        for (std::size_t k = 0; k < ranges_.size(); ++k) {
            if (k > 0) os << ", ";
            os << ranges_[k];
        }
        os << "])";
    }
    return os;
}

void MemLogicalVew::checkMakerView(const char* maker) const {
    if (!rangesValid()) {
        throw std::runtime_error(std::string("MemLogicalVew::") + maker +
                                 ": Invalid view (its ranges do not fill its stored shape inside the storage)");
    }
}

void MemLogicalVew::checkRow(const char* maker, int r) const {
    if (r < 0 || r >= baseRows_)
        throw std::out_of_range(std::string("MemLogicalVew::") + maker + ": Row index " + std::to_string(r) +
                                bounds(baseRows_));
}

void MemLogicalVew::checkCol(const char* maker, int c) const {
    if (c < 0 || c >= baseCols_)
        throw std::out_of_range(std::string("MemLogicalVew::") + maker + ": Column index " +
                                std::to_string(c) + bounds(baseCols_));
}

// Since s < e and e <= count must both hold, a start at or past the count is refused too, by the
// last check.
void MemLogicalVew::checkRun(const char* maker, const char* what, int s, int e, int count) const {
    const std::string op = std::string("MemLogicalVew::") + maker + ": " + what;
    if (s < 0) throw std::out_of_range(op + " start " + std::to_string(s) + " is negative");
    if (s >= e)
        throw std::invalid_argument(op + " end " + std::to_string(e) + " must be greater than start " +
                                    std::to_string(s));
    if (e > count)
        throw std::out_of_range(op + " end " + std::to_string(e) + " exceeds count " + std::to_string(count));
}

// Column c fills positions [c * R, c * R + R); R is 64-bit so that the products are too.
RangeList MemLogicalVew::columnSlice(int c) const {
    const std::int64_t R = baseRows_;
    return sliceRanges(ranges_, pos(c * R), pos(c * R + R));
}

// Sets no orientation; the MemSet callers add it through withFlags.
MemSetPtr MemLogicalVew::make(RangeList list, int rows, int cols) const {
    return std::make_shared<MemLogicalVew>(memory, std::move(list), rows, cols);
}

MemSetPtr MemLogicalVew::elementView(int r, int c) const {
    checkMakerView("elementView");
    checkRow("elementView", r);
    checkCol("elementView", c);
    const std::uint64_t s = storageIndex(r, c);
    return make(RangeList{{s, s + 1}}, 1, 1);
}

MemSetPtr MemLogicalVew::rowView(int r) const {
    checkMakerView("rowView");
    checkRow("rowView", r);
    const PositionLocator at(ranges_);
    RangeList out;
    // Neighbours in a row lie baseRows_ positions apart. Row 1 of a whole 3 by 2 view gives [1,2),
    // [4,5).
    for (int i = 0; i < baseCols_; ++i)
        appendIndex(out, at.at(pos(r + static_cast<std::int64_t>(i) * baseRows_)));
    return make(std::move(out), 1, baseCols_);
}

MemSetPtr MemLogicalVew::colView(int c) const {
    checkMakerView("colView");
    checkCol("colView", c);
    return make(columnSlice(c), baseRows_, 1);
}

MemSetPtr MemLogicalVew::rowRangeView(int s, int e) const {
    checkMakerView("rowRangeView");
    checkRun("rowRangeView", "Row", s, e, baseRows_);
    RangeList out;
    const std::int64_t R = baseRows_;
    // Takes one slice per column. Rows 1 to 3 of a whole 4 by 2 view give [1,3), [5,7), while
    // slices of full height join into longer ranges.
    for (int i = 0; i < baseCols_; ++i) appendAll(out, sliceRanges(ranges_, pos(s + i * R), pos(e + i * R)));
    return make(std::move(out), e - s, baseCols_);
}

MemSetPtr MemLogicalVew::colRangeView(int s, int e) const {
    checkMakerView("colRangeView");
    checkRun("colRangeView", "Column", s, e, baseCols_);
    const std::int64_t R = baseRows_;
    // Consecutive columns are one run of positions.
    return make(sliceRanges(ranges_, pos(s * R), pos(e * R)), baseRows_, e - s);
}

MemSetPtr MemLogicalVew::rowSetView(const std::vector<int>& rowList) const {
    checkMakerView("rowSetView");
    if (rowList.empty()) throw std::invalid_argument("MemLogicalVew::rowSetView: Row index vector is empty");
    for (int r : rowList) checkRow("rowSetView", r);
    const PositionLocator at(ranges_);
    RangeList out;
    // Columns form the outer loop because the result is also stored column by column. Rows {2, 0}
    // of a whole 3 by 2 view give the indices 2, 0, 5, 3.
    for (int i = 0; i < baseCols_; ++i)
        for (int r : rowList) appendIndex(out, at.at(pos(r + static_cast<std::int64_t>(i) * baseRows_)));
    return make(std::move(out), static_cast<int>(rowList.size()), baseCols_);
}

MemSetPtr MemLogicalVew::colSetView(const std::vector<int>& colList) const {
    checkMakerView("colSetView");
    if (colList.empty()) throw std::invalid_argument("MemLogicalVew::colSetView: Column index vector is empty");
    for (int c : colList) checkCol("colSetView", c);
    RangeList out;
    // Columns follow the order of the list: {1, 0} with 3 rows in a whole view gives [3,6), [0,3).
    for (int c : colList) appendAll(out, columnSlice(c));
    return make(std::move(out), baseRows_, static_cast<int>(colList.size()));
}

MemSetPtr MemLogicalVew::areaView(int r0, int r1, int c0, int c1) const {
    checkMakerView("areaView");
    checkRun("areaView", "Row", r0, r1, baseRows_);
    checkRun("areaView", "Column", c0, c1, baseCols_);
    RangeList out;
    const std::int64_t R = baseRows_;
    // The 64-bit counter keeps the position arithmetic out of int. Rows 1 to 3 and columns 1 to 3
    // of a whole 4 by 3 view give [5,7), [9,11).
    for (std::int64_t c = c0; c < c1; ++c) appendAll(out, sliceRanges(ranges_, pos(r0 + c * R), pos(r1 + c * R)));
    return make(std::move(out), r1 - r0, c1 - c0);
}

}  // namespace zq
