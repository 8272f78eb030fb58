// Identity of one variable's flat, column-major storage. The data itself lives
// in the solver's value buffers; a Memory only says which variable it is (its
// key), how many elements it has and what it is called. The key alone decides
// equality and order.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "expr/IdAble.h"
#include "vars/IndexRange.h"

namespace zq {

class Value;

class Memory : public IdAbleMixin<Value> {
public:
    // Kinds of storage keys.
    static constexpr unsigned kScalarElement = 4;  // one element of a scalar-reduced model
    static constexpr unsigned kNamedScalar = 5;
    static constexpr unsigned kNamedMatrix = 6;
    static constexpr unsigned kAuxiliary = 7;     // auxiliary variable or copy
    static constexpr unsigned kInvalid = 10;
    // Kind 10, index 2^52 - 1.
    static constexpr std::uint64_t kInvalidKey = ID::invalid().word;
    // Every key at or above this is unusable.
    static constexpr std::uint64_t kKeyLimit = 0x3ffffffffffffc00ull;

    // Every constructor below draws one id from the process-wide counter.
    // The invalid Memory: invalid key, no name, size 0.
    Memory();
    // Key = id << 10 | kind; size 0.
    explicit Memory(unsigned kind);
    // Size 1, key = index << 10 | kind (how kind-4 Memories are made).
    Memory(unsigned kind, std::uint64_t index);
    // Name, size, copy flag and kind of `other`, with a new key index.
    Memory(const Memory& other, std::int32_t index);
    // Given key and size; a kind-7 key gets the name "_" + key index.
    Memory(ID key, std::int32_t size);
    // Kind 5 for size 1, else kind 6; key index = id. An empty name becomes
    // "$" + id (size 1) or "_" + id.
    Memory(std::string name, std::int32_t size);
    // The name-and-size constructor with rows * cols elements, then the key
    // replaced by the given one.
    Memory(ID key, std::string name, std::int32_t rows, std::int32_t cols);

    // Member-wise; no id is drawn.
    Memory(const Memory&) = default;
    Memory& operator=(const Memory&) = default;
    ~Memory() override;

    // A copy of `source` named after it: display name + "_copy" + index, key
    // index * 1024 + 7.
    static Memory copyOf(const Memory& source, std::int32_t index);

    unsigned kind() const { return static_cast<unsigned>(key.kind()); }
    std::uint64_t keyIndex() const { return key.index(); }
    // Key word as one number.
    std::uint64_t keyWord() const { return key.word; }

    bool isValid() const;
    // Same key, or same display name and at least the other's size.
    bool contains(const Memory& other) const;
    // "$" + key index without a name; name + "_copy" + key index for a copy.
    std::string name() const;
    // "VAR  " + name, and "[size]" when size >= 2. No line end.
    std::ostream& dumpVar(std::ostream& os) const;

    // Splits [0, size) into the part that corresponds to `other` (same key:
    // all; same display name: the first min(size, other.size) elements) and the
    // rest.
    void overlapRanges(const Memory& other, RangeList& common, RangeList& rest) const;

    friend bool operator==(const Memory& a, const Memory& b) { return a.key == b.key; }
    friend bool operator!=(const Memory& a, const Memory& b) { return a.key != b.key; }
    friend bool operator<(const Memory& a, const Memory& b) { return a.key < b.key; }
    friend bool operator>(const Memory& a, const Memory& b) { return a.key > b.key; }

    bool isCopy = false;
    std::string baseName;
    std::int64_t size = 0;
    ID key;
};

// Whether a text can stand as a variable name in printed formulas: a plain
// identifier, "$" followed by identifier characters, or a parenthesised group.
// Throws std::invalid_argument for an empty name.
bool isValidVariableName(const std::string& name);

// The placeholder Memory of constant coefficient entries: key 0, size 1.
const Memory& emptyMemory();

}  // namespace zq

// Memory-keyed hash tables hash by the storage key, the word that decides equality.
template <>
struct std::hash<zq::Memory> {
    std::size_t operator()(const zq::Memory& m) const noexcept {
        return std::hash<std::uint64_t>{}(m.keyWord());
    }
};
