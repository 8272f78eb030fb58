// The shape record of the C interface: a rank and owned axis sizes (rank 0 is
// a scalar), with the shape rules every entity and tensor follows: broadcasting
// aligned at the last axis, matrix products over batch axes, transposition,
// slicing and row-major strides.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

class SdkShape {
public:
    SdkShape() = default;
    // Copies rank sizes; a null sizes pointer with rank > 0 gives zeros.
    SdkShape(int rank, const int* sizes);
    explicit SdkShape(std::vector<int> sizes) : sizes_(std::move(sizes)) {}
    SdkShape(std::initializer_list<int> sizes) : sizes_(sizes) {}
    SdkShape(const SdkShape&) = default;
    SdkShape& operator=(const SdkShape&) = default;
    // The source is left with rank 0.
    SdkShape(SdkShape&& other) noexcept : sizes_(std::move(other.sizes_)) { other.sizes_.clear(); }
    SdkShape& operator=(SdkShape&& other) noexcept {
        sizes_ = std::move(other.sizes_);
        other.sizes_.clear();
        return *this;
    }

    int rank() const { return static_cast<int>(sizes_.size()); }
    int dim(int i) const { return sizes_[static_cast<std::size_t>(i)]; }
    const std::vector<int>& sizes() const { return sizes_; }
    // Product of the sizes (1 for rank 0, 0 when any size is 0); INT64_MAX
    // when it does not fit.
    int64_t elementCount() const;
    bool isScalar() const { return sizes_.empty(); }
    bool isVector() const { return sizes_.size() == 1; }
    bool isMatrix() const { return sizes_.size() == 2; }
    // True when a size is negative.
    bool hasNegativeSize() const;

    // k > 0 appends k axes of size 1, k < 0 inserts -k in front.
    void padOnes(int k);
    void push(int size) { sizes_.push_back(size); }
    void push(int size0, int size1) {
        sizes_.push_back(size0);
        sizes_.push_back(size1);
    }
    void append(const SdkShape& other);
    // Axes begin .. end-1 (empty when end <= begin), clamped to the rank.
    SdkShape sub(int begin, int end) const;
    void transpose();

    // In-place broadcast; false (and no change) when an aligned pair of sizes
    // is neither equal nor has a 1. A size 0 against a size 1 gives 0.
    bool broadcastWith(const SdkShape& other);
    // True when this shape broadcasts to target unchanged.
    bool canBroadcastTo(const SdkShape& target) const;
    // In-place matrix-product shape; false (no change) when they do not fit.
    bool matmulWith(const SdkShape& other);
    // As matmulWith, also yielding the expanded operand shapes (batch axes
    // broadcast, then each operand's last two sizes).
    bool matmulOperands(const SdkShape& other, SdkShape& left, SdkShape& right);
    // In-place slice of the first n axes; false (no change) when the slice is
    // invalid: n outside 0..rank, a negative start, a step below 1, a start
    // past the stop of a kept axis, or an index axis (stop < 0) whose index
    // lies outside the axis.
    bool slice(int n, const int* start, const int* stop, const int* step);

    // Row-major strides (rank entries).
    void strides(uint64_t* out) const;
    // Flat index in `operand` of the element that target element `flat` of
    // this (the broadcast target) shape comes from.
    uint64_t broadcastSourceIndex(const SdkShape& operand, uint64_t flat) const;
    // Smallest axis at which the coordinates of two flat indices differ; rank
    // when none does.
    int firstDifferingAxis(uint64_t a, uint64_t b) const;
    // Writes the rank and copies the sizes; either destination may be null.
    void exportTo(int* rank, int* sizes) const;

    bool operator==(const SdkShape& other) const { return sizes_ == other.sizes_; }
    bool operator!=(const SdkShape& other) const { return sizes_ != other.sizes_; }

private:
    std::vector<int> sizes_;
};
