// Open hash table with chained overflow nodes kept in the same node array.
// Nodes 0 to capacity/2 are the buckets, the others form a free list. The
// capacity doubles when an insertion finds the free list empty and halves when
// a removal leaves fewer keys than a third of it (never below 8).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace Varnel::DB {

struct IntKey {
    using Key = int32_t;
    static uint32_t hash(int32_t x) { return static_cast<uint32_t>(x) * 0x9e3779b9u; }
    static bool equal(int32_t a, int32_t b) { return a == b; }
};

struct IntPair {
    int32_t first;
    int32_t second;
};

struct IntPairKey {
    using Key = IntPair;
    static uint32_t hash(const IntPair& p) { return IntKey::hash(p.second) * IntKey::hash(p.first); }
    static bool equal(const IntPair& a, const IntPair& b) {
        return a.first == b.first && a.second == b.second;
    }
};

// Keys point at texts they do not own.
struct StringKey {
    using Key = const char*;
    static uint32_t hash(const char* s) {
        uint32_t h = 0;
        for (; *s; ++s) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
        return h;
    }
    static bool equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
    // The text hash keeps short, similar texts ("$v1", "$v2", ...) close
    // together; one multiplication spreads them over the high bits.
    static uint32_t spread(uint32_t h) { return h * 0x9e3779b9u; }
};

// Kinds whose hash is already multiplicative use it for the bucket as it is.
template <class Kind>
concept SpreadsItsHash = requires(uint32_t h) { Kind::spread(h); };

template <class Kind>
uint32_t bucketHash(const typename Kind::Key& key) {
    if constexpr (SpreadsItsHash<Kind>) return Kind::spread(Kind::hash(key));
    else return Kind::hash(key);
}

void throwHashInternalError();

template <class Kind>
class HashTable {
public:
    using Key = typename Kind::Key;
    struct Node {
        Key key;
        int32_t value;  // physical row, -1 for an empty node
        int32_t next;   // following node of the chain, -1 at the end
    };

    explicit HashTable(uint64_t capacity = 8) { init(capacity); }
    HashTable(HashTable&&) noexcept = default;
    HashTable& operator=(HashTable&&) noexcept = default;

    uint64_t capacity() const { return capacity_; }
    uint64_t count() const { return count_; }
    int64_t freeHead() const { return freeHead_; }
    uint64_t bucketCount() const { return buckets_; }
    const Node& node(uint64_t i) const { return nodes_[i]; }

    // The bucket is taken from the high bits of the (spread) hash (hash * buckets / 2^32):
    // they are the well-mixed bits of a multiplicative hash, and the bucket
    // order follows the hash order at every capacity, so a rehash that walks
    // the old buckets in order fills the new ones front to back.
    uint32_t bucketOf(const Key& key) const {
        return static_cast<uint32_t>((uint64_t{bucketHash<Kind>(key)} * buckets_) >> 32);
    }

    // The node holding key, or -1.
    int32_t lookup(const Key& key) const {
        int32_t i = static_cast<int32_t>(bucketOf(key));
        if (nodes_[i].value == -1) return -1;
        for (; i != -1; i = nodes_[i].next)
            if (Kind::equal(nodes_[i].key, key)) return i;
        return -1;
    }

    // True when a new key was stored, false when an existing key moved to row.
    bool put(const Key& key, int32_t row) {
        if (freeHead_ == -1) rehash(capacity_ * 2);
        const int32_t b = static_cast<int32_t>(bucketOf(key));
        Node* nodes = nodes_.get();
        if (nodes[b].value == -1) {
            nodes[b] = Node{key, row, -1};
            ++count_;
            return true;
        }
        int32_t i = b;
        for (;;) {
            if (Kind::equal(nodes[i].key, key)) {
                // The key now names the moved row's own text.
                nodes[i].key = key;
                nodes[i].value = row;
                return false;
            }
            if (nodes[i].next == -1) break;
            i = nodes[i].next;
        }
        const int64_t f = freeHead_;
        if (f == -1) throwHashInternalError();
        freeHead_ = nodes[f].next;
        nodes[i].next = static_cast<int32_t>(f);
        nodes[f] = Node{key, row, -1};
        ++count_;
        return true;
    }

    bool remove(const Key& key) {
        const int32_t b = static_cast<int32_t>(bucketOf(key));
        Node* nodes = nodes_.get();
        if (nodes[b].value == -1) return false;
        int32_t match = -1, tail = b, beforeTail = -1;
        for (int32_t i = b, prev = -1;; prev = i, i = nodes[i].next) {
            if (match == -1 && Kind::equal(nodes[i].key, key)) match = i;
            if (nodes[i].next == -1) {
                tail = i;
                beforeTail = prev;
                break;
            }
        }
        if (match == -1) return false;
        if (tail != match) {
            nodes[match].key = nodes[tail].key;
            nodes[match].value = nodes[tail].value;
        }
        if (beforeTail != -1) nodes[beforeTail].next = -1;
        if (static_cast<uint64_t>(tail) < buckets_) {
            nodes[tail].value = -1;
            nodes[tail].next = -1;
        } else {
            nodes[tail].next = static_cast<int32_t>(freeHead_);
            nodes[tail].value = -1;
            freeHead_ = tail;
        }
        --count_;
        if (count_ * 3 < capacity_ && capacity_ != 8) rehash(capacity_ / 2);
        return true;
    }

    [[gnu::noinline]] void rehash(uint64_t capacity) {
        HashTable grown(capacity);
        // The buckets of the new array are hit in random order: fetch ahead.
        constexpr uint64_t kAhead = 16;
        for (uint64_t i = 0; i < capacity_; ++i) {
            if (i + kAhead < capacity_ && nodes_[i + kAhead].value != -1)
                __builtin_prefetch(&grown.nodes_[grown.bucketOf(nodes_[i + kAhead].key)], 1);
            if (nodes_[i].value != -1) grown.put(nodes_[i].key, nodes_[i].value);
        }
        *this = std::move(grown);
    }

    void reset() { init(8); }
    void release() {
        nodes_.reset();
        capacity_ = count_ = buckets_ = 0;
        freeHead_ = -1;
    }

private:
    void init(uint64_t capacity) {
        if (capacity < 8) capacity = 8;
        if (capacity > (uint64_t{1} << 31)) throw std::bad_array_new_length();
        nodes_.reset(new Node[capacity]);
        capacity_ = capacity;
        count_ = 0;
        buckets_ = capacity / 2 + 1;
        for (uint64_t i = 0; i < buckets_; ++i) nodes_[i] = Node{Key{}, -1, -1};
        for (uint64_t i = buckets_; i < capacity; ++i)
            nodes_[i] = Node{Key{}, -1, i + 1 < capacity ? static_cast<int32_t>(i + 1) : -1};
        freeHead_ = buckets_ < capacity ? static_cast<int64_t>(buckets_) : -1;
    }

    std::unique_ptr<Node[]> nodes_;
    uint64_t capacity_ = 0;
    uint64_t count_ = 0;
    int64_t freeHead_ = -1;
    uint64_t buckets_ = 0;
};

}  // namespace Varnel::DB
