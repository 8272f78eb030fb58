// Restructuring forms: coefficient and offset of a one-variable form, one term
// per storage, moving elements into an auxiliary variable, stacking forms and
// rebinding a storage to another variable.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "matrix/MultiArgOp.h"
#include "matrix/ValueAlgebra.h"
#include "linear/Linear.h"
#include "linear/LinearDetail.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"
#include "util/MyException.h"
#include "vars/AuxLayout.h"

namespace zq {

using linear_detail::isFoldable;

namespace {

// Rearranges sums of linear terms without expanding them to coefficient tables: it separates
// coefficients from offsets, joins terms that read one storage, redirects elements to another
// variable and stacks forms by rows. Both substitutions rely on one splitting step, which cuts a
// column-view term into a kept and a moved part according to a map from storage index to target.
// The substitution into the auxiliary variable then groups by storage, since the redirected parts
// now read the same storage, and simplifies last. In-place operations call forgetCanonical before
// touching the terms, while the static ones build a new form. Terms whose shape does not fit the
// product form needed for a step raise an exception.
constexpr const char* kLinearRegroupSource = "LinearRegroup.cpp";

// Where a moved element goes.
struct Target {
    // One split has a single target storage: the moved part is built over the memory of the last
    // moved element, so a map must return the same memory for every index it moves.
    Memory memory;
    std::int64_t index = 0;
};
using ElementMap = std::function<std::optional<Target>(std::int64_t index)>;

// A side stays empty when no element falls to it. Each part present has all rows of the original
// term, so the parts add up to it.
struct SplitResult {
    std::optional<LinTerm> kept;
    std::optional<LinTerm> moved;
};

// Splits a left-product term over a column view into the part over the
// elements that stay and the part over the moved elements:
// L x R = L(:, K) x_K R + L(:, J) x_J R. Every row of L is kept.
SplitResult splitByElements(LinTerm term, const ElementMap& map) {
    // The term was taken by value, so this rewrite leaves the caller's term alone. The form is
    // tested again afterwards because only a product gives each element its own column of L.
    if (!term.isMatrixProductForm()) term.toMatrixProduct();
    if (!term.isMatrixProductForm() || term.x.cols() != 1)
        throw DimConsistentException(
            kLinearRegroupSource, __LINE__,
            "a term over part of a variable must be a product with a column view to be split");
    const std::vector<std::int64_t> idx = linear_detail::logicalIndices(term.x);
    const int n = static_cast<int>(idx.size());
    std::vector<std::int64_t> keptIdx, movedIdx;
    // New column of old column p, counted separately in each part. With storage indices 4, 7, 9
    // where only 7 moves, to index 2, slot is 0, 0, 1, keptIdx is 4, 9 and movedIdx is 2.
    std::vector<int> slot(static_cast<std::size_t>(n));
    std::vector<bool> moved(static_cast<std::size_t>(n));
    Memory target;
    for (int p = 0; p < n; ++p) {
        const std::optional<Target> t = map(idx[static_cast<std::size_t>(p)]);
        moved[static_cast<std::size_t>(p)] = t.has_value();
        if (t) {
            target = t->memory;
            slot[static_cast<std::size_t>(p)] = static_cast<int>(movedIdx.size());
            movedIdx.push_back(t->index);
        } else {
            slot[static_cast<std::size_t>(p)] = static_cast<int>(keptIdx.size());
            keptIdx.push_back(idx[static_cast<std::size_t>(p)]);
        }
    }
    const Memory source = term.x.memory();
    auto partOver = [&](const Memory& m, const std::vector<std::int64_t>& indices, bool movedPart) {
        ValuePtr l;
        // A lone element without L needs no factor and l stays null. With several elements a
        // missing L must be written out, because a part then holds only some columns of the
        // identity.
        if (term.left || n > 1) {
            // Columns of L (the identity without L) that belong to this part.
            const ValuePtr full =
                term.left ? term.left : ValuePtr(std::make_shared<brask::ScaleMatrix>(n, 1.0));
            std::vector<int> r, c, rr, cc;
            std::vector<double> v, vv;
            const bool scalar = full->rows == 1 && full->cols == 1;
            if (scalar) {
                // s * x = (s I) x.
                for (int p = 0; p < n; ++p) r.push_back(p), c.push_back(p), v.push_back(full->getBroadcast(0, 0));
            } else {
                brask::toMatrix(full, true)->emitTriplets(r, c, v);
            }
            // Columns are renumbered through slot and rows are left as they are. In the example
            // above a row (5, 6, 7) of L gives the kept part (5, 7) and the moved part (6).
            for (std::size_t k = 0; k < v.size(); ++k) {
                const auto p = static_cast<std::size_t>(c[k]);
                if (moved[p] != movedPart) continue;
                rr.push_back(r[k]);
                cc.push_back(slot[p]);
                vv.push_back(v[k]);
            }
            // The row count is passed explicitly, so rows without an entry in this part still
            // exist and both parts keep the same height.
            const int rows = scalar ? n : full->rows;
            l = brask::fromTriplets(rr, cc, vv, rows, static_cast<int>(indices.size()));
        }
        // Both parts take the full right factor and coef, as (A + B) R = A R + B R.
        return LinTerm(l, TermOp::MatrixProduct, linear_detail::columnOver(m, indices), term.rightOp, term.right,
                       term.coef);
    };
    SplitResult out;
    if (!keptIdx.empty()) out.kept = partOver(source, keptIdx, false);
    if (!movedIdx.empty()) out.moved = partOver(target, movedIdx, true);
    return out;
}

}  // namespace

// ---- coefficient and offset ------------------------------------------------------

std::pair<Linear, Linear> Linear::splitCoefficientAndOffset(const Linear& form) {
    // Which variable a coefficient belongs to is not recorded, so coefficients of different
    // variables are added together: 2x + 3y + 1 gives 5 and 1.
    Linear coefficient, offset;
    offset.constant = form.constant;
    for (const auto& t : form.terms) (t.hasVar() ? coefficient : offset) += LinTerm::constantPart(t);
    coefficient.simplify();
    offset.simplify();
    return {std::move(coefficient), std::move(offset)};
}

// Reduces the form to A x + s, for example 2x + 3x + 1 to 5x + 1. Without variables the result is
// the summed constant alone.
Linear Linear::collapseSingleVar(const Linear& form) {
    const std::vector<Var> vars = form.vars();
    if (vars.size() >= 2)
        throw OpMisMatchException(
            kLinearRegroupSource, __LINE__,
            "collapseSingleVar: the form holds " + std::to_string(vars.size()) + " variables");
    ValuePtr s = makeChecked<ScalarValue>(form.constant);
    if (vars.empty()) {
        for (const auto& t : form.terms) s = plus(s, LinTerm::constantPart(t));
        return Linear(std::move(s));
    }
    // Coefficients are summed as values, so factors keep their part.
    ValuePtr a;
    for (const auto& t : form.terms) {
        if (!t.hasVar()) {
            s = plus(s, LinTerm::constantPart(t));
            continue;
        }
        // Only factors on the left can be added this way: A x + B x = (A + B) x, whereas x A + B x
        // has no such common factor in general.
        if (t.structureKind() != TermKind::LeftProduct)
            throw OpMisMatchException(kLinearRegroupSource, __LINE__,
                                      "collapseSingleVar: a variable term is not a left product");
        ValuePtr part = LinTerm::constantPart(t);
        // The first coefficient seeds the sum, so no zero of a matching shape has to be made up.
        a = a ? plus(a, part) : std::move(part);
    }
    return LinTerm(std::move(a), vars.front()) + LinTerm(std::move(s));
}

// ---- one term per storage --------------------------------------------------------

void Linear::groupByMemory() {
    // Afterwards the constant terms come first in their old order, followed by one term per
    // storage: A over one view and B over another view of the same storage become [A B] over both
    // views joined.
    forgetCanonical();
    const auto split =
        std::stable_partition(terms.begin(), terms.end(), [](const LinTerm& t) { return t.hasVar(); });
    std::vector<LinTerm> out(split, terms.end());
    std::vector<LinTerm> vars(std::make_move_iterator(terms.begin()), std::make_move_iterator(split));
    // Brings terms of one storage next to each other, which the scan for end below depends on.
    std::stable_sort(vars.begin(), vars.end(), LinTerm::memoryLess);
    for (std::size_t k = 0; k < vars.size();) {
        std::size_t end = k + 1;
        while (end < vars.size() && vars[end].x.memory() == vars[k].x.memory()) ++end;
        // A storage with a single term passes through untouched, so the column-view requirement
        // below applies only where terms really have to be joined.
        if (end - k == 1) {
            out.push_back(std::move(vars[k]));
            k = end;
            continue;
        }
        RangeList ranges;
        std::vector<brask::MatrixPtr> blocks;
        for (std::size_t i = k; i < end; ++i) {
            const LinTerm& t = vars[i];
            if (!t.isLeftProductForm() || t.x.cols() != 1)
                throw DimConsistentException(
                    kLinearRegroupSource, __LINE__,
                    "groupByMemory: a term is not a product with a column view");
            // The ranges are appended in the same order as the blocks, which keeps columns and
            // elements paired: A over [0, 2) and B over [5, 6) give three columns for elements 0,
            // 1, 5.
            RangeList own = t.x.normalizedRanges();
            const auto n = static_cast<int>(totalLength(own));
            ranges.insert(ranges.end(), own.begin(), own.end());
            const ValuePtr c = LinTerm::constantPart(t);
            // A foldable coefficient is read as one number and written as an n x n multiple of the
            // identity, since each of the n elements needs its own column.
            blocks.push_back(isFoldable(c) ? brask::MatrixPtr(std::make_shared<brask::ScaleMatrix>(n, c->getBroadcast(0, 0)))
                                           : brask::toMatrix(c, true));
            if (blocks.back()->rows != blocks.front()->rows)
                throw DimConsistentException(kLinearRegroupSource, __LINE__,
                                             "groupByMemory: terms of one storage differ in rows");
        }
        const Memory m = vars[k].x.memory();
        out.emplace_back(ValuePtr(brask::stackCols(blocks)), Var(m, std::move(ranges)));
        k = end;
    }
    terms = std::move(out);
}

// ---- moving elements into an auxiliary variable --------------------------------------

void Linear::applySubstitution(const AuxLayout& layout) {
    forgetCanonical();
    // Sharing a storage with the layout is not enough: the view must also overlap the ranges being
    // moved.
    auto touches = [&](const LinTerm& t) {
        if (!t.hasVar()) return false;
        const auto it = layout.blocks.find(t.x.memory());
        return it != layout.blocks.end() && t.overlapsRanges(it->first, it->second.ranges);
    };
    // With nothing to move, the terms are neither regrouped nor simplified and keep their order.
    if (std::none_of(terms.begin(), terms.end(), touches)) return;
    std::vector<LinTerm> movedParts;
    for (auto& t : terms) {
        if (!touches(t)) continue;
        // When the whole view moves, swapping the view suffices and the factors stay as they are.
        if (layout.covers(t.x)) {
            t.x = layout.toAuxVar(t.x);
            continue;
        }
        const AuxBlock& block = layout.blocks.at(t.x.memory());
        SplitResult parts = splitByElements(t, [&](std::int64_t i) -> std::optional<Target> {
            // The position of i within the block's ranges selects the element at the same position
            // of its auxiliary ranges. With ranges [3, 5), [8, 10) and auxiliary ranges [0, 4),
            // index 8 has position 2 and becomes 2.
            const std::int32_t q = rangePositionOf(block.ranges, static_cast<std::uint64_t>(i));
            if (q < 0) return std::nullopt;
            return Target{layout.aux, rangeIndexAt(block.auxRanges, static_cast<std::uint64_t>(q))};
        });
        // kept is read without a test, which relies on covers() having taken the terms whose
        // elements all move.
        t = std::move(*parts.kept);
        if (parts.moved && !parts.moved->isZero()) movedParts.push_back(std::move(*parts.moved));
    }
    // Appended only now, because growing terms inside the loop above would invalidate its
    // iterators.
    for (auto& m : movedParts) terms.push_back(std::move(m));
    groupByMemory();
    simplify();
}

// ---- stacking --------------------------------------------------------------------------

Linear Linear::fromBlocks(const std::vector<Linear>& forms, const StackPlacement* placement) {
    // A single form is returned unchanged, so placement plays no part in that case.
    if (forms.empty()) return Linear();
    if (forms.size() == 1) return forms.front();
    Linear out;
    std::vector<ValuePtr> constants;
    bool anyConstant = false;
    for (const auto& f : forms) {
        // Each constant is expanded to its form's full shape, and zero ones are kept too, so every
        // block occupies the right number of rows.
        constants.push_back(tile(f.rows(), f.cols(), constantValue(f)));
        anyConstant = anyConstant || !constants.back()->isZero();
    }
    if (anyConstant) out += ValuePtr(makeChecked<ColBlockOp>(constants));

    std::vector<std::vector<const LinTerm*>> lists(forms.size());
    for (std::size_t i = 0; i < forms.size(); ++i) {
        for (const auto& t : forms[i].terms)
            if (t.hasVar()) lists[i].push_back(&t);
        std::stable_sort(lists[i].begin(), lists[i].end(), [](const LinTerm* a, const LinTerm* b) { return a->x < b->x; });
    }
    std::vector<std::size_t> cursor(forms.size(), 0);
    for (;;) {
        const Var* smallest = nullptr;
        for (std::size_t i = 0; i < forms.size(); ++i)
            if (cursor[i] < lists[i].size() && (!smallest || lists[i][cursor[i]]->x < *smallest))
                smallest = &lists[i][cursor[i]]->x;
        if (!smallest) break;
        const Var x = *smallest;
        std::vector<brask::MatrixPtr> blocks;
        for (std::size_t i = 0; i < forms.size(); ++i) {
            const int rows = forms[i].rows();
            if (cursor[i] < lists[i].size() && lists[i][cursor[i]]->x == x) {
                // Only one term per form is used in a round, so a second term over the same x
                // waits for the next round and gives a further product term.
                const LinTerm& t = *lists[i][cursor[i]++];
                if (!t.isLeftProductForm())
                    throw DimConsistentException(
                        kLinearRegroupSource, __LINE__,
                        "fromBlocks: a variable term is not a left product");
                const ValuePtr c = LinTerm::constantPart(t);
                if (c->cols != x.rows()) {
                    if (!(c->rows == 1 && c->cols == 1))
                        throw DimConsistentException(
                            kLinearRegroupSource, __LINE__,
                            "fromBlocks: a coefficient does not fit its variable");
                    blocks.push_back(std::make_shared<brask::ScaleMatrix>(rows, c->getBroadcast(0, 0)));
                } else {
                    blocks.push_back(asMatrix(c));
                }
            } else {
                // A form without this variable still has to fill its rows, or the later blocks
                // would slide up.
                blocks.push_back(std::make_shared<brask::ZeroMat>(rows, x.rows()));
            }
        }
        brask::MatrixPtr stacked;
        // The placement applies only to the variable it names, and a null result falls back to
        // ordinary stacking.
        if (placement && placement->x == x) stacked = brask::stackRowsInto(blocks, placement->whole, placement->first);
        if (!stacked) stacked = brask::stackRows(blocks);
        out.addProductTerm(stacked, x);
    }
    return out;
}

// ---- rebinding a storage ---------------------------------------------------------------

Linear Linear::replaceMemoryByVar(const Linear& form, const Memory& m, const Var& v) {
    Linear out;
    out.constant = form.constant;  // the constant stays part of the form
    const std::vector<std::int64_t> vIdx = linear_detail::logicalIndices(v);
    // Reads a position as an element number of v: if v views storage indices 10, 11, 12, position
    // 1 becomes 11.
    auto onV = [&](std::int64_t position) -> Target {
        if (position < 0 || static_cast<std::size_t>(position) >= vIdx.size())
            throw DimConsistentException(
                kLinearRegroupSource, __LINE__,
                "replaceMemoryByVar: the variable has no element " + std::to_string(position));
        return Target{v.memory(), vIdx[static_cast<std::size_t>(position)]};
    };
    for (const auto& t : form.terms) {
        if (!t.x.hasValidVariableView()) {
            out.terms.push_back(t);
            continue;
        }
        const Memory& own = t.x.memory();
        const bool same = own == m;
        if (!same && !own.contains(m)) {
            out.terms.push_back(t);
            continue;
        }
        // Elements of m (the first m.size elements of a storage of m's name)
        // become the corresponding elements of v; factors stay.
        const std::int64_t shared = same ? own.size : std::min(own.size, m.size);
        const std::vector<std::int64_t> idx = linear_detail::logicalIndices(t.x);
        const bool all = std::all_of(idx.begin(), idx.end(), [&](std::int64_t i) { return i < shared; });
        const bool none = std::none_of(idx.begin(), idx.end(), [&](std::int64_t i) { return i < shared; });
        // Tested before all, because for an empty view both are true and the term should then pass
        // unchanged.
        if (none) {
            out.terms.push_back(t);
        } else if (all) {
            // Replacing every index keeps the view's shape, so a matrix view and factors on either
            // side work here, unlike in the split below, which needs a column view.
            std::vector<std::int64_t> mapped;
            mapped.reserve(idx.size());
            for (std::int64_t i : idx) mapped.push_back(onV(i).index);
            LinTerm r = t;
            r.x = Var(v.memory(), linear_detail::rangesOf(mapped), t.x.rows(), t.x.cols());
            out.terms.push_back(std::move(r));
        } else {
            // With shared = 3 and a view of indices 1 and 4, index 1 goes to v while 4 stays with
            // its old storage.
            SplitResult parts = splitByElements(t, [&](std::int64_t i) -> std::optional<Target> {
                if (i >= shared) return std::nullopt;
                return onV(i);
            });
            if (parts.kept) out.terms.push_back(std::move(*parts.kept));
            if (parts.moved) out.terms.push_back(std::move(*parts.moved));
        }
    }
    return out.simplify();
}

}  // namespace zq
