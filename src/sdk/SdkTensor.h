// The C interface's value record: a shaped array of doubles stored densely or
// as a list of (row-major flat index, value) entries, with the cursors that
// walk it element by element, the broadcast merge of several tensors and the
// tensor operations built on them.
//
// Storage rules:
// - A tensor holds exactly one part, dense or sparse, and owns that part.
// - A part either owns its arrays (allocated with std::malloc, freed with the
//   part) or only references arrays that someone else keeps alive (views and
//   parameter bindings). A dense view may share a keeper that holds its array
//   where it is (a model's stored values under a pin of its data table).
// - Elements a sparse part does not store are zero; a stored entry may hold
//   0.0 (an explicit zero). Duplicate indices are not merged. Indices are
//   below the element count: the C interface refuses others on creation.
// - Operations that walk sparse entries in index order sort them in place
//   first (also in arrays the part does not own).
//
// The zero threshold is sdk::zeroThreshold(), read at each use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/SdkShape.h"

struct SdkSparseData;

struct SdkDenseData {
    SdkShape shape;
    double* values = nullptr;  // element count of shape, row-major
    bool owns = false;
    std::shared_ptr<const void> keeper;  // of a view's array, shared by views of the view
    // What the store saw of the values when they were added, on the model's
    // views of stored values (stored values are never written): that none
    // is a NaN, and the largest magnitude, NaNs passed over (-1 unknown).
    bool withoutNaN = false;
    double largestMagnitude = -1.0;

    SdkDenseData() = default;
    SdkDenseData(const SdkDenseData&) = delete;
    SdkDenseData& operator=(const SdkDenseData&) = delete;
    SdkDenseData(SdkDenseData&& other) noexcept;
    SdkDenseData& operator=(SdkDenseData&& other) noexcept;
    ~SdkDenseData();

    // Owning, zero-filled part of the shape.
    static SdkDenseData zeros(const SdkShape& shape);
    // Owning part of the shape with unset values.
    static SdkDenseData uninitialised(const SdkShape& shape);
    // Owning copy of element-count values.
    static SdkDenseData copyOf(const SdkShape& shape, const double* values);
    // Non-owning part over the caller's array, holding its keeper if any.
    static SdkDenseData view(const SdkShape& shape, double* values, std::shared_ptr<const void> keeper = {});
    // Owning dense form: zero-filled, each stored value written at its index
    // in storage order (a later duplicate wins).
    static SdkDenseData fromSparse(const SdkSparseData& sparse);

    uint64_t count() const { return static_cast<uint64_t>(shape.elementCount()); }
};

struct SdkSparseData {
    SdkShape shape;
    uint64_t nnz = 0;
    uint64_t* indices = nullptr;
    double* values = nullptr;
    bool owns = false;  // covers both arrays
    bool sorted = false;

    SdkSparseData() = default;
    SdkSparseData(const SdkSparseData&) = delete;
    SdkSparseData& operator=(const SdkSparseData&) = delete;
    SdkSparseData(SdkSparseData&& other) noexcept;
    SdkSparseData& operator=(SdkSparseData&& other) noexcept;
    ~SdkSparseData();

    // Owning part with room for nnz entries (contents unset); sorted clear.
    static SdkSparseData allocate(const SdkShape& shape, uint64_t nnz);
    // Owning copy of both arrays in the given order; sorted clear.
    static SdkSparseData copyOf(const SdkShape& shape, uint64_t nnz, const uint64_t* indices,
                                const double* values);
    // Non-owning part over the caller's arrays; sorted clear.
    static SdkSparseData view(const SdkShape& shape, uint64_t nnz, uint64_t* indices,
                              double* values);
    // The elements not exactly 0.0 (NaN included) in index order; owning, sorted.
    static SdkSparseData fromDense(const SdkDenseData& dense);

    // Sorts the entries by index (heap sort, in place) unless known sorted.
    void ensureSorted();
    // First entry at or after `first` whose index is at least a; the entries
    // must be in index order.
    uint64_t lowerBound(uint64_t a, uint64_t first) const;
};

struct SdkTensor;

// The result of an operation that can fail on its input.
struct SdkTensorResult;

// A growable list of (flat index, value) pairs that becomes a sparse part.
class SdkCoordList {
public:
    SdkCoordList() = default;
    SdkCoordList(const SdkCoordList&) = delete;
    SdkCoordList& operator=(const SdkCoordList&) = delete;
    ~SdkCoordList();

    void push(uint64_t index, double value) {
        if (count_ + 1 >= capacity_) grow();
        indices_[count_] = index;
        values_[count_] = value;
        ++count_;
    }
    void pushAll(uint64_t offset, const SdkSparseData& part);
    uint64_t size() const { return count_; }
    const uint64_t* indices() const { return indices_; }
    const double* values() const { return values_; }
    void clear() { count_ = 0; }

private:
    friend struct SdkSparseData;
    friend SdkSparseData sparseFromCoordList(const SdkShape& shape, SdkCoordList& list);
    void grow();

    uint64_t* indices_ = nullptr;
    double* values_ = nullptr;
    uint64_t count_ = 0;
    uint64_t capacity_ = 0;
};

// A sparse part of the shape that takes over the list's arrays and count
// (owning, sorted clear); the list is left empty.
SdkSparseData sparseFromCoordList(const SdkShape& shape, SdkCoordList& list);

struct SdkTensor {
public:
    // Dense rank 0 holding 0.0.
    SdkTensor();
    SdkTensor(const SdkTensor&) = delete;
    SdkTensor& operator=(const SdkTensor&) = delete;
    // The source is left with an empty dense part (rank 0, no array).
    SdkTensor(SdkTensor&& other) noexcept;
    SdkTensor& operator=(SdkTensor&& other) noexcept;
    ~SdkTensor() = default;

    explicit SdkTensor(SdkDenseData&& dense) { setDense(std::move(dense)); }
    explicit SdkTensor(SdkSparseData&& sparse) { setSparse(std::move(sparse)); }

    // owns: copy element-count values; otherwise keep the caller's pointer.
    void makeDense(const SdkShape& shape, const double* values, bool owns);
    // owns: copy both arrays; otherwise keep the pointers. Sorted is cleared.
    void makeSparse(const SdkShape& shape, uint64_t nnz, const uint64_t* indices,
                    const double* values, bool owns);
    void setDense(SdkDenseData&& part);
    void setSparse(SdkSparseData&& part);

    // A deep, owning copy (a sparse copy keeps the stored order, unsorted).
    SdkTensor clone() const;

    bool isDense() const { return isDense_; }
    SdkDenseData* denseEntries() { return isDense_ ? &dense_ : nullptr; }
    const SdkDenseData* denseEntries() const { return isDense_ ? &dense_ : nullptr; }
    SdkSparseData* sparseEntries() { return isDense_ ? nullptr : &sparse_; }
    const SdkSparseData* sparseEntries() const { return isDense_ ? nullptr : &sparse_; }

    const SdkShape& shape() const { return isDense_ ? dense_.shape : sparse_.shape; }
    int rank() const { return shape().rank(); }
    int dim(int i) const { return shape().dim(i); }
    std::vector<int> dims() const { return shape().sizes(); }
    uint64_t elementCount() const { return static_cast<uint64_t>(shape().elementCount()); }
    bool isScalar() const { return shape().isScalar(); }
    bool isVector() const { return shape().isVector(); }
    bool isMatrix() const { return shape().isMatrix(); }

    // Dense: element 0; sparse: the first stored value, 0.0 without entries.
    double firstValue() const;
    // Sets every dense value (nothing for sparse storage).
    void fill(double x);
    // Makes this a non-owning view of source's arrays under a shape of the
    // same element count (false, and no change, otherwise).
    bool viewAs(SdkTensor& source, const SdkShape& shape);
    // Replaces the shape when the element counts agree; false otherwise.
    bool reshape(const SdkShape& shape);

    // Converts in place: dense to sparse (fromDense), sparse to dense.
    void toggle();

    // ---- elementwise arithmetic (results have the storage kind of a) ----
    static SdkTensorResult add(SdkTensor& a, SdkTensor& b);
    static SdkTensorResult sub(SdkTensor& a, SdkTensor& b);
    static SdkTensorResult mul(SdkTensor& a, SdkTensor& b);
    // Fails when the shapes do not broadcast or a divisor element is 0.0.
    static SdkTensorResult div(SdkTensor& a, SdkTensor& b);
    static SdkTensorResult pow(SdkTensor& a, SdkTensor& b);
    // Batched matrix product over the last two axes.
    static SdkTensorResult matmul(SdkTensor& a, SdkTensor& b);

    // Elementwise map; the kernel returns false to refuse a value (the result
    // then fails). Same shape and storage kind, no zero threshold applied.
    using UnaryKernel = bool (*)(double x, double& out);
    static SdkTensorResult map(SdkTensor& t, UnaryKernel f);
    static SdkTensor negate(SdkTensor& t);
    static SdkTensor abs(SdkTensor& t);
    static SdkTensor exp(SdkTensor& t);
    static SdkTensor log(SdkTensor& t);
    static SdkTensor negLog(SdkTensor& t);
    static SdkTensor huber(SdkTensor& t);
    static SdkTensor sqrt(SdkTensor& t);
    static SdkTensor squaredHinge(SdkTensor& t);
    static SdkTensor logistic(SdkTensor& t);
    static SdkTensor entropy(SdkTensor& t);
    static SdkTensor reciprocal(SdkTensor& t);

    // Calls f(acc, x) for every element in flat order (runs of implicit zeros
    // that leave acc unchanged are skipped); false from f aborts, and acc then
    // keeps its start value.
    using FoldFn = bool (*)(double& acc, double x, void* user);
    static bool fold(SdkTensor& t, FoldFn f, double& acc, void* user = nullptr);
    // Sum of all values (dense) or stored values (sparse).
    static double sum(const SdkTensor& t);
    // Diagonal sum of a square rank-2 tensor, 0.0 for any other shape.
    static double trace(const SdkTensor& t);
    // Reverses the flat order in place.
    static void reverse(SdkTensor& t);

    // Sub-grid of the first n axes (stop < 0: a single index, the axis goes);
    // fails by the rule of SdkShape::slice.
    static SdkTensorResult slice(SdkTensor& t, int n, const int* start, const int* stop,
                                 const int* step);
    // All axes reversed; storage kind kept.
    static SdkTensor transposed(const SdkTensor& t);

private:
    SdkDenseData dense_;
    SdkSparseData sparse_;
    bool isDense_ = true;
};

struct SdkTensorResult {
    bool ok = false;
    SdkTensor tensor;

    static SdkTensorResult failed() { return {}; }
    static SdkTensorResult of(SdkTensor&& t) {
        SdkTensorResult r;
        r.ok = true;
        r.tensor = std::move(t);
        return r;
    }
};

// ---- element cursors -------------------------------------------------------

// Walks one tensor's elements in ascending flat-index order of a target shape
// the tensor broadcasts to (initially its own shape). Skip-zeros mode visits
// only elements not exactly 0.0 (NaN is visited); all-elements mode visits
// every target element.
class SdkElementCursor {
public:
    enum Mode { SkipZeros = 0, AllElements = 1 };

    // Sorts a sparse tensor's entries first.
    SdkElementCursor(SdkTensor& t, Mode mode);

    // False unless the tensor's shape broadcasts to target; restarts.
    bool setTarget(const SdkShape& target);
    // Moves to the next visited element (the first call to the first one).
    bool advance();
    uint64_t index() const { return index_; }
    double value() const { return value_; }
    // The current element and the following ones of the same block of size
    // s (block number = index / s), as (index mod s, value); stops on the
    // first element of another block. False when the cursor has run out.
    bool collectBlock(uint64_t s, uint64_t& block, std::vector<uint64_t>& positions,
                      std::vector<double>& values);

private:
    void restart();
    bool advanceDense();
    bool advanceSparseEntry(uint64_t& target, double& value);
    uint64_t sparseTargetIndex(uint64_t entry) const;

    SdkTensor* t_;
    Mode mode_;
    SdkShape target_;
    bool started_ = false;
    bool done_ = false;
    uint64_t index_ = 0;
    double value_ = 0.0;
    uint64_t count_ = 0;  // target element count

    // Dense form: odometer over the target with the source offset.
    bool identity_ = true;
    std::vector<int> coord_;
    std::vector<int64_t> srcStride_;  // per target axis, 0 where broadcast
    int64_t offset_ = 0;

    // Sparse form.
    bool broadcast_ = false;          // some axis repeats
    SdkShape padded_;                 // source shape padded to the target rank
    std::vector<uint64_t> tgtStride_;
    std::vector<uint64_t> padStride_;
    std::vector<char> isBroadcast_;
    std::vector<int> counter_;         // repeat counters of broadcast axes
    std::vector<uint64_t> blockStart_;  // first entry of each axis's block
    uint64_t entry_ = 0;               // next entry to take
    bool entriesDone_ = false;
    // All-elements mode over sparse storage: the pending stored element.
    bool havePending_ = false;
    uint64_t pendingIndex_ = 0;
    double pendingValue_ = 0.0;
};

// Walks several tensors together over the broadcast of their shapes.
class SdkBroadcastMerge {
public:
    // Called at every index where some operand has a visited element, with
    // one value per operand (0.0 where an operand has none); false stops.
    using Callback = bool (*)(void* user, uint64_t index, const double* values,
                              const SdkShape& shape);

    // False (operand not added) when the shapes do not broadcast.
    bool addOperand(SdkTensor& t, SdkElementCursor::Mode mode);
    const SdkShape& shape() const { return shape_; }
    std::size_t size() const { return operands_.size(); }
    // True when it ran to the end, false when the callback stopped it.
    bool run(Callback cb, void* user);

    template <class F>
    bool runWith(F&& f) {
        std::vector<SdkElementCursor> cursors;
        cursors.reserve(operands_.size());
        for (std::size_t i = 0; i < operands_.size(); ++i) {
            cursors.emplace_back(*operands_[i], modes_[i]);
            cursors.back().setTarget(shape_);
        }
        std::vector<char> live(operands_.size());
        for (std::size_t i = 0; i < cursors.size(); ++i) live[i] = cursors[i].advance();
        std::vector<double> values(operands_.size());
        for (;;) {
            bool any = false;
            uint64_t e = 0;
            for (std::size_t i = 0; i < cursors.size(); ++i)
                if (live[i] && (!any || cursors[i].index() < e)) {
                    e = cursors[i].index();
                    any = true;
                }
            if (!any) return true;
            for (std::size_t i = 0; i < cursors.size(); ++i) {
                values[i] = 0.0;
                if (live[i] && cursors[i].index() == e) {
                    values[i] = cursors[i].value();
                    live[i] = cursors[i].advance();
                }
            }
            if (!f(e, values.data())) return false;
        }
    }

private:
    std::vector<SdkTensor*> operands_;
    std::vector<SdkElementCursor::Mode> modes_;
    SdkShape shape_;
};

// Walks a tensor in consecutive blocks of its last k axes. Dense storage
// yields every block; sparse storage only blocks with stored entries.
class SdkBlockCursor {
public:
    SdkBlockCursor(SdkTensor& t, int k);
    // The next block as a new owning tensor of the trailing shape.
    bool next(SdkTensor& out);
    // (block number, offset in the block of its first element) of the block
    // last returned by next.
    std::pair<uint64_t, uint64_t> blockIndex() const { return {block_, offset_}; }

private:
    SdkTensor* t_;
    SdkShape trailing_;
    uint64_t blockSize_ = 1;
    uint64_t blocks_ = 0;
    uint64_t pos_ = 0;  // next block (dense) or next entry (sparse)
    uint64_t block_ = 0, offset_ = 0;
};

// Walks the positions of a slice over a source shape in row-major order.
class SdkSliceCursor {
public:
    SdkSliceCursor(const SdkShape& source, int n, const int* start, const int* stop,
                   const int* step);
    bool next();
    uint64_t sourceIndex() const { return source_; }
    uint64_t resultIndex() const;
    // Moves to the first position whose source index exceeds a.
    bool seekAfter(uint64_t a);

private:
    struct Axis {
        int64_t start, stop, step, c;
    };
    std::vector<Axis> axes_;
    std::vector<uint64_t> stride_;  // source strides
    std::vector<uint64_t> extent_;  // result extents
    uint64_t source_ = 0;
    bool started_ = false;
    bool done_ = false;
};
