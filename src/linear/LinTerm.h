// One summand of a linear form: coef * ((left leftOp x) rightOp right), where
// x is a view of one variable and the factors are constant or parametric
// values. An absent factor drops out together with its operator; a term
// without a variable is the constant coef * left (or the bare coefficient).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/MatrixShape.h"
#include "expr/Value.h"
#include "linear/TermOp.h"
#include "vars/IndexRange.h"
#include "vars/MemSet.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

class LinCoefTable;
class VarIndexMap;
struct LayoutBlock;
using VarLayout = std::vector<LayoutBlock>;
class Param;
using ParamSet = std::set<std::shared_ptr<Param>>;

// Structure of a term (0 to 5) or of a whole form (6 as well).
struct TermKind {
    enum : int {
        NoVar = 0,            // coef * left, or the bare coefficient
        LeftProduct = 1,      // x or left * x
        RightFactor = 2,      // x op right
        TwoSided = 3,         // left op x op right
        LeftElementwise = 4,  // left .* x
        LeftInner = 5,        // <left , x>
        Mixed = 6,            // forms only: two or more of the kinds 2 to 5
    };
};

// Variable values: one number per one-element Memory, the whole storage vector
// for every other.
using ScalarValues = std::unordered_map<Memory, double>;
using VectorValues = std::unordered_map<Memory, std::vector<double>>;
// Fixed elements: per Memory, storage index -> value.
using FixedValueMap = std::map<Memory, std::unordered_map<int, double>>;

// Where the form code reports shape and operator errors ("Linear", line).
namespace linear_error {
inline constexpr const char* kSource = "Linear";
inline constexpr int kMultiplyRightHasVar = 1327;
inline constexpr int kMultiplyRightInnerDim = 1337;
inline constexpr int kTimesVar = 1364;
inline constexpr int kMultiplyLeftOp = 1421;
inline constexpr int kVarTimesHasVar = 1431;
inline constexpr int kVarTimesBothFactors = 1435;
inline constexpr int kBroadcastRightProduct = 1607;
inline constexpr int kLeftMultiplied = 5196;
}  // namespace linear_error

class LinTerm : public DumpAble {
public:
    double coef = 0.0;
    ValuePtr left;
    ValuePtr right;
    TermOp leftOp = TermOp::MatrixProduct;
    TermOp rightOp = TermOp::MatrixProduct;
    Var x;

    // ---- construction ------------------------------------------------------
    // A value is foldable when it is 1 x 1 and numeric: it then becomes (part
    // of) the coefficient instead of a factor.

    // The empty term: coefficient 0, no factors, no view.
    LinTerm() = default;
    explicit LinTerm(const Var& x) : coef(1.0), x(x) {}
    LinTerm(const Var& x, double coef) : coef(coef), x(x) {}
    explicit LinTerm(MemSetPtr&& view) : coef(1.0), x(std::move(view)) {}
    // No variable: a foldable value becomes the coefficient, any other the left
    // factor.
    explicit LinTerm(ValuePtr&& value);
    explicit LinTerm(const ValuePtr& value) : LinTerm(ValuePtr(value)) {}
    LinTerm(ValuePtr&& value, double coef);
    LinTerm(const ValuePtr& value, double coef) : LinTerm(ValuePtr(value), coef) {}
    // coef * left * x, a foldable left factor folded.
    LinTerm(ValuePtr&& left, const Var& x, double coef);
    LinTerm(ValuePtr&& left, const Var& x) : LinTerm(std::move(left), x, 1.0) {}
    LinTerm(const ValuePtr& left, const Var& x, double coef) : LinTerm(ValuePtr(left), x, coef) {}
    LinTerm(const ValuePtr& left, const Var& x) : LinTerm(ValuePtr(left), x, 1.0) {}
    // Every field given; foldable factors are folded and their codes reset.
    LinTerm(ValuePtr left, TermOp leftOp, const Var& x, TermOp rightOp, ValuePtr right, double coef);

    LinTerm(const LinTerm&) = default;
    LinTerm& operator=(const LinTerm&) = default;
    LinTerm(LinTerm&&) noexcept = default;
    LinTerm& operator=(LinTerm&&) noexcept = default;
    ~LinTerm() override = default;

    // coef * x, or the empty term for coef == 0 (a NaN is not 0).
    static LinTerm make(const Var& x, double coef);

    // ---- queries (none throws) --------------------------------------------
    // A view over a variable Memory: kind 4 to 7 and a usable key. The view's
    // own validity is not consulted.
    bool hasVar() const;
    const Var& var() const { return x; }
    Var& var() { return x; }
    int structureKind() const;
    int varRows() const;
    int varCols() const;
    MatrixShape shape() const;
    int rows() const { return shape().rows; }
    int cols() const { return shape().cols; }
    bool isZero() const;
    // coef * left(0, 0), or coef.
    double constantValue() const;
    bool isScalarConstant() const;
    bool hasParamCoefficient() const;
    bool hasVarEqualTo(const Var& v) const;
    bool varIsOneOf(const std::vector<Var>& vars) const;
    bool isRowVar() const;
    bool isColumnUnlessElementwise() const;
    bool isColumnVarTerm() const;
    bool isWholeColumnVar() const;
    bool isPlainWholeVar() const;
    bool isMatrixProductForm() const;
    // Factors valid, not 1 x 1 and passing their own check; operator codes
    // consistent with the factors present; a valid view; shapes that combine.
    bool checkShape() const;
    // checkShape, no right factor, leftOp 0: x or left * x.
    bool isLeftProductForm() const;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    // By structure kind, then by Var.
    bool operator<(const LinTerm& o) const;
    // a's Memory before b's; a term without a view uses the invalid Memory,
    // which orders after every variable.
    static bool memoryLess(const LinTerm& a, const LinTerm& b);
    bool overlapsRanges(const Memory& memory, const RangeList& ranges) const;
    bool intersects(const VarIndexMap& map) const;
    void collectParams(ParamSet& out) const;

    // ---- changes -----------------------------------------------------------
    bool replaceMemory(const Memory& from, const Memory& to);
    bool replaceVar(const Var& from, const Var& to);
    // Adds the constant part (coef * left tiled over the shape) into a
    // column-major buffer of shape.rows * shape.cols entries. A shape that is
    // not a whole multiple of the left factor's is refused.
    void accumulateConstant(const MatrixShape& shape, double* buffer) const;

    // ---- per-term algebra --------------------------------------------------
    // c * L  ->  c * (L op x).  OpMisMatchException ("Linear", 1364) when the
    // term has a variable or a right factor.
    LinTerm& timesVar(TermOp op, const Var& x);
    // c * L  ->  c * (x op L).  ("Linear", 1431) with a variable, 1435 with both
    // factors.
    LinTerm& varTimes(const Var& x, TermOp op);
    // As above after tiling the coefficient to `shape` when the term's shape
    // differs.
    LinTerm& timesVarTiled(const MatrixShape& shape, TermOp op, const Var& x);
    LinTerm& varTimesTiled(const Var& x, TermOp op, const MatrixShape& shape);
    LinTerm& scale(double factor);
    // (c * (L op1 x) op2 R)^T = c * (R^T op2 x^T) op1 L^T.
    void transpose();
    // Adds a like term (same structure kind, equal variables) into this one.
    LinTerm& merge(const LinTerm& other);
    // Same coefficient, variable, left factor (by value), right factor and
    // operator codes.
    bool equals(const LinTerm& other) const;
    bool operator!=(const LinTerm& other) const { return !equals(other); }
    bool operator>(const LinTerm& other) const { return !(*this < other) && !equals(other); }
    // coef * left (no variable, no right factor) when the term is over x, else
    // the empty term.
    LinTerm coefficientTermFor(const Var& x) const;
    // coef * left as a value, or the scalar coef.
    static ValuePtr constantPart(const LinTerm& term);
    // Table entries of a variable-free term over the placeholder Memory.
    void appendConstantEntries(LinCoefTable& table) const;

    // ---- whole-memory normal form ------------------------------------------
    // Rewrites the term so its variable is the whole storage of its Memory,
    // the selection of elements moved into the left factor.
    void toWholeMemoryForm();
    bool touchesIndices(const std::map<Memory, std::set<int>>& indices) const;

    // ---- canonical shape and one-sided products ----------------------------
    // x * V.
    LinTerm(const Var& x, ValuePtr v);
    // Canonical shape in place: numeric scalars folded, a lone right factor of
    // an elementwise or inner product moved left, 1 x 1 right products
    // transposed into left products, factors held as matrices, uniform
    // elementwise factors folded, a column repeating one element read as
    // ones * x_e.
    void simplify();
    // simplify, then <L, x> -> vec(L)^T vec(x) and L .* x -> diag(L) x.
    void toMatrixProduct();
    // term := term op V. OpMisMatchException ("Linear", 1327) when V holds a
    // variable, ("Linear", 1337) when a matrix product's inner sizes differ.
    LinTerm& multiplyRight(TermOp op, ValuePtr v);
    // term := V op term. ("Linear", 1421) for a left factor and a code other
    // than 0 or 1.
    LinTerm& multiplyLeft(ValuePtr v, TermOp op);
    // term := term op t and term := t op term, the term being variable-free.
    LinTerm& multiplyRightByTerm(TermOp op, const LinTerm& t);
    LinTerm& multiplyLeftByTerm(const LinTerm& t, TermOp op);
    // f * t simplified; the empty term for f == 0.
    static LinTerm scaled(const LinTerm& t, double f);
    // t with its left factor multiplied on the left by m; a result that fails
    // checkShape throws DimConsistentException ("Linear", 5196).
    static LinTerm leftMultiplied(ValuePtr m, const LinTerm& t);
    // term := term op V after V is fitted to the target shape; ("Linear",
    // 1607) for op 0 with V's rows not the target's columns.
    LinTerm& broadcastRightProduct(const MatrixShape& target, TermOp op, ValuePtr v);
    LinTerm& broadcastLeftProduct(ValuePtr v, TermOp op, const MatrixShape& target);

    // ---- cuts ---------------------------------------------------------------
    LinTerm rowAt(int r) const;
    LinTerm colAt(int c) const;
    LinTerm elementAt(int r, int c) const;
    // One 1 x 1 term per element, column-major (i + j * rows) or row-major.
    std::vector<LinTerm> toElementTerms(bool columnMajor) const;
    std::vector<LinTerm> splitConstant(bool columnMajor) const;
    std::vector<LinTerm> splitLeftProduct(bool columnMajor) const;
    std::vector<LinTerm> splitRightProduct(bool columnMajor) const;
    std::vector<LinTerm> splitElementwise(bool columnMajor) const;
    std::vector<LinTerm> splitInnerProduct(bool columnMajor) const;
    // Element split of L * x * R: element (i, j) = coef * L(i, :) * x * R(:, j).
    std::vector<LinTerm> splitTwoSided(bool columnMajor) const;

    // ---- broadcasting and scaling -------------------------------------------
    void broadcastTo(const MatrixShape& shape);
    // diag(d) * term; d holds n entries, at least the term's rows.
    LinTerm& scaleRows(const double* d, std::size_t n);
    // Every variable element x_k becomes w_k * x_k.
    LinTerm& scaleVarColumns(const std::map<Memory, std::vector<double>>& weights);

    // ---- tables, read-outs and structure --------------------------------------
    // Appends the term's table entries (a matrix product reading of x M and
    // L x M).
    void appendCoefEntries(LinCoefTable& table) const;
    // Entries of the diagonal of the term in a form of the given shape.
    void appendDiagEntries(LinCoefTable& table, const MatrixShape& formShape) const;
    // A multi-column variable term turned into one column (column by column);
    // a left factor becomes its block diagonal.
    void vectorize();
    // Writes the term's rows * cols values, column-major, for the given
    // variable values (scalars for one-element Memories, whole vectors for the
    // others).
    void evaluate(const ScalarValues& scalars, const VectorValues& vectors, double* out) const;
    // (position in the layout, coefficient) pairs of a term of a 1 x 1 form;
    // a variable-free term adds its value to `constant`.
    void collectIndices(const VarLayout& layout, std::vector<int>& positions, std::vector<double>& coefs,
                        double& constant) const;
    // Fixed elements removed from the variable; returns what they contribute.
    double substituteFixedValues(const FixedValueMap& fixed);
};

// value * x, with value tiled to (rows of value) x (rows of x) when its column
// count differs (the caller's pointer then holds the tiled value).
LinTerm makeLeftProductTerm(ValuePtr& value, const Var& x);

// Per-element weights of a Var from per-Memory weight vectors, in the order of
// the view's compacted ranges. std::out_of_range ("map::at") when the Memory
// has no weights or its vector is too short.
std::vector<double> varWeights(const std::map<Memory, std::vector<double>>& weights, const Var& x);

// Drops zero weights, merges runs of equal adjacent indices, drops the sums
// that are 0. Nothing is sorted.
void compactIndexWeights(std::vector<std::pair<long, double>>& list);

}  // namespace zq
