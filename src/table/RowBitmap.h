// Deleted-row bookkeeping of one table: a bit per physical row, a hierarchy of
// per-block deletion counts for rank and select in O(levels), and translation
// caches between logical and physical row numbers that a generation counter
// invalidates at every deletion.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Varnel::DB {

class RowBitmap {
public:
    static constexpr int kMaxLevels = 27;  // level k counts per 2^(k+5) rows

    // Total number of deleted rows.
    int64_t deletedCount() const {
        return levelCount_ == 0 ? 0 : levels_[levelCount_ - 1][0];
    }
    // Deletions since creation or the last compaction; 0 means the identity.
    int32_t generation() const { return generation_; }
    int64_t levelCount() const { return levelCount_; }
    // One more than the highest physical row ever marked.
    int64_t coveredRows() const { return coveredRows_; }
    const std::vector<uint32_t>& words() const { return words_; }
    const std::vector<uint32_t>& level(int k) const { return levels_[k]; }

    bool isDeleted(int64_t physical) const {
        return physical >= 0 && physical < coveredRows_ &&
               ((words_[physical >> 5] >> (physical & 31)) & 1u) != 0;
    }

    // Set bits in [from, to) inside the block of `node` on `level`.
    int64_t countRange(int level, int64_t node, int64_t from, int64_t to) const;
    // Deleted rows before physical row n.
    int64_t rank(int64_t n) const;
    // Physical position of the m-th live row (m from 0).
    int64_t select(int64_t m) const;

    // Brings entry n of both translation caches up to date.
    void ensureRows(int32_t n);
    // Translations for a table with `physicalRows` rows; only rows of the table
    // are cached, numbers beyond it are computed without touching the caches.
    int32_t toPhysical(int32_t logical, int64_t physicalRows);
    int32_t toLogical(int32_t physical, int64_t physicalRows);

    // Marks physical row p deleted.
    void markDeleted(int64_t p);
    // Back to the empty state (after compaction or clearing).
    void clear();

private:
    int32_t computeLogical(int64_t n) const;
    int32_t computePhysical(int64_t n) const;
    void growLevels();

    std::vector<int32_t> toPhysicalCache_;
    std::vector<int32_t> toLogicalCache_;
    std::vector<int32_t> stamps_;
    std::array<std::vector<uint32_t>, kMaxLevels> levels_;
    std::vector<uint32_t> words_;
    int64_t levelCount_ = 0;
    int64_t coveredRows_ = 0;
    int32_t generation_ = 0;
};

}  // namespace Varnel::DB
