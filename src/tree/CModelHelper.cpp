// Readers of model data through the C interface. Their failures carry the
// fixed (file, line) pairs below, which the solve front end matches on.
#include "tree/CModelHelper.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "admm.h"
#include "expr/ArrayLayout.h"
#include "expr/ErrorSites.h"
#include "expr/MatrixShape.h"
#include "expr/TensorShape.h"
#include "matrix/COO.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "sdk/SdkModel.h"
#include "sdk/SdkTensor.h"
#include "tree/ModelMirror.h"
#include "util/BufferCache.h"
#include "util/MyException.h"

namespace zq {

namespace {

constexpr const char* kHelper = "CModelHelper";

// The second half of each failure pair. These values are labels, not positions in the source, so
// they must stay put when code moves. Some cover several checks: DenseDims stands for a failed or
// inconsistent dimension read as well as for a negative dimension.
enum Site : int {
    ShapeCount = 13,
    ShapeDims = 15,
    SliceCount = 21,
    SliceLists = 29,
    DenseCreate = 42,
    SparseCreate = 56,
    DenseSliceDest = 74,
    DenseSliceOp = 76,
    DenseSliceRank = 81,
    DenseSliceDims = 82,
    DenseSliceValues = 90,
    DenseSliceDestroy = 93,
    DenseRank = 104,
    DenseScalar = 111,
    DenseDims = 117,
    DenseValues = 120,
    SparseCount = 167,
    SparseEntries = 173,
    SparseSliceDest = 182,
    SparseSliceOp = 183,
    SparseSliceRank = 189,
    SparseSliceCount = 191,
    SparseSliceEntries = 195,
    SparseSliceDestroy = 199,
    DenseSliceRejected = 212,
    DenseMissing = 227,
    SparseSliceRejected = 232,
    SparseMissing = 241,
    VarSliceRejected = 281,
};

// Being noreturn, it lets callers use a pointer or buffer directly after the check that guards it.
[[noreturn]] void readFailed(int line) { throw CPythonGetError(kHelper, line); }

// A null model and an index without an entry fail alike. The reference is to the model's own
// entry, so what getDenseTensor stores through it is found again by later calls.
EntityEntry& denseEntryOf(ModelMirror* model, int index) {
    EntityEntry* e = model ? model->denseEntry(index) : nullptr;
    if (!e) readFailed(DenseMissing);
    return *e;
}

EntityEntry& sparseEntryOf(ModelMirror* model, int index) {
    EntityEntry* e = model ? model->sparseEntry(index) : nullptr;
    if (!e) readFailed(SparseMissing);
    return *e;
}

// Row-major rows x cols into column-major.
brask::DenseStorage<double> toColumnMajor(const std::vector<double>& v, int rows, int cols) {
    // v must hold exactly rows times cols values. A 2x3 input 1 2 3 4 5 6 comes out as 1 4 2 5 3
    // 6. Empty input skips the copy, as its data pointer may be null.
    brask::DenseStorage<double> out(v.size());
    if (!v.empty()) rowMajorToColMajor(out.data(), v.data(), rows, cols);
    return out;
}

// Takes the slice and the entity's shape, and refuses a result without rows or columns; rows are
// tested first, so a result lacking both reports the rows.
MatrixShape resultShape(const SliceRange& s, const std::vector<int>& d) {
    MatrixShape m = sliceMatrixShape(s, d);
    if (m.rows < 1) throw DimConsistentException(expr_error::kRowsBelowOne);
    if (m.cols < 1) throw DimConsistentException(expr_error::kColsBelowOne);
    return m;
}

// The slice as the C interface takes it: start, stop and step lists.
struct CSlice {
    std::vector<int> start, stop, step;
};

// The repeat list is left behind, because the slice call has no parameter for it.
CSlice cSliceOf(const SliceRange& s) {
    CSlice c;
    c.start = s.start;
    c.stop = s.stop;
    c.step = s.step;
    return c;
}

}  // namespace

// Asks twice: once with a null buffer for the number of dimensions, then again to fill a buffer of
// that size. A different count on the second call is a failure. Zero dimensions give an empty
// vector.
std::vector<int> getShape(SdkModel* handle, int shapeIndex) {
    int ndim = 0;
    if (admm_get_shape(handle, shapeIndex, &ndim, nullptr) != 0 || ndim < 0) readFailed(ShapeCount);
    std::vector<int> dims(static_cast<std::size_t>(ndim), 0);
    int again = 0;
    if (admm_get_shape(handle, shapeIndex, &again, dims.data()) != 0 || again != ndim) readFailed(ShapeDims);
    return dims;
}

// Uses the same two calls as getShape, with three lists of one length. The interface returns no
// repeat counts, so each axis gets 1.
SliceRange getSlice(SdkModel* handle, int rangeIndex) {
    int n = 0;
    if (admm_get_slice(handle, rangeIndex, &n, nullptr, nullptr, nullptr) != 0 || n < 0) readFailed(SliceCount);
    SliceRange s;
    s.start.assign(n, 0);
    s.stop.assign(n, 0);
    s.step.assign(n, 0);
    s.repeat.assign(n, 1);
    int again = 0;
    if (admm_get_slice(handle, rangeIndex, &again, s.start.data(), s.stop.data(), s.step.data()) != 0 || again != n)
        readFailed(SliceLists);
    return s;
}

// Reports failure by nullptr instead of throwing, leaving the choice of error to the caller. On
// success the caller takes over the raw pointer; until then the unique_ptr frees the tensor.
SdkTensor* viewDenseEntity(SdkModel* handle, int index) {
    if (!handle) return nullptr;
    auto t = std::make_unique<SdkTensor>();
    if (handle->viewDense(index, *t) != ADMM_OKAY) return nullptr;
    return t.release();
}

// The first call creates the tensor and keeps it in the entry; later calls return that same
// pointer, so callers must not destroy it. The entry is written only after success, so a failed
// attempt leaves nothing half cached.
SdkTensor* getDenseTensor(SdkModel* handle, ModelMirror* model, int index) {
    EntityEntry& e = denseEntryOf(model, index);
    if (e.created && e.tensor) return e.tensor;
    SdkTensor* t = viewDenseEntity(handle, index);
    if (!t) readFailed(DenseCreate);
    e.tensor = t;
    e.created = true;
    return t;
}

// Caches like getDenseTensor, but obtains the tensor through the C interface.
SdkTensor* getSparseTensor(SdkModel* handle, ModelMirror* model, int index) {
    EntityEntry& e = sparseEntryOf(model, index);
    if (e.created && e.tensor) return e.tensor;
    SdkTensor* t = nullptr;
    if (admm_create_from_model(&t, handle, 0, index) != 0 || !t) readFailed(SparseCreate);
    e.tensor = t;
    e.created = true;
    return t;
}

// Turns a slice of a variable into a view: the index ranges say which elements it covers, and rows
// and columns give them a matrix shape. A slice that does not fit the shape is rejected before
// anything is computed from it.
Var getSliceVar(const Memory& memory, const std::vector<int>& shape, const SliceRange& slice) {
    if (!slice.checkAgainstShape(shape)) throw DimConsistentException(kHelper, VarSliceRejected);
    SliceRange n = normalizeSliceRange(slice, shape);
    MatrixShape m = sliceMatrixShape(slice, shape);
    RangeList ranges = sliceIndexRanges(shape, n);
    // A selection spanning more than one trailing matrix block has no matrix
    // shape; the forms built over a view need one.
    if (static_cast<std::uint64_t>(m.rows) * static_cast<std::uint64_t>(m.cols) != totalLength(ranges))
        throw DimConsistentException(kHelper, VarSliceRejected,
                                     "Variable \"" + memory.name() +
                                         "\" is used over more than one matrix block of its " +
                                         std::to_string(shape.size()) +
                                         " dimensions; use it through slices of at most two dimensions");
    return Var(memory, std::move(ranges), m.rows, m.cols);
}

// Has three routes to column-major values: a scalar, a whole entity of one or two dimensions
// copied from the stored rows, and a true slice computed through a temporary tensor. They meet at
// the end, where the element count is checked against the shape derived from the slice.
std::shared_ptr<Value> getDenseValue(SdkModel* handle, int index, ModelMirror* model, const SliceRange& slice) {
    EntityEntry& e = denseEntryOf(model, index);
    const std::vector<int>& d = e.shape;
    if (!slice.checkAgainstShape(d)) throw DimConsistentException(kHelper, DenseSliceRejected);
    SliceRange n = normalizeSliceRange(slice, d);
    brask::DenseStorage<double> colMajor;
    // Magnitudes are never negative, so -1 marks the value as unknown; it stays so for scalars and
    // slices.
    double largest = -1.0;  // the values' largest magnitude, when the store saw it
    if (n.empty()) {
        int ndim = 0;
        if (admm_get_dense(handle, index, &ndim, nullptr, nullptr) != 0 || ndim < 0) readFailed(DenseRank);
        if (ndim == 0) {
            double v = 0.0;
            if (admm_get_dense(handle, index, &ndim, nullptr, &v) != 0) readFailed(DenseScalar);
            colMajor = {v};
        } else {
            // Must precede the dimension read below, whose buffer has room for two entries.
            if (ndim > 2) throw DimConsistentException(kHelper, __LINE__);
            // The preset ones give a one-dimensional entity its missing column count: a vector of
            // 5 becomes 5x1.
            std::vector<int> dims{1, 1};
            int again = 0;
            if (admm_get_dense(handle, index, &again, dims.data(), nullptr) != 0 || again != ndim)
                readFailed(DenseDims);
            // Checked before sizing the storage, since a negative int would turn into a huge
            // unsigned size.
            if (dims[0] < 0 || dims[1] < 0) readFailed(DenseDims);
            // Straight from the stored rows into the column-major matrix: one
            // pass over the data, however large.
            const double* stored = nullptr;
            colMajor.resize(static_cast<std::size_t>(dims[0]) * dims[1]);  // unset until the copy
            // A null pointer is accepted only when there are no elements to copy.
            if (admm_get_dense_ref(handle, index, &stored) != 0 || (!colMajor.empty() && !stored))
                readFailed(DenseValues);
            if (!colMajor.empty()) rowMajorToColMajor(colMajor.data(), stored, dims[0], dims[1]);
            // The entity's view (the tree's leaf) carries what the store saw
            // of these very values.
            if (e.created && e.tensor)
                if (const SdkDenseData* seen = e.tensor->denseEntries(); seen && seen->values == stored)
                    largest = seen->largestMagnitude;
        }
    } else {
        SdkTensor* src = getDenseTensor(handle, model, index);
        SdkTensor* dst = nullptr;
        double one = 1.0;
        // The slice call needs an existing destination, so this starts as a scalar placeholder.
        // dst is a raw pointer: each explicit failure exit below destroys it before throwing, and
        // a new exit must do the same.
        if (admm_create_dense(&dst, 0, nullptr, &one) != 0 || !dst) readFailed(DenseSliceDest);
        CSlice c = cSliceOf(n);
        if (admm_tensor_slice_op(src, static_cast<int>(n.axes()), c.start.data(), c.stop.data(), c.step.data(),
                                 dst) != 0) {
            admm_destroy_tensor(dst);
            readFailed(DenseSliceOp);
        }
        int rank = 0;
        if (admm_tensor_get_shape(dst, &rank, nullptr) != 0 || rank < 0) {
            admm_destroy_tensor(dst);
            readFailed(DenseSliceRank);
        }
        // Ranks above 2 stop here, because the next call writes one entry per dimension into a
        // buffer of two.
        if (rank > 2) {
            admm_destroy_tensor(dst);
            throw DimConsistentException(kHelper, __LINE__);
        }
        std::vector<int> dims{1, 1};
        if (admm_tensor_get_shape(dst, &rank, dims.data()) != 0) {
            admm_destroy_tensor(dst);
            readFailed(DenseSliceDims);
        }
        // A scalar counts as 1 element, a vector of 5 as 5, a 2x3 result as 6.
        std::size_t count = rank == 0 ? 1 : static_cast<std::size_t>(dims[0]) * (rank == 2 ? dims[1] : 1);
        if (rank == 1) dims[1] = 1;
        std::vector<double> buf(count, 0.0);
        if (admm_tensor_get_dense(dst, buf.data()) != 0) {
            admm_destroy_tensor(dst);
            readFailed(DenseSliceValues);
        }
        // The values are already in buf, so the temporary can go before the conversion; a failed
        // destroy still fails the read.
        if (admm_destroy_tensor(dst) != 0) readFailed(DenseSliceDestroy);
        if (rank == 0) colMajor.assign(buf.begin(), buf.end());
        else colMajor = toColumnMajor(buf, dims[0], dims[1]);
    }
    MatrixShape m = resultShape(slice, d);
    // The final shape comes from the slice, not from the temporary's dimensions, so the two must
    // agree in count. One-dimensional data has the same order whether it ends up as a row or a
    // column.
    if (colMajor.size() != static_cast<std::size_t>(m.rows) * m.cols)
        throw DimConsistentException(kHelper, __LINE__);
    auto out = std::make_shared<brask::DenseMat<double>>(m.rows, m.cols, std::move(colMajor));
    out->setKnownLargestMagnitude(largest);
    return out;
}

// Gathers flat indices and values from one of three sources: the arrays of an already created
// tensor, a fresh read of the whole entity, or a temporary slice tensor. Only the last two fill
// idx and vals; leaf decides at the end which arrays are used.
std::shared_ptr<Value> getSparseValue(SdkModel* handle, int index, ModelMirror* model, const SliceRange& slice) {
    EntityEntry& e = sparseEntryOf(model, index);
    const std::vector<int>& d = e.shape;
    if (!slice.checkAgainstShape(d)) throw DimConsistentException(kHelper, SparseSliceRejected);
    SliceRange n = normalizeSliceRange(slice, d);
    std::vector<std::int64_t, util::UnsetCachedAllocator<std::int64_t>> idx;
    std::vector<double, util::UnsetCachedAllocator<double>> vals;
    // The whole entity, already read for its tree leaf: its arrays are the
    // store's run as it is, read in place.
    const SdkSparseData* leaf = n.empty() && e.created && e.tensor ? e.tensor->sparseEntries() : nullptr;
    if (!leaf && n.empty()) {
        int nnz = 0;
        if (admm_get_sparse(handle, index, nullptr, nullptr, &nnz, nullptr, nullptr) != 0 || nnz < 0)
            readFailed(SparseCount);
        idx.resize(static_cast<std::size_t>(nnz));
        vals.resize(static_cast<std::size_t>(nnz));
        // The buffers were sized from the first count, so a second count that differs is treated
        // as a failure.
        int again = 0;
        if (admm_get_sparse(handle, index, nullptr, nullptr, &again, idx.data(), vals.data()) != 0 || again != nnz)
            readFailed(SparseEntries);
    } else if (!leaf) {
        SdkTensor* src = getSparseTensor(handle, model, index);
        SdkTensor* dst = nullptr;
        std::int64_t zero = 0;
        double one = 1.0;
        // The placeholder has a single entry of value 1 at index 0. As in getDenseValue, the
        // failure exits below must destroy dst before they throw.
        if (admm_create_sparse(&dst, 0, nullptr, 1, &zero, &one) != 0 || !dst) readFailed(SparseSliceDest);
        CSlice c = cSliceOf(n);
        if (admm_tensor_slice_op(src, static_cast<int>(n.axes()), c.start.data(), c.stop.data(), c.step.data(),
                                 dst) != 0) {
            admm_destroy_tensor(dst);
            readFailed(SparseSliceOp);
        }
        int rank = 0;
        if (admm_tensor_get_shape(dst, &rank, nullptr) != 0) {
            admm_destroy_tensor(dst);
            readFailed(SparseSliceRank);
        }
        std::int64_t nnz = 0;
        if (admm_tensor_get_sparse(dst, &nnz, nullptr, nullptr) != 0 || nnz < 0) {
            admm_destroy_tensor(dst);
            readFailed(SparseSliceCount);
        }
        idx.resize(static_cast<std::size_t>(nnz));
        vals.resize(static_cast<std::size_t>(nnz));
        // A slice with no entries skips the second read and goes on with empty arrays, which still
        // produce a matrix of the full shape.
        if (nnz > 0 && admm_tensor_get_sparse(dst, &nnz, idx.data(), vals.data()) != 0) {
            admm_destroy_tensor(dst);
            readFailed(SparseSliceEntries);
        }
        if (admm_destroy_tensor(dst) != 0) readFailed(SparseSliceDestroy);
    }
    MatrixShape m = resultShape(slice, d);
    // The kind follows the fill, as for any triplets: coordinate form for a
    // few entries, compressed columns for more, dense past 5 % of the shape.
    // The matrix keeps the entity's shape, not just the extent of its entries.
    const std::int64_t* flat = leaf ? reinterpret_cast<const std::int64_t*>(leaf->indices) : idx.data();
    const double* values = leaf ? leaf->values : vals.data();
    // The count must come from the same source as the arrays: with a leaf, idx and vals were never
    // filled and their size is 0.
    const std::size_t count = leaf ? static_cast<std::size_t>(leaf->nnz) : idx.size();
    // Indices are row-major positions in the result: in a 3x4 matrix, index 6 is row 1, column 2,
    // counting from 0.
    return brask::fromRowMajorEntries(flat, values, count, m.rows, m.cols);
}

// Each thread has its own text, empty at first. The returned reference is writable and stays valid
// until that thread ends, so a message set on one thread is not seen from another calling this
// function.
std::string& errorMessage() {
    thread_local std::string text;
    return text;
}

}  // namespace zq
