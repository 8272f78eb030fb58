// Identities of values and variable storages: the process-wide id counter and
// the 64-bit key word (kind in the low 10 bits, index above).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zq {

// Kind codes of keys.
enum KeyKind : unsigned {
    kScalarConstantKind = 0,
    kConstantKind = 1,
    kScalarParamKind = 8,
    kParamKind = 9,
    kNodeKind = 10,  // operator nodes and every other value; also the invalid key
};

// The key of a value or storage: index (the id) x 1024 + kind. Ordered by kind
// first, then index, both unsigned.
struct ID {
    std::uint64_t word = 0;

    constexpr ID() = default;
    constexpr explicit ID(std::uint64_t w) : word(w) {}
    // The key of id `index` with the given kind; negative ids are sign-extended.
    static constexpr ID make(std::int64_t index, unsigned kind) {
        return ID((static_cast<std::uint64_t>(index) << 10) | (kind & 1023u));
    }
    // Kind 10, index 2^52 - 1: what lookups that find nothing answer.
    static constexpr ID invalid() { return ID(0x3ffffffffffffc0aull); }

    constexpr std::uint64_t kind() const { return word & 1023u; }
    constexpr std::uint64_t index() const { return word >> 10; }

    friend constexpr bool operator<(const ID& x, const ID& y) {
        return x.kind() != y.kind() ? x.kind() < y.kind() : x.index() < y.index();
    }
    friend constexpr bool operator>(const ID& x, const ID& y) { return y < x; }
    friend constexpr bool operator==(const ID& x, const ID& y) { return x.word == y.word; }
    friend constexpr bool operator!=(const ID& x, const ID& y) { return !(x == y); }
};

// Interface of objects that answer a key.
class IDAable {
public:
    virtual ~IDAable() = default;
    virtual ID key() const = 0;
};

// Holder of the id. Every construction draws the next number of one counter
// per T; values and variable storages share the counter of
// IdAbleMixin<Value>. The counter is 64-bit, atomic and never reset, so no two
// objects built in one process share an id (and hence a key), also across
// solve runs. Copies keep the id of what they copy.
template <class T>
class IdAbleMixin {
public:
    std::int64_t id;

    IdAbleMixin() : id(takeId()) {}
    IdAbleMixin(const IdAbleMixin&) = default;
    IdAbleMixin& operator=(const IdAbleMixin&) = default;
    virtual ~IdAbleMixin() = default;

    virtual void setId(std::int64_t newId) { id = newId; }

    // The id the next construction will take.
    static std::int64_t peekNextId() { return nextId.load(std::memory_order_relaxed); }

private:
    static std::int64_t takeId() { return nextId.fetch_add(1, std::memory_order_relaxed); }
    inline static std::atomic<std::int64_t> nextId{0};
};

}  // namespace zq

template <>
struct std::hash<zq::ID> {
    std::size_t operator()(const zq::ID& k) const noexcept { return std::hash<std::uint64_t>()(k.word); }
};
