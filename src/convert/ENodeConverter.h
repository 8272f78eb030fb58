// Converters of function nodes: one function node of the expression tree
// becomes the proximal functions of one objective term of the raw model, plus
// the term's constant. The factory gives the converter of a node's kind;
// convert() builds the argument forms, validates them, replaces composite
// arguments by auxiliary variables tied to them in the raw model, runs the
// kind's builder and folds the term's weight and scale into what it built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vars/SliceRange.h"
#include "linear/Linear.h"
#include "prox/ProximalFunction.h"

namespace zq {

class ENode;
class RawModel;

// The term's functions in order and its constant before weighting. An empty
// pointer in the list fails the conversion.
using BuildResult = std::pair<std::vector<std::shared_ptr<ProximalFunction>>, double>;

class ENodeConverterAble {
public:
    bool succeeded = false;
    std::vector<std::shared_ptr<ProximalFunction>> results;
    double constant = 0.0;
    // Why the last conversion returned false, naming the function kind; empty
    // otherwise.
    std::string failure;

    virtual ~ENodeConverterAble() = default;
    // True when the term was converted (results and constant then hold it).
    // False when the node was refused or a builder could not build; auxiliary
    // variables already added to the model stay there.
    virtual bool convert(bool is_sum, double weight, std::shared_ptr<Value> scale, const ENode* node,
                         const SliceRange& range, RawModel& model, std::int64_t& nextId) = 0;
};

// What every kind shares: the inputs the validation and the builders read.
class ENodeConverterCore : public ENodeConverterAble {
public:
    const ENode* node = nullptr;
    bool is_sum = false;
    double weight = 1.0;
    std::shared_ptr<Value> scale;
    std::vector<Linear> args;

    explicit ENodeConverterCore(unsigned kind) : kind_(kind) {}
    unsigned kind() const { return kind_; }

    bool convert(bool is_sum, double weight, std::shared_ptr<Value> scale, const ENode* node,
                 const SliceRange& range, RawModel& model, std::int64_t& nextId) final;

    // The checks in order; a refusal writes at most one "[valid] " line. With
    // `reason`, a refusal also leaves its cause there.
    bool validate(std::string* reason = nullptr) const;
    // The kind's argument signature.
    bool checkArguments() const;

    // A builder's refusal: one empty function, and the reason recorded for the
    // failure message.
    BuildResult refuse(const std::string& reason);

private:
    unsigned kind_;
    std::string buildRefusal_;
};

// One instance per kind; only the kinds with a converter (0 to 29 and 38 to
// 41, the records' converted kinds) are made.
template <unsigned N>
class ENodeConverter final : public ENodeConverterCore {
public:
    ENodeConverter() : ENodeConverterCore(N) {}
};

// The converter of a kind, fresh. Kinds 30 to 37 and codes outside the table
// (a negative code compares as a large unsigned one) throw CPythonGetError
// ("ENodeConverter", 2086).
std::shared_ptr<ENodeConverterAble> makeENodeConverter(unsigned kind);

// The error a failed conversion ends the run with: ObjNotScalarError
// ("ASTToRawModel", 958) whose message names the function and the cause.
std::exception_ptr conversionFailureError(const ENodeConverterAble& converter);

// ---- shared construction steps ------------------------------------------------

// Constant 0 and one term coef * x, x a valid view without factors.
bool isScaledVar(const Linear& form);
// At most one distinct variable and no variable term with a left or right
// factor (constant terms may hold matrices).
bool isPlainArgument(const Linear& form);
// The form itself when it has no variable term or is a scaled variable;
// otherwise 1 * w for a new auxiliary variable w tied to the whole form (each
// two-sided term first gets one of its own). Each new variable takes nextId,
// which then advances.
Linear substituteNewVar(const Linear& form, RawModel& model, std::int64_t& nextId);
// The value laid over x's rows * cols elements in column-major order: entry
// by entry when the element counts agree, a 1 x 1 value on every element, a
// smaller value repeated along axes it divides. Any other shape throws
// DimConsistentException. An empty view gives an empty vector.
std::vector<double> valuesOverVar(const Var& x, const ValuePtr& value);
// Appends x, or replaces the first variable by it; then prepare().
void setMainVar(ProximalFunction& f, const Var& x);
// Binds a term's scale: a numeric 1 x 1 value multiplies the weight, any
// other goes to scaleCoef; an empty value does nothing.
void applyScale(BatchScalarProxFun& f, const ValuePtr& s);
// Folds a weight other than 1 into f (the coefficient of a BasicPFun, with
// max(0, t) and min(t, 0) swapped under a negative weight; the weight of any
// other class).
void applyWeight(ProximalFunction& f, double w);

}  // namespace zq
