/*
 * Keeps a list of operand values together with facts derived from them (numeric flag, leaf count,
 * depth, cached variable and parameter flags), and builds on it the nodes that present several
 * operands as one stacked matrix. Stacked entries are not copied: get() turns a position along the
 * stacking axis into an operand and a local position through the prefix sums in starts_, then asks
 * that operand. The sums and summaries are only as fresh as the last refresh(), so code that
 * changes the operand list has to call it before the node is read again.
 */
#include "matrix/MultiArgOp.h"

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>

#include "expr/ErrorSites.h"
#include "matrix/Simplify.h"
#include "expr/TensorShape.h"

// The file name this source reports its errors under.
constexpr const char* kMultiArgOpSource = "MultiArgOp.cpp";

namespace zq {

// Both checks come before the assignment, so a rejected call leaves the node unchanged. Afterwards
// only the variable and parameter flags are recomputed; numeric, leafCount and depth keep their
// old values until refresh() runs.
void MultiArgOp::setOperand(int i, ValuePtr v) {
    if (i < 0 || static_cast<std::size_t>(i) >= operands.size())
        throw DimConsistentException(expr_error::kOperandIndex);
    if (!v || *v != *operands[static_cast<std::size_t>(i)])
        throw DimConsistentException(expr_error::kOperandShape);
    operands[static_cast<std::size_t>(i)] = std::move(v);
    // zq::simplify returns marked nodes at once, so a mark left standing would keep the new
    // operand from being simplified.
    simplifiedMark = false;
    refreshContent();
}

MultiArgOp::MultiArgOp(std::vector<ValuePtr> ops) : operands(std::move(ops)) {
    for (const auto& v : operands)
        if (!v)
            throw OpMisMatchException(kMultiArgOpSource, __LINE__, "operator node without operand");
    // Virtual dispatch does not reach derived classes during construction, so BlockOp runs its own
    // refresh in its constructor to fill starts_.
    MultiArgOp::refresh();
}

void MultiArgOp::refresh() {
    writable = false;
    numeric = true;
    leafCount = 0;
    int d = 0;
    for (const auto& v : operands) {
        numeric = numeric && v->numeric;
        leafCount = addLeafCounts(leafCount, v->leafCount);
        d = std::max(d, v->depth);
    }
    // One more than the deepest operand, so depths 2 and 5 give 6; the value sticks at INT_MAX
    // instead of overflowing.
    depth = d == INT_MAX ? INT_MAX : d + 1;
    refreshContent();
}

// Caches the two answers so that containsVar() and containsParam() need not walk the operands on
// each call.
void MultiArgOp::refreshContent() {
    hasVar_ = std::any_of(operands.begin(), operands.end(), [](const ValuePtr& v) { return v->containsVar(); });
    hasParam_ = std::any_of(operands.begin(), operands.end(), [](const ValuePtr& v) { return v->containsParam(); });
}

void MultiArgOp::simplify() {
    for (auto& v : operands) v = zq::simplify(v);
    // A simplified operand may have another depth or leaf count, so the summaries are rebuilt.
    refresh();
}

bool MultiArgOp::checkShape() const {
    return std::all_of(operands.begin(), operands.end(),
                       [](const ValuePtr& v) { return v->valid && v->checkShape(); });
}

// ---- stacking -------------------------------------------------------------

namespace {

// Total size along the stacking axis, through the concatenation rule; when the
// other dimension differs the sizes are added directly (same number).
int stackedSize(const std::vector<ValuePtr>& ops, bool alongRows) {
    std::vector<std::vector<int>> shapes;
    shapes.reserve(ops.size());
    for (const auto& v : ops) shapes.push_back({v->rows, v->cols});
    std::vector<int> joined = concatShape(shapes, alongRows ? 0 : 1);
    if (!joined.empty()) return joined[alongRows ? 0 : 1];
    long long sum = 0;
    for (const auto& v : ops) sum += alongRows ? v->rows : v->cols;
    return sum > INT_MAX ? 0 : static_cast<int>(sum);  // too large: refused by the setter
}

}  // namespace

BlockOp::BlockOp(std::vector<ValuePtr> ops, bool alongRows)
    : MultiArgOp(std::move(ops)), alongRows_(alongRows) {
    // The derived constructors read operands[0] right after this one, which relies on an empty
    // list being refused here.
    if (operands.empty()) throw DimConsistentException(expr_error::kRowsNotPositive);
    BlockOp::refresh();
}

void BlockOp::refresh() {
    MultiArgOp::refresh();
    // Prefix sums: sizes 2, 0 and 3 give {0, 2, 2, 5}. They are kept in long long, so the sum
    // itself cannot wrap at the int limit.
    starts_.assign(1, 0);
    starts_.reserve(operands.size() + 1);
    for (const auto& v : operands) starts_.push_back(starts_.back() + (alongRows_ ? v->rows : v->cols));
}

void BlockOp::simplify() {
    for (auto& v : operands) v = zq::simplify(v);
    // Operands without entries add nothing to the stack. The list can end up empty here, although
    // the constructor refuses an empty one.
    operands.erase(std::remove_if(operands.begin(), operands.end(),
                                  [](const ValuePtr& v) { return v->rows == 0 || v->cols == 0; }),
                   operands.end());
    refresh();
}

bool BlockOp::isZero() const {
    return std::all_of(operands.begin(), operands.end(), [](const ValuePtr& v) { return v->isZero(); });
}

bool BlockOp::isConstScalar() const { return operands.size() == 1 && operands[0]->isConstScalar(); }

std::size_t BlockOp::locate(int& p) const {
    if (p < 0 || p >= starts_.back())
        throw OUT_BOUNDARY_Exception(
            kMultiArgOpSource, __LINE__,
            "position " + std::to_string(p) + " outside the stacked value");
    // Finds the first start beyond p and steps back one. With starts {0, 2, 2, 5} and p = 2 that
    // is index 3, so k = 2 and p becomes 0; the empty operand 1 is skipped. The range check above
    // guarantees that such a start exists.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), static_cast<long long>(p));
    std::size_t k = static_cast<std::size_t>(it - starts_.begin()) - 1;
    p -= static_cast<int>(starts_[k]);
    return k;
}

std::ostream& BlockOp::dumpList(std::ostream& os, const char* open, const char* sep,
                                DumpContext ctx) const {
    os << open;
    for (std::size_t k = 0; k < operands.size(); ++k) {
        if (k) os << sep;
        const auto& v = operands[k];
        if (v->isLeaf()) {
            v->dump(os, ctx);
        } else {
            os << "(";
            v->dump(os, ctx);
            os << ")";
        }
    }
    return os << "]";
}

RowBlockOp::RowBlockOp(std::vector<ValuePtr> ops) : BlockOp(std::move(ops), false) {
    setRows(operands[0]->rows);
    setCols(stackedSize(operands, false));
}

bool RowBlockOp::checkShape() const {
    return std::all_of(operands.begin(), operands.end(),
                       [&](const ValuePtr& v) { return v->rows == operands[0]->rows; });
}

// Only the column is translated; the row is the same in each operand.
double RowBlockOp::get(int i, int j) const {
    std::size_t k = locate(j);
    return operands[k]->getBroadcast(i, j);
}

std::ostream& RowBlockOp::dump(std::ostream& os, DumpContext ctx) const {
    return dumpList(os, "[ ", ", ", ctx);
}

ColBlockOp::ColBlockOp(std::vector<ValuePtr> ops) : BlockOp(std::move(ops), true) {
    setCols(operands[0]->cols);
    setRows(stackedSize(operands, true));
}

bool ColBlockOp::checkShape() const {
    return std::all_of(operands.begin(), operands.end(),
                       [&](const ValuePtr& v) { return v->cols == operands[0]->cols; });
}

double ColBlockOp::get(int i, int j) const {
    std::size_t k = locate(i);
    return operands[k]->getBroadcast(i, j);
}

std::ostream& ColBlockOp::dump(std::ostream& os, DumpContext ctx) const {
    return dumpList(os, "[", "; ", ctx);
}

}  // namespace zq
