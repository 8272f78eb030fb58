// The ordered rule list of the simplifier. The order is part of the
// behaviour: a rule sees a node as the earlier rules of the same pass left it.
#include "analysis/ENodeTransRules.h"

#include <cstdint>
#include <mutex>

#include "analysis/RuleFactories.h"

namespace zq {

namespace {

using Factory = rules::RulePair (*)();

// One row of the rule table. It holds a factory rather than a finished pair, so a new pair can be
// built for each list; name and gate are plain data that the accessors below copy out row by row.
struct RuleSlot {
    const char* name;
    Factory make;
    std::uint64_t gate;  // the node classes its predicate can accept
};

// Gates are bit masks joined with OR. This one covers both operators a sum can appear as; a rule
// for one of them alone names that class directly, as replaceAddToSumRule does with opClass(Add).
constexpr std::uint64_t kSum = opClass(Add) | opClass(Sum);
constexpr std::uint64_t kProduct = opClass(ElemProduct) | opClass(DotProduct);
// The sum of elements exists both as an operator and as a function kind, so this mask joins an
// operator bit with a function bit.
constexpr std::uint64_t kSumOfElements = opClass(SumElements) | funClass(USER_SUM_FOR);

// The table is a function-local static, built on the first call. That lets the initialiser of
// kInstalled, or one in another source file, reach it whatever the order of static initialisation,
// and concurrent first calls build it once.
const std::vector<RuleSlot>& ruleTable() {
    using namespace rules;
    // A row's position is the index of its rule in the pairs, the names and the gates, which are
    // all read from this table in order. Adding or moving a row keeps the three aligned but
    // changes what later rules see. A gate has to cover each node class its predicate accepts: row
    // 3, scalarTensorToConstant, names both tensor leaves, and row 4 takes in operators and
    // functions alike.
    static const std::vector<RuleSlot> table = {
        {"sumCombineRule", sumCombineRule, kSum},
        {"emptyArgRule", emptyArgRule, kAnyOpClass},
        {"SingleArgRule", SingleArgRule, kAnyOpClass},
        {"scalarTensorToConstant", scalarTensorToConstant, leafClass(DenseTensor) | leafClass(SparseTensor)},
        {"functionWithConstantArg", functionWithConstantArg, kAnyOpClass | kAnyFunClass},
        {"replaceAddToSumRule", replaceAddToSumRule, opClass(Add)},
        {"replaceSubToSumRule", replaceSubToSumRule, opClass(Subtract)},
        {"moveSumInnerRule", moveSumInnerRule, opClass(SumElements)},
        {"removeZeroChildFromSum", removeZeroChildFromSum, kSum},
        {"reshapeRemoveType", reshapeRemoveType, opClass(Reshape)},
        {"zeroFuncRule", zeroFuncRule, funClass(USER_ZERO)},
        {"zeroProdRule", zeroProdRule, kProduct | opClass(MatProduct)},
        {"identityMatrixMultiRule", identityMatrixMultiRule, opClass(MatProduct)},
        {"removeIdentityfromProd", removeIdentityfromProd, kProduct},
        {"removeDoubleNegRule", removeDoubleNegRule, opClass(Negate) | kProduct},
        {"sqrtOfSquareToAbs", sqrtOfSquareToAbs, opClass(Negate)},
        {"absOfNorm", absOfNorm, funClass(USER_ABS)},
        {"sqrtSumSquareToNorm2", sqrtSumSquareToNorm2, opClass(Negate)},
        {"quadOfSqrt", quadOfSqrt, funClass(USER_SQUARE)},
        {"powerOfSqrtTwo", powerOfSqrtTwo, funClass(USER_POWER)},
        {"replaceNegToMultRule", replaceNegToMultRule, opClass(Negate)},
        {"replaceTraceToInnerProduct", replaceTraceToInnerProduct, funClass(USER_TRACE)},
        {"removeDoubleTransRule", removeDoubleTransRule, opClass(Transpose)},
        {"removeTransForSymMatRule", removeTransForSymMatRule, opClass(Transpose)},
        {"removeVarTransRule", removeVarTransRule, opClass(GeZero) | opClass(Equal)},
        {"unifyEQ", unifyEQ, opClass(Equal)},
        {"collectConstantProductRule", collectConstantProductRule, kProduct},
        {"replaceScalarMatProdToDotProd", replaceScalarMatProdToDotProd, opClass(MatProduct)},
        {"replaceDotMultToDotProduct", replaceDotMultToDotProduct, opClass(ElemProduct)},
        {"dotMultChainRule", dotMultChainRule, opClass(DotProduct)},
        {"removeOneChildfromProd", removeOneChildfromProd, kProduct},
        {"cancelOppositeTermsInSum", cancelOppositeTermsInSum, kSum},
        {"collectScalarCoeffInSum", collectScalarCoeffInSum, kSum},
        {"unifyElemSumOp", unifyElemSumOp, funClass(USER_SUM_FOR)},
        {"replaceDivdeToInverse", replaceDivdeToInverse, opClass(Divide)},
        {"constDivExprToMultInverse", constDivExprToMultInverse, opClass(Divide)},
        {"simplifyDivdeOverConstant", simplifyDivdeOverConstant, opClass(Divide)},
        {"replaceNSDToPSD", replaceNSDToPSD, opClass(GeZero)},
        {"prodAssociRule", prodAssociRule, opClass(DotProduct)},
        {"prodDistriRule", prodDistriRule, opClass(DotProduct)},
        {"positiveHomogeneousProperty", positiveHomogeneousProperty, opClass(DotProduct) | opClass(MatProduct) | kSumOfElements},
        {"positiveHomogeneousPropertyQP", positiveHomogeneousPropertyQP, kProduct},
        {"absorbWeightIntoQuad", absorbWeightIntoQuad, kSumOfElements},
        {"matMultConstElemWiseToElemSum", matMultConstElemWiseToElemSum, opClass(MatProduct)},
        {"eleSumAbsToL1Norm", eleSumAbsToL1Norm, opClass(SumElements)},
        {"powerAbsEven", powerAbsEven, funClass(USER_POWER)},
        {"quadOfAbs", quadOfAbs, funClass(USER_SQUARE)},
        {"norm1OfAbs", norm1OfAbs, funClass(USER_NORM)},
        {"dotMultiToQUAD", dotMultiToQUAD, kProduct},
        {"splitConstFromSquaredProd", splitConstFromSquaredProd, kProduct},
        {"matMultiToGQUAD", matMultiToGQUAD, opClass(MatProduct)},
        {"pow2ToQUAD", pow2ToQUAD, funClass(USER_POWER)},
        {"normSquaredToSumOfSquares", normSquaredToSumOfSquares, funClass(USER_POWER)},
        {"QuadToGQUAD", QuadToGQUAD, funClass(USER_SQUARE)},
        {"mergeGQUAD", mergeGQUAD, kSum},
        {"pow2ToNegRoot", pow2ToNegRoot, funClass(USER_POWER)},
        {"TransformL2Norm", TransformL2Norm, funClass(USER_NEG_ROOT)},
        {"joinNormSquaredTerms", joinNormSquaredTerms, opClass(GeZero)},
        {"sqrtConstraintToLinear", sqrtConstraintToLinear, opClass(GeZero)},
        {"normBallFromSumOfSquares", normBallFromSumOfSquares, opClass(GeZero)},
        {"TransformSOCP", TransformSOCP, opClass(GeZero)},
        {"TransformLogistic", TransformLogistic, funClass(USER_LOG)},
        {"TransformNegEntropy", TransformNegEntropy, kProduct},
        {"TransformKL", TransformKL, kProduct},
        {"TransformL1Norm", TransformL1Norm, kAnyNodeClass},
        {"TransformSquaredHinge", TransformSquaredHinge, kAnyFunClass},
        {"TransformNormIndicate", TransformNormIndicate, opClass(GeZero)},
    };
    return table;
}

// Registers the list when this file is linked in; installENodeTransRules
// covers a static link that would drop the initialiser.
[[maybe_unused]] const bool kInstalled = (installENodeTransRules(), true);

}  // namespace

// Runs every factory again on each call; the list is returned by value and belongs to the caller.
ENodeRulePairs getENodeTransRules() {
    ENodeRulePairs list;
    list.reserve(ruleTable().size());
    for (const RuleSlot& s : ruleTable()) list.push_back(s.make());
    return list;
}

// Filled once from the table by a lambda that is called on the spot. Later calls return the same
// vector, so callers may keep the reference while the program runs.
const std::vector<std::string>& enodeTransRuleNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const RuleSlot& s : ruleTable()) v.emplace_back(s.name);
        return v;
    }();
    return names;
}

// Entry i is the gate of pair i from getENodeTransRules, since both loops walk the same table. A
// caller that filters or reorders one list must do the same to the other.
const std::vector<std::uint64_t>& enodeTransRuleGates() {
    static const std::vector<std::uint64_t> gates = [] {
        std::vector<std::uint64_t> v;
        for (const RuleSlot& s : ruleTable()) v.push_back(s.gate);
        return v;
    }();
    return gates;
}

// Runs from the initialiser of kInstalled and may be called again explicitly. call_once lets one
// call through, makes concurrent callers wait for it to finish, and allows a later call to try
// again if the first one threw.
void installENodeTransRules() {
    static std::once_flag once;
    // The rules are handed over as a function, so pairs can be built when they are wanted, while
    // the gates go over as a finished vector.
    std::call_once(once, [] { setDefaultRuleSource(getENodeTransRules, enodeTransRuleGates()); });
}

}  // namespace zq
