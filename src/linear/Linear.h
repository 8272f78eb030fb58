// A linear form: an affine map of the model's variables, held as a list of
// terms plus a scalar constant added to every element. Its shape is the
// largest row and column counts of its terms (at least 1); a 1 x 1 term or the
// constant stands for the same value on every element.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/IdAble.h"
#include "expr/Value.h"
#include "linear/LinTerm.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace brask {
template <typename T>
class DenseMat;
}

namespace zq {

class LinCoefTable;
class LinCoefBlock;
struct AuxLayout;

// A view given as its Memory and its storage ranges, in view order.
struct MemRanges {
    Memory memory;
    RangeList ranges;
};

// Where fromBlocks writes the stacked coefficient of one variable when it is
// dense: rows `first`.. of a matrix that other stacks share (see
// brask::stackRowsInto).
struct StackPlacement {
    Var x;
    std::shared_ptr<brask::DenseMat<double>> whole;
    int first = 0;
};

class Linear : public DumpAble {
public:
    std::vector<LinTerm> terms;
    double constant = 0.0;
    bool flag = false;  // carried by copies; nothing reads it

    Linear() = default;
    // A foldable value (1 x 1, numeric) without variable and parameter becomes
    // the constant; any other value the single term LinTerm(value).
    explicit Linear(ValuePtr&& value);
    explicit Linear(const ValuePtr& value) : Linear(ValuePtr(value)) {}
    // The single term x.
    explicit Linear(const Var& x);

    Linear(const Linear&) = default;
    Linear& operator=(const Linear&) = default;
    Linear(Linear&&) noexcept = default;
    Linear& operator=(Linear&&) noexcept = default;
    ~Linear() override = default;

    // ---- queries (none throws) --------------------------------------------
    int rows() const;
    int cols() const;
    MatrixShape shape() const;
    // 0 without variable terms; the one structure kind of the variable terms
    // that are not plain variables (1 when all are); 6 when they mix kinds.
    int termKind() const;
    // Constant 0 and no term, or one zero term.
    bool isZero() const;
    bool hasVarTerm() const;
    bool isVarFree() const { return !hasVarTerm(); }
    int varTermCount() const;
    bool allTermsHaveVar() const;
    // At most one variable term, of kind 1 with no or a numeric 1 x 1 left
    // factor, and nothing else.
    bool isSingleScalarVar() const;
    bool isScalarTermSum() const;
    bool hasParamCoefficient() const;
    void collectParams(ParamSet& out) const;
    // No terms, or 1 x 1, or constant 0 and every term of the first term's
    // shape.
    bool isShapeUniform() const;
    // Every term valid, every shape equal to the first term's or 1 x 1.
    bool checkShape() const;
    // Terms in order ("2*y -z +3"), then the constant.
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;

    // Distinct valid variables in Var order.
    std::vector<Var> vars() const;
    void collectVars(std::set<Var>& out) const;
    // Left and right factors, by pointer.
    void collectFactors(std::set<ValuePtr>& out) const;
    // Equal constants and equal terms position by position.
    bool sameTerms(const Linear& other) const;
    bool dependsOnParam(ID key) const;

    // ---- building ----------------------------------------------------------
    Linear& addTerm(const LinTerm& t);
    Linear& addTerm(LinTerm&& t);
    Linear& addProductTerm(ValuePtr v, const Var& x);
    // A foldable value goes into the constant (parameters at their current
    // value); any other becomes a term.
    Linear& operator+=(ValuePtr v);
    Linear& addScaledValue(ValuePtr v, double a);
    Linear& addVar(const Var& x, double coef);
    // constant += a * other.constant; other's terms scaled by a and appended.
    Linear& addScaled(const Linear& other, double a);

    // ---- pruning and rebinding --------------------------------------------
    void removeConstantPart();
    // Drops zero terms; a lone variable-free term of a form larger than 1 x 1
    // stays, as it carries the form's shape.
    void removeZeroTerms();
    void replaceMemory(const Memory& from, const Memory& to);
    void replaceVar(const Var& from, const Var& to);
    // Adds a bare coefficient term (no factor, no variable) to the constant.
    bool absorbConstantTerm(const LinTerm& t);
    // Every term to its whole-memory normal form, in order.
    void normalizeTerms();

    // ---- algebra (every result is simplified unless said otherwise) ---------
    // Terms simplified, bare coefficients folded into the constant, like terms
    // merged, zero terms dropped; the shape is kept (a zero matrix term when
    // everything cancelled). Variable terms end up in (kind, Var) order, then
    // one constant term, then the shape term.
    Linear& simplify();
    // Merges like terms (same kind other than 3, equal Vars) after sorting;
    // true when something was merged.
    bool mergeLikeTerms();
    static Linear elementAt(const Linear& form, int row, int col);
    static Linear rowAt(const Linear& form, int row);
    static Linear colAt(const Linear& form, int col);
    static Linear traceOfTerm(const LinTerm& term);
    static Linear sumOfTermElements(const LinTerm& term);
    static Linear trace(const Linear& form);
    Linear& operator+=(const Linear& other);
    // this := this op other; at most one of the two may hold variables.
    Linear& multiply(TermOp op, const Linear& other);
    // this := other op this.
    Linear& multiplyLeftByForm(const Linear& other, TermOp op);
    // this := V op this.
    Linear& multiplyByValue(ValuePtr v, TermOp op);

    // ---- broadcasting and scaling (not simplified) ------------------------------
    // Every term to the form's shape; a non-zero constant becomes a term.
    void broadcastToFullShape();
    // f == 0 keeps the shape through a zero matrix term.
    Linear& operator*=(double f);
    Linear& multiplyRightByValue(TermOp op, ValuePtr v);
    Linear& multiplyRightByVar(TermOp op, const Var& x);
    Linear& multiplyLeftByVar(const Var& x, TermOp op);
    // diag(d) * form; d holds n entries, at least the form's rows.
    Linear& scaleRows(const double* d, std::size_t n);
    Linear& scaleVarColumns(const std::map<Memory, std::vector<double>>& weights);

    // ---- structure ----------------------------------------------------------------
    static Linear vec(const Linear& form);
    static Linear diag(const Linear& form);
    // Stacked (axis 0) or side by side (any other axis); the other dimension
    // must agree.
    static Linear concat(const std::vector<Linear>& parts, int axis);
    // 1 x 1 parts laid out row by row (or column by column) in a shape.
    static Linear blocks(const std::vector<Linear>& parts, const MatrixShape& shape, bool columnMajor);
    static Linear sumAll(const Linear& form);
    static Linear substituteView(const Linear& form, const MemRanges& oldView, const MemRanges& newView);
    // Every term brought into left-product form.
    void canonicalize();
    // A multi-column form of left products turned into one column.
    void vectorizeTerms();
    static bool hasDistinctVarMemories(const Linear& form);

    // ---- constant parts and read-outs -----------------------------------------------
    static ValuePtr constantValue(const Linear& form);
    static ValuePtr toValue(const Linear& form);
    static ValuePtr coefficientOf(const Linear& form, const Var& x);
    static Linear termOf(const Linear& form, const Var& x);
    static Linear coefficientTermOf(const Linear& form, const Var& x);
    static bool isEquivalent(const Linear& a, const Linear& b);
    static bool affineRelationTo(const Linear& a, Linear& b, double& factor, double& offset);
    static std::shared_ptr<brask::DenseMat<double>> toDenseMat(const Linear& form);
    double substituteFixedValues(const FixedValueMap& fixed);
    std::vector<Linear> toElementForms(bool columnMajor) const;
    std::vector<double> evaluate(const ScalarValues& scalars, const VectorValues& vectors) const;
    // (layout position, coefficient) pairs of a 1 x 1 form; the constant part
    // as position -1.
    void collectIndices(const VarLayout& layout, std::vector<int>& positions, std::vector<double>& coefs) const;

    // ---- regrouping -----------------------------------------------------------------
    static std::pair<Linear, Linear> splitCoefficientAndOffset(const Linear& form);
    static Linear collapseSingleVar(const Linear& form);
    void groupByMemory();
    void applySubstitution(const AuxLayout& layout);
    static Linear fromBlocks(const std::vector<Linear>& forms, const StackPlacement* placement = nullptr);
    static Linear replaceMemoryByVar(const Linear& form, const Memory& m, const Var& v);

    // ---- coefficient tables ---------------------------------------------------------
    LinCoefTable toCoefTable() const;
    static Linear fromCoefTable(const LinCoefTable& table);
    static Linear fromCoefBlock(const LinCoefBlock& block);
    double maxAbsCoefficient() const;
    bool equals(const Linear& other) const;

private:
    // What the last normalisation left behind: its term buffer and length,
    // how many variable terms lead it and the identities of its first and last
    // terms. operator+= trusts such a prefix (sorted, merged, simplified) and
    // only places the new terms, so sums built one term at a time stay cheap.
    // A copy, a rebuilt list or any in-place rewrite by this class's own
    // operations fails the test and takes the full normalisation; code that
    // changes terms in place itself must call simplify() before +=.
    struct Canonical {
        bool valid = false;
        const LinTerm* data = nullptr;
        std::size_t size = 0;
        std::size_t varCount = 0;
        bool zeroConstantTerm = false;
        bool shapeTerm = false;
        MatrixShape shape;
        const void* firstView = nullptr;
        const void* firstLeft = nullptr;
        const void* lastView = nullptr;
        const void* lastLeft = nullptr;
    };
    Canonical canonical_;
    // Checks the list and records it when it is canonical.
    void markCanonical(bool shapeTerm);
    void setCanonical(std::size_t varCount, bool shapeTerm, bool zeroConstantTerm, const MatrixShape& s);
    bool hasCanonicalPrefix() const;
    void forgetCanonical() { canonical_.valid = false; }
    // The += of a canonical form and other's terms without renormalising the
    // prefix; false (nothing changed) when the full normalisation is needed.
    bool appendCanonical(const Linear& other);
};

Linear operator+(const Var& x, const Var& y);
Linear operator+(const LinTerm& a, const LinTerm& b);
Linear operator+(const LinTerm& t, const Var& x);
Linear operator+(const LinTerm& t, double c);
Linear operator+(const Linear& form, const LinTerm& t);
Linear operator+(const Linear& a, const Linear& b);
Linear operator+(const Linear& form, const Var& x);
// f == 0 gives the empty 1 x 1 form.
Linear operator*(const Linear& form, double f);

// A copy of the form with the number added to its constant.
Linear operator+(const Linear& form, double c);

// p = ratio * q wherever either is non-zero, within 1e-6 on the ratio; found
// tells whether a non-zero pair was seen. A 1 x 1 value answers every index.
bool proportionalRatio(const ValuePtr& p, const ValuePtr& q, double& ratio, bool& found);

}  // namespace zq
