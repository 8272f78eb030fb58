// The interface of every objective term: an extended-real function of one or
// more variable views, times a weight, that hands out its value and proximal
// operators as function objects in double and float precision. The common,
// non-virtual operations on a function's variable list and the classification
// tests the model and the solvers use live here too.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/Value.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

class BasicPFun;
class BatchScalarProxFun;
class BlockGeometry;
class HyperPlaneIndicator;
class QuadPFun;
class VarBoundIndicator;

// Operators over a function's elements (its variables' elements laid end to
// end in list order). Every operator includes the function's weight.
using DVecFun = std::function<double(const double*)>;
using SVecFun = std::function<float(const float*)>;
// (step, values): the values are replaced by the proximal point.
using DVecProxFun = std::function<void(double, double*)>;
using SVecProxFun = std::function<void(float, float*)>;
// (steps, values): element i takes the step steps[i] of its own term.
using DMLamVecProxFun = std::function<void(const double*, double*)>;
using SMLamVecProxFun = std::function<void(const float*, float*)>;
// Views of one-element functions.
using DScalarFun = std::function<double(double)>;
using SScalarFun = std::function<float(float)>;
using DScalarProxFun = std::function<double(double, double)>;
using SScalarProxFun = std::function<float(float, float)>;
// The same types by precision (T double or float): VecFun<double> is DVecFun.
template <class T>
using VecFun = std::function<T(const T*)>;
template <class T>
using VecProxFun = std::function<void(T, T*)>;
template <class T>
using MLamVecProxFun = std::function<void(const T*, T*)>;
template <class T>
using ScalarFun = std::function<T(T)>;
template <class T>
using ScalarProxFun = std::function<T(T, T)>;

// One matrix-shaped option datum in compressed-column form.
struct ProxArgIndex {
    std::int32_t matType = 0;
    std::vector<int> colPtr;  // one more than the column count
    std::vector<int> rowIdx;
    std::vector<double> values;
};

// Bookkeeping block of a term.
struct ComputeRecord {
    std::string name;
    std::int32_t tag1 = 0;
    std::int32_t tag2 = 0;
    double compute_sec_time = -1.0;
    double mem_usage = -1.0;
    std::vector<ProxArgIndex> optionData;

    // Same name, tags and option data (column pointers, row indices and values
    // compared exactly, so a NaN never matches); times and matType are not
    // compared.
    bool operator==(const ComputeRecord& other) const;
    bool operator!=(const ComputeRecord& other) const { return !(*this == other); }

    // Line-oriented text form: name, times, a separator, the option data, a
    // separator.
    std::ostream& write(std::ostream& os) const;
    // Replaces the option data by those read from the text form. Counts that
    // disagree with the lists that follow, or lists that do not parse, throw
    // std::invalid_argument and leave the option data empty.
    void read(std::istream& is);
};

// The classes of other subsystems that the classification tests below name.
// Those classes answer the hooks of ProximalFunction; everything else is
// Generic.
enum class ProxClass : int {
    Generic = 0,
    Quadratic,                // the quadratic function
    VarBoundIndicator,        // indicator of per-element variable bounds
    HyperPlaneIndicator,      // indicator of a hyperplane
    LogDetFamily,             // log-determinant and spectral-entropy functions
    SemidefiniteProjection,   // projection onto the PSD or NSD cone
};

class ProximalFunction : public DumpAble {
public:
    ComputeRecord record;
    // Scratch mark of the raw model's normalisation (0 keep, -1 remove).
    std::int32_t mark = 0;
    // First element of the function in its side's value buffer when it is a
    // block of a decomposed model.
    std::int32_t blockOffset = 0;
    std::vector<Var> vars;
    double weight = 1.0;

    ProximalFunction() = default;
    // Copies every field; each Var copy clones its view.
    ProximalFunction(const ProximalFunction&) = default;
    ProximalFunction& operator=(const ProximalFunction&) = default;
    ~ProximalFunction() override = default;

    // The weight and "*" when it is not exactly 1, then print.
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    virtual std::shared_ptr<ProximalFunction> clone() const = 0;
    virtual std::string name() const = 0;
    // Inserts every shared value that holds the function's data.
    virtual void collectParams(std::set<ValuePtr>& out) const = 0;
    virtual bool isConvex() const { return weight >= 0.0; }
    virtual void setRecord(ComputeRecord&& r) { record = std::move(r); }
    // An empty object means the class has no operator of that kind.
    virtual DVecProxFun getDVecProxFun() const = 0;
    virtual DVecFun getDVecFun() const = 0;
    virtual SVecProxFun getSVecProxFun() const = 0;
    virtual SVecFun getSVecFun() const = 0;
    // The virtual getter of precision T: getVecFun<double>() is getDVecFun().
    template <class T>
    VecFun<T> getVecFun() const {
        if constexpr (std::is_same_v<T, double>) {
            return getDVecFun();
        } else {
            return getSVecFun();
        }
    }
    template <class T>
    VecProxFun<T> getVecProxFun() const {
        if constexpr (std::is_same_v<T, double>) {
            return getDVecProxFun();
        } else {
            return getSVecProxFun();
        }
    }
    // Run after the variables or parameters change.
    virtual void prepare() {}
    // The body's text form, without the weight.
    virtual std::ostream& print(std::ostream& os, DumpContext ctx = 0) const = 0;

    // ---- hooks of the classification tests (see ProxClass) ----------------
    virtual ProxClass proxClass() const { return ProxClass::Generic; }
    // Semidefinite projections: true for the positive cone.
    virtual bool projectsOntoPositiveCone() const { return false; }
    // Bound indicators: some entry has a lower or an upper bound.
    virtual bool hasFiniteBound() const { return false; }
    // Precomposition wrappers: the wrapped function; null for other classes.
    virtual std::shared_ptr<ProximalFunction> wrappedFunction() const { return nullptr; }

    // Elements the vector operators read and write.
    virtual int operatorElements() const { return numElements(); }

    // ---- what the block solver asks of the term, each class for itself ---
    // The geometry of the term over `length` elements (its own count), laid
    // out as its values, for the certificates (util/TermGeometry.h): the
    // cautious answer of an unknown term unless the class gives its own.
    virtual std::unique_ptr<BlockGeometry> geometry(int length) const;
    // Whether geometry() carries over to the term of a scaled and shifted
    // argument, f(t x + b): the precomposition wrappers compose it then.
    virtual bool geometryComposes() const { return false; }
    // The separable kernel function a batch of blocks may step in place of
    // the term's own operators: the term itself for a BasicPFun, none for
    // every other class (a wrapper of one included).
    virtual const BasicPFun* separableKernel() const { return nullptr; }
    // Whether a block of this term and a block of `other` may be stepped in
    // one batch, each still by its own proximal operator: terms of one class.
    virtual bool batchesWith(const ProximalFunction& other) const;

    // ---- the classes the model and the solvers ask for, without a cast ----
    // Each returns this object when its class is, or derives from, the named
    // class, null otherwise; the function a wrapper holds is not consulted.
    virtual const BasicPFun* asBasicPFun() const { return nullptr; }
    virtual const BatchScalarProxFun* asBatchScalar() const { return nullptr; }
    virtual const QuadPFun* asQuadPFun() const { return nullptr; }
    virtual const VarBoundIndicator* asVarBoundIndicator() const { return nullptr; }
    virtual const HyperPlaneIndicator* asHyperPlaneIndicator() const { return nullptr; }
    BasicPFun* asBasicPFun() { return const_cast<BasicPFun*>(std::as_const(*this).asBasicPFun()); }
    BatchScalarProxFun* asBatchScalar() {
        return const_cast<BatchScalarProxFun*>(std::as_const(*this).asBatchScalar());
    }

    // ---- scalar views of one-element functions ----------------------------
    // Each fetches the vector operator once. A function whose operators act
    // on more than one element throws DimConsistentException; an empty
    // operator fails with
    // std::bad_function_call when the view is called.
    DScalarFun getDFun() const;
    SScalarFun getSFun() const;
    DScalarProxFun getDProxFun() const;
    SScalarProxFun getSProxFun() const;

    // ---- variable list ----------------------------------------------------
    // Copy of the first variable; a Var without a view for an empty list.
    Var mainVar() const;
    // The same, but an empty list first gets one empty Var appended.
    Var mainVar();
    void setVars(const std::vector<Var>& v) { vars = v; }
    // Sum of rows x cols over the variables (a Var without a view counts 0).
    int numElements() const;
    // Largest row count among the variables; 0 for an empty list.
    int maxVarRows() const;
    // Element offset of the first variable whose Memory has the key index
    // `id` (a Var without a view matches -1); -1 when none does.
    int varOffset(std::int64_t id) const;
    bool hasVar(const Var& v) const;
    bool usesMemory(const Memory& m) const;
    // Rebinds every variable over `from` to `to`, ranges and shape kept.
    void replaceMemory(const Memory& from, const Memory& to);
    // Every variable equal to `from` becomes a copy of `to`.
    void replaceVar(const Var& from, const Var& to);
    using MemoryMap = std::unordered_map<Memory, Memory>;
    struct VarHash {
        std::size_t operator()(const Var& v) const noexcept;
    };
    using VarMap = std::unordered_map<Var, Var, VarHash>;
    // Rebinds through the maps; variables without an entry stay as they are.
    void remapMemories(const MemoryMap& map);
    void remapVars(const VarMap& map);
    // No two variables share a storage element (true for an empty list).
    bool varsDisjoint() const;
    // Runs of consecutive variables on one Memory each cover that Memory
    // exactly, ranges joined in list order; false for an empty list.
    bool coversWholeMemory() const;
    // One column Var per distinct Memory over the union of the elements used,
    // in Memory order.
    std::vector<Var> mergedVars() const;
    // Every element of v lies in the union of the variables.
    bool containsVar(const Var& v) const;
    // Same object, or equal records and pairwise equal variables (the weight
    // and class data are not compared).
    bool sameAs(const ProximalFunction& other) const;
};

using ProxFunPtr = std::shared_ptr<ProximalFunction>;

// Functions separable element by element.
class BatchScalarProxFun : public ProximalFunction {
public:
    virtual DMLamVecProxFun getDMLamVecProxFun() const = 0;
    virtual SMLamVecProxFun getSMLamVecProxFun() const = 0;
    template <class T>
    MLamVecProxFun<T> getMLamVecProxFun() const {
        if constexpr (std::is_same_v<T, double>) {
            return getDMLamVecProxFun();
        } else {
            return getSMLamVecProxFun();
        }
    }
    // Multiplies the coefficient elementwise by s.
    virtual void scaleCoef(const ValuePtr& s) = 0;
    // Entries solved jointly in pairs: a pinned partner is flagged to the
    // per-element step form by a NaN step instead of being moved.
    virtual bool solvesPairs() const { return false; }

    const BatchScalarProxFun* asBatchScalar() const final { return this; }
    using ProximalFunction::asBatchScalar;
};

// Empty marker every concrete class derives from with itself as T.
template <class T>
class ProximalFunctionHelperMixin {};

// ---- classification --------------------------------------------------------
// Null pointers answer false everywhere.

// Precomposition layers stripped, a quadratic function or a separable
// function that is affine or of the identity or square kind.
bool isQuadraticFunction(const ProximalFunction* f);
bool isQuadraticFunction(const ProxFunPtr& f);
// A separable (batch-scalar) function. Wrappers are not seen through: a
// function of a linear map of a separable function is not separable.
bool isBatchScalar(const ProximalFunction* f);
bool isBatchScalar(const ProxFunPtr& f);
// Log-determinant family or a semidefinite projection (either cone).
bool isSymmetricMatrixFunction(const ProximalFunction* f);
bool isSpectralDomainFunction(const ProximalFunction* f);
bool domainImpliesPSD(const ProximalFunction* f);
bool domainImpliesNSD(const ProximalFunction* f);
bool isPSDProjection(const ProximalFunction* f);
bool isNSDProjection(const ProximalFunction* f);
// A symmetric-matrix function, or a bound indicator with a finite bound.
bool restrictsDomain(const ProximalFunction* f);
// A separable indicator term, a hyperplane or a bound indicator.
bool isIndicatorFunction(const ProximalFunction* f);
// One 1 x 1 variable, equal to one of `vars`, in a linear separable term.
bool isLinearScalarTermOn(const ProximalFunction* f, const std::vector<Var>& vars);

using ProxFunList = std::vector<ProxFunPtr>;
// Every function whose merged variables include `v` is quadratic.
bool functionsUseVarQuadratically(const ProxFunList& fs, const Var& v);
// `v` appears only in separable functions of which it is the only argument.
bool functionsUseVarSeparably(const ProxFunList& fs, const Var& v);

// Multiplies the function's weight by `factor` in place.
ProxFunPtr scaleWeight(ProxFunPtr&& f, double factor);

}  // namespace zq
