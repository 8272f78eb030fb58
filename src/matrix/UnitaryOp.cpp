/*
 * Implements expression nodes that wrap one operand and change its shape, order or scale. The base
 * constructor takes the operand and caches facts about it; each derived constructor then sets its
 * own shape from the operand. Constructors may leave a node that cannot be evaluated, so
 * checkShape has to accept it before entries are read. Simplification swaps the operand and must
 * refresh the cached facts afterwards. The dump methods print the expression recursively through
 * the operand.
 */
#include "matrix/UnitaryOp.h"

#include <climits>
#include <ostream>

#include "expr/ErrorSites.h"
#include "matrix/Simplify.h"

// The file name this source reports its errors under.
constexpr const char* kUnitaryOpSource = "UnitaryOp.cpp";

namespace zq {

void UnitaryOp::setOperand(ValuePtr v) {
    // A null or unequal operand is refused before anything is assigned, so the node keeps its old
    // one on failure. Once replaced, the simplified mark no longer holds and is cleared.
    if (!v || *v != *operand) throw DimConsistentException(expr_error::kUnaryOperandShape);
    operand = std::move(v);
    simplifiedMark = false;
    refreshContent();
}

UnitaryOp::UnitaryOp(ValuePtr op) : operand(std::move(op)) {
    // This must precede the refresh calls, which dereference the operand, as do the derived
    // constructors.
    if (!operand)
        throw OpMisMatchException(kUnitaryOpSource, __LINE__, "operator node without operand");
    refreshFromOperand();
    refreshContent();
}

void UnitaryOp::refreshContent() {
    // Cached answers about the operand's subtree; they go stale unless this runs after each change
    // of operand.
    hasVar_ = operand->containsVar();
    hasParam_ = operand->containsParam();
}

void UnitaryOp::refreshFromOperand() {
    numeric = operand->numeric;
    // The depth stops at INT_MAX instead of overflowing. An operand of depth 3 gives 4, while the
    // leaf count is passed on as it is because a unary node adds no leaf.
    depth = operand->depth == INT_MAX ? INT_MAX : operand->depth + 1;
    leafCount = operand->leafCount;
}

void UnitaryOp::simplify() {
    // The qualified name picks the free function; a plain simplify would find this member. The
    // result may be a different object, so the node is marked not writable and its cached facts
    // are rebuilt.
    operand = zq::simplify(operand);
    writable = false;
    refreshFromOperand();
    refreshContent();
}

bool UnitaryOp::isConstScalar() const {
    // Both shapes are tested because they can differ: a 1 x 1 constant tiled to 3 x 3 is constant
    // but not a scalar.
    return rows == 1 && cols == 1 && operand->rows == 1 && operand->cols == 1 &&
           operand->isConstant();
}

std::ostream& UnitaryOp::dumpOperand(std::ostream& os, DumpContext ctx) const {
    // Brackets around anything but a leaf keep a suffix or factor bound to the whole operand, as
    // in (a+b)^T.
    if (operand->isLeaf()) return operand->dump(os, ctx);
    os << "(";
    operand->dump(os, ctx);
    return os << ")";
}

// ---- transpose ------------------------------------------------------------

TransposeOp::TransposeOp(ValuePtr op) : UnitaryOp(std::move(op)) {
    setRows(operand->cols);
    setCols(operand->rows);
}

std::ostream& TransposeOp::dump(std::ostream& os, DumpContext ctx) const {
    return dumpOperand(os, ctx) << "^T";
}

void TransposeOp::set(int i, int j, double x) {
    // Entry (i, j) here is entry (j, i) of the operand. If the operand is not writable the call
    // does nothing and reports nothing.
    if (operand->writable) operand->set(j, i, x);
}

// ---- scaling --------------------------------------------------------------

ConstantTimesOp::ConstantTimesOp(double f, ValuePtr op) : UnitaryOp(std::move(op)), factor(f) {
    setRows(operand->rows);
    setCols(operand->cols);
}

void ConstantTimesOp::simplify() {
    // The operand is simplified first, which may expose another scaling. Then 2*(3*x) becomes 6*x:
    // the factors multiply and the inner node drops out. The local inner keeps that node alive
    // while operand is overwritten, and the second refresh is needed because the depth has
    // changed.
    UnitaryOp::simplify();
    if (auto inner = std::dynamic_pointer_cast<ConstantTimesOp>(operand)) {
        factor *= inner->factor;
        operand = inner->operand;
        writable = false;
        refreshFromOperand();
        refreshContent();
    }
}

std::ostream& ConstantTimesOp::dump(std::ostream& os, DumpContext ctx) const {
    if (factor == 1.0) return operand->dump(os, ctx);
    os << factor << "*";
    return dumpOperand(os, ctx);
}

// ---- tiling ---------------------------------------------------------------

TitleOp::TitleOp(int r, int c, ValuePtr op) : UnitaryOp(std::move(op)) {
    // The target must be a whole number of tiles each way. A 2 x 3 operand fits 4 x 6 but not 5 x
    // 6, and on a misfit the node is marked invalid before any shape is set.
    if (r % operand->rows != 0 || c % operand->cols != 0) {
        valid = false;
        return;
    }
    setRows(r);
    setCols(c);
}

TitleOp::TitleOp(const MatrixShape& target, ValuePtr op) : TitleOp(target.rows, target.cols, std::move(op)) {}

bool TitleOp::checkShape() const {
    return UnitaryOp::checkShape() && rows % operand->rows == 0 && cols % operand->cols == 0;
}

std::ostream& TitleOp::dump(std::ostream& os, DumpContext ctx) const {
    // A single tile prints as the operand itself. Two across give [A, A], and two down give [[ A][
    // A]].
    int R = rows / operand->rows, C = cols / operand->cols;
    if (R <= 1 && C <= 1) return operand->dump(os, ctx);
    os << "[";
    for (int r = 0; r < R; ++r) {
        if (R != 1) os << "[ ";
        for (int c = 0; c < C; ++c) {
            if (c) os << ", ";
            operand->dump(os, ctx);
        }
        if (R > 1) os << "]";
    }
    return os << "]";
}

// ---- row and column ranges ------------------------------------------------

namespace {

void rangeText(std::ostream& os, int begin, int end) {
    os << begin;
    // The end is exclusive, so 2 to 3 prints as 2 and 2 to 5 as 2:5.
    if (end - begin != 1) os << ":" << end;
}

}  // namespace

RowSubRangeOp::RowSubRangeOp(int b, int e, ValuePtr op) : UnitaryOp(std::move(op)) {
    // A negative begin means the first row and a negative end means up to the last, so -1, -1 on
    // four rows selects 0 to 4. An end past the operand is kept here and refused by checkShape.
    begin = b < 0 ? 0 : b;
    end = e < 0 ? operand->rows : e;
    long long n = static_cast<long long>(end) - begin;
    setRows(n > INT_MAX ? 0 : static_cast<int>(n));
    setCols(operand->cols);
}

// The range is half open, so begin == end is empty and refused, while end may equal the number of
// rows.
bool RowSubRangeOp::checkShape() const { return begin < end && end <= operand->rows && begin >= 0; }

std::ostream& RowSubRangeOp::dump(std::ostream& os, DumpContext ctx) const {
    dumpOperand(os, ctx) << "(";
    rangeText(os, begin, end);
    return os << ",:)";
}

ColSubRangeOp::ColSubRangeOp(int b, int e, ValuePtr op) : UnitaryOp(std::move(op)) {
    // Same defaults as for rows, applied to the operand's columns.
    begin = b < 0 ? 0 : b;
    end = e < 0 ? operand->cols : e;
    long long n = static_cast<long long>(end) - begin;
    setRows(operand->rows);
    setCols(n > INT_MAX ? 0 : static_cast<int>(n));
}

bool ColSubRangeOp::checkShape() const { return begin < end && end <= operand->cols && begin >= 0; }

std::ostream& ColSubRangeOp::dump(std::ostream& os, DumpContext ctx) const {
    dumpOperand(os, ctx) << "(:,";
    rangeText(os, begin, end);
    return os << ")";
}

// ---- strided sub-ranges ---------------------------------------------------

int SubSetRangeOp::count(int start, int stop, int step) {
    // Rounds the division up, so 0 to 5 in steps of 2 gives (5 + 1) / 2 = 3 entries: 0, 2 and 4.
    // The step must be at least 1, which both callers check first.
    long long span = static_cast<long long>(stop) - start;
    if (span <= 0) return 0;
    return static_cast<int>((span + step - 1) / step);
}

SubSetRangeOp::SubSetRangeOp(std::vector<int> st, std::vector<int> sp, std::vector<int> se,
                             ValuePtr op)
    : UnitaryOp(std::move(op)), starts(std::move(st)), stops(std::move(sp)), steps(std::move(se)) {
    std::size_t n = starts.size();
    // One triple selects rows, two select rows and columns. If the list lengths differ, ok is
    // false and the loop below never indexes them.
    bool ok = n >= 1 && n <= 2 && stops.size() == n && steps.size() == n;
    for (std::size_t d = 0; ok && d < n; ++d)
        ok = steps[d] >= 1 && starts[d] >= 0 && stops[d] >= starts[d];
    if (!ok) {
        // No entry rule exists for these lists; the checks refuse the node.
        valid = false;
        return;
    }
    setRows(count(starts[0], stops[0], steps[0]));
    setCols(n == 2 ? count(starts[1], stops[1], steps[1]) : operand->cols);
}

bool SubSetRangeOp::checkShape() const {
    // valid is tested first because the lists of an invalid node may have unequal lengths and must
    // not be indexed.
    if (!valid || !UnitaryOp::checkShape()) return false;
    for (std::size_t d = 0; d < starts.size(); ++d) {
        if (starts[d] > stops[d] || steps[d] < 1 || starts[d] < 0 || stops[d] < 0) return false;
        // The last entry read must lie inside the operand.
        int n = count(starts[d], stops[d], steps[d]);
        // The bound applies to the last entry read, not to the stop. On 5 rows, 0 to 6 in steps of
        // 2 reads 0, 2 and 4 and is accepted.
        long long last = starts[d] + static_cast<long long>(n - 1) * steps[d];
        if (last >= (d == 0 ? operand->rows : operand->cols)) return false;
    }
    return true;
}

double SubSetRangeOp::get(int i, int j) const {
    // With start 1 and step 2, row 2 here is row 5 of the operand. Without a second triple the
    // column passes through unchanged.
    if (starts.size() == 1) return op(starts[0] + i * steps[0], j);
    return op(starts[0] + i * steps[0], starts[1] + j * steps[1]);
}

std::ostream& SubSetRangeOp::dump(std::ostream& os, DumpContext ctx) const {
    dumpOperand(os, ctx) << "[";
    for (std::size_t d = 0; d < starts.size(); ++d) {
        if (d) os << ",";
        os << starts[d] << ":" << stops[d] << ":" << steps[d];
    }
    return os << "]";
}

// ---- diagonal matrices ----------------------------------------------------

DiagOp::DiagOp(ValuePtr op) : UnitaryOp(std::move(op)) {
    // An n x 1 column becomes n x n, so both dimensions come from the operand's rows. checkShape
    // refuses an operand with more than one column.
    setRows(operand->rows);
    setCols(operand->rows);
}

bool DiagOp::checkShape() const { return UnitaryOp::checkShape() && operand->cols == 1; }

std::ostream& DiagOp::dump(std::ostream& os, DumpContext ctx) const {
    os << "diag(";
    operand->dump(os, ctx);
    return os << ")";
}

DiagBlockOp::DiagBlockOp(int r, int c, ValuePtr op) : UnitaryOp(std::move(op)) {
    setRows(r);
    setCols(c);
}

bool DiagBlockOp::checkShape() const {
    int r = operand->rows, c = operand->cols;
    // The same number of blocks must fit both ways. A 2 x 3 operand may fill 4 x 6 as two blocks,
    // but not 4 x 3.
    return rows % r == 0 && cols % c == 0 && rows / r == cols / c;
}

double DiagBlockOp::get(int i, int j) const {
    int r = operand->rows, c = operand->cols;
    // The quotients give the block row and block column, and anything off the block diagonal is 0.
    // With a 2 x 3 operand, (3, 4) is in block 1, 1 and reads op(1, 1), while (3, 1) is in block
    // 1, 0.
    if (i / r != j / c) return 0.0;
    return op(i % r, j % c);
}

std::ostream& DiagBlockOp::dump(std::ostream& os, DumpContext ctx) const {
    // Rows alone give the block count, since checkShape requires the same count across the
    // columns.
    int k = rows / operand->rows;
    if (k == 1) return operand->dump(os, ctx);
    os << "diag([";
    for (int b = 0; b < k; ++b) {
        if (b) os << ",";
        operand->dump(os, ctx);
    }
    return os << "])";
}

// ---- vectorisation --------------------------------------------------------

VecOp::VecOp(ValuePtr op, bool column) : UnitaryOp(std::move(op)), asColumn(column) {
    // Multiplied in 64 bits so that the comparison with INT_MAX sees the true length.
    long long n = static_cast<long long>(operand->rows) * operand->cols;
    int len = n > INT_MAX ? 0 : static_cast<int>(n);  // too long: refused by the setter
    if (asColumn)
        setRows(len);
    else
        setCols(len);
}

std::ostream& VecOp::dump(std::ostream& os, DumpContext ctx) const {
    os << (asColumn ? "col(" : "row(");
    operand->dump(os, ctx);
    return os << ")";
}

}  // namespace zq
