// Factories of the simplifier's rules, one per rule and named after it; each
// call builds fresh, stateless function objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "tree/ENode.h"
#include "tree/TreeRewrite.h"

namespace zq::rules {

using RulePair = std::pair<ENodePredicate, ENodeTransform>;

// Sum, negation, transpose and identity rules.
RulePair sumCombineRule();
RulePair emptyArgRule();
RulePair SingleArgRule();
RulePair scalarTensorToConstant();
RulePair replaceAddToSumRule();
RulePair replaceSubToSumRule();
RulePair moveSumInnerRule();
RulePair removeZeroChildFromSum();
RulePair reshapeRemoveType();
RulePair zeroFuncRule();
RulePair zeroProdRule();
RulePair identityMatrixMultiRule();
RulePair removeIdentityfromProd();
RulePair removeDoubleNegRule();
RulePair sqrtOfSquareToAbs();
RulePair absOfNorm();
RulePair sqrtSumSquareToNorm2();
RulePair quadOfSqrt();
RulePair powerOfSqrtTwo();
RulePair replaceNegToMultRule();
RulePair replaceTraceToInnerProduct();
RulePair removeDoubleTransRule();
RulePair removeTransForSymMatRule();
RulePair removeVarTransRule();
RulePair unifyEQ();

// Constant folding.
RulePair functionWithConstantArg();

// Product and coefficient collection rules.
RulePair collectConstantProductRule();
RulePair replaceScalarMatProdToDotProd();
RulePair replaceDotMultToDotProduct();
RulePair dotMultChainRule();
RulePair removeOneChildfromProd();
RulePair cancelOppositeTermsInSum();
RulePair collectScalarCoeffInSum();

// Division, sign, product-distribution and homogeneity rules.
RulePair unifyElemSumOp();
RulePair replaceDivdeToInverse();
RulePair constDivExprToMultInverse();
RulePair simplifyDivdeOverConstant();
RulePair replaceNSDToPSD();
RulePair prodAssociRule();
RulePair prodDistriRule();
RulePair positiveHomogeneousProperty();
RulePair positiveHomogeneousPropertyQP();
RulePair absorbWeightIntoQuad();
RulePair matMultConstElemWiseToElemSum();
RulePair eleSumAbsToL1Norm();

// Quadratic-form recognition rules.
RulePair powerAbsEven();
RulePair quadOfAbs();
RulePair norm1OfAbs();
RulePair dotMultiToQUAD();
RulePair splitConstFromSquaredProd();
RulePair matMultiToGQUAD();
RulePair pow2ToQUAD();
RulePair normSquaredToSumOfSquares();
RulePair QuadToGQUAD();
RulePair mergeGQUAD();
RulePair pow2ToNegRoot();

// Norm, cone and function recognition rules.
RulePair TransformL2Norm();
RulePair joinNormSquaredTerms();
RulePair sqrtConstraintToLinear();
RulePair normBallFromSumOfSquares();
RulePair TransformSOCP();
RulePair TransformLogistic();
RulePair TransformNegEntropy();
RulePair TransformKL();
RulePair TransformL1Norm();
RulePair TransformSquaredHinge();
RulePair TransformNormIndicate();

// Shapes that a concatenate along axis 0 can stack: vectors and scalars, or
// matrices with the same number of columns.
bool stackableShapes(const std::vector<int>& a, const std::vector<int>& b);

// Structural hash consistent with ENode::equals: equal nodes hash equal
// (all constants share one hash, as they compare within a tolerance).
// Only the top levels of a node are hashed, so shared subtrees cost nothing
// extra and no memo is needed.
class NodeHasher {
public:
    std::uint64_t operator()(const ENode* n) { return hash(n, kDepth); }
    // The hash a dot product (code 11) of the given factors would have.
    std::uint64_t dotOf(const std::vector<ENode*>& factors, std::size_t from);

private:
    static constexpr int kDepth = 6;
    std::uint64_t hash(const ENode* n, int depth);
};

inline bool isProductNode(const ENode* n) { return n && (n->isOp(ElemProduct) || n->isOp(DotProduct)); }
inline bool isSumNode(const ENode* n) { return n && (n->isOp(Add) || n->isOp(Sum)); }

}  // namespace zq::rules
