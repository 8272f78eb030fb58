// The expression tree of one solve run: a directed acyclic graph of nodes
// built from the model's expressions. Every node belongs to one
// ENodeManager, which owns the nodes and the objects hanging off them and
// frees everything when the run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vars/FunctionNames.h"
#include "vars/SliceRange.h"
#include "linear/Linear.h"
#include "linear/QuadForm.h"
#include "linear/Constraint.h"
#include "vars/Memory.h"
#include "vars/Var.h"

struct SdkModel;
struct SdkTensor;

namespace zq {

class Value;
class ENodeManager;
class ModelMirror;

enum ENodeKind : int {
    Number = 0,
    Slice = 1,
    ShapeLiteral = 2,
    SparseTensor = 3,
    DenseTensor = 4,
    OpaqueLeaf = 5,
    Variable = 6,
    Operator = 7,
    Function = 8,
};

// A reshape whose user reads its entries in any order (an entrywise norm):
// a variable is then read in storage order, as one contiguous view.
inline constexpr int kReshapeAnyOrder = 1;

enum ENodeOp : int {
    Group = 0,
    Negate = 1,
    Transpose = 2,
    Index = 3,
    Concat = 4,
    Reshape = 5,  // intParams {kReshapeAnyOrder}: only the set of entries matters
    Add = 6,
    Subtract = 7,
    Sum = 8,
    Divide = 9,
    ElemProduct = 10,
    DotProduct = 11,
    MatProduct = 12,
    SumElements = 13,
    GeZero = 14,
    Equal = 15,
};

enum VarProperty : int { NONE = 0, NONNEG = 1, NONPOS = 2, SYM = 3, DIAG = 4, PSD = 5, NSD = 6 };

// Printed symbol of an operator code; "" above 15.
const char* enodeOpLabel(int op);

// Payload of a user-defined function node.
struct UdfInfo {
    std::string name;
    std::vector<int> argNdims;
    std::vector<int> argDims;
    void* context = nullptr;
    int (*valueFn)(void*, int, int*, int*, double*, double*) = nullptr;
    int (*proxFn)(void*, double, int, int*, int*, double*) = nullptr;
    int (*gradFn)(void*, int, int*, int*, double*, double*) = nullptr;
};

// coef .* var + offset (a one-value vector applies to every element).
struct SingleVarAffine {
    std::vector<double> offset;
    Var var;
    std::vector<double> coef;
    SingleVarAffine() = default;
    SingleVarAffine(std::vector<double> coef, Var var, std::vector<double> offset)
        : offset(std::move(offset)), var(std::move(var)), coef(std::move(coef)) {}
};

// coefs .* var >= values (a bound) or == values (a fixing).
struct SimpleBound {
    std::vector<double> values;
    Var var;
    std::vector<double> coefs;
};

struct ScaledVar {
    std::vector<double> coefs;
    Var var;
};

// What the front end knows about a node before it creates it.
struct ENodeHeader {
    int tag = -1;
    int kind = 0;
    int property = 0;
    std::string name;
    std::vector<int> shape;
};

// The front end's name for the same record.
using NodeHeader = ENodeHeader;

class ENode;
using ENodeCheck = std::function<bool(const ENode*)>;

class ENode {
public:
    ENodeManager* manager = nullptr;
    int id = 0;
    int mark = 0;
    int tag = -1;
    int kind = 0;
    int property = NONE;
    std::string name;
    std::vector<int> shape;
    int op = 0;
    int funType = 0;
    double value = 0.0;
    std::vector<ENode*> children;
    void* payload = nullptr;
    int entityId = -1;
    std::vector<int> intParams;
    std::vector<std::string> strParams;
    // The stretch of a simplification with the default rules in which no
    // rule matched this node (see TreeRewrite.cpp); 0 for none.
    std::uint64_t quietStretch = 0;

    // ---- accessors ----
    SdkTensor* tensorHandle() const { return static_cast<SdkTensor*>(payload); }
    Var* var() const { return static_cast<Var*>(payload); }
    SliceRange* sliceRange() const { return static_cast<SliceRange*>(payload); }
    UdfInfo* udfInfo() const { return static_cast<UdfInfo*>(payload); }
    void setPayload(void* p) { payload = p; }
    std::vector<int> shapeCopy() const { return shape; }
    std::uint64_t numElements() const;
    void setScalar(double x);
    std::string shapeText() const;
    void printShape(std::ostream& os) const;

    // ---- kind and shape predicates ----
    bool isOperator() const { return kind == Operator; }
    bool isFunction() const { return kind == Function; }
    bool isVariable() const { return kind == Variable; }
    bool isDenseTensor() const { return kind == DenseTensor; }
    bool isSparseTensor() const { return kind == SparseTensor; }
    bool isScalarNumber() const { return kind == Number; }
    bool isLeaf() const { return kind >= 0 && kind <= 6; }
    bool isConstant() const { return kind == Number || kind == SparseTensor || kind == DenseTensor; }
    bool isScalarConstant() const;
    bool isScalarShape() const;
    bool isSquareShape() const;
    bool isVectorShape() const { return shape.size() == 1; }
    bool isMatrixShape() const { return shape.size() == 2; }
    bool isOp(int code) const { return kind == Operator && op == code; }
    bool isFun(int type) const { return kind == Function && funType == type; }

    int countConstantChildren() const;
    int countScalarConstantChildren() const;
    bool containsInequality() const;
    bool childContainsInequality() const;

    // ---- algebraic classes (each shared node is examined once) ----
    bool isAffine() const;
    bool isLinear() const { return isAffine(); }
    bool isSeparable() const;
    bool isScalarQuadratic() const;
    bool isScaledVariable() const;
    bool isSingleVarAffine() const;
    bool isSimpleBound() const;
    bool isSimpleEquality() const;
    bool isL2NormTerm() const;
    bool isNormConstraint() const;
    bool isConstantConstraint() const;

    // ---- shape helpers ----
    void setProductShape(const ENode* a, const ENode* b);
    void setTransposeShape(const ENode* operand);
    void setDiagShape();
    void setValidConvShape();

    // ---- values ----
    // Throws OpMisMatchException on a node that is not a scalar constant.
    double getDouble() const;
    std::vector<double> values() const;
    // Whether some element of a constant is NaN, read in place.
    bool hasNaN() const;
    std::vector<double> valuesTransposed() const;
    std::vector<std::int64_t> sparseTensorIndices() const;
    // A new tensor holding the constant; the node keeps its payload.
    SdkTensor toTensor() const;
    bool isZero() const;
    bool isOne() const;
    bool isConstantTrue() const;
    bool equals(const ENode* other) const;
    int height() const;
    bool lessThan(const ENode* other) const;
    // Every node of the subtree (a shared node once); null enters undescended.
    void collectNodes(std::set<const ENode*>& out) const;
    void collectNodes(std::set<ENode*>& out);
    void collectVars(std::set<Var>& out) const;
    void collectMemories(std::set<Memory>& out) const;
    // Pre-order, a node once per path.
    void collectPreorder(std::vector<ENode*>& out);

    // ---- well-formedness ----
    bool allNodesSatisfy(const std::vector<ENodeCheck>& rules) const;

    // ---- shape inference ----
    void inferShape();
    void refreshTree();
    void setChildren(std::vector<ENode*>&& list);
    void assign(const ENode* other);

    // ---- single-variable forms and walks ----
    ScaledVar scaledVarOf() const;
    SingleVarAffine singleVarAffineOf() const;
    SimpleBound boundOf() const;
    SimpleBound fixOf() const;
    void traverse(const std::function<bool(ENode*)>& filter, const std::function<void(ENode*)>& visit,
                  const std::function<void(ENode*)>& enter, const std::function<void(ENode*)>& leave);
    static void traverseWith(void* context, ENode* root, const std::function<bool(ENode*)>& filter,
                             const std::function<void(void*, ENode*)>& visit,
                             const std::function<void(void*, ENode*)>& enter,
                             const std::function<void(void*, ENode*)>& leave);

    // ---- conversions ----
    std::shared_ptr<Value> toValue(const SliceRange& context) const;
    Linear toLinear(const SliceRange& context) const;
    std::vector<QuadProduct> toQuadratic() const;
    Constraint toConstraint(const SliceRange& context) const;
    std::string label() const;
    bool checkScalarObjective() const;

    // ---- canonical order and rewriting ----
    void sortOperands();
    void canonicalize();
    void simplify();

    // ---- Graphviz ----
    std::ostream& dump(std::ostream& os, std::string header, int& offset, const std::string& color) const;
};

std::ostream& operator<<(std::ostream& os, const ENode* node);

class ENodeManager {
public:
    ModelMirror* model = nullptr;
    SdkModel* handle = nullptr;
    int nextId = 0;
    std::vector<ENode*> nodes;
    std::vector<Var*> vars;
    std::vector<SliceRange*> sliceRanges;
    std::vector<UdfInfo*> udfInfos;

    ENodeManager() = default;
    ENodeManager(ModelMirror* model, SdkModel* handle) : model(model), handle(handle) {}
    ENodeManager(const ENodeManager&) = delete;
    ENodeManager& operator=(const ENodeManager&) = delete;
    ~ENodeManager();

    ENode* newNode(int kind);
    ENode* newSumNode();
    ENode* newConstant(double x);
    ENode* newNodeFromHeader(ENodeHeader&& header);
    ENode* newLeaf(ENodeHeader&& header, void* payload);
    ENode* newSub(ENode* a, ENode* b);
    ENode* newNeg(ENode* a);
    ENode* newTranspose(ENode* a);
    ENode* newMul(ENode* a, ENode* b);
    ENode* newSumOfElements(ENode* a);
    ENode* newGeZero(ENode* a);
    ENode* newGeConst(ENode* a, double c);
    ENode* newNorm(ENode* a, int p);
    ENode* newDotProd(ENode* a, ENode* b);
    ENode* newDotProdOf(const std::vector<ENode*>& list);
    ENode* newSumOf(const std::vector<ENode*>& list);
    ENode* newEqual(ENode* a, ENode* b);
    // An operator or function node over the children (shape refreshed).
    ENode* newOperator(int op, const std::vector<ENode*>& list);
    ENode* newFunction(int funType, const std::vector<ENode*>& list);

    ENode* newVarNode(ENodeHeader&& header, const Var& var);
    ENode* newSliceNode(const SliceRange& range);

    ENode* newDenseConstant(const std::vector<double>& values, const std::vector<int>& shape);
    ENode* newDiagConstant(const std::vector<double>& diagonal);
    ENode* newTensorLike(SdkTensor* tensor, const std::vector<int>& shape);
    ENode* newNamedVariable(const std::string& name);
    void attachUdfInfo(ENode* node, const UdfInfo& info);
    void registerDenseData(ENode* node, const std::vector<double>& values, const std::vector<int>& shape);
};

// Quadratic product lists.
void scaleQuadProduct(QuadProduct& p, double factor);
void scaleQuadProducts(std::vector<QuadProduct>& list, double factor);
void appendScaledQuadProducts(std::vector<QuadProduct>& list, const std::vector<QuadProduct>& other,
                              double factor);
// Every term of the form transposed in place; the constant stays.
void transposeTerms(Linear& form);
// One element per axis: start = indices, stop -1, step 1, repeat 1.
SliceRange sliceRangeFromIndices(const std::vector<int>& indices);

// ---- well-formedness rules ----
bool isNonNull(const ENode* n);
bool isNotOpaqueLeaf(const ENode* n);
bool hasPositiveDims(const ENode* n);
bool leafHasNoChildren(const ENode* n);
bool hasRequiredPayload(const ENode* n);
bool hasValidArity(const ENode* n);
bool divisorNotNearZero(const ENode* n);
bool tensorIsRegistered(const ENode* n);
bool sumForArgsSeparable(const ENode* n);
bool shapesConsistent(const ENode* n);
bool reshapeConsistent(const ENode* n);
std::vector<ENodeCheck> wellFormednessChecks();

}  // namespace zq
