/*
 * Works out the result shapes of broadcasts, matrix products and slices, and maps between
 * row-major flat indices and axis coordinates. The operations that can refuse their input build
 * the new sizes in a local and assign them to the shape only after the last check, so a false
 * return leaves it as it was. Matrix products build on the others: vectors are padded to matrices,
 * the leading axes are cut off and broadcast, and the last two sizes are matched. The index
 * functions walk from the last axis to the first with a running product of sizes.
 */
#include "sdk/SdkShape.h"

#include <algorithm>
#include <cstdint>

SdkShape::SdkShape(int rank, const int* sizes) {
    // A negative rank ends up as a scalar here, so a caller that must refuse one has to test it
    // beforehand.
    if (rank <= 0) return;
    sizes_.assign(static_cast<std::size_t>(rank), 0);
    if (sizes) std::copy(sizes, sizes + rank, sizes_.begin());
}

int64_t SdkShape::elementCount() const {
    // A size 0 anywhere makes the count 0, however large the others are.
    if (std::find(sizes_.begin(), sizes_.end(), 0) != sizes_.end()) return 0;
    int64_t n = 1;
    // Negative sizes are multiplied like others, {-2, 3} giving -6, so the count alone does not
    // validate a shape; hasNegativeSize does.
    for (int s : sizes_)
        if (__builtin_mul_overflow(n, static_cast<int64_t>(s), &n)) return INT64_MAX;
    return n;
}

bool SdkShape::hasNegativeSize() const {
    return std::any_of(sizes_.begin(), sizes_.end(), [](int s) { return s < 0; });
}

void SdkShape::padOnes(int k) {
    if (k > 0) sizes_.insert(sizes_.end(), static_cast<std::size_t>(k), 1);
    if (k < 0) sizes_.insert(sizes_.begin(), static_cast<std::size_t>(-k), 1);
}

void SdkShape::append(const SdkShape& other) {
    sizes_.insert(sizes_.end(), other.sizes_.begin(), other.sizes_.end());
}

SdkShape SdkShape::sub(int begin, int end) const {
    begin = std::max(begin, 0);
    end = std::min(end, rank());
    if (end <= begin) return {};
    return SdkShape(std::vector<int>(sizes_.begin() + begin, sizes_.begin() + end));
}

void SdkShape::transpose() { std::reverse(sizes_.begin(), sizes_.end()); }

bool SdkShape::broadcastWith(const SdkShape& other) {
    const int r = std::max(rank(), other.rank());
    std::vector<int> out(static_cast<std::size_t>(r));
    for (int i = 0; i < r; ++i) {
        // Axes pair up from the last one, and an axis the shorter shape lacks counts as 1: {4, 1,
        // 3} with {5, 1} gives {4, 5, 3}.
        const int a = i < rank() ? sizes_[sizes_.size() - 1 - i] : 1;
        const int b = i < other.rank() ? other.sizes_[other.sizes_.size() - 1 - i] : 1;
        int s;
        if (a == b) s = a;
        else if (a == 1) s = b;
        else if (b == 1) s = a;
        else return false;
        out[static_cast<std::size_t>(r - 1 - i)] = s;
    }
    sizes_ = std::move(out);
    return true;
}

bool SdkShape::canBroadcastTo(const SdkShape& target) const {
    if (rank() > target.rank()) return false;
    for (int i = 0; i < rank(); ++i) {
        const int a = sizes_[sizes_.size() - 1 - i];
        const int t = target.sizes_[target.sizes_.size() - 1 - i];
        // One-way rule: only this shape's 1s may stretch, so a 3 against a target 1 fails although
        // broadcastWith would accept the pair.
        if (a != t && a != 1) return false;
    }
    return true;
}

bool SdkShape::matmulOperands(const SdkShape& other, SdkShape& left, SdkShape& right) {
    if (isScalar() || other.isScalar()) return false;
    SdkShape l = *this, r = other;
    const bool leftVector = l.isVector(), rightVector = r.isVector();
    // A left vector acts as one row and a right vector as one column; the added axis stays in the
    // operand shapes but is left out of the result. So {3} times {5, 3, 2} yields {5, 2}, with
    // left {5, 1, 3} and right {5, 3, 2}.
    if (leftVector) l.padOnes(-1);
    if (rightVector) r.padOnes(1);
    SdkShape batch = l.sub(0, l.rank() - 2);
    if (!batch.broadcastWith(r.sub(0, r.rank() - 2))) return false;
    const int lRows = l.dim(l.rank() - 2), lCols = l.dim(l.rank() - 1);
    const int rRows = r.dim(r.rank() - 2), rCols = r.dim(r.rank() - 1);
    if (lCols != rRows) return false;
    SdkShape result = batch;
    if (!leftVector) result.push(lRows);
    if (!rightVector) result.push(rCols);
    left = batch;
    left.push(lRows, lCols);
    right = batch;
    right.push(rRows, rCols);
    sizes_ = std::move(result.sizes_);
    return true;
}

bool SdkShape::matmulWith(const SdkShape& other) {
    SdkShape left, right;
    return matmulOperands(other, left, right);
}

bool SdkShape::slice(int n, const int* start, const int* stop, const int* step) {
    if (n < 0 || n > rank()) return false;
    if (n == 0) return true;
    if (!start || !stop || !step) return false;
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
        const int size = sizes_[static_cast<std::size_t>(k)];
        if (start[k] < 0 || step[k] <= 0) return false;
        if (stop[k] < 0) {
            // A single index removes the axis; it must name an element.
            if (start[k] >= size) return false;
            continue;
        }
        // The stop is clamped to the axis, so a start equal to the size gives an empty axis and a
        // larger one is refused.
        const int len = std::min(size, stop[k]) - start[k];
        if (len < 0) return false;
        // Rounds up without adding to len, which could overflow for a huge step. Size 10 with 2,
        // 20, 3 has len 8 and keeps 3 elements: 2, 5 and 8.
        out.push_back(len / step[k] + (len % step[k] != 0 ? 1 : 0));
    }
    out.insert(out.end(), sizes_.begin() + n, sizes_.end());
    sizes_ = std::move(out);
    return true;
}

void SdkShape::strides(uint64_t* out) const {
    uint64_t s = 1;
    for (int k = rank() - 1; k >= 0; --k) {
        // Sizes {2, 3, 4} give strides 12, 4, 1.
        out[k] = s;
        s *= static_cast<uint64_t>(sizes_[static_cast<std::size_t>(k)]);
    }
}

uint64_t SdkShape::broadcastSourceIndex(const SdkShape& operand, uint64_t flat) const {
    uint64_t result = 0;
    uint64_t inner = 1;         // product of the target sizes after the axis
    uint64_t operandStride = 1;  // operand stride of the aligned axis
    for (int i = 0; i < rank(); ++i) {
        const int k = rank() - 1 - i;
        const uint64_t size = static_cast<uint64_t>(sizes_[static_cast<std::size_t>(k)]);
        const uint64_t coord = size == 0 ? 0 : (flat % (inner * size)) / inner;
        if (i < operand.rank()) {
            const int ok = operand.rank() - 1 - i;
            const uint64_t osize = static_cast<uint64_t>(operand.sizes_[static_cast<std::size_t>(ok)]);
            // On an axis stretched from size 1 only coordinate 0 passes, and it adds nothing, so
            // the one element repeats. Target {2, 3}, operand {2, 1}, flat 5: coordinates (1, 2)
            // map to operand index 1.
            if (coord < osize) result += coord * operandStride;
            operandStride *= osize;
        }
        inner *= size;
    }
    return result;
}

int SdkShape::firstDifferingAxis(uint64_t a, uint64_t b) const {
    int first = rank();
    uint64_t inner = 1;
    for (int k = rank() - 1; k >= 0; --k) {
        const uint64_t size = static_cast<uint64_t>(sizes_[static_cast<std::size_t>(k)]);
        const uint64_t outer = inner * size;
        // Later passes overwrite first with a smaller axis, so the smallest differing one remains.
        // After a size 0 the product stays 0, and this test keeps it from being a divisor.
        if (outer != 0 && (a % outer) / inner != (b % outer) / inner) first = k;
        inner = outer;
    }
    return first;
}

void SdkShape::exportTo(int* rank, int* sizes) const {
    if (rank) *rank = this->rank();
    // The destination needs room for rank entries; passing null sizes first lets a caller learn
    // the rank.
    if (sizes) std::copy(sizes_.begin(), sizes_.end(), sizes);
}
