// Skip list of int pairs in one flat node array with a free list. Node heights
// come from the trailing 1 bits of a counter modulo the capacity instead of a
// random source, so the same insertions always build the same structure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace Varnel::DB {

class SkipList {
public:
    static constexpr int kLevels = 32;

    struct Node {
        int32_t first;
        int32_t second;
        int32_t down;  // level 0: the physical row; above: the node one level below
        int32_t next;  // following node on the same level, -1 at the end
    };

    SkipList() { reset(); }

    // Stores key -> row; an existing key moves to row (returns false).
    bool insert(int32_t first, int32_t second, int32_t row);
    bool remove(int32_t first, int32_t second);
    // Level-0 node of the key, or -1.
    int32_t findNode(int32_t first, int32_t second) const;
    // First level-0 node whose key is at least (first, second), or -1.
    int32_t lowerBound(int64_t first, int64_t second) const;

    void reset();
    void release();

    int32_t capacity() const { return capacity_; }
    int64_t nodeCount() const { return 2 * int64_t{capacity_} - 1; }
    int32_t usedNodes() const { return usedNodes_; }
    int32_t keyCount() const { return keyCount_; }
    int32_t freeHead() const { return freeHead_; }
    int32_t topLevel() const { return topLevel_; }
    int32_t head(int level) const { return heads_[static_cast<std::size_t>(level)]; }
    const Node& node(int32_t i) const { return nodes_[static_cast<std::size_t>(i)]; }
    bool validNode(int32_t i) const { return nodes_ && i >= 0 && i < nodeCount(); }

private:
    // Per level, the last node passed whose key is below (strict) or at most
    // the searched key; -1 when none.
    void search(int64_t first, int64_t second, bool strict, int32_t* pred) const;
    bool keyIs(int32_t n, int64_t first, int64_t second) const {
        return nodes_[n].first == first && nodes_[n].second == second;
    }
    void grow();

    std::unique_ptr<Node[]> nodes_;
    std::array<int32_t, kLevels> heads_{};
    int32_t capacity_ = 8;
    int32_t usedNodes_ = 0;
    int32_t keyCount_ = 0;
    int32_t freeHead_ = -1;
    int32_t topLevel_ = -1;
    uint32_t seed_ = 0;
    uint32_t multiplier_ = 1;
    uint32_t increment_ = 1;
};

}  // namespace Varnel::DB
