/*
 * Builds variable identities and answers questions about them: validity, display name, and overlap
 * with another variable. Constructors pack an index and a kind into one key word, and the other
 * methods read both back from it. The display name is derived on demand from the base name, the
 * copy flag and the key index, so changing the key can also change the name, and with it the
 * result of name-based matching.
 */
#include "vars/Memory.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <stdexcept>

#include "util/StringUtil.h"

namespace zq {

namespace {

// The kind fills the low ten bits and the index sits above them: index 3 with kind 7 gives 3 *
// 1024 + 7 = 3079.
ID makeKey(std::uint64_t index, unsigned kind) { return ID((index << 10) | (kind & 1023u)); }

// The id as a sign-extended 64-bit number.
std::uint64_t widenedId(std::int64_t id) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(id));
}

// C-locale classification, independent of the process locale.
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '_'; }

bool isPlainIdentifier(const std::string& s) {
    if (s.empty() || !(isAsciiAlpha(s[0]) || s[0] == '_')) return false;
    return std::all_of(s.begin() + 1, s.end(), isWordChar);
}

template <class N>
std::string prefixed(char c, N number) {
    std::string s(1, c);
    s += std::to_string(number);
    return s;
}

}  // namespace

Memory::Memory() : key(kInvalidKey) {}

Memory::Memory(unsigned kind) : key(makeKey(widenedId(id), kind)) {}

Memory::Memory(unsigned kind, std::uint64_t index) : size(1), key(makeKey(index, kind)) {}

Memory::Memory(const Memory& other, std::int32_t index)
    : isCopy(other.isCopy),
      baseName(other.baseName),
      size(other.size),
      key(makeKey(widenedId(index), other.kind())) {}

Memory::Memory(ID k, std::int32_t n) : size(n), key(k) {
    if (kind() == kAuxiliary) baseName = prefixed('_', keyIndex());
}

Memory::Memory(std::string name, std::int32_t n) : baseName(std::move(name)), size(n) {
    const unsigned k = n == 1 ? kNamedScalar : kNamedMatrix;
    if (baseName.empty()) baseName = n == 1 ? prefixed('$', id) : prefixed('_', id);
    key = makeKey(widenedId(id), k);
}

// The delegated constructor takes a 32-bit count, so the full product is stored again afterwards:
// 65536 x 65536 narrows to 0 there, but size ends as 4294967296. A name generated for an empty
// argument keeps the drawn id, not the index of k.
Memory::Memory(ID k, std::string name, std::int32_t rows, std::int32_t cols)
    : Memory(std::move(name), static_cast<std::int32_t>(static_cast<std::int64_t>(rows) * cols)) {
    size = static_cast<std::int64_t>(rows) * cols;
    key = k;
}

Memory::~Memory() = default;

// Starts from the display name, so copying a copy stacks suffixes: "x_copy1" copied with index 2
// shows as "x_copy1_copy2".
Memory Memory::copyOf(const Memory& source, std::int32_t index) {
    Memory m(source.name(), static_cast<std::int32_t>(source.size));
    m.size = source.size;
    m.isCopy = true;
    m.key = makeKey(widenedId(index), kAuxiliary);
    return m;
}

bool Memory::isValid() const {
    if (kind() == kAuxiliary) return keyWord() < kKeyLimit;
    // The unsigned cast makes a negative size count as large, so it also needs a name.
    if (static_cast<std::uint64_t>(size) > 1 && baseName.empty()) return false;
    // The name is a label: any name the model accepts is as good as "x".
    if (!baseName.empty() && !util::isValidName(baseName)) return false;
    const unsigned k = kind();
    if (k != kScalarElement && k != kNamedScalar && k != kNamedMatrix) return false;
    return keyWord() < kKeyLimit;
}

bool Memory::contains(const Memory& other) const {
    if (key == other.key) return true;
    return name() == other.name() && size >= other.size;
}

std::string Memory::name() const {
    if (baseName.empty()) return prefixed('$', keyIndex());
    if (isCopy) return baseName + "_copy" + std::to_string(keyIndex());
    return baseName;
}

std::ostream& Memory::dumpVar(std::ostream& os) const {
    os << "VAR  " << name();
    if (size >= 2) os << '[' << size << ']';
    return os;
}

// Sizes 5 and 3 under one name give common [0, 3) and rest [3, 5). An equal key takes all of this
// storage without looking at the other size. Only the same-name branch leaves out empty ranges;
// the other two add [0, 0) for size 0.
void Memory::overlapRanges(const Memory& other, RangeList& common, RangeList& rest) const {
    common.clear();
    rest.clear();
    const auto n = static_cast<std::uint64_t>(size);
    if (key == other.key) {
        common.emplace_back(0, n);
    } else if (name() == other.name()) {
        const std::uint64_t d = std::min(n, static_cast<std::uint64_t>(other.size));
        if (d > 0) common.emplace_back(0, d);
        if (n > d) rest.emplace_back(d, n);
    } else {
        rest.emplace_back(0, n);
    }
}

bool isValidVariableName(const std::string& name) {
    if (name.empty()) throw std::invalid_argument("isValidVariableName: Variable name cannot be empty");
    // Only the outer characters are checked, so "()" passes and a lone "(" fails.
    if (name[0] == '(') return name.back() == ')' && name.size() >= 2;
    if (name[0] == '$') return name.size() >= 2 && std::all_of(name.begin() + 1, name.end(), isWordChar);
    return isPlainIdentifier(name);
}

const Memory& emptyMemory() {
    // Built once, on the first call, which also draws an id; later calls return the same object.
    static const Memory placeholder(ID(0), 1);
    return placeholder;
}

}  // namespace zq
