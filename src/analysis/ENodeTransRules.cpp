// The ordered rule list of the simplifier. The order is part of the
// behaviour: a rule sees a node as the earlier rules of the same pass left it.
#include "analysis/ENodeTransRules.h"

#include <mutex>

#include "analysis/RuleFactories.h"

namespace zq {

namespace {

using Factory = rules::RulePair (*)();

struct RuleSlot {
    const char* name;
    Factory make;
};

const std::vector<RuleSlot>& ruleTable() {
    using namespace rules;
    static const std::vector<RuleSlot> table = {
        {"sumCombineRule", sumCombineRule},
        {"emptyArgRule", emptyArgRule},
        {"SingleArgRule", SingleArgRule},
        {"scalarTensorToConstant", scalarTensorToConstant},
        {"functionWithConstantArg", functionWithConstantArg},
        {"replaceAddToSumRule", replaceAddToSumRule},
        {"replaceSubToSumRule", replaceSubToSumRule},
        {"moveSumInnerRule", moveSumInnerRule},
        {"removeZeroChildFromSum", removeZeroChildFromSum},
        {"reshapeRemoveType", reshapeRemoveType},
        {"zeroFuncRule", zeroFuncRule},
        {"zeroProdRule", zeroProdRule},
        {"identityMatrixMultiRule", identityMatrixMultiRule},
        {"removeIdentityfromProd", removeIdentityfromProd},
        {"removeDoubleNegRule", removeDoubleNegRule},
        {"sqrtOfSquareToAbs", sqrtOfSquareToAbs},
        {"absOfNorm", absOfNorm},
        {"sqrtSumSquareToNorm2", sqrtSumSquareToNorm2},
        {"quadOfSqrt", quadOfSqrt},
        {"powerOfSqrtTwo", powerOfSqrtTwo},
        {"replaceNegToMultRule", replaceNegToMultRule},
        {"replaceTraceToInnerProduct", replaceTraceToInnerProduct},
        {"removeDoubleTransRule", removeDoubleTransRule},
        {"removeTransForSymMatRule", removeTransForSymMatRule},
        {"removeVarTransRule", removeVarTransRule},
        {"unifyEQ", unifyEQ},
        {"collectConstantProductRule", collectConstantProductRule},
        {"replaceScalarMatProdToDotProd", replaceScalarMatProdToDotProd},
        {"replaceDotMultToDotProduct", replaceDotMultToDotProduct},
        {"dotMultChainRule", dotMultChainRule},
        {"removeOneChildfromProd", removeOneChildfromProd},
        {"cancelOppositeTermsInSum", cancelOppositeTermsInSum},
        {"collectScalarCoeffInSum", collectScalarCoeffInSum},
        {"unifyElemSumOp", unifyElemSumOp},
        {"replaceDivdeToInverse", replaceDivdeToInverse},
        {"constDivExprToMultInverse", constDivExprToMultInverse},
        {"simplifyDivdeOverConstant", simplifyDivdeOverConstant},
        {"replaceNSDToPSD", replaceNSDToPSD},
        {"prodAssociRule", prodAssociRule},
        {"prodDistriRule", prodDistriRule},
        {"positiveHomogeneousProperty", positiveHomogeneousProperty},
        {"positiveHomogeneousPropertyQP", positiveHomogeneousPropertyQP},
        {"absorbWeightIntoQuad", absorbWeightIntoQuad},
        {"matMultConstElemWiseToElemSum", matMultConstElemWiseToElemSum},
        {"eleSumAbsToL1Norm", eleSumAbsToL1Norm},
        {"powerAbsEven", powerAbsEven},
        {"quadOfAbs", quadOfAbs},
        {"norm1OfAbs", norm1OfAbs},
        {"dotMultiToQUAD", dotMultiToQUAD},
        {"splitConstFromSquaredProd", splitConstFromSquaredProd},
        {"matMultiToGQUAD", matMultiToGQUAD},
        {"pow2ToQUAD", pow2ToQUAD},
        {"normSquaredToSumOfSquares", normSquaredToSumOfSquares},
        {"QuadToGQUAD", QuadToGQUAD},
        {"mergeGQUAD", mergeGQUAD},
        {"pow2ToNegRoot", pow2ToNegRoot},
        {"TransformL2Norm", TransformL2Norm},
        {"joinNormSquaredTerms", joinNormSquaredTerms},
        {"sqrtConstraintToLinear", sqrtConstraintToLinear},
        {"normBallFromSumOfSquares", normBallFromSumOfSquares},
        {"TransformSOCP", TransformSOCP},
        {"TransformLogistic", TransformLogistic},
        {"TransformNegEntropy", TransformNegEntropy},
        {"TransformKL", TransformKL},
        {"TransformL1Norm", TransformL1Norm},
        {"TransformSquaredHinge", TransformSquaredHinge},
        {"TransformNormIndicate", TransformNormIndicate},
    };
    return table;
}

// Registers the list when this file is linked in; installENodeTransRules
// covers a static link that would drop the initialiser.
[[maybe_unused]] const bool kInstalled = (installENodeTransRules(), true);

}  // namespace

ENodeRulePairs getENodeTransRules() {
    ENodeRulePairs list;
    list.reserve(ruleTable().size());
    for (const RuleSlot& s : ruleTable()) list.push_back(s.make());
    return list;
}

const std::vector<std::string>& enodeTransRuleNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const RuleSlot& s : ruleTable()) v.emplace_back(s.name);
        return v;
    }();
    return names;
}

void installENodeTransRules() {
    static std::once_flag once;
    std::call_once(once, [] { setDefaultRuleSource(getENodeTransRules); });
}

}  // namespace zq
