/*
 * Finds a stored dense block or sparse run that equals a given one, and registers new ones. Each
 * lookup hashes the given values, walks the multimap entries with that hash and compares the
 * stored rows before it accepts a start row. Registering computes the same hash from the table's
 * rows, so the rows must be in the table before addDense or addSparse is called. A lookup without
 * a match returns ADMM_OKAY with start at -1; an error code means the index held a negative start.
 */
#include "sdk/DataDedupIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "admm.h"
#include "table/Table.h"

namespace {

// Distinguishes what == does not: 0.0 and -0.0 give different bits. Callers that want them equal
// must normalise first, as sparseHash does.
uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Order-sensitive combination with full avalanche of each step.
uint64_t mix(uint64_t h, uint64_t x) {
    h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
    return h;
}

// Treats the rows from start on as one array of doubles, so they must lie back to back and hold
// nothing but the value.
const double* dataRows(const Varnel::DB::Table* t, int start) {
    return reinterpret_cast<const double*>(t->rowData(start));
}

int64_t entryIndex(const Varnel::DB::Table* t, int row) { return t->column(0).readInt64(t->rowData(row)); }
double entryValue(const Varnel::DB::Table* t, int row) { return t->column(1).readDouble(t->rowData(row)); }

// An empty block passes even at start == rowCount(), where no row exists, so callers must not
// touch rowData when count is 0.
bool blockInside(const Varnel::DB::Table* t, int64_t start, int64_t count) {
    return start >= 0 && count >= 0 && start + count <= t->rowCount();
}

}  // namespace

// Placing NaNs last keeps this a strict weak ordering, which std::sort requires; with va < vb
// alone a NaN would be equivalent to every number.
bool sparsePairLess(int64_t ia, double va, int64_t ib, double vb) {
    if (ia != ib) return ia < ib;
    const bool na = std::isnan(va), nb = std::isnan(vb);
    if (na || nb) return !na && nb;
    return va < vb;
}

uint64_t DataDedupIndex::denseHash(int64_t count, const double* values) {
    DenseFacts facts;
    return denseHashNoting(count, values, facts);
}

// The hash's loop waits on each step's product; the tests beside it cost
// nothing more. A NaN never raises the largest magnitude (a > m is false).
uint64_t DataDedupIndex::denseHashNoting(int64_t count, const double* values, DenseFacts& facts) {
    // The count seeds the hash, so an empty block hashes to 0 and never reads values, which may
    // then be null. For {-3, NaN, 2} the facts become withoutNaN = false and largestMagnitude = 3.
    uint64_t h = static_cast<uint64_t>(count);
    bool nan = false;
    double largest = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        h = mix(h, bitsOf(values[i]));
        nan |= values[i] != values[i];
        const double a = std::fabs(values[i]);
        largest = a > largest ? a : largest;
    }
    facts.withoutNaN = !nan;
    facts.largestMagnitude = largest;
    return h;
}

uint64_t DataDedupIndex::sparseHash(int64_t count, const int64_t* indices, const double* values) {
    uint64_t h = static_cast<uint64_t>(count);
    for (int64_t i = 0; i < count; ++i) {
        // 0.0 and -0.0 are the same stored value here.
        const double v = values[i] == 0.0 ? 0.0 : values[i];
        h = mix(mix(h, static_cast<uint64_t>(indices[i])), bitsOf(v));
    }
    return h;
}

int DataDedupIndex::findDense(int64_t count, const double* values, int& start) const {
    start = -1;
    const uint64_t h = denseHash(count, values);
    // Equal keys keep their insertion order in a multimap, so among several equal blocks the one
    // registered first is returned.
    for (auto it = dense_.lower_bound(h); it != dense_.end() && it->first == h; ++it) {
        if (it->second < 0) return ADMM_INTERNAL_ERROR;
        if (!blockInside(data_, it->second, count)) continue;
        // The byte comparison agrees with the hash of raw bits: 0.0 does not match -0.0, while a
        // NaN matches one with identical bits.
        if (count == 0 ||
            std::memcmp(dataRows(data_, it->second), values, static_cast<std::size_t>(count) * sizeof(double)) == 0) {
            start = it->second;
            return ADMM_OKAY;
        }
    }
    return ADMM_OKAY;
}

int DataDedupIndex::findSparse(int64_t count, const int64_t* indices, const double* values,
                               int& start) const {
    start = -1;
    // The given pairs in stored order.
    std::vector<int64_t> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // Sorting is skipped when no pair is less than the one before it. For (5, 1.0), (2, 3.0) the
    // test at i = 1 finds the second pair smaller, order becomes {1, 0}, and the sorted copies are
    // {2, 5} and {3.0, 1.0}.
    bool sorted = true;
    for (int64_t i = 1; i < count && sorted; ++i)
        sorted = !sparsePairLess(indices[i], values[i], indices[i - 1], values[i - 1]);
    std::vector<int64_t> si;
    std::vector<double> sv;
    if (!sorted) {
        std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
            return sparsePairLess(indices[a], values[a], indices[b], values[b]);
        });
        si.resize(order.size());
        sv.resize(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            si[k] = indices[order[k]];
            sv[k] = values[order[k]];
        }
        // From here on the parameters point at the sorted copies, so the hash and the row
        // comparison both see the order used for stored runs.
        indices = si.data();
        values = sv.data();
    }
    const uint64_t h = sparseHash(count, indices, values);
    for (auto it = sparse_.lower_bound(h); it != sparse_.end() && it->first == h; ++it) {
        if (it->second < 0) return ADMM_INTERNAL_ERROR;
        if (!blockInside(entry_, it->second, count)) continue;
        bool equal = true;
        for (int64_t k = 0; k < count && equal; ++k) {
            const int row = it->second + static_cast<int>(k);
            equal = entryIndex(entry_, row) == indices[k] && entryValue(entry_, row) == values[k];
        }
        if (equal) {
            start = it->second;
            return ADMM_OKAY;
        }
    }
    return ADMM_OKAY;
}

int DataDedupIndex::addDense(int start, int64_t count) {
    if (!blockInside(data_, start, count)) return ADMM_INTERNAL_ERROR;
    const double* v = count > 0 ? dataRows(data_, start) : nullptr;
    DenseFacts facts;
    dense_.emplace(denseHashNoting(count, v, facts), start);
    // denseFacts() applies the same threshold: a block of 255 values is read again there, while
    // one of 256 is known only through this entry.
    if (count >= kFactsKeptFrom) denseFacts_[{start, count}] = facts;
    return ADMM_OKAY;
}

DataDedupIndex::DenseFacts DataDedupIndex::denseFacts(int start, int64_t count) const {
    if (count < kFactsKeptFrom) {
        DenseFacts facts;
        if (blockInside(data_, start, count))
            denseHashNoting(count, count > 0 ? dataRows(data_, start) : nullptr, facts);
        return facts;
    }
    const auto it = denseFacts_.find({start, count});
    return it == denseFacts_.end() ? DenseFacts{} : it->second;
}

int DataDedupIndex::addSparse(int start, int64_t count) {
    if (!blockInside(entry_, start, count)) return ADMM_INTERNAL_ERROR;
    std::vector<int64_t> idx(static_cast<std::size_t>(count));
    std::vector<double> val(static_cast<std::size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        idx[static_cast<std::size_t>(k)] = entryIndex(entry_, start + static_cast<int>(k));
        val[static_cast<std::size_t>(k)] = entryValue(entry_, start + static_cast<int>(k));
    }
    // The rows are hashed as they lie. A run stored out of order would get a different key from
    // the one findSparse computes after sorting.
    sparse_.emplace(sparseHash(count, idx.data(), val.data()), start);
    return ADMM_OKAY;
}
