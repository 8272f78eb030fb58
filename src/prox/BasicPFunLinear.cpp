// Conversions between linear separable functions and linear forms.
#include <algorithm>
#include <vector>

#include "matrix/ValueAlgebra.h"
#include "expr/ValueInspect.h"
#include "linear/LinCoefTable.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "prox/ErrorSites.h"
#include "prox/ParamAccess.h"

namespace zq {

namespace {

bool isOneByOneNumeric(const ValuePtr& v) { return v && v->numeric && v->rows == 1 && v->cols == 1; }

// Scale a of the kind-4 term whose value is the sum of the entries of the
// term left * x: a 1 x 1 left stays; otherwise entry j + l * n of the column
// is the sum of column j of left, for every column l of x (the variable is
// laid out as one column).
ValuePtr scaleOfTerm(const LinTerm& term) {
    ValuePtr left = LinTerm::constantPart(term);
    if (left->rows == 1 && left->cols == 1) return left;
    const int n = left->cols;
    std::vector<double> sums(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < left->rows; ++i) sums[static_cast<std::size_t>(j)] += left->getBroadcast(i, j);
    const int k = std::max(1, term.var().cols());
    std::vector<double> column;
    column.reserve(sums.size() * static_cast<std::size_t>(k));
    for (int l = 0; l < k; ++l) column.insert(column.end(), sums.begin(), sums.end());
    return std::make_shared<OneColMatrixValue>(std::move(column));
}

// A one-element variable over a new storage of kind 4, keyed by its own id.
Var freshScalarVar() {
    Memory m(Memory::kScalarElement);
    m.size = 1;
    return Var(m);
}

}  // namespace

Linear BasicPFun::toLinear() const {
    if (!isLinear()) throw OpMisMatchException(prox_error::kBasicPFunNotLinear);
    Linear form;
    const int n = size();
    const Var x = mainVar();
    if (kind == PFUN_IDENTITY && !c->isZero()) {
        if (n == 1) {
            ValuePtr scale = a;
            form.addTerm(LinTerm::leftMultiplied(c, makeLeftProductTerm(scale, x)));
        } else {
            // The 1 x 1 term sum_i c_i a_i x_i.
            ValuePtr row = transpose(dotTimes(0, tile(n, 1, c), 0, tile(n, 1, a), 1.0));
            form.addTerm(makeLeftProductTerm(row, x));
        }
    }
    // The part that does not depend on x, summed over the elements: the form
    // is 1 x 1, so it is one number.
    form.constant += constantPart();
    if (weight != 1.0) form *= weight;
    form.simplify();
    return form;
}

std::pair<std::vector<BasicPFun>, double> linearToBasicPFunList(const Linear& input) {
    Linear L = input;
    const bool leftProducts = std::all_of(L.terms.begin(), L.terms.end(),
                                          [](const LinTerm& t) { return t.isLeftProductForm(); });
    if (!leftProducts) L = Linear::fromCoefTable(L.toCoefTable());
    L.simplify();
    if (L.isZero()) return {{}, 0.0};
    const int entries = L.rows() * L.cols();
    L.broadcastToFullShape();
    double constant = entries * L.constant;
    std::vector<BasicPFun> list;
    for (const auto& t : L.terms) {
        if (t.hasVar()) {
            list.emplace_back(PFUN_IDENTITY, scaleOfTerm(t), t.var());
        } else {
            constant += sumEntries(LinTerm::constantPart(t));
        }
    }
    return {std::move(list), constant};
}

std::vector<BasicPFunPtr> linearToProxFuns(const Linear& input) {
    Linear L = input;
    L.simplify();
    std::vector<BasicPFunPtr> out;
    if (L.isZero()) return out;
    for (const auto& t : L.terms) {
        if (t.hasVar()) {
            out.push_back(std::make_shared<BasicPFun>(PFUN_IDENTITY, scaleOfTerm(t), t.var()));
        } else {
            // a = 0 and b = -part: the value is the sum of the part's entries.
            ValuePtr shift = constantTimes(LinTerm::constantPart(t), -1.0);
            out.push_back(std::make_shared<BasicPFun>(PFUN_IDENTITY, std::make_shared<ScalarValue>(0.0), shift,
                                                      freshScalarVar()));
        }
    }
    // The form's constant, once per entry of the form.
    const double e = L.constant * (L.rows() * L.cols());
    if (e != 0.0 || e != e) {
        BasicPFun* first = out.empty() ? nullptr : out.front().get();
        // Folded into a one-element first term with a 1 x 1 shift, where it
        // counts exactly once; kept apart otherwise.
        if (first && first->operatorSize() == 1 && first->b->rows == 1 && first->b->cols == 1 &&
            isOneByOneNumeric(first->c)) {
            first->setShift(minus(first->b, e / first->c->get(0, 0)));
        } else {
            out.push_back(std::make_shared<BasicPFun>(PFUN_IDENTITY, std::make_shared<ScalarValue>(0.0),
                                                      makeChecked<ScalarValue>(-e), freshScalarVar()));
        }
    }
    return out;
}

}  // namespace zq
