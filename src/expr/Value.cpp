/*
 * Gives expression values their default answers and implements the two plain constants, a scalar
 * and a column. Unless a derived class overrides them, the answers are those of a leaf that holds
 * no variable, no parameter and no operands. The checked accessors test the position and the flags
 * first and then hand over to the virtual get and set, which test nothing themselves.
 */
#include "expr/Value.h"

#include <climits>
#include <ostream>
#include <sstream>
#include <string>

// The file name this source reports its errors under.
constexpr const char* kValueSource = "Value.cpp";

namespace zq {

// The builtin reports overflow instead of wrapping, so INT_MAX + 1 answers INT_MAX and 2 + 3
// answers 5.
int addLeafCounts(int a, int b) {
    int s;
    if (__builtin_add_overflow(a, b, &s)) return INT_MAX;
    return s;
}

// ---- Value ----------------------------------------------------------------

ID Value::key() const { return ID::make(id, kNodeKind); }
bool Value::containsVar() const { return false; }
bool Value::containsParam() const { return false; }
void Value::simplify() {}

bool Value::isZero() const {
    if (!numeric) return false;
    // The negated comparison makes a NaN entry count as nonzero; -0.0 still counts as zero.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (!(getBroadcast(i, j) == 0.0)) return false;
    return true;
}

bool Value::isConstScalar() const { return false; }
std::vector<ValuePtr> Value::children() const { return {}; }
bool Value::equals(const ValuePtr&) const { return false; }

std::ostream& Value::dump(std::ostream& os, DumpContext) const {
    os << (containsVar() ? "Var@" : containsParam() ? "Param@" : "Value@") << key().index();
    return print(os);
}

double Value::get(int, int) const { return 0.0; }
void Value::set(int, int, double) {}

namespace {

std::string positionText(int i, int j, const MatrixShape& s) {
    std::ostringstream os;
    os << "entry (" << i << ", " << j << ") lies outside the shape ";
    s.print(os);
    return os.str();
}

}  // namespace

double Value::at(int i, int j) const {
    if (i < 0 || j < 0 || i >= rows || j >= cols)
        throw OUT_BOUNDARY_Exception(kValueSource, __LINE__, positionText(i, j, *this));
    // Without this test a value that has no entries would answer the base get, a plausible 0.0.
    if (!numeric)
        throw OUT_BOUNDARY_Exception(kValueSource, __LINE__, "the value holds no readable entries");
    return get(i, j);
}

void Value::setAt(int i, int j, double x) {
    if (i < 0 || j < 0 || i >= rows || j >= cols)
        throw OUT_BOUNDARY_Exception(kValueSource, __LINE__, positionText(i, j, *this));
    // The base set silently does nothing, so the flag is what turns a lost write into an error.
    if (!writable)
        throw OpMisMatchException(kValueSource, __LINE__, "the value's entries cannot be written");
    set(i, j, x);
}

// ---- constants ------------------------------------------------------------

ScalarValue::ScalarValue(double v) : value(v) { numeric = true; }

ID ScalarValue::key() const { return ID::make(id, kScalarConstantKind); }

bool ScalarValue::equals(const ValuePtr& other) const {
    // Compares by number and not by class: a numeric 1 x 1 column holding 2 equals the scalar 2.
    // NaN equals nothing, itself included.
    return other && other->rows == 1 && other->cols == 1 && other->numeric &&
           other->getBroadcast(0, 0) == value;
}

std::ostream& ScalarValue::dump(std::ostream& os, DumpContext) const { return os << value; }

OneColMatrixValue::OneColMatrixValue(std::vector<double> e) : entries(std::move(e)) {
    numeric = true;
    valid = !entries.empty();
    // The size must be tested before the cast below, which would otherwise narrow a count that int
    // cannot hold.
    if (entries.size() > static_cast<std::size_t>(INT_MAX))
        throw DimConsistentException(expr_error::kRowsNotPositive);
    setRows(static_cast<int>(entries.size()));
}

ID OneColMatrixValue::key() const { return ID::make(id, kConstantKind); }

bool OneColMatrixValue::isZero() const {
    for (double x : entries)
        if (!(x == 0.0)) return false;
    return true;
}

std::ostream& OneColMatrixValue::dump(std::ostream& os, DumpContext) const {
    os << "[";
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k) os << "; ";
        os << entries[k];
    }
    return os << "]";
}

}  // namespace zq
