// The analysed problem as the solver's raw model: the objective split into
// proximal terms, one quadratic function for its affine and quadratic parts
// and a constant; the constraints, bounds and property equalities as rows.
#pragma once

#include <cstdint>

#include "vars/SliceRange.h"
#include "expr/Value.h"
#include "linear/Linear.h"
#include "pipeline/ModelEntityTables.h"
#include "pipeline/TermTable.h"

namespace zq {

class ASTProblem;
class ENode;
class RawModel;

// The objective tree with a weight in front: sums, differences, negations
// and constant factors distributed (also under a sum over elements, where a
// constant tensor factor becomes the term's context and a tensor of rank
// above 2 is summed one matrix at a time); affine parts and products of two
// affine forms go into the accumulator, every other term through the term
// table. A weight of 0 gives nothing.
ProxTerms translateObjective(ENode* node, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
                             double weight);
ProxTerms translateObjectiveNode(ENode* node, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
                                 double weight);

// One term: weight * node, or with `summed` the sum over the node's elements
// (of the slice) of context .* node. Affine and scalar quadratic terms go into
// the accumulator; a term no table entry takes throws ObjNotProximable.
ProxTerms translateTerm(bool summed, const ValuePtr& context, const ENode* node, const SliceRange& slice,
                        RawModel& model, double weight, QuadProductSum& acc, std::int64_t& counter);
ProxTerms translatePlainTerm(const ENode* node, RawModel& model, QuadProductSum& acc, std::int64_t& counter,
                             double weight);

// The raw model of the problem, always a minimisation (a maximised objective
// is translated with weight -1). An objective constant of +infinity marks a
// constant term outside its function's domain.
RawModel astToRawModel(const ASTProblem& problem, bool minimise);

// One row per run of neighbouring flagged elements with equal bounds.
void addBoundConstraints(RawModel& model, const ASTProblem& problem);

}  // namespace zq
