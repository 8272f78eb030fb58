/*
 * Tracks deleted rows as bits and translates between physical row numbers and logical ones, which
 * count live rows alone. markDeleted sets the bit, adds one to the block containing the row on
 * each level, and advances generation_. rank and select walk the levels from the single top block
 * down to a word, and the compute functions build both translations on them. ensureRows caches the
 * results under the current generation, so a deletion makes the cached entries stale without
 * touching them.
 */
#include "table/RowBitmap.h"

#include <algorithm>
#include <climits>

namespace Varnel::DB {

namespace {

struct ByteCounts {
    uint8_t bits[256];
    constexpr ByteCounts() : bits() {
        for (int b = 0; b < 256; ++b) {
            int n = 0;
            for (int v = b; v; v >>= 1) n += v & 1;
            bits[b] = static_cast<uint8_t>(n);
        }
    }
};
constexpr ByteCounts kByteCounts;

int popcount(uint32_t w) {
    return kByteCounts.bits[w & 0xffu] + kByteCounts.bits[(w >> 8) & 0xffu] +
           kByteCounts.bits[(w >> 16) & 0xffu] + kByteCounts.bits[w >> 24];
}

// Skipping deleted rows can push a physical number past the int32_t range; such results become
// INT32_MAX.
int32_t clampRow(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

// Adds up the two halves of the block until a piece is covered whole, when its stored count
// answers at once, or a single word is left to mask. Blocks past the end of a level hold no
// deletions and count as 0.
int64_t RowBitmap::countRange(int level, int64_t node, int64_t from, int64_t to) const {
    if (level < 0 || level >= kMaxLevels || node < 0) return 0;
    const auto& entries = levels_[level];
    if (from >= to || node >= static_cast<int64_t>(entries.size())) return 0;
    const int64_t size = int64_t{1} << (level + 5);
    const int64_t start = node * size;
    const int64_t end = start + size;
    from = std::max(from, start);
    to = std::min(to, end);
    if (from >= to) return 0;
    if (from == start && to == end) return entries[node];
    if (level == 0) {
        const int lo = static_cast<int>(from - start);
        const int hi = static_cast<int>(to - start);  // 0 <= lo < hi <= 32
        const uint32_t below = hi == 32 ? 0xffffffffu : ((1u << hi) - 1u);
        const uint32_t mask = below & ~((1u << lo) - 1u);
        return popcount(words_[node] & mask);
    }
    const int64_t middle = start + size / 2;
    return countRange(level - 1, 2 * node, from, std::min(to, middle)) +
           countRange(level - 1, 2 * node + 1, std::max(from, middle), to);
}

int64_t RowBitmap::rank(int64_t n) const {
    if (levelCount_ == 0) return 0;
    return countRange(static_cast<int>(levelCount_ - 1), 0, 0, n);
}

int64_t RowBitmap::select(int64_t m) const {
    if (levelCount_ == 0) return m;
    int level = static_cast<int>(levelCount_ - 1);
    int64_t e = 0;
    for (;;) {
        const int64_t size = int64_t{1} << (level + 5);
        const int64_t start = e * size;
        const auto& entries = levels_[level];
        if (e >= static_cast<int64_t>(entries.size()) || entries[e] == 0) return start + m;
        const int64_t c = entries[e];
        // Fewer than m + 1 live rows here means the row lies past the block, where nothing is
        // deleted. With 2 of 32 rows deleted and m = 30, the result is 0 + 2 + 30 = 32.
        if (size - c < m + 1) return start + c + m;
        if (level == 0) {
            const uint32_t w = words_[e];
            for (int byte = 0; byte < 4; ++byte) {
                const unsigned b = (w >> (8 * byte)) & 0xffu;
                const int live = 8 - kByteCounts.bits[b];
                if (live >= m + 1) {
                    // m now counts live rows within this byte. With rows 0 and 2 deleted and m =
                    // 1, bit 1 lowers m to 0 and bit 3 is returned.
                    for (int bit = 0; bit < 8; ++bit) {
                        if ((b >> bit) & 1u) continue;
                        if (m == 0) return 32 * e + 8 * byte + bit;
                        --m;
                    }
                }
                m -= live;
            }
            return start + m;  // not reached: the count says the word holds the row
        }
        const int64_t half = size / 2;
        const auto& below = levels_[level - 1];
        const int64_t left = 2 * e;
        // Live rows in the left half. If 3 of its 32 rows are deleted, h is 29, and m = 29 goes to
        // the right half as m = 0.
        const int64_t h =
            left < static_cast<int64_t>(below.size()) ? half - below[left] : half;
        if (h < m + 1) {
            e = left + 1;
            m -= h;
        } else {
            e = left;
        }
        --level;
    }
}

// With rows 2 and 5 deleted, physical 4 gives 4 - 1 = 3, physical 5 gives -1, and physical 7, past
// the covered rows, gives 7 - 2 = 5.
int32_t RowBitmap::computeLogical(int64_t n) const {
    if (n >= coveredRows_) return clampRow(n - deletedCount());
    if (isDeleted(n)) return -1;
    if (coveredRows_ == 0) return clampRow(n);
    return clampRow(n - rank(n));
}

int32_t RowBitmap::computePhysical(int64_t n) const {
    if (coveredRows_ == 0) return clampRow(n);
    return clampRow(select(n));
}

void RowBitmap::ensureRows(int32_t n) {
    if (n < 0) return;
    const std::size_t need = static_cast<std::size_t>(n) + 1;
    if (stamps_.size() >= need) {
        if (stamps_[n] == generation_) return;
    } else {
        stamps_.resize(need, -1);
    }
    if (toLogicalCache_.size() < need) toLogicalCache_.resize(need, 0);
    if (toPhysicalCache_.size() < need) toPhysicalCache_.resize(need, 0);
    // Stamped after the resizes, so if one of them throws, the entry still counts as stale and the
    // next call computes it.
    stamps_[n] = generation_;
    toLogicalCache_[n] = computeLogical(n);
    toPhysicalCache_[n] = computePhysical(n);
}

int32_t RowBitmap::toPhysical(int32_t logical, int64_t physicalRows) {
    if (logical < 0) return -1;
    if (generation_ == 0) return logical;
    if (logical >= physicalRows) return computePhysical(logical);
    ensureRows(logical);
    return toPhysicalCache_[logical];
}

int32_t RowBitmap::toLogical(int32_t physical, int64_t physicalRows) {
    if (physical < 0) return -1;
    if (generation_ == 0) return physical;
    if (physical >= physicalRows) return computeLogical(physical);
    ensureRows(physical);
    return toLogicalCache_[physical];
}

void RowBitmap::growLevels() {
    if (levels_[0].size() >= words_.size()) return;
    for (int k = 0; k < kMaxLevels; ++k) {
        auto& entries = levels_[k];
        const std::size_t required =
            k == 0 ? words_.size() : (levels_[k - 1].size() + 1) / 2;
        const std::size_t old = entries.size();
        if (required > old) {
            entries.resize(required, 0);
            if (k > 0) {
                const auto& below = levels_[k - 1];
                // A new parent can only inherit from its left child: an existing right child would
                // already have required this parent. Once row 40 extends a single word with 5
                // deletions, level 0 is {5, 0} and level 1 is {5}.
                for (std::size_t i = old; i < required; ++i)
                    entries[i] = 2 * i < below.size() ? below[2 * i] : 0;
            }
        }
        levelCount_ = std::max<int64_t>(levelCount_, k + 1);
        if (entries.size() <= 1 || k + 1 >= kMaxLevels) break;
        if (levels_[k + 1].size() >= (entries.size() + 1) / 2) break;
    }
}

void RowBitmap::markDeleted(int64_t p) {
    if (p < 0) return;
    if (p >= coveredRows_) {
        coveredRows_ = p + 1;
        words_.resize(static_cast<std::size_t>(p / 32 + 1), 0);
        growLevels();
    }
    uint32_t& word = words_[p >> 5];
    const uint32_t bit = 1u << (p & 31);
    // The counts change only if the bit was clear, so marking a row twice does not count it twice.
    // For p = 70 the entries are 2, 1 and 0 on levels 0, 1 and 2.
    if (!(word & bit)) {
        word |= bit;
        for (int64_t k = 0; k < levelCount_; ++k) levels_[k][p >> (5 + k)] += 1;
    }
    if (generation_ == INT32_MAX) {
        // Restart the numbering so that no stale stamp can match again.
        std::fill(stamps_.begin(), stamps_.end(), -1);
        generation_ = 0;
    }
    // The result is at least 1, also after a restart, because 0 tells the translations to return
    // numbers unchanged.
    ++generation_;
}

// The stamps must go together with generation_: numbering starts over, and an old stamp of 1 would
// match the next first deletion.
void RowBitmap::clear() {
    toPhysicalCache_ = {};
    toLogicalCache_ = {};
    stamps_ = {};
    for (auto& l : levels_) l = {};
    words_ = {};
    levelCount_ = 0;
    coveredRows_ = 0;
    generation_ = 0;
}

}  // namespace Varnel::DB
