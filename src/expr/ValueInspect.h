// Read-only questions about value trees: structural equality, subtree search,
// the parameters a tree holds, whole-value entry tests, the matrix text form
// and the identifier test of names.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "expr/Value.h"

namespace zq {

class Param;
// Parameters of a tree, each held once, ordered by object address.
using ParamSet = std::set<std::shared_ptr<Param>>;

// Same object or key; else equal depth, leaf count and shape and, for leaves,
// a's equals(b); small values (at most 9 entries) by their numbers, larger
// ones operand by operand.
bool isSameValue(const ValuePtr& a, const ValuePtr& b);
bool containsSubValue(const ValuePtr& a, const ValuePtr& b);
// Adds every parameter leaf of v's tree to `out`; a subtree shared several
// times is visited once.
void collectParams(const ValuePtr& v, ParamSet& out);
bool containsParamOf(const ValuePtr& v, const ValuePtr& w);
bool containsParamKey(const ValuePtr& v, ID key);

bool isUniform(const ValuePtr& v);
double sumEntries(const ValuePtr& v);
bool isAllPosInf(const ValuePtr& v);
bool isAllNegInf(const ValuePtr& v);
bool isAllOne(const ValuePtr& v);

// Numeric values: "[\n", rows of " " + width-7 entries (precision 3, left set),
// "]"; other values: "[rows*cols]".
std::ostream& dumpValueMatrix(std::ostream& os, const Value& v);

// A letter or '_' followed by letters, digits or '_'.
bool isIdentifier(const std::string& s);
// As isIdentifier, but the first character must be a letter.
bool isAlphaIdentifier(const std::string& s);

}  // namespace zq
