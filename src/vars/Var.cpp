/*
 * Builds, slices, compares and combines Vars by reducing views to compacted lists of storage
 * ranges and wrapping new lists in logical views. Single-step sub-views are passed on to the
 * MemSet behind the Var, while broadcasts, triangles, intersections and differences are computed
 * here on the lists. Stored order is column by column, so position i + j * rows in the expanded
 * list is stored element (i, j), and transposed views need a reordering wherever logical order
 * matters. Sets, maps and hash tables of Vars depend on operator<, operator== and the hash at the
 * end agreeing about what identifies a view.
 */
#include "vars/Var.h"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kVarSource = "Var";

namespace zq {

namespace {

MemSetPtr logicalView(const Memory& m, RangeList list, int rows, int cols) {
    return std::make_shared<MemLogicalVew>(m, std::move(list), rows, cols);
}

// The column of step 4 of the Memory-and-ranges constructor: always a
// rows x 1 logical view, even over the whole storage.
Var columnVar(const Memory& m, RangeList list) {
    compactRanges(list);
    const auto n = static_cast<int>(totalLength(list));
    return Var(logicalView(m, std::move(list), n, 1));
}

// The operation name goes into the message, so a Var without a view fails as, for example,
// "MemSet::getAt: Invalid MemSet" before anything is dereferenced.
const MemSet& requireView(const Var& v, const char* operation) {
    if (!v.view) throw std::runtime_error(std::string("MemSet::") + operation + ": Invalid MemSet");
    return *v.view;
}

[[noreturn]] void outsideStorage(int line, const std::string& message) {
    throw OUT_BOUNDARY_Exception(kVarSource, line, message);
}

}  // namespace

Var::Var(const Memory& memory) : view(makeWholeMemLogicalVew(memory)) {}

Var::Var(const Memory& memory, RangeList ranges) {
    // Compacting first lets touching pieces be recognised as the whole storage: [0, 4) and [4, 10)
    // over a Memory of size 10 become [0, 10) and take the whole-view branch.
    compactRanges(ranges);
    const std::uint64_t total = totalLength(ranges);
    if (total == 0) {
        // The Memory passed in is dropped here, so memory() of the result does not lead back to
        // it.
        view = logicalView(Memory(std::string(), 0), RangeList{}, 0, 0);
    } else if (ranges.size() == 1 && ranges[0].start == 0 &&
               ranges[0].end == static_cast<std::uint64_t>(memory.size)) {
        view = makeWholeMemLogicalVew(memory);
    } else {
        view = logicalView(memory, std::move(ranges), static_cast<int>(total), 1);
    }
}

Var::Var(const Memory& memory, RangeList ranges, int rows, int cols)
    : view(logicalView(memory, std::move(ranges), rows, cols)) {}

namespace {

RangeList singleRange(std::pair<long, long> range) {
    // The signs are tested before the casts, because -1 would turn into a huge unsigned start. An
    // empty range with start == end passes and ends up as the empty view.
    if (range.first < 0 || range.second < range.first) {
        outsideStorage(__LINE__, "Var: storage range [" + std::to_string(range.first) + ", " +
                                     std::to_string(range.second) + ") is negative or reversed");
    }
    return RangeList{{static_cast<std::uint64_t>(range.first), static_cast<std::uint64_t>(range.second)}};
}

}  // namespace

Var::Var(const Memory& memory, std::pair<long, long> range) : Var(memory, singleRange(range)) {}

// Positions count along the source's own range list, not along the storage. With source ranges
// [10, 13) and [20, 22), positions [2, 4) select storage [12, 13) and [20, 21). Positions keep the
// order in which they are given, and overlapping ones repeat elements.
Var::Var(const Var& source, const RangeList& positions, const MatrixShape& shape) {
    if (!source.view) throw std::invalid_argument("Var: the source variable has no view");
    const RangeList list = source.normalizedRanges();
    const std::uint64_t total = totalLength(list);
    RangeList out;
    for (const auto& p : positions) {
        // The end is exclusive, so p.end == total still names the last element.
        if (p.end < p.start || p.end > total) {
            outsideStorage(__LINE__, "Var: positions [" + std::to_string(p.start) + ", " + std::to_string(p.end) +
                                         ") outside a source of " + std::to_string(total) + " elements");
        }
        const RangeList piece = sliceRanges(list, p.start, p.end);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    view = logicalView(source.memory(), std::move(out), shape.rows, shape.cols);
}

Var::Var(const Var& other) : DumpAble(other), view(other.view ? other.view->clone() : nullptr) {}

Var& Var::operator=(const Var& other) {
    // Cloning before touching view makes self-assignment work and leaves this Var unchanged if the
    // clone throws.
    MemSetPtr copy = other.view ? other.view->clone() : nullptr;
    view = std::move(copy);
    return *this;
}

Var::~Var() = default;

std::ostream& Var::dump(std::ostream& os, DumpContext ctx) const {
    if (view) view->dump(os, ctx);
    return os;
}

const Memory& Var::memory() const {
    if (view) return view->memory;
    // One shared object serves every Var without a view, so a returned reference stays valid and
    // operator< and the hash can read a key without a null test.
    static const Memory invalid;
    return invalid;
}

bool Var::hasValidVariableView() const {
    if (!view) return false;
    const Memory& m = view->memory;
    const unsigned k = m.kind();
    return k >= Memory::kScalarElement && k <= Memory::kAuxiliary && m.keyWord() < Memory::kKeyLimit &&
           view->isValid();
}

RangeList Var::normalizedRanges() const { return view ? view->normalizedRanges() : RangeList{}; }

std::vector<long> Var::flatIndices() const {
    const std::vector<std::int64_t> idx = expandRanges(normalizedRanges());
    return std::vector<long>(idx.begin(), idx.end());
}

// An invalid view equals nothing, not even itself. Two Vars without views are therefore unequal
// here although operator< ranks neither before the other, so a set keeps just one of them.
bool Var::operator==(const Var& other) const {
    if (!hasValidVariableView() || !other.hasValidVariableView()) return false;
    return view->equalTo(other.view);
}

namespace {

// The view's range list as normalizedRanges() would give it, read in place:
// a logical view's list when no compaction would change it (no empty range,
// no range that starts where the one before ends); null otherwise.
const RangeList* compactedList(const MemSet& v) {
    // The tag test is what permits the static_cast below.
    if (v.typeTag != MemSet::kLogicalViewTag) return nullptr;
    const RangeList& list = static_cast<const MemLogicalVew&>(v).rangeList();
    // A list such as [0, 3), [3, 5) answers null, because compaction would join it into [0, 5) and
    // the in-place comparison would see a different list.
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].empty() || (k > 0 && list[k - 1].end == list[k].start)) return nullptr;
    return &list;
}

}  // namespace

bool Var::operator<(const Var& other) const {
    const Memory& ma = memory();
    const Memory& mb = other.memory();
    if (ma.key < mb.key) return true;
    if (mb.key < ma.key) return false;
    // A Var without a view comes before every Var with one of the same key.
    if (!view || !other.view) return !view && other.view;
    // Each criterion settles only the ties left by the one before, so the range lists are reached
    // only when key, first index and shape all agree.
    const std::uint64_t fa = view->firstIndex(), fb = other.view->firstIndex();
    if (fa != fb) return fa < fb;
    const int ra = view->rows(), rb = other.view->rows();
    if (ra != rb) return ra < rb;
    const int ca = view->cols(), cb = other.view->cols();
    if (ca != cb) return ca < cb;
    // A logical view keeps its list compacted: two such lists compare where
    // they are, without the copies normalizedRanges() makes.
    const RangeList* ia = compactedList(*view);
    const RangeList* ib = compactedList(*other.view);
    if (ia && ib) return std::lexicographical_compare(ia->begin(), ia->end(), ib->begin(), ib->end());
    // Both sides are normalized even if only one needs it. The two branches must compare the same
    // lists, or the order would depend on how a view happens to be stored.
    const RangeList la = normalizedRanges(), lb = other.normalizedRanges();
    return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end());
}

Var Var::getAt(int i, int j) const { return Var(requireView(*this, "getAt").getAt(i, j)); }
Var Var::rowAt(int i) const { return Var(requireView(*this, "rowAt").rowAt(i)); }
Var Var::colAt(int j) const { return Var(requireView(*this, "colAt").colAt(j)); }
Var Var::rowSubMat(int s, int e) const { return Var(requireView(*this, "rowSubMat").rowSubMat(s, e)); }
Var Var::colSubMat(int s, int e) const { return Var(requireView(*this, "colSubMat").colSubMat(s, e)); }
Var Var::rowSet(const std::vector<int>& rows) const { return Var(requireView(*this, "rowSet").rowSet(rows)); }
Var Var::colSet(const std::vector<int>& cols) const { return Var(requireView(*this, "colSet").colSet(cols)); }
Var Var::subArea(int r0, int r1, int c0, int c1) const {
    return Var(requireView(*this, "subArea").subArea(r0, r1, c0, c1));
}

std::vector<double> Var::values(const double* data, std::size_t length) const {
    if (!view) throw std::invalid_argument("Var::values: the variable has no view");
    const RangeList list = normalizedRanges();
    const int R = view->rows(), C = view->cols();
    // The reordering below indexes stored by R and C, so a count that differs from R * C would
    // read outside it.
    if (totalLength(list) != static_cast<std::uint64_t>(R) * static_cast<std::uint64_t>(C))
        throw std::runtime_error("Var::values: Invalid view (its ranges do not fill its shape)");
    std::vector<double> stored;
    stored.reserve(totalLength(list));
    for (const auto& r : list) {
        // Since r.end is exclusive, a range may end exactly at length. The test comes before the
        // pointer arithmetic on data.
        if (r.end > length) {
            outsideStorage(__LINE__, "Var::values: storage index " + std::to_string(r.end - 1) +
                                         " outside a value array of " + std::to_string(length));
        }
        stored.insert(stored.end(), data + r.start, data + r.end);
    }
    // Rows, columns and single elements read the same in both orders, so only a transposed view
    // with both sides above 1 is rearranged.
    if (!(view->isTransposed() && R > 1 && C > 1)) return stored;
    // Stored order of a transposed view is the row-by-row order of its logical
    // matrix; read it column by column instead.
    std::vector<double> out(stored.size());
    // For a logical 2 x 3 matrix, R = 2 and C = 3: logical (1, 0) lies at stored[3] and goes to
    // out[1], and logical (0, 2) lies at stored[2] and goes to out[4].
    for (int i = 0; i < C; ++i)
        for (int j = 0; j < R; ++j)
            out[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * R] =
                stored[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * C];
    return out;
}

bool Var::isSymmetric() const {
    if (!hasValidVariableView()) return false;
    const int n = view->rows();
    if (n != view->cols()) return false;
    if (n == 1) return true;
    // One expansion instead of n^2 position lookups.
    const std::vector<std::int64_t> idx = expandRanges(normalizedRanges());
    const auto N = static_cast<std::size_t>(n);
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t i = j + 1; i < N; ++i)
            if (idx[i + j * N] != idx[j + i * N]) return false;
    return true;
}

void Var::vectorize() {
    if (!view || view->cols() == 1) return;
    const int n = view->rows() * view->cols();
    // The new view is built completely from the old one's memory and ranges before the assignment
    // releases the old view.
    view = logicalView(view->memory, normalizedRanges(), n, 1);
}

// Collects the range list of each logical source column, then lays copies of those lists out in
// the column order of the target. Storage elements are repeated by reference to their index, so no
// new Memory is created.
Var Var::broadcastTo(const Var& source, const MatrixShape& shape) {
    if (!source.view) throw std::invalid_argument("Var::broadcastTo: the source variable has no view");
    const int r = source.view->rows(), c = source.view->cols();
    const int R = shape.rows, C = shape.cols;
    const RangeList list = source.normalizedRanges();
    // Refusing r < 1 and c < 1 here also keeps the modulo and divisions below away from zero.
    if (r < 1 || c < 1 || totalLength(list) != static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(c))
        throw std::runtime_error("Var::broadcastTo: Invalid view (its ranges do not fill its shape)");
    if (R < 1 || C < 1 || R % r != 0 || C % c != 0) {
        throw DimConsistentException(kVarSource, __LINE__,
                                     "Var::broadcastTo: cannot broadcast " + std::to_string(r) +
                                         " x " + std::to_string(c) + " to " + std::to_string(R) +
                                         " x " + std::to_string(C));
    }
    RangeList out;
    if (r == 1 && c == 1) {
        // Copies of one element never touch, so compaction keeps them all.
        out.assign(static_cast<std::size_t>(R) * static_cast<std::size_t>(C), list.front());
        return Var(logicalView(source.view->memory, std::move(out), R, C));
    }
    const int kR = R / r, kC = C / c;
    std::vector<RangeList> columns(static_cast<std::size_t>(c));
    const bool transposedMatrix =
        source.view->isTransposed() && source.view->vecMode == MemSet::kMatrix && r > 1 && c > 1;
    // A logical column of a transposed matrix is scattered over the stored order, so single
    // indices are needed. The other views can cut each column out as one slice of r positions.
    const std::vector<std::int64_t> idx = transposedMatrix ? expandRanges(list) : std::vector<std::int64_t>{};
    for (int n = 0; n < c; ++n) {
        if (transposedMatrix) {
            // Logical (i, n) is stored (n, i), at position n + i * c.
            for (int i = 0; i < r; ++i) {
                const auto s = static_cast<std::uint64_t>(idx[static_cast<std::size_t>(n) +
                                                              static_cast<std::size_t>(i) * c]);
                columns[n].emplace_back(s, s + 1);
            }
        } else {
            columns[n] = sliceRanges(list, static_cast<std::uint64_t>(n) * r, static_cast<std::uint64_t>(n + 1) * r);
        }
    }
    // Repeating one column kR times fills the height, and repeating the whole run of columns kC
    // times fills the width. A 1 x 2 source with indices 7 and 9 broadcast to 2 x 4 gives 7, 7, 9,
    // 9, 7, 7, 9, 9.
    for (int m = 0; m < kC; ++m)
        for (int n = 0; n < c; ++n)
            for (int k = 0; k < kR; ++k) out.insert(out.end(), columns[n].begin(), columns[n].end());
    return Var(logicalView(source.view->memory, std::move(out), R, C));
}

Var Var::makeCopy(const Var& source, std::int32_t index) {
    if (!source.view) throw std::invalid_argument("Var::makeCopy: the source variable has no view");
    const int r = source.view->rows(), c = source.view->cols();
    Memory copy(source.memory().name(), r * c);
    copy.isCopy = true;
    // The shift leaves the low ten bits to the kind, so index 3 gives 3 * 1024 + 7 = 3079. The key
    // depends on the index alone: copies made with the same index share a key, whatever their
    // sources.
    copy.key = ID((static_cast<std::uint64_t>(static_cast<std::int64_t>(index)) << 10) | Memory::kAuxiliary);
    const auto n = static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(c);
    return Var(logicalView(copy, RangeList{{0, n}}, r, c));
}

void Var::normalizeWholeView() {
    if (!hasValidVariableView() || view->typeTag == MemSet::kLogicalViewTag) return;
    if (view->rows() != view->memory.size || view->cols() != 1) return;
    // More than one range after compaction means that the storage is not read straight through,
    // and such a view keeps its form.
    if (normalizedRanges().size() != 1) return;
    view = makeWholeMemLogicalVew(view->memory);
}

bool Var::replaceMemory(const Memory& from, const Memory& to) {
    // Only logical views can be rebound. The tag test also guards the cast, and every refusal
    // leaves the view as it was.
    if (!view || view->memory != from || view->typeTag != MemSet::kLogicalViewTag) return false;
    return static_cast<MemLogicalVew&>(*view).resetMemory(to);
}

Var Var::lowerTriangle() const {
    if (!view) throw std::invalid_argument("Var::lowerTriangle: the variable has no view");
    const auto n = static_cast<std::uint64_t>(std::max(view->rows(), 0));
    const RangeList list = normalizedRanges();
    RangeList out;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Column i of an n x n matrix starts at i * n and its diagonal lies i further on, at i *
        // (n + 1). For n = 3 the slices are [0, 3), [4, 6) and [8, 9).
        const RangeList piece = sliceRanges(list, i * (n + 1), (i + 1) * n);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return Var(memory(), std::move(out));
}

bool Var::elementsDistinct() const {
    RangeList list = normalizedRanges();
    return rangesDisjoint(list);
}

bool Var::holdsIndex(std::uint64_t index) const { return rangesContain(normalizedRanges(), index); }

std::int64_t Var::indexAt(std::uint64_t position) const { return rangeIndexAt(normalizedRanges(), position); }

std::int32_t Var::positionOf(std::uint64_t index) const { return rangePositionOf(normalizedRanges(), index); }

std::string toString(const Var& var) {
    std::ostringstream os;
    var.dump(os);
    return os.str();
}

RangeList intersectionRanges(const Var& a, const Var& b) {
    if (!a.hasValidVariableView() || !b.hasValidVariableView() || a.memory() != b.memory()) return {};
    RangeList la = a.normalizedRanges(), lb = b.normalizedRanges();
    return intersectRanges(la, lb);
}

Var intersectionVar(const Var& a, const Var& b) {
    RangeList common = intersectionRanges(a, b);
    // Without a common element the result has no view at all, unlike the empty-range constructor,
    // which builds an invalid one.
    if (common.empty()) return Var();
    return columnVar(a.memory(), std::move(common));
}

RangeList differenceRanges(const Var& a, const Var& b) {
    if (!a.hasValidVariableView() || !b.hasValidVariableView() || a.memory() != b.memory()) return {};
    // Merged first: a view that repeats elements would otherwise let elements
    // of b through.
    RangeList la = a.normalizedRanges(), lb = b.normalizedRanges();
    sortRanges(la);
    mergeSortedRanges(la);
    return subtractRanges(la, lb);
}

// A result without a view does not prove that b covers a: it also comes from invalid views and
// from different Memories.
Var differenceVar(const Var& a, const Var& b) {
    RangeList rest = differenceRanges(a, b);
    if (rest.empty()) return Var();
    return columnVar(a.memory(), std::move(rest));
}

namespace {

RangeList symmetricRanges(int n) {
    RangeList out;
    if (n <= 0) return out;
    const auto N = static_cast<std::uint64_t>(n);
    // Packed position of the diagonal element of column j, after columns of length N, N - 1 and so
    // on. N = 3 gives 0, 3 and 5. For j = 0 the unsigned j - 1 wraps, but the factor 0 cancels it.
    auto off = [N](std::uint64_t j) { return j * N - j * (j - 1) / 2; };
    for (std::uint64_t c = 0; c < N; ++c) {
        // Above the diagonal, (r, c) is the stored (c, r).
        for (std::uint64_t r = 0; r < c; ++r) {
            // Row c lies c - r places below the diagonal of column r. For n = 3, column 2 takes 2
            // and 4 here and its diagonal 5 from the range after the loop.
            const std::uint64_t s = off(r) + c - r;
            out.emplace_back(s, s + 1);
        }
        out.emplace_back(off(c), off(c) + N - c);
    }
    return out;
}

}  // namespace

Var makeSymmetricVar(const std::string& name, int n) {
    // Widening n first forms the product in 64 bits; n = 3 gives 6 elements, and n <= 0 gives an
    // empty Memory with no ranges.
    const std::int64_t packed = n > 0 ? static_cast<std::int64_t>(n) * (n + 1) / 2 : 0;
    Memory m(name, static_cast<std::int32_t>(packed));
    return Var(m, symmetricRanges(n), n, n);
}

// The given Memory must hold at least n(n+1)/2 elements, since the ranges reach up to that index.
std::unique_ptr<Var> newSymmetricVar(const Memory& memory, int n) {
    return std::make_unique<Var>(memory, symmetricRanges(n), n, n);
}

std::set<Memory> memoriesOf(const std::set<Var>& vars) {
    std::set<Memory> out;
    // A Var without a view contributes the shared invalid Memory.
    for (const auto& v : vars) out.insert(v.memory());
    return out;
}

// Only counts are compared, so a true answer says nothing about which Memory or elements the parts
// cover.
bool stacksVertically(const std::vector<Var>& parts, const Var& whole) {
    if (parts.empty()) return false;
    long long rows = 0;
    for (const auto& p : parts) {
        if (p.cols() != whole.cols()) return false;
        rows += p.rows();
    }
    return rows == whole.rows();
}

}  // namespace zq

std::size_t std::hash<zq::Var>::operator()(const zq::Var& v) const noexcept {
    constexpr std::uint64_t kGolden = 0x9e3779b9ull;
    auto combine = [](std::uint64_t& seed, std::uint64_t value) {
        seed ^= value + kGolden + (seed << 6) + (seed >> 2);
    };
    std::uint64_t seed = 0;
    combine(seed, v.memory().keyWord());
    // Vars without views all hash from the one invalid Memory's key. For the others the ranges are
    // left out: views that differ only there collide, and operator== has to tell them apart.
    if (!v.view) return static_cast<std::size_t>(seed);
    combine(seed, v.view->firstIndex());
    // Counts enter sign-extended.
    combine(seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(v.view->rows())));
    combine(seed, static_cast<std::uint64_t>(static_cast<std::int64_t>(v.view->cols())));
    return static_cast<std::size_t>(seed);
}
