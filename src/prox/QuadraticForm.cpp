/*
 * Expands one objective term into explicit matrix, vector and constant parts with the term's
 * weight multiplied in. buildQuadraticForm hands a QuadPFun to fromQuadPFun and reads the
 * coefficients of a separable square or linear term element by element. A term without exactly one
 * viewed variable comes back with a null Q, so callers have to test Q before reading it.
 */
#include "prox/QuadraticForm.h"

#include "matrix/MatrixConstruction.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"

namespace zq {

void QuadraticForm::dropZeroLinearTerm(QuadraticForm& form) {
    for (double v : form.c)
        if (!(v == 0.0)) return;
    form.c.clear();
}

bool isSquareBasicPFun(const std::shared_ptr<ProximalFunction>& f) {
    const auto* b = f ? f->asBasicPFun() : nullptr;
    return b && b->kind == PFUN_SQUARE;
}

namespace {

QuadraticForm fromQuadPFun(const QuadPFun& q) {
    QuadraticForm form;
    const double w = q.weight;
    const int n = q.dim;
    if (q.quad) {
        // At weight 1 the form shares the term's matrix (a copy of a large Q
        // costs more than the solver's set-up that reads it).
        if (w == 1.0) {
            form.Q = q.quad;
        } else {
            // Scaling works in place, so it needs a clone: the original matrix still belongs to
            // the term.
            form.Q = q.quad->clone();
            form.Q->scale(w);
        }
    } else {
        form.Q = std::make_shared<brask::ScaleMatrix>(n, 0.0);
    }
    if (q.lin && !q.lin->isZero()) {
        form.c.resize(static_cast<size_t>(n));
        // The broadcast read lets a 1 x 1 c stand for each of the n elements.
        for (int i = 0; i < n; ++i) form.c[static_cast<size_t>(i)] = q.lin->getBroadcast(0, i) * w;
    }
    return form;
}

}  // namespace

QuadraticForm buildQuadraticForm(const std::shared_ptr<ProximalFunction>& f) {
    if (const auto* q = f->asQuadPFun()) return fromQuadPFun(*q);
    QuadraticForm form;
    if (f->vars.size() != 1 || !f->vars[0].hasView()) return form;
    const Var& v = f->vars[0];
    const int n = v.rows() * v.cols();
    if (n < 1) return form;
    const auto* b = f->asBasicPFun();
    const bool square = b && !b->isTriviallyZero() && b->kind == PFUN_SQUARE;
    const bool linear = b && !b->isTriviallyZero() && b->kind == PFUN_IDENTITY;
    if (!square && !linear) {
        form.Q = std::make_shared<brask::ScaleMatrix>(n, 0.0);
        return form;
    }
    // The weight scales the whole term, its constant included.
    const double w = b->weight;
    std::vector<double> diag(static_cast<size_t>(n), 0.0);
    form.c.assign(static_cast<size_t>(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const double a = b->a->getBroadcast(i, 0), s = b->b->getBroadcast(i, 0), c = b->c->getBroadcast(i, 0);
        if (square) {
            // Expands 0.5 * w * c * (a * x - s)^2. With w = 2, a = 3, s = 1, c = 1 the entries are
            // 18, -6 and constant 1; at x = 1 they give 9 - 6 + 1 = 4, as does 0.5 * 2 * (3 -
            // 1)^2.
            diag[static_cast<size_t>(i)] = w * a * a * c;
            form.c[static_cast<size_t>(i)] = -w * a * s * c;
            form.constant += 0.5 * w * c * s * s;
        } else {
            form.c[static_cast<size_t>(i)] = w * a * c;
            form.constant -= w * s * c;
        }
    }
    if (n == 1)
        form.Q = std::make_shared<brask::ScaleMatrix>(1, diag[0]);
    else
        form.Q = makeDiagMatrix(diag);
    return form;
}

}  // namespace zq
