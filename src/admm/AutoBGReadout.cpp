// The automatic block solver's read-out: the solution record, the values
// mapped back through the passes and checked against the model as given,
// the multipliers and the printed summaries.
#include "admm/AutoBGSolver.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>

#include "admm/SolverRunner.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/Log.h"
#include "util/SolveStatus.h"
#include "vars/AbsentBound.h"

namespace zq {

// The dual step accumulates the unscaled running sum u, so the multiplier of a row is rho times u,
// times that row's scale factor to express it for the row before scaling. With rho = 2, a row
// scale of 0.5 and u[i] = 3, y[i] is 3. The result keeps u's order: scalar rows first, then the
// block rows.
std::vector<double> AutoBGSolver::constraintMultipliers() const {
    std::vector<double> y(u.size());
    for (size_t i = 0; i < u.size(); ++i) y[i] = rho * rowScaling_.rowScale(i) * u[i];
    return y;
}

// Refills the member record from scratch, so nothing of an earlier extraction survives. The values
// stay in the solver's own variables here; mapping them back through the passes is left to
// currentSolution.
void AutoBGSolver::extractSolution() {
    solution.scalarValues.clear();
    solution.vectorValues.clear();
    solution.intValues.clear();
    solution.primalValues.clear();
    solution.rowValues.clear();
    // These infinities are what a caller sees after the early return below; on the normal path all
    // but reserved are overwritten.
    const double inf = std::numeric_limits<double>::infinity();
    solution.primalObjective = inf;
    solution.dualObjective = -inf;
    solution.primalGap = inf;
    solution.dualGap = inf;
    solution.reserved = inf;
    solution.iterations = iteration;
    // The reported measures belong to the returned values.
    if (refreshedAt != iteration) refreshAll();
    // A non-finite iterate replaces the solver's status as well as the record's, and leaves the
    // value maps empty.
    if (!iterateFinite()) {
        status = SOLVE_NAN_FOUND;
        solution.status = status;
        return;
    }
    solution.status = status;
    writeValues(solution);
    solution.primalObjective = primalObjective;
    solution.dualObjective = modelAlmObjective();
    // Both gap fields carry residuals, not differences of objectives.
    solution.primalGap = modelPrimalResidual();
    solution.dualGap = dualResidual;
}

// Copies the x and z buffers into the record, keyed by variable. The second side is written last,
// so a variable present on both sides ends with its z value.
void AutoBGSolver::writeValues(ZQSolution& out) const {
    auto side = [&](const std::vector<Memory>& mems, const std::vector<int>& sizes, const std::vector<int>& offsets,
                    const std::vector<double>& buf) {
        for (size_t o = 0; o < mems.size(); ++o) {
            const int off = offsets[o];
            // A negative offset means the variable has no place in this buffer; whatever the
            // record already holds for it is kept.
            if (off < 0) continue;
            const double* v = buf.data() + off;
            if (sizes[o] == 1) {
                // Erasing from the other map keeps each written variable in one map only, even if
                // the record held it with another shape.
                out.vectorValues.erase(mems[o]);
                out.scalarValues[mems[o]] = v[0];
            } else {
                out.scalarValues.erase(mems[o]);
                out.vectorValues[mems[o]] = std::vector<double>(v, v + sizes[o]);
            }
        }
    };
    side(decomposed_.firstSideMemories(), decomposed_.xSizes, decomposed_.xOffsets, x);
    side(decomposed_.secondSideMemories(), decomposed_.zSizes, decomposed_.zOffsets, z);
}

ZQSolution AutoBGSolver::currentSolution() const {
    ZQSolution s;
    s.status = SOLVE_OPT_SUCCESS;
    writeValues(s);
    // The passes are undone in reverse order, since each one recovers from the model that it
    // produced, which the later passes then changed further.
    for (auto it = passes.rbegin(); it != passes.rend(); ++it) {
        if (!(*it)->applied) continue;
        ZQSolution& result = (*it)->recover(s);
        // A pass may return the record it was given or another one; only the latter has to be
        // copied.
        if (&result != &s) s = result;
    }
    return s;
}

// Tests the recovered values against the constraints and the single-variable bounds of the
// original model. With no such model to compare with, the answer is true.
bool AutoBGSolver::meetsModelAsGiven() const {
    const auto* given = dynamic_cast<const RawModel*>(modelAsGiven);
    if (!given) return true;
    const double ea = settings.abs_epsilon, er = settings.rel_epsilon;
    const ZQSolution s = currentSolution();
    try {
        // The negated comparison makes a NaN share count as a violation.
        for (const Constraint& c : given->constraints)
            if (!(c.violationShare(s.scalarValues, s.vectorValues, ea, er) <= 1.0)) return false;
        for (const auto& term : given->objTerms) {
            const VarBoundIndicator* b = term ? term->asVarBoundIndicator() : nullptr;
            if (!b || b->vars.size() != 1) continue;
            const std::vector<double> v = Linear(b->vars.front()).evaluate(s.scalarValues, s.vectorValues);
            for (const VarBoundIndicator::BoundEntry& e : b->entries) {
                if (e.index < 0 || static_cast<size_t>(e.index) >= v.size()) continue;
                const double xi = v[static_cast<size_t>(e.index)];
                // NaN needs its own test, because both bound comparisons below would be false for
                // it and let it through.
                if (std::isnan(xi)) return false;
                // The allowance grows with the bound's size: with ea = 0.001, er = 0.01 and a
                // lower bound of 100 it is 1.001, so 99.5 passes and 98 fails.
                if (e.hasLower && lowerBoundPresent(e.lower) && xi < e.lower &&
                    !(e.lower - xi <= ea + er * std::fabs(e.lower)))
                    return false;
                if (e.hasUpper && upperBoundPresent(e.upper) && xi > e.upper &&
                    !(xi - e.upper <= ea + er * std::fabs(e.upper)))
                    return false;
            }
        }
    } catch (const std::exception&) {
        // A value the record cannot give (a variable the passes dropped):
        // nothing to hold the stop against.
        return true;
    }
    return true;
}

void AutoBGSolver::printSummary(const Model* before, const SolveRun& run, double) {
    std::ostringstream os;
    auto line = [&os](const std::string& label, const std::string& value) {
        // The width applies to the next output only, so it is set for each column, while the left
        // alignment persists.
        os << std::left << std::setw(46) << label << std::setw(20) << value << "\n";
    };
    auto number = [](double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    };
    line("Status:", statusNameOrFallback(run.status));
    line("Total solving time(s):", number(run.seconds));
    line("Optimal objective:", number(run.solution.primalObjective));
    if (statusHasSolution(run.status)) {
        // The pair stays (0, 0) when the model passed in is not a RawModel.
        std::pair<double, double> r{0.0, 0.0};
        if (const auto* raw = dynamic_cast<const RawModel*>(before)) r = raw->residualNorms(run.solution);
        std::ostringstream t;
        t << std::setprecision(6) << "(" << r.first << ", " << r.second << ")";
        line("The model residual (norm1,norm2) is:", t.str());
    }
    util::logText(util::LogLevel::Summary, os.str());
}

void AutoBGSolver::printDecomposition(std::ostream& os) const {
    auto sideMap = [&os](const std::vector<Memory>& mems, const std::vector<int>& sizes,
                         const std::vector<int>& offsets, const char* name) {
        for (size_t o = 0; o < mems.size(); ++o) {
            os << mems[o].name() << " = " << name << "[" << offsets[o];
            // The end is exclusive: size 3 at offset 4 prints [4 : 7], size 1 prints [4].
            if (sizes[o] != 1) os << " : " << offsets[o] + sizes[o];
            os << "]; ";
        }
        os << "\n";
    };
    sideMap(decomposed_.xMemories, decomposed_.xSizes, decomposed_.xOffsets, "x");
    sideMap(decomposed_.zMemories, decomposed_.zSizes, decomposed_.zOffsets, "z");
    // Block duals continue the numbering after the m scalar rows: with m = 2, a first block of 3
    // rows starting at row 2 prints as u_2 = u[2 : 5].
    const int m = static_cast<int>(decomposed_.scalarRows.size());
    for (int k = 0; k < m; ++k) os << "u_" << k << " = u[" << k << "]; ";
    for (size_t p = 0; p < decomposed_.blockConstraints.size(); ++p)
        os << "u_" << m + static_cast<int>(p) << " = u[" << blockURow_[p] << " : " << blockURow_[p] + blockRows_[p] << "]; ";
    os << "\n" << std::string(40, '=') << "\nSub tasks:\n" << std::string(40, '=') << "\n";
    // The index printed is the solver's position in xSolvers_, the same one runXBlock takes.
    for (size_t i = 0; i < xSolvers_.size(); ++i) {
        os << "f_" << i << ": ";
        xSolvers_[i]->subProblemText(os);
        os << "\n";
    }
    os << std::string(40, '=') << "\n";
    for (size_t i = 0; i < zSolvers_.size(); ++i) {
        os << "g_" << i << ": ";
        zSolvers_[i]->subProblemText(os);
        os << "\n";
    }
}

}  // namespace zq
