// Storage of SdkTensor: its two parts, conversions, views, the coordinate
// list, the element cursors, the broadcast merge and the block cursor.
#include "sdk/SdkTensor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "sdk/SdkCommon.h"
#include "util/HugePages.h"

namespace {

// Returns uninitialised memory, or null for n = 0, so callers must not touch the pointer of an
// empty array. The work limit is asked first, and the second test keeps the byte count from
// wrapping before malloc sees it.
template <class T>
T* allocArray(uint64_t n) {
    if (n == 0) return nullptr;
    sdk::requireWork(n, sizeof(T), "a tensor array");
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = std::malloc(static_cast<std::size_t>(n) * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

// Sifts entry i down a max-heap of n entries keyed by index.
void siftDown(uint64_t* ind, double* val, uint64_t i, uint64_t n) {
    // The larger child moves up until entry i is no smaller than both children, and each value
    // moves with its index. For indices 3, 9, 7 and i = 0, 9 beats 7 and is swapped with 3, giving
    // 9, 3, 7.
    for (;;) {
        uint64_t child = 2 * i + 1;
        if (child >= n) return;
        if (child + 1 < n && ind[child + 1] > ind[child]) ++child;
        if (ind[child] <= ind[i]) return;
        std::swap(ind[i], ind[child]);
        std::swap(val[i], val[child]);
        i = child;
    }
}

}  // namespace

// ---- dense part ----------------------------------------------------------------

SdkDenseData::SdkDenseData(SdkDenseData&& o) noexcept
    : shape(std::move(o.shape)), values(o.values), owns(o.owns), keeper(std::move(o.keeper)), withoutNaN(o.withoutNaN),
      largestMagnitude(o.largestMagnitude) {
    // The source must give up the array, or both destructors would free it. Its two facts about
    // the values, withoutNaN and largestMagnitude, are reset because they described the array that
    // has just left.
    o.values = nullptr;
    o.owns = false;
    o.withoutNaN = false;
    o.largestMagnitude = -1.0;
}

SdkDenseData& SdkDenseData::operator=(SdkDenseData&& o) noexcept {
    // Without this test, self-assignment would free the array and then keep the dangling pointer.
    if (this != &o) {
        if (owns) std::free(values);
        shape = std::move(o.shape);
        values = o.values;
        owns = o.owns;
        keeper = std::move(o.keeper);
        withoutNaN = o.withoutNaN;
        largestMagnitude = o.largestMagnitude;
        o.values = nullptr;
        o.owns = false;
        o.withoutNaN = false;
        o.largestMagnitude = -1.0;
    }
    return *this;
}

SdkDenseData::~SdkDenseData() {
    if (owns) std::free(values);
}

SdkDenseData SdkDenseData::zeros(const SdkShape& shape) {
    SdkDenseData d;
    d.shape = shape;
    const uint64_t n = d.count();
    d.values = allocArray<double>(n);
    if (n) std::memset(d.values, 0, static_cast<std::size_t>(n) * sizeof(double));
    d.owns = true;
    return d;
}

// The caller has to write every element before reading it, since the array holds whatever malloc
// returned. Use zeros when some elements may stay unwritten.
SdkDenseData SdkDenseData::uninitialised(const SdkShape& shape) {
    SdkDenseData d;
    d.shape = shape;
    d.values = allocArray<double>(d.count());
    d.owns = true;
    return d;
}

SdkDenseData SdkDenseData::copyOf(const SdkShape& shape, const double* values) {
    SdkDenseData d;
    d.shape = shape;
    const uint64_t n = d.count();
    d.values = allocArray<double>(n);
    // A model's large data are copied here as the run reads them.
    util::prepareForWrites(d.values, static_cast<std::size_t>(n) * sizeof(double));
    if (n) std::memcpy(d.values, values, static_cast<std::size_t>(n) * sizeof(double));
    d.owns = true;
    return d;
}

// The view does not free the values. A keeper, if given, is held as long as the view lives and so
// can keep the storage behind it alive; without one the caller must make sure the values outlive
// the view.
SdkDenseData SdkDenseData::view(const SdkShape& shape, double* values, std::shared_ptr<const void> keeper) {
    SdkDenseData d;
    d.shape = shape;
    d.values = values;
    d.owns = false;
    d.keeper = std::move(keeper);
    return d;
}

// Entries need not be sorted, and for a repeated index the later entry overwrites the earlier one.
// Four elements with entries 1:5, 3:2, 1:7 become 0, 7, 0, 2.
SdkDenseData SdkDenseData::fromSparse(const SdkSparseData& s) {
    SdkDenseData d = zeros(s.shape);
    const uint64_t n = d.count();
    // Indices are checked on creation; one outside the array is never written.
    for (uint64_t k = 0; k < s.nnz; ++k)
        if (s.indices[k] < n) d.values[s.indices[k]] = s.values[k];
    return d;
}

// ---- sparse part -----------------------------------------------------------------

SdkSparseData::SdkSparseData(SdkSparseData&& o) noexcept
    : shape(std::move(o.shape)),
      nnz(o.nnz),
      indices(o.indices),
      values(o.values),
      owns(o.owns),
      sorted(o.sorted) {
    // The count is cleared along with the pointers, so loops over the moved-from part do not run
    // into null arrays.
    o.nnz = 0;
    o.indices = nullptr;
    o.values = nullptr;
    o.owns = false;
    o.sorted = false;
}

SdkSparseData& SdkSparseData::operator=(SdkSparseData&& o) noexcept {
    if (this != &o) {
        if (owns) {
            std::free(indices);
            std::free(values);
        }
        shape = std::move(o.shape);
        nnz = o.nnz;
        indices = o.indices;
        values = o.values;
        owns = o.owns;
        sorted = o.sorted;
        o.nnz = 0;
        o.indices = nullptr;
        o.values = nullptr;
        o.owns = false;
        o.sorted = false;
    }
    return *this;
}

SdkSparseData::~SdkSparseData() {
    if (owns) {
        std::free(indices);
        std::free(values);
    }
}

SdkSparseData SdkSparseData::allocate(const SdkShape& shape, uint64_t nnz) {
    SdkSparseData s;
    s.shape = shape;
    s.owns = true;
    s.indices = allocArray<uint64_t>(nnz);
    // If the second array cannot be had, the first is freed here and its pointer cleared before
    // the exception goes on. Clearing matters because s already owns its arrays, and its
    // destructor would otherwise free the indices again during unwinding.
    try {
        s.values = allocArray<double>(nnz);
    } catch (...) {
        std::free(s.indices);
        s.indices = nullptr;
        throw;
    }
    s.nnz = nnz;
    return s;
}

// The copy does not take over any knowledge about the order of the entries; ensureSorted finds
// that out when it is first needed.
SdkSparseData SdkSparseData::copyOf(const SdkShape& shape, uint64_t nnz, const uint64_t* indices,
                                    const double* values) {
    SdkSparseData s = allocate(shape, nnz);
    if (nnz) {
        std::memcpy(s.indices, indices, static_cast<std::size_t>(nnz) * sizeof(uint64_t));
        std::memcpy(s.values, values, static_cast<std::size_t>(nnz) * sizeof(double));
    }
    return s;
}

SdkSparseData SdkSparseData::view(const SdkShape& shape, uint64_t nnz, uint64_t* indices,
                                  double* values) {
    SdkSparseData s;
    s.shape = shape;
    s.nnz = nnz;
    s.indices = indices;
    s.values = values;
    s.owns = false;
    return s;
}

// Counts first and fills second, so the arrays have the exact size. Values 0, 4, 0, -1 give
// indices 1, 3 with values 4, -1. Negative zero is dropped, while NaN counts as nonzero and is
// kept. The scan runs upwards, so the result can be marked sorted.
SdkSparseData SdkSparseData::fromDense(const SdkDenseData& d) {
    const uint64_t n = d.count();
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; ++i) count += d.values[i] != 0.0;
    SdkSparseData s = allocate(d.shape, count);
    uint64_t k = 0;
    for (uint64_t i = 0; i < n; ++i)
        if (d.values[i] != 0.0) {
            s.indices[k] = i;
            s.values[k] = d.values[i];
            ++k;
        }
    s.sorted = true;
    return s;
}

// One linear pass detects entries already in order; otherwise a heap sort moves indices and values
// together without extra memory. It works in place, so sorting a view reorders the arrays it
// refers to.
void SdkSparseData::ensureSorted() {
    if (sorted) return;
    bool inOrder = true;
    for (uint64_t k = 1; k < nnz && inOrder; ++k) inOrder = indices[k] >= indices[k - 1];
    if (!inOrder) {
        // The first loop builds a max-heap, and the second repeatedly moves the largest index to
        // the end of the shrinking heap. For 5, 2, 9 the heap is 9, 2, 5; moving 9 and then 5 to
        // the back leaves 2, 5, 9.
        for (uint64_t i = nnz / 2; i-- > 0;) siftDown(indices, values, i, nnz);
        for (uint64_t end = nnz; end-- > 1;) {
            std::swap(indices[0], indices[end]);
            std::swap(values[0], values[end]);
            siftDown(indices, values, 0, end);
        }
    }
    sorted = true;
}

// Gives the position of the first entry at or after first whose index is at least a, or nnz if
// there is none. The entries must be sorted. For indices 2, 5, 9 and first = 0, a = 6 gives 2 and
// a = 10 gives 3.
uint64_t SdkSparseData::lowerBound(uint64_t a, uint64_t first) const {
    return static_cast<uint64_t>(std::lower_bound(indices + first, indices + nnz, a) - indices);
}

// ---- coordinate list ---------------------------------------------------------------

SdkCoordList::~SdkCoordList() {
    std::free(indices_);
    std::free(values_);
}

// Capacity goes 8, 16, 32 and so on, which keeps the cost of repeated pushes low. Each new pointer
// is stored as soon as its realloc succeeds, since the old one is then invalid. capacity_ changes
// last, so if the second realloc fails both arrays still hold at least the recorded capacity.
void SdkCoordList::grow() {
    const uint64_t cap = capacity_ == 0 ? 8 : capacity_ * 2;
    auto* ind = static_cast<uint64_t*>(std::realloc(indices_, cap * sizeof(uint64_t)));
    if (!ind) throw std::bad_alloc();
    indices_ = ind;
    auto* val = static_cast<double*>(std::realloc(values_, cap * sizeof(double)));
    if (!val) throw std::bad_alloc();
    values_ = val;
    capacity_ = cap;
}

// Adds a part whose indices count from its own start, moved by offset: index 2 with offset 6 is
// stored as 8. Entries keep their order, and repeated indices are not merged.
void SdkCoordList::pushAll(uint64_t offset, const SdkSparseData& part) {
    for (uint64_t k = 0; k < part.nnz; ++k) push(part.indices[k] + offset, part.values[k]);
}

// Hands the arrays over without copying, so they may be longer than nnz. The list is left with
// null pointers and zero capacity, so it can be filled again and its destructor frees nothing that
// the tensor now owns.
SdkSparseData sparseFromCoordList(const SdkShape& shape, SdkCoordList& list) {
    SdkSparseData s;
    s.shape = shape;
    s.owns = true;
    s.nnz = list.count_;
    s.indices = list.indices_;
    s.values = list.values_;
    list.indices_ = nullptr;
    list.values_ = nullptr;
    list.count_ = list.capacity_ = 0;
    return s;
}

// ---- tensor ------------------------------------------------------------------------

SdkTensor::SdkTensor() {
    static const double zero = 0.0;
    dense_ = SdkDenseData::copyOf(SdkShape(), &zero);
}

SdkTensor::SdkTensor(SdkTensor&& o) noexcept
    : dense_(std::move(o.dense_)), sparse_(std::move(o.sparse_)), isDense_(o.isDense_) {
    // The moved-from tensor is marked dense, and its dense part then has no array. firstValue
    // tests the pointer for this reason.
    o.isDense_ = true;
}

SdkTensor& SdkTensor::operator=(SdkTensor&& o) noexcept {
    if (this != &o) {
        dense_ = std::move(o.dense_);
        sparse_ = std::move(o.sparse_);
        isDense_ = o.isDense_;
        o.isDense_ = true;
    }
    return *this;
}

// owns = true copies the values; false only refers to them, and the caller must then keep them
// alive. The const_cast lets views share one type with owned data, so writing to such a tensor, as
// fill does, changes the caller's array.
void SdkTensor::makeDense(const SdkShape& shape, const double* values, bool owns) {
    setDense(owns ? SdkDenseData::copyOf(shape, values)
                  : SdkDenseData::view(shape, const_cast<double*>(values)));
}

void SdkTensor::makeSparse(const SdkShape& shape, uint64_t nnz, const uint64_t* indices,
                           const double* values, bool owns) {
    setSparse(owns ? SdkSparseData::copyOf(shape, nnz, indices, values)
                   : SdkSparseData::view(shape, nnz, const_cast<uint64_t*>(indices),
                                         const_cast<double*>(values)));
}

// Only one of the two parts holds data at a time, and isDense_ says which. The new part is taken
// over before the other is dropped, which toggle relies on when it builds one from the other.
void SdkTensor::setDense(SdkDenseData&& part) {
    dense_ = std::move(part);
    sparse_ = SdkSparseData();
    isDense_ = true;
}

void SdkTensor::setSparse(SdkSparseData&& part) {
    sparse_ = std::move(part);
    dense_ = SdkDenseData();
    isDense_ = false;
}

// The result owns its arrays even when this tensor is a view, so it can outlive the storage viewed
// here.
SdkTensor SdkTensor::clone() const {
    if (isDense_) return SdkTensor(SdkDenseData::copyOf(dense_.shape, dense_.values));
    return SdkTensor(SdkSparseData::copyOf(sparse_.shape, sparse_.nnz, sparse_.indices, sparse_.values));
}

// For a sparse tensor this is the value of the first stored entry, whatever its index, and not
// necessarily element 0. A tensor without values gives 0.
double SdkTensor::firstValue() const {
    if (isDense_) return dense_.values && dense_.count() > 0 ? dense_.values[0] : 0.0;
    return sparse_.nnz ? sparse_.values[0] : 0.0;
}

// Has no effect on a sparse tensor. The facts recorded about the old values no longer hold after
// the fill, so they are reset.
void SdkTensor::fill(double x) {
    if (!isDense_) return;
    std::fill(dense_.values, dense_.values + dense_.count(), x);
    dense_.withoutNaN = false;
    dense_.largestMagnitude = -1.0;
}

// Shares the source's arrays under another shape with the same number of elements, such as 2 by 6
// seen as 3 by 4. Flat indices keep their meaning, so the sorted mark can be carried over.
bool SdkTensor::viewAs(SdkTensor& source, const SdkShape& shape) {
    if (shape.elementCount() != source.shape().elementCount()) return false;
    // Viewing itself must not go through setDense or setSparse: they would free the owned arrays
    // and leave the view pointing at them. Changing the shape alone has the same result.
    if (&source == this) return reshape(shape);
    if (source.isDense_) {
        setDense(SdkDenseData::view(shape, source.dense_.values, source.dense_.keeper));
    } else {
        SdkSparseData s = SdkSparseData::view(shape, source.sparse_.nnz, source.sparse_.indices,
                                              source.sparse_.values);
        s.sorted = source.sparse_.sorted;
        setSparse(std::move(s));
    }
    return true;
}

bool SdkTensor::reshape(const SdkShape& shape) {
    if (shape.elementCount() != this->shape().elementCount()) return false;
    (isDense_ ? dense_.shape : sparse_.shape) = shape;
    return true;
}

void SdkTensor::toggle() {
    if (isDense_) setSparse(SdkSparseData::fromDense(dense_));
    else setDense(SdkDenseData::fromSparse(sparse_));
}

// ---- element cursor ------------------------------------------------------------------

SdkElementCursor::SdkElementCursor(SdkTensor& t, Mode mode) : t_(&t), mode_(mode) {
    if (SdkSparseData* s = t.sparseEntries()) s->ensureSorted();
    target_ = t.shape();
    restart();
}

bool SdkElementCursor::setTarget(const SdkShape& target) {
    if (!t_->shape().canBroadcastTo(target)) return false;
    target_ = target;
    restart();
    if (!identity_) {
        // A tensor spread over a larger shape is walked once per repeat: the
        // walk is bounded by the work limit like each array it may produce
        // (an index or a value a visit; a result with entries at most
        // elements is made dense).
        const uint64_t own = static_cast<uint64_t>(t_->shape().elementCount());
        uint64_t visits = 0;
        if (const SdkDenseData* d = t_->denseEntries()) {
            const bool zeros = std::all_of(d->values, d->values + own, [](double x) { return x == 0.0; });
            if (mode_ == AllElements || !zeros) visits = count_;
        } else if (own > 0) {
            visits = count_;
            // Each stored entry is visited once per repeat. With 3 own elements, 12 in the target
            // and 2 entries, that is 2 times 4, or 8 visits. A product that overflows becomes the
            // largest value, so that the limit sees a huge request instead of a small wrapped one.
            if (mode_ == SkipZeros && __builtin_mul_overflow(t_->sparseEntries()->nnz, count_ / own, &visits))
                visits = UINT64_MAX;
        }
        sdk::requireWork(visits, sizeof(double), "a broadcast walk over a tensor");
    }
    return true;
}

void SdkElementCursor::restart() {
    started_ = done_ = false;
    index_ = 0;
    value_ = 0.0;
    const int64_t c = target_.elementCount();
    count_ = static_cast<uint64_t>(c < 0 ? 0 : c);
    const int r = target_.rank();
    const SdkShape& src = t_->shape();
    padded_ = src;
    padded_.padOnes(-(r - src.rank()));
    // Equal element counts mean that the broadcast adds only axes of size 1, so the flat index in
    // the source and in the target is the same.
    identity_ = static_cast<uint64_t>(src.elementCount()) == count_;
    coord_.assign(static_cast<std::size_t>(r), 0);
    offset_ = 0;
    if (t_->isDense()) {
        srcStride_.assign(static_cast<std::size_t>(r), 0);
        // Unsigned: with an axis of size 0 the sizes before it may multiply
        // past 2^63; nothing is visited then.
        uint64_t s = 1;
        for (int k = r - 1; k >= 0; --k) {
            const int size = padded_.dim(k);
            // A repeated axis gets stride 0, so moving along it reads the same element again. A 3
            // by 1 source in a 3 by 4 target has strides 1 and 0: each source element is read four
            // times before the next.
            srcStride_[static_cast<std::size_t>(k)] = (size == 1 && target_.dim(k) != 1) ? 0 : static_cast<int64_t>(s);
            s *= static_cast<uint64_t>(size);
        }
        return;
    }
    broadcast_ = false;
    isBroadcast_.assign(static_cast<std::size_t>(r), 0);
    for (int k = 0; k < r; ++k)
        if (padded_.dim(k) == 1 && target_.dim(k) > 1) isBroadcast_[static_cast<std::size_t>(k)] = broadcast_ = true;
    // Without repeated axes the source index is the target index.
    if (identity_) broadcast_ = false;
    tgtStride_.assign(static_cast<std::size_t>(r), 0);
    padStride_.assign(static_cast<std::size_t>(r), 0);
    if (r) {
        target_.strides(tgtStride_.data());
        padded_.strides(padStride_.data());
    }
    counter_.assign(static_cast<std::size_t>(r), 0);
    blockStart_.assign(static_cast<std::size_t>(r), 0);
    // counter_ holds the repeats still to come after the current one, hence the size minus 1.
    // blockStart_ is the entry at which the repeated block begins, at first entry 0.
    for (int k = 0; k < r; ++k)
        if (isBroadcast_[static_cast<std::size_t>(k)]) counter_[static_cast<std::size_t>(k)] = target_.dim(k) - 1;
    entry_ = 0;
    entriesDone_ = count_ == 0;
    havePending_ = false;
}

bool SdkElementCursor::advanceDense() {
    const double* v = t_->denseEntries()->values;
    const int r = target_.rank();
    for (;;) {
        if (!started_) {
            started_ = true;
            if (count_ == 0) return false;
            // A broadcast source of zeros has nothing to visit, however large
            // the target.
            if (mode_ == SkipZeros && !identity_) {
                const uint64_t n = t_->denseEntries()->count();
                if (std::all_of(v, v + n, [](double x) { return x == 0.0; })) return false;
            }
            index_ = 0;
            offset_ = 0;
        } else {
            if (index_ + 1 >= count_) return false;
            ++index_;
            if (identity_) {
                offset_ = static_cast<int64_t>(index_);
            } else {
                int k = r - 1;
                // Counts up like an odometer from the last axis, carrying to the left when an axis
                // is full. For a 1 by 3 source in a 2 by 3 target, leaving coordinate 2 takes the
                // offset to 3 and back to 0; the first axis then adds stride 0, so row two reads
                // the source again. The outermost axis cannot overflow, because the index was
                // checked first.
                for (;;) {
                    const std::size_t kk = static_cast<std::size_t>(k);
                    ++coord_[kk];
                    offset_ += srcStride_[kk];
                    if (coord_[kk] < target_.dim(k) || k == 0) break;
                    offset_ -= srcStride_[kk] * coord_[kk];
                    coord_[kk] = 0;
                    --k;
                }
            }
        }
        value_ = v[offset_];
        if (mode_ == AllElements || value_ != 0.0) return true;
    }
}

// On repeated axes the coordinate comes from the counter, on the others from the source index. A 3
// by 1 source in a 3 by 4 target, at entry index 2 with counter 1, gives row 2 and column 4 - 1 -
// 1 = 2, so the target index is 2 * 4 + 2 = 10.
uint64_t SdkElementCursor::sparseTargetIndex(uint64_t entry) const {
    const uint64_t src = t_->sparseEntries()->indices[entry];
    if (!broadcast_) return src;
    uint64_t idx = 0;
    const int r = target_.rank();
    for (int k = 0; k < r; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        uint64_t c;
        if (isBroadcast_[kk]) c = static_cast<uint64_t>(target_.dim(k) - 1 - counter_[kk]);
        else c = (src / padStride_[kk]) % static_cast<uint64_t>(padded_.dim(k));
        idx += c * tgtStride_[kk];
    }
    return idx;
}

// Next entry of the broadcast walk (explicit zeros included).
bool SdkElementCursor::advanceSparseEntry(uint64_t& target, double& value) {
    const SdkSparseData& s = *t_->sparseEntries();
    if (entriesDone_ || entry_ >= s.nnz) {
        entriesDone_ = true;
        return false;
    }
    const uint64_t cur = entry_;
    target = sparseTargetIndex(cur);
    value = s.values[cur];
    if (!broadcast_) {
        ++entry_;
        return true;
    }
    // Step to the entry after cur: repeat the block of the innermost
    // broadcast axis after the first differing axis that has repeats left.
    const int r = target_.rank();
    const bool last = cur + 1 >= s.nnz;
    const int d = last ? -1 : padded_.firstDifferingAxis(s.indices[cur], s.indices[cur + 1]);
    // Axes after d are those on which the block ends with this entry. For a 1 by 2 source in a 3
    // by 2 target with both entries stored, the last entry finds two repeats left on axis 0 and
    // goes back to entry 0, so the targets run 0, 1, 2, 3, 4, 5.
    for (int k = r - 1; k > d; --k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        if (!isBroadcast_[kk] || counter_[kk] == 0) continue;
        --counter_[kk];
        // Repeated axes further in must go through all their repeats again inside the new repeat,
        // starting from the same entry.
        for (int j = k + 1; j < r; ++j) {
            const std::size_t jj = static_cast<std::size_t>(j);
            if (!isBroadcast_[jj]) continue;
            counter_[jj] = target_.dim(j) - 1;
            blockStart_[jj] = blockStart_[kk];
        }
        entry_ = blockStart_[kk];
        return true;
    }
    entry_ = cur + 1;
    if (last) return true;
    // The walk has moved on to a new source block, so the repeated axes after d get their full
    // count again and a new start. Axes before d keep theirs, because their block is still open.
    for (int k = d + 1; k < r; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        if (!isBroadcast_[kk]) continue;
        counter_[kk] = target_.dim(k) - 1;
        blockStart_[kk] = entry_;
    }
    return true;
}

// Moves to the next element, and the first call goes to the first one. Dense data and sparse
// nonzeros have their own walks; a sparse tensor in AllElements mode counts through every target
// index and fills in stored entries as they come up, so entry 1:5 among four elements gives 0, 5,
// 0, 0. Once it has returned false it stays false until restart.
bool SdkElementCursor::advance() {
    if (done_) return false;
    bool ok;
    if (t_->isDense()) {
        ok = advanceDense();
    } else if (mode_ == SkipZeros) {
        started_ = true;
        ok = false;
        uint64_t idx;
        double v;
        while (advanceSparseEntry(idx, v))
            if (v != 0.0) {
                index_ = idx;
                value_ = v;
                ok = true;
                break;
            }
    } else {
        if (!started_) {
            started_ = true;
            if (count_ == 0) return done_ = true, false;
            index_ = 0;
            havePending_ = advanceSparseEntry(pendingIndex_, pendingValue_);
        } else {
            if (index_ + 1 >= count_) return done_ = true, false;
            ++index_;
        }
        value_ = 0.0;
        // Take every entry that falls on this index (the last one wins).
        while (havePending_ && pendingIndex_ <= index_) {
            if (pendingIndex_ == index_) value_ = pendingValue_;
            havePending_ = advanceSparseEntry(pendingIndex_, pendingValue_);
        }
        ok = true;
    }
    if (!ok) done_ = true;
    return ok;
}

// Needs a cursor that already stands on an element, and leaves it on the first element of the next
// block. With s = 4 and visited indices 1, 3, 6, the first call gives block 0 with positions 1, 3
// and the second gives block 1 with position 2. Reaching the end still returns true for the block
// just collected; the following call returns false.
bool SdkElementCursor::collectBlock(uint64_t s, uint64_t& block, std::vector<uint64_t>& positions,
                                    std::vector<double>& values) {
    positions.clear();
    values.clear();
    if (done_ || !started_ || s == 0) return false;
    block = index_ / s;
    do {
        positions.push_back(index_ % s);
        values.push_back(value_);
        if (!advance()) return true;
    } while (index_ / s == block);
    return true;
}

// ---- broadcast merge ---------------------------------------------------------------

bool SdkBroadcastMerge::addOperand(SdkTensor& t, SdkElementCursor::Mode mode) {
    // The shapes are merged in a copy, so an operand that does not fit leaves the merge as it was.
    // Operands are kept as pointers, so the tensors must stay alive and in place until the merge
    // has run.
    SdkShape common = shape_;
    if (!operands_.empty()) {
        if (!common.broadcastWith(t.shape())) return false;
    } else {
        common = t.shape();
    }
    shape_ = std::move(common);
    operands_.push_back(&t);
    modes_.push_back(mode);
    return true;
}

bool SdkBroadcastMerge::run(Callback cb, void* user) {
    return runWith([&](uint64_t e, const double* v) { return cb(user, e, v, shape_); });
}

// ---- block cursor -------------------------------------------------------------------

SdkBlockCursor::SdkBlockCursor(SdkTensor& t, int k) : t_(&t) {
    const int r = t.rank();
    k = std::clamp(k, 0, r);
    trailing_ = t.shape().sub(r - k, r);
    blockSize_ = static_cast<uint64_t>(trailing_.elementCount());
    blocks_ = blockSize_ ? t.elementCount() / blockSize_ : 0;
    if (SdkSparseData* s = t.sparseEntries()) s->ensureSorted();
}

// Each block is copied, so out does not depend on the cursor's tensor. For dense data pos_ counts
// blocks and all are returned; for sparse data it counts entries and empty blocks are passed over.
// With block size 4 and indices 1, 3, 9, block 0 has positions 1 and 3, then block 2 has position
// 1.
bool SdkBlockCursor::next(SdkTensor& out) {
    if (t_->isDense()) {
        if (pos_ >= blocks_) return false;
        block_ = pos_;
        offset_ = 0;
        out = SdkTensor(SdkDenseData::copyOf(trailing_, t_->denseEntries()->values + pos_ * blockSize_));
        ++pos_;
        return true;
    }
    const SdkSparseData& s = *t_->sparseEntries();
    if (pos_ >= s.nnz || blockSize_ == 0) return false;
    block_ = s.indices[pos_] / blockSize_;
    offset_ = s.indices[pos_] % blockSize_;
    uint64_t end = pos_;
    while (end < s.nnz && s.indices[end] / blockSize_ == block_) ++end;
    SdkSparseData part = SdkSparseData::allocate(trailing_, end - pos_);
    for (uint64_t k = pos_; k < end; ++k) {
        part.indices[k - pos_] = s.indices[k] % blockSize_;
        part.values[k - pos_] = s.values[k];
    }
    // All entries of the run lose the same block start, so their ascending order is kept and no
    // new sort is needed.
    part.sorted = true;
    out = SdkTensor(std::move(part));
    pos_ = end;
    return true;
}
