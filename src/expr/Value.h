// The base of every expression value (constants, parameters, operator nodes
// and the matrices of the matrix library), the two plain constants and the
// checked builder every value is made with.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/ErrorSites.h"
#include "expr/IdAble.h"
#include "expr/MatrixShape.h"
#include "util/MyException.h"

namespace zq {

class Value;
using ValuePtr = std::shared_ptr<Value>;

class Value : public IDAable, public IdAbleMixin<Value>, public MatrixShape, public DumpAble {
public:
    bool valid = true;      // built consistently; checked builders refuse it otherwise
    bool numeric = false;   // every entry readable through get
    bool writable = false;  // entries may be changed through set
    int depth = 1;          // tree height below and including this value
    int leafCount = 1;      // leaves of the tree (saturates at INT_MAX)
    // Set by zq::simplify on a node it returned unchanged, so later passes over
    // a tree that holds it skip its subtree; cleared when an operand setter
    // replaces an operand.
    bool simplifiedMark = false;

    Value() = default;
    Value(const Value&) = default;  // keeps the id (matrix clones rely on it)
    Value& operator=(const Value&) = default;
    ~Value() override = default;

    // id x 1024 + 10 unless a class says otherwise.
    ID key() const override;
    virtual bool containsVar() const;
    virtual bool containsParam() const;
    // Simplifies the operands in place; leaves do nothing.
    virtual void simplify();
    // numeric and every entry (read through getBroadcast) exactly 0.0.
    virtual bool isZero() const;
    // A numeric constant of shape 1 x 1.
    virtual bool isConstScalar() const;
    virtual std::vector<ValuePtr> children() const;
    virtual bool equals(const ValuePtr& other) const;
    // "Var@" / "Param@" / "Value@", the key's index, then the shape.
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    // Entry (i, j); indices are not checked here (see at()).
    virtual double get(int i, int j) const;
    virtual bool checkShape() const = 0;
    // Entry (i, j) := x where the class stores entries; indices are not checked.
    virtual void set(int i, int j, double x);

    // get(0, 0) for a numeric 1 x 1 value, whatever (i, j); get(i, j) otherwise.
    double getBroadcast(int i, int j) const {
        return (numeric && rows == 1 && cols == 1) ? get(0, 0) : get(i, j);
    }
    bool isConstant() const { return numeric && !containsVar() && !containsParam(); }
    bool isLeaf() const { return depth == 1 && leafCount == 1; }
    bool isVarParamFree() const { return !containsVar() && !containsParam(); }

    // Entry access for indices that come from outside (model data, callers of
    // the C interface): throws OUT_BOUNDARY_Exception when (i, j) lies outside
    // the shape or the value has no readable entries.
    double at(int i, int j) const;
    // Checked write: throws OUT_BOUNDARY_Exception outside the shape and
    // OpMisMatchException when the value is not writable.
    void setAt(int i, int j, double x);
};

// Every value class also derives from this empty marker with itself as T.
template <class T>
class ValueCommonCRTP {};

// Builds T in a shared handle and refuses a value that is not valid or fails
// its checkShape with DimConsistentException ("Value.h", 279). Exceptions of
// T's constructor pass through unchanged.
template <class T, class... Args>
std::shared_ptr<T> makeChecked(Args&&... args) {
    auto v = std::make_shared<T>(std::forward<Args>(args)...);
    if (!v->valid || !v->checkShape()) {
        v.reset();
        throw DimConsistentException(expr_error::kValueShape);
    }
    return v;
}

// A 1 x 1 numeric constant.
class ScalarValue : public Value, public ValueCommonCRTP<ScalarValue> {
public:
    double value;

    explicit ScalarValue(double v);

    ID key() const override;
    bool isZero() const override { return value == 0.0; }
    bool isConstScalar() const override { return true; }
    bool equals(const ValuePtr& other) const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int, int) const override { return value; }
    bool checkShape() const override { return true; }
    void set(int, int, double x) override { value = x; }
};

// An n x 1 numeric constant; an empty column fails the row setter
// ("MatrixShape.h", 84).
class OneColMatrixValue : public Value, public ValueCommonCRTP<OneColMatrixValue> {
public:
    std::vector<double> entries;

    explicit OneColMatrixValue(std::vector<double> entries);

    ID key() const override;
    bool isZero() const override;
    bool isConstScalar() const override { return entries.size() == 1; }
    // "[e0; e1; ...]"
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int) const override { return entries[static_cast<std::size_t>(i)]; }
    bool checkShape() const override { return true; }
    void set(int i, int, double x) override { entries[static_cast<std::size_t>(i)] = x; }
};

// Sum of two leaf counts, saturating instead of wrapping on shared subtrees.
int addLeafCounts(int a, int b);

}  // namespace zq
