// Lets a new dense block or sparse run reuse the rows of an identical one
// already stored. Keys are 64-bit hashes into ordered multimaps; a candidate is
// accepted only after an exact comparison, so the hash decides speed, never
// the answer. Both hashes depend on element order (a permuted block or an
// all-equal block does not collide with the others): sparse runs are hashed
// in their sorted (index, value) order, so the order of the given pairs does
// not matter.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

namespace Varnel::DB {
class Table;
}

class DataDedupIndex {
public:
    DataDedupIndex(Varnel::DB::Table* data, Varnel::DB::Table* entry) : data_(data), entry_(entry) {}
    // A copy of other's maps over other tables (those of a copied store).
    DataDedupIndex(const DataDedupIndex& other, Varnel::DB::Table* data, Varnel::DB::Table* entry)
        : data_(data), entry_(entry), dense_(other.dense_), sparse_(other.sparse_), denseFacts_(other.denseFacts_) {}

    // The first row of a stored block equal byte for byte to values, or -1.
    int findDense(int64_t count, const double* values, int& start) const;
    // The first row of a stored run holding exactly the given pairs (any
    // order; values compare numerically, so 0.0 equals -0.0 and a NaN never
    // matches), or -1.
    int findSparse(int64_t count, const int64_t* indices, const double* values, int& start) const;
    // Register stored rows; INTERNAL_ERROR for a block outside its table.
    // The pass that hashes a dense block also notes what DenseFacts says.
    int addDense(int start, int64_t count);
    // What the pass that hashed a dense block saw of its values. Stored rows
    // are never written again, so the facts stay true.
    struct DenseFacts {
        bool withoutNaN = false;
        double largestMagnitude = -1.0;  // the largest |value|, NaNs passed over (0 for none); -1 unknown
    };
    // The facts of the dense block at start with count values: those noted
    // when it was registered, unknown for a block of kFactsKeptFrom values or
    // more registered otherwise. A smaller block's facts are read again here:
    // that costs less than an index entry for each of many small blocks.
    DenseFacts denseFacts(int start, int64_t count) const;
    static constexpr int64_t kFactsKeptFrom = 256;
    // The run must already be in (index, value) order.
    int addSparse(int start, int64_t count);

    // Hashes (exposed for tests and benchmarks).
    static uint64_t denseHash(int64_t count, const double* values);
    // The same hash, and the facts of the values.
    static uint64_t denseHashNoting(int64_t count, const double* values, DenseFacts& facts);
    // Pairs in (index, value) order.
    static uint64_t sparseHash(int64_t count, const int64_t* indices, const double* values);

    std::size_t denseBlocks() const { return dense_.size(); }
    std::size_t sparseRuns() const { return sparse_.size(); }

private:
    Varnel::DB::Table* data_;
    Varnel::DB::Table* entry_;
    std::multimap<uint64_t, int32_t> dense_;
    std::multimap<uint64_t, int32_t> sparse_;
    std::map<std::pair<int32_t, int64_t>, DenseFacts> denseFacts_;  // by (start, count)
};

// Orders (index, value) pairs: index, then value, NaNs last.
bool sparsePairLess(int64_t ia, double va, int64_t ib, double vb);
