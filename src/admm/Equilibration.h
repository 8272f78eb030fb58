// Row equilibration of the block solver's coupling A x + B z = c.
//
// Each dual row i is multiplied by a factor e_i > 0: the rows become E A,
// E B, E c, and the penalty rho/2 |E (A x + B z - c)|^2 weighs row i by
// rho e_i^2. Column factors need no counterpart in the iterates: every block
// step is an exact minimisation over its block, which a change of variables
// x = D x' leaves as it was, so only E changes the iteration. The factors
// come from a modified Ruiz equilibration of the symmetric matrix
// [P M'; M 0] (M = [A B], P the Hessians of the quadratic terms), whose
// column factors are carried along only to shape E.
//
// A block stepped by its own proximal operator over the whole block (a cone,
// a norm) needs every coupled element to keep one weight: the rows that reach
// it share one factor.
#pragma once

#include <cstddef>
#include <vector>

namespace zq {

class DecomposedModel;

struct EquilibrationOptions {
    int passes = 10;
    // Row and column norms are clamped to this range before each pass's
    // square root: the factors of one pass stay within 1e-2 .. 1e2.
    double minNorm = 1e-4;
    double maxNorm = 1e4;
    // The penalty weight of rows over one side only (equalities the other
    // side's step cannot take up), as a factor on the Ruiz weight.
    double equalityWeight = 1e3;
    // Dense blocks whose rows share factors are read once, as their largest
    // magnitudes per factor and column (the same factors; off for tests).
    bool foldSharedRows = true;
    // What a pass would compute again from the same inputs is kept: a
    // Hessian's column maxima while its side's factors stay the same, and
    // those factors while their norms do too (the same factors; off for
    // tests).
    bool keepSettled = true;
};

class RowEquilibration {
public:
    // Computes the factors and writes the scaled rows into the model: scalar
    // rows in place, block constraints as new matrices and constants (the
    // originals may be shared with the model the passes produced). A model
    // without rows is left as it is and the scaling stays inactive.
    void apply(DecomposedModel& model, const EquilibrationOptions& options = {});

    bool active() const { return !rowScale_.empty(); }
    // e_i per dual row, in the solver's dual layout.
    const std::vector<double>& rowScale() const { return rowScale_; }
    double rowScale(size_t i) const { return rowScale_.empty() ? 1.0 : rowScale_[i]; }

private:
    std::vector<double> rowScale_;
};

}  // namespace zq
