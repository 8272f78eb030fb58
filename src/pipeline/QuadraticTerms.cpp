// The quadratic and linear pieces of an objective as one quadratic function
// over the concatenated variable elements they use.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "linear/QuadForm.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "pipeline/TermTable.h"
#include "prox/QuadPFun.h"
#include "vars/AuxLayout.h"
#include "vars/IndexRange.h"

namespace zq {

namespace {

// Every used storage once, in Memory order, with the merged ranges of its
// elements that the form touches.
VarLayout mergedLayout(const std::set<Var>& used) {
    // Several Vars can view the same storage, so their ranges are gathered per storage first and
    // may overlap or repeat until they are sorted and merged below.
    std::map<Memory, RangeList> byMemory;
    for (const Var& v : used) {
        RangeList r = v.normalizedRanges();
        RangeList& list = byMemory[v.memory()];
        list.insert(list.end(), r.begin(), r.end());
    }
    VarLayout layout;
    for (auto& [memory, ranges] : byMemory) {
        sortRanges(ranges);
        mergeSortedRanges(ranges);
        layout.push_back(LayoutBlock{memory, std::move(ranges)});
    }
    return layout;
}

}  // namespace

// Expands each product into quadratic and linear parts, applies the weight, then builds one matrix
// Q over the used elements laid end to end. When no quadratic part is left, the result comes from
// linearToIdentityTerms instead.
ProxTerms quadraticToTerms(const QuadProductSum& sum, double weight) {
    if (sum.products.empty()) return linearToIdentityTerms(sum.linear * weight);

    std::vector<QuadTerm> quads;
    Linear linear;
    for (const QuadProduct& p : sum.products) {
        if (p.left.isZero() && p.offset.isZero()) continue;
        QuadForm f = QuadForm::fromProduct(p);
        quads.insert(quads.end(), std::make_move_iterator(f.terms.begin()), std::make_move_iterator(f.terms.end()));
        linear += f.linear;
    }
    for (QuadTerm& t : quads) t.coef *= weight;
    linear *= weight;
    // sum.linear joins after the products' linear part was scaled and brings its own weight; added
    // earlier it would be weighted twice. With weight 2, a product part 3x and sum.linear 5x give
    // 6x + 10x = 16x.
    linear.addScaled(sum.linear, weight);
    linear.simplify();
    if (quads.empty() && linear.isZero()) return ProxTerms{};

    std::set<Var> used;
    for (const QuadTerm& t : quads) {
        used.insert(t.x);
        used.insert(t.y);
    }
    linear.collectVars(used);
    const VarLayout layout = mergedLayout(used);
    std::vector<Var> vars;
    std::int64_t n = 0;
    for (const LayoutBlock& b : layout) {
        // vars keeps the block order of layout, which also numbers the rows and columns of Q:
        // after a first block of 3 elements, the next block starts at position 3.
        vars.emplace_back(b.memory, b.ranges);
        n += vars.back().rows();
    }
    // The total is summed in 64 bits and checked before it is narrowed to the int dimension.
    if (n > INT32_MAX)
        throw DimConsistentException("ASTToRawModel", __LINE__, "the quadratic objective has too many elements");
    const int dim = static_cast<int>(n);

    std::vector<std::int32_t> rows, cols;
    std::vector<double> values;
    for (const QuadTerm& t : quads) t.appendTriplets(layout, rows, cols, values);
    const brask::MatrixPtr Q = brask::fromTriplets(rows, cols, values, dim, dim);
    // Coefficients can cancel to a zero matrix. This return must come before the constant is moved
    // out below, because linearToIdentityTerms needs the form with its constant.
    if (Q->isZero()) return linearToIdentityTerms(linear);

    ProxTerms out;
    out.offset = linear.constant;
    linear.constant = 0.0;
    if (!linear.hasVarTerm()) {
        out.functions.push_back(std::make_shared<QuadPFun>(Q, vars, 1.0));
        return out;
    }
    std::vector<int> positions;
    std::vector<double> coefs;
    linear.collectIndices(layout, positions, coefs);
    std::vector<int> rowIndex, colIndex;
    std::vector<double> entries;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // A variable-free term's value belongs to the offset.
        if (positions[k] < 0) {
            out.offset += coefs[k];
            continue;
        }
        // c is a single row of dim columns, so every entry sits in row 0.
        rowIndex.push_back(0);
        colIndex.push_back(positions[k]);
        entries.push_back(coefs[k]);
    }
    const brask::MatrixPtr c = brask::fromTriplets(rowIndex, colIndex, entries, 1, dim);
    out.functions.push_back(std::make_shared<QuadPFun>(Q, c, vars, 1.0));
    return out;
}

}  // namespace zq
