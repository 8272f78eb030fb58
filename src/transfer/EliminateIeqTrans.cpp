/*
 * Removes every constraint that is not an equality. An inequality on a single view with a simple
 * coefficient turns into a bound term of the objective; any other becomes an equality with a new
 * auxiliary variable that carries the bounds. Recovery then deletes the auxiliary values, using
 * the largest id and the list that apply stored.
 */
#include <memory>
#include <string>

#include "rawmodel/ZQSolution.h"
#include "expr/Value.h"
#include "matrix/MatrixConstruction.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "transfer/PresolvePasses.h"

namespace zq {

bool EliminateIeqTrans::isApplicable(Model& model, const AdmmSettings&) {
    return !asRawModel(model).allConstraintsEqualities();
}

int EliminateIeqTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    // Must be read before any auxiliary variable exists, as recovery drops everything above it.
    maxIndex = static_cast<int>(maxIDValue(raw.collectVars()));
    auxVars.clear();

    std::vector<Constraint> inequalities;
    std::vector<Constraint> kept;
    kept.reserve(raw.constraints.size());
    for (Constraint& c : raw.constraints) (c.isEquality() ? kept : inequalities).push_back(std::move(c));
    raw.constraints = std::move(kept);

    long long next = static_cast<long long>(maxIndex) + 1;
    const ValuePtr one = std::make_shared<ScalarValue>(1.0);
    const ValuePtr zero = std::make_shared<ScalarValue>(0.0);
    for (Constraint& c : inequalities) {
        const std::vector<Var> views = c.body.vars();
        if (views.size() == 1) {
            const Var& x = views.front();
            const ValuePtr a = c.coefficientOf(x);
            // Each row then bounds a single element of x, so no auxiliary variable is needed: 2x
            // <= 6 goes straight to the objective with coefficient 2 and upper bound 6.
            if (a->cols == 1 || brask::valueHasAtMostOneNonzeroPerRow(a)) {
                raw.objTerms.push_back(VarBoundIndicator::fromScaledBounds(a, x, c.lower, c.upper));
                continue;
            }
        }
        const int rows = c.rows();
        const int cols = c.cols();
        const Memory aux("aux_x" + std::to_string(next), rows * cols);
        auxVars.push_back(aux);
        ++next;
        // For example, 1 <= x + y <= 4 becomes x + y - s = 0 with 1 <= s <= 4. The auxiliary
        // variable has the shape of the constraint, one element per entry.
        const Var s(aux, RangeList{IndexRange(0, static_cast<std::uint64_t>(rows) * cols)}, rows, cols);
        // The inequality itself becomes the tie: its bounds move to the
        // indicator, nothing is copied.
        const ValuePtr lower = std::move(c.lower), upper = std::move(c.upper);
        Constraint tie = std::move(c);
        tie.body.addVar(s, -1.0);
        tie.lower = zero;
        tie.upper = zero;
        raw.constraints.push_back(std::move(tie));
        raw.objTerms.push_back(VarBoundIndicator::fromScaledBounds(one, s, lower, upper));
    }
    raw.normalize();
    raw.syncVarIndexMap();
    return 0;
}

namespace {

template <typename Table>
void eraseAbove(Table& table, int maxIndex) {
    // erase returns the next entry, so the iterator advances by itself only when an entry is kept.
    for (auto it = table.begin(); it != table.end();) {
        if (static_cast<int>(it->first.keyIndex()) > maxIndex)
            it = table.erase(it);
        else
            ++it;
    }
}

}  // namespace

ZQSolution& EliminateIeqTrans::recover(ZQSolution& solution) {
    eraseAbove(solution.scalarValues, maxIndex);
    eraseAbove(solution.vectorValues, maxIndex);
    eraseAbove(solution.intValues, maxIndex);
    for (const Memory& aux : auxVars) {
        solution.scalarValues.erase(aux);
        solution.vectorValues.erase(aux);
        solution.intValues.erase(aux);
    }
    return solution;
}

}  // namespace zq
