// A linear form: an affine map of the model's variables, held as a list of
// terms plus a scalar constant added to every element. Its shape is the
// largest row and column counts of its terms (at least 1); a 1 x 1 term or the
// constant stands for the same value on every element.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/IdAble.h"
#include "expr/Value.h"
#include "linear/LinTerm.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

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
};

// A copy of the form with the number added to its constant.
Linear operator+(const Linear& form, double c);

// p = ratio * q wherever either is non-zero, within 1e-6 on the ratio; found
// tells whether a non-zero pair was seen. A 1 x 1 value answers every index.
bool proportionalRatio(const ValuePtr& p, const ValuePtr& q, double& ratio, bool& found);

}  // namespace zq
