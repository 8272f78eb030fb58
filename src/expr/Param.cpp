/*
 * Builds named parameters and the text that lists them. A parameter is a leaf with a name and a
 * shape; the holders add stored numbers and set numeric, the flag that print and isZeroParam test
 * before they read a value. The base constructor stores the shape unchecked, so the column and
 * dense holders size their storage through entryCount, which throws on a negative count. Columns
 * keep their entries in a vector base, dense parameters in a column-major array.
 */
#include "expr/Param.h"

#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "expr/ValueInspect.h"

// The file name this source reports its errors under.
constexpr const char* kParamSource = "Param.cpp";

namespace zq {

namespace {

// Entry count of a rows x cols store in 64 bits; negative counts fail as a
// vector of that size would.
std::size_t entryCount(long long rows, long long cols) {
    long long n;
    if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &n))
        throw std::length_error("cannot create std::vector larger than max_size()");
    return static_cast<std::size_t>(n);
}

}  // namespace

// ---- Param ----------------------------------------------------------------

Param::Param(std::string n) : name(std::move(n)) {}

// Assigns the fields directly, so a zero or negative count gets in here; a holder given a negative
// one fails next, in its own storage initializer.
Param::Param(std::string n, int r, int c) : name(std::move(n)) {
    rows = r;
    cols = c;
}

// The kind follows the current shape, so the key changes if a 1 x 1 parameter is given another
// shape. Id 5 gives 5 * 1024 + 8 = 5128 for 1 x 1, otherwise 5129.
ID Param::key() const {
    return ID::make(id, rows == 1 && cols == 1 ? kScalarParamKind : kParamKind);
}

std::ostream& Param::dump(std::ostream& os, DumpContext) const { return os << name; }

bool Param::checkShape() const { return isIdentifier(name); }

const double* Param::dataPtr(int) const { return nullptr; }
double* Param::mutableDataPtr(int) { return nullptr; }

// A column shows one bracket, a row keeps its leading [1] and 1 x 1 shows none, so the shapes stay
// distinct: 3 x 1 prints [3], 1 x 3 prints [1][3].
std::ostream& Param::print(std::ostream& os) const {
    std::ostringstream head;
    head << "PARAM " << name;
    if (rows >= 2 && cols >= 2)
        head << "[" << rows << "][" << cols << "]";
    else if (rows >= 2)
        head << "[" << rows << "]";
    else if (cols >= 2)
        head << "[1][" << cols << "]";
    const std::string header = head.str();
    os << header;
    if (!numeric) return os;
    os << " = ";
    if (rows == 1 && cols == 1) return os << get(0, 0);
    // The 4 covers " = " and the opening bracket, so later rows line up under the first entry: the
    // 13 characters of "PARAM A[2][2]" give an indent of 17.
    const std::string indent(header.size() + 4, ' ');
    os << "[";
    for (int i = 0; i < rows; ++i) {
        if (i) os << ";\n" << indent;
        for (int j = 0; j < cols; ++j) {
            if (j) os << ", ";
            os << getBroadcast(i, j);
        }
    }
    return os << "]";
}

// ---- holders of values ----------------------------------------------------

ScalarParam::ScalarParam(std::string n, double v) : Param(std::move(n)), value(v) { numeric = true; }

OneColMatrixParam::OneColMatrixParam(std::string n, int count)
    : Param(std::move(n), count, 1), std::vector<double>(entryCount(count, 1), 0.0) {
    numeric = true;
}

OneColMatrixParam::OneColMatrixParam(std::string n, const std::vector<double>& v)
    : Param(std::move(n), static_cast<int>(v.size()), 1), std::vector<double>(v) {
    // The base has already narrowed the size to int by now, but the throw keeps such an object
    // from coming into being.
    if (v.size() > static_cast<std::size_t>(INT32_MAX))
        throw std::length_error("cannot create std::vector larger than max_size()");
    numeric = true;
}

OneColMatrixParam::OneColMatrixParam(std::string n, int count, const double* data)
    : Param(std::move(n), count, 1), std::vector<double>(entryCount(count, 1)) {
    // Null is accepted with count 0, where the copy moves nothing; a negative count has already
    // thrown in entryCount.
    if (count > 0 && !data)
        throw OpMisMatchException(kParamSource, __LINE__, "parameter data missing");
    std::copy(data, data + size(), begin());
    numeric = true;
}

const double* OneColMatrixParam::dataPtr(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= size())
        throw OUT_BOUNDARY_Exception(kParamSource, __LINE__,
                                     "parameter entry " + std::to_string(i) + " does not exist");
    return data() + i;
}

// Shares the bounds check of the const version; casting const away is allowed because the call
// came through a non-const object.
double* OneColMatrixParam::mutableDataPtr(int i) {
    return const_cast<double*>(static_cast<const OneColMatrixParam*>(this)->dataPtr(i));
}

DenseMatParam::DenseMatParam(std::string n, int r, int c)
    : Param(std::move(n), r, c), entries(entryCount(r, c), 0.0) {
    numeric = true;
    writable = true;
}

DenseMatParam::DenseMatParam(std::string n, const std::vector<std::vector<double>>& rowList)
    : Param(std::move(n)) {
    if (rowList.empty() || rowList[0].empty())
        throw DimConsistentException(kParamSource, __LINE__,
                                     "a parameter needs at least one row and one column");
    if (rowList.size() > static_cast<std::size_t>(INT32_MAX) ||
        rowList[0].size() > static_cast<std::size_t>(INT32_MAX))
        throw std::length_error("cannot create std::vector larger than max_size()");
    rows = static_cast<int>(rowList.size());
    cols = static_cast<int>(rowList[0].size());
    // rows and cols must be set by now: entryCount takes both, and index uses rows as its stride.
    entries.assign(entryCount(rows, cols), 0.0);
    for (int i = 0; i < rows; ++i) {
        const auto& row = rowList[static_cast<std::size_t>(i)];
        if (row.size() < static_cast<std::size_t>(cols))
            throw DimConsistentException(kParamSource, __LINE__,
                                         "row " + std::to_string(i) + " has " +
                                             std::to_string(row.size()) +
                                             " entries, the first row " + std::to_string(cols));
        // Turns row order into column order: in a 2 x 3 parameter, entry (1, 2) lands at 1 + 2 * 2
        // = 5.
        for (int j = 0; j < cols; ++j) entries[index(i, j)] = row[static_cast<std::size_t>(j)];
    }
    numeric = true;
    writable = true;
}

DenseMatParam::DenseMatParam(std::string n, int r, int c, const double* data)
    : Param(std::move(n), r, c), entries(entryCount(r, c)) {
    if (!entries.empty() && !data)
        throw OpMisMatchException(kParamSource, __LINE__, "parameter data missing");
    std::copy(data, data + entries.size(), entries.begin());
    numeric = true;
    writable = true;
}

// ---- helpers ----------------------------------------------------------------

std::shared_ptr<DenseMatParam> makeSampleParam(int r, int c) {
    std::string name = "sample" + std::to_string(IdAbleMixin<Value>::peekNextId() + 1);
    auto p = makeChecked<DenseMatParam>(std::move(name), r, c);
    // rand() % 11 is 0 to 10, so the entries are whole numbers from -5 to 5.
    for (double& x : p->entries) x = static_cast<double>(std::rand() % 11 - 5);
    return p;
}

bool isZeroParam(const Value& v) {
    static const ScalarParam zero("zero", 0.0);
    // Keys never repeat (the id counter only grows), so the key names this object.
    if (v.key() == zero.key()) return true;
    // Shape and numeric are tested before get, so a value without numbers is not read. The
    // comparison is exact: -0.0 counts as zero, 1e-300 does not.
    return v.rows == 1 && v.cols == 1 && v.numeric && v.get(0, 0) == 0.0;
}

std::ostream& operator<<(std::ostream& os, const ParamPtr& p) {
    // The precision stays on the caller's stream after the return, while each setw below holds for
    // one output only.
    os.precision(3);
    if (!p) return os << "Unknown para";
    if (auto s = std::dynamic_pointer_cast<ScalarParam>(p))
        return os << "1*1 Para " << s->name << " = " << std::setw(7) << s->value;
    if (auto c = std::dynamic_pointer_cast<OneColMatrixParam>(p)) {
        os << "1*" << c->rows << " Para " << c->name << " = " << "\n[";
        for (int i = 0; i < c->rows; ++i) {
            os << std::setw(7) << c->getBroadcast(i, 0);
            // The line break replaces the separating space after each tenth entry, and also
            // follows a tenth entry that is the last, which puts the closing bracket on its own
            // line.
            if ((i + 1) % 10 == 0)
                os << "\n";
            else if (i + 1 < c->rows)
                os << " ";
        }
        return os << "]";
    }
    if (auto d = std::dynamic_pointer_cast<DenseMatParam>(p)) {
        os << d->rows << "*" << d->cols << " Para " << d->name << " =\n[";
        for (int i = 0; i < d->rows; ++i) {
            if (i) os << "\n";
            for (int j = 0; j < d->cols; ++j) {
                if (j) os << " ";
                os << std::setw(7) << d->getBroadcast(i, j);
            }
        }
        return os << "]";
    }
    return os << "Unknown para";
}

}  // namespace zq
