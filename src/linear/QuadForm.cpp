/*
 * Expands the product of a row form and a column form into quadratic terms over pairs of variable
 * views plus a linear remainder, and turns such terms into matrix entries at layout positions.
 * fromProduct builds the terms pair by pair from the two sides. forEachEntry maps a term to layout
 * positions and checks them, and the two append methods differ only in how they write what it
 * walks. symmetricMatrixOf gathers the unsymmetrised entries of its terms into one matrix, with a
 * shortcut for a single sparse Q that already is the answer.
 */
#include "linear/QuadForm.h"

#include <functional>
#include <string>
#include <utility>

#include "matrix/CSC.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/ValueAlgebra.h"
#include "util/MyException.h"
#include "vars/IndexRange.h"
#include "vars/VarIndexMap.h"

namespace zq {

namespace {

constexpr const char* kQuadFormSource = "QuadForm.cpp";

// Layout position of every element of v, in the order of v's ranges.
std::vector<std::int64_t> layoutPositions(const VarLayout& layout, const Var& v, const char* side) {
    // Element k of the result is the position of v's k-th element, which lets a row or column
    // index of Q serve directly as an index into it. An empty view, or one whose position count
    // differs from its element count, is refused.
    std::vector<std::int64_t> p = expandRanges(Var::positionsInLayout(layout, v));
    const std::vector<long> elements = v.flatIndices();
    if (elements.empty() || p.size() != elements.size())
        throw OUT_BOUNDARY_Exception(
            kQuadFormSource, __LINE__,
            std::string("QuadTerm::appendTriplets: ") + side + " lies outside the layout");
    // forEachEntry narrows these positions to int32 without a further test, so the range is
    // enforced here.
    for (std::int64_t q : p)
        if (q < 0 || q > INT32_MAX)
            throw OUT_BOUNDARY_Exception(kQuadFormSource, __LINE__,
                                         "QuadTerm::appendTriplets: layout position out of range");
    return p;
}

// An off-diagonal weight is split over the two mirror positions: w = 6 at (1, 4) becomes 3 at (1,
// 4) and 3 at (4, 1), and z^T P z gets 3 + 3 = 6 times z1 z4 back. A diagonal entry has no mirror
// and keeps its full weight.
void appendSymmetric(std::int32_t r, std::int32_t c, double w, std::vector<std::int32_t>& rows,
                     std::vector<std::int32_t>& cols, std::vector<double>& values) {
    if (r == c) {
        rows.push_back(r);
        cols.push_back(r);
        values.push_back(w);
        return;
    }
    rows.push_back(r);
    cols.push_back(c);
    values.push_back(w / 2);
    rows.push_back(c);
    cols.push_back(r);
    values.push_back(w / 2);
}

bool oneByOne(const Value& v) { return v.rows == 1 && v.cols == 1; }

// q's constant part transposed times r's. A side of coefficient 1 and no
// matrix leaves the other side's matrix as it is: times() would wrap it in
// a factor of 1, which a quadratic term reads as a copy of the matrix (of
// the same values).
ValuePtr pairMatrix(const LinTerm& q, const LinTerm& r) {
    // q comes from the transposed left side, so its matrix is turned back before it stands in
    // front of r's: (A x)^T (B y) = x^T (A^T B) y.
    ValuePtr left = transpose(LinTerm::constantPart(q));
    // A 1 x 1 matrix does not take the shortcut, because returning it alone would give a 1 x 1
    // result whatever the size of the other side.
    if (!r.left && r.coef == 1.0 && !oneByOne(*left)) return left;
    ValuePtr right = LinTerm::constantPart(r);
    if (!q.left && q.coef == 1.0 && !oneByOne(*right)) return right;
    return times(left, right);
}

}  // namespace

QuadTerm::QuadTerm(const Var& x, const Var& y, double coef) : coef(coef), x(x), y(y) {}

QuadTerm::QuadTerm(const Var& x, ValuePtr q, const Var& y, double coef)
    : coef(coef), Q(brask::simplifiedToMatrix(q, true)), x(x), y(y) {
    // For example, coef 2 with Q = [3] becomes coef 6 without Q, after which isValid compares the
    // row counts of x and y directly. The parameter hides the member, so without this-> the factor
    // would be lost.
    if (Q && Q->rows == 1 && Q->cols == 1 && Q->numeric && !Q->containsVar() && !Q->containsParam()) {
        this->coef *= Q->get(0, 0);
        Q.reset();
    }
}

bool QuadTerm::isZero() const {
    if (coef == 0.0) return true;
    return Q ? Q->isZero() : false;
}

bool QuadTerm::isValid() const {
    if (!x.hasValidVariableView() || !y.hasValidVariableView()) return false;
    if (Q) return x.rows() == Q->rows && y.rows() == Q->cols;
    return x.rows() == y.rows();
}

bool QuadTerm::operator<(const QuadTerm& o) const {
    if (x < o.x) return true;
    if (o.x < x) return false;
    if (y < o.y) return true;
    if (o.y < y) return false;
    if (!Q || !o.Q) return !Q && o.Q;
    // std::less orders unrelated pointers consistently, which the built-in < does not promise.
    // Matrices with equal values but separate objects count as different, and their order may
    // change from run to run.
    return std::less<const Value*>()(Q.get(), o.Q.get());
}

bool QuadTerm::intersects(const VarIndexMap& map) const {
    // ranges() is asked only once hasEntry has confirmed the Memory. A miss on x does not settle
    // the answer, since y may view another Memory.
    if (map.hasEntry(x.memory()) && rangesOverlap(x.normalizedRanges(), map.ranges(x.memory()))) return true;
    if (map.hasEntry(y.memory())) return rangesOverlap(y.normalizedRanges(), map.ranges(y.memory()));
    return false;
}

// Does the position mapping and the checks for both append methods. emit is called once, with the
// number of entries and a walker that passes (row, column, weight) of each entry to the function
// it is given. The walker refers to local vectors, so it has to run before emit returns. The
// checks come before emit, so when one throws, the caller's vectors are unchanged.
template <typename Emit>
void QuadTerm::forEachEntry(const VarLayout& layout, Emit&& emit) const {
    const std::vector<std::int64_t> px = layoutPositions(layout, x, "x");
    const std::vector<std::int64_t> py = layoutPositions(layout, y, "y");
    if (Q) {
        const auto* m = dynamic_cast<const brask::Matrix*>(Q.get());
        if (!m)
            throw OpMisMatchException(kQuadFormSource, __LINE__,
                                      "QuadTerm::appendTriplets: Q is not a matrix");
        std::vector<int> qi, qj;
        std::vector<double> qv;
        m->emitTriplets(qi, qj, qv);
        // All checked before anything is appended.
        for (std::size_t k = 0; k < qv.size(); ++k)
            if (qi[k] < 0 || static_cast<std::size_t>(qi[k]) >= px.size() || qj[k] < 0 ||
                static_cast<std::size_t>(qj[k]) >= py.size())
                throw DimConsistentException(
                    kQuadFormSource, __LINE__,
                    "QuadTerm::appendTriplets: Q does not fit the views of x and y");
        emit(qv.size(), [&](auto&& f) {
            for (std::size_t k = 0; k < qv.size(); ++k)
                f(static_cast<std::int32_t>(px[qi[k]]), static_cast<std::int32_t>(py[qj[k]]), qv[k] * coef);
        });
        return;
    }
    // Without Q the k-th element of x pairs with the k-th of y, as if Q were the identity, so the
    // lengths have to agree.
    if (px.size() != py.size())
        throw DimConsistentException(
            kQuadFormSource, __LINE__,
            "QuadTerm::appendTriplets: x and y differ in length without Q");
    emit(px.size(), [&](auto&& f) {
        for (std::size_t k = 0; k < px.size(); ++k)
            f(static_cast<std::int32_t>(px[k]), static_cast<std::int32_t>(py[k]), coef);
    });
}

void QuadTerm::appendTriplets(const VarLayout& layout, std::vector<std::int32_t>& rows,
                              std::vector<std::int32_t>& cols, std::vector<double>& values) const {
    forEachEntry(layout, [&](std::size_t count, auto&& walk) {
        // At most two entries per entry of Q: one growth instead of many.
        rows.reserve(rows.size() + 2 * count);
        cols.reserve(cols.size() + 2 * count);
        values.reserve(values.size() + 2 * count);
        walk([&](std::int32_t r, std::int32_t c, double w) { appendSymmetric(r, c, w, rows, cols, values); });
    });
}

void QuadTerm::appendProductTriplets(const VarLayout& layout, std::vector<std::int32_t>& rows,
                                     std::vector<std::int32_t>& cols, std::vector<double>& values) const {
    forEachEntry(layout, [&](std::size_t count, auto&& walk) {
        rows.reserve(rows.size() + count);
        cols.reserve(cols.size() + count);
        values.reserve(values.size() + count);
        walk([&](std::int32_t r, std::int32_t c, double w) {
            rows.push_back(r);
            cols.push_back(c);
            values.push_back(w);
        });
    });
}

brask::MatrixPtr symmetricMatrixOf(const std::vector<QuadTerm>& terms, const VarLayout& layout, int dim) {
    // A missing Q or another kind of matrix gives null here and takes the triplet path below.
    const auto* only = terms.size() == 1 ? dynamic_cast<const brask::sparse::CSCData*>(terms[0].Q.get()) : nullptr;
    if (only) {
        // One term over the whole layout in order with a symmetric sparse Q:
        // Q is already the matrix (no entry to move, none to halve).
        const QuadTerm& t = terms[0];
        const auto& q = *only;
        const std::vector<std::int64_t> px = layoutPositions(layout, t.x, "x");
        // isDouble is part of this flag because the value array is read as double further down;
        // the && chain stops before that cast when it is false.
        bool inOrder = q.isDouble() && q.rows == dim && q.cols == dim && px.size() == std::size_t(dim) &&
                       t.x == t.y;
        for (std::size_t i = 0; inOrder && i < px.size(); ++i) inOrder = px[i] == std::int64_t(i);
        const int nnz = q.nonZeroCount();
        // The cheap tests run first, and the entries are scanned for symmetry only if Q is not
        // already known to be symmetric. The product is formed in double because dim * dim could
        // overflow an int. For dim = 100 the fill test admits 30 to 499 entries.
        if (inOrder && nnz > 29 && double(nnz) < 0.05 * double(dim) * double(dim) &&
            (q.knownSymmetric() ||
             brask::sparse::isSymmetric(brask::sparse::CscView<double>{
                 q.rows, q.cols, q.colPtrData(), q.rowIdxData(), static_cast<const double*>(q.constValuesData())}))) {
            // The result shares Q with the term, so changing it in place would change the term as
            // well.
            if (t.coef == 1.0) return std::dynamic_pointer_cast<brask::Matrix>(t.Q);
            brask::MatrixPtr scaled = q.clone();
            scaled->scale(t.coef);
            return scaled;
        }
    }
    std::vector<std::int32_t> rows, cols;
    std::vector<double> values;
    // The terms append to the same lists and the symmetric part is taken once at the end: a lone 4
    // at (0, 1) becomes 2 at (0, 1) and 2 at (1, 0).
    for (const QuadTerm& t : terms) t.appendProductTriplets(layout, rows, cols, values);
    return brask::symmetricPartOfTriplets(rows, cols, values, dim);
}

bool QuadProduct::isValid() const {
    if (offset.rows() != 1 || offset.cols() != 1) return false;
    if (left.rows() != 1 || right.cols() != 1) return false;
    if (!left.isZero() && !(left.hasVarTerm() && right.hasVarTerm())) return false;
    return left.cols() == right.rows();
}

QuadForm QuadForm::fromProduct(const QuadProduct& p) {
    QuadForm out;
    if (p.left.isZero() && p.offset.isZero()) return out;
    out.linear = p.offset;
    // A zero left side makes the product vanish whatever the right side holds, so only the scaled
    // offset remains.
    if (p.left.isZero()) {
        out.linear *= p.scale;
        return out;
    }
    // Copies, because p is const and L's terms are transposed in place below.
    Linear L = p.left, R = p.right;
    L.broadcastToFullShape();
    R.broadcastToFullShape();
    L.simplify();
    R.simplify();
    // L's terms then describe the column L^T.
    for (auto& t : L.terms) t.transpose();
    L.canonicalize();
    L.vectorizeTerms();
    R.canonicalize();
    R.vectorizeTerms();
    L.broadcastToFullShape();
    R.broadcastToFullShape();

    // The scalar constants are multiplied out here, the remaining terms in the loop below. For (x
    // + 2)(y + 3), 2(y + 3) + 3(x + 2) counts 2 * 3 twice, so one 6 is taken off, leaving 2y + 3x
    // + 6; the loop adds x y.
    const double cL = L.constant, cR = R.constant;
    if (cL != 0.0) {
        out.linear.addScaled(R, cL);
        if (cR != 0.0) {
            out.linear.addScaled(L, cR);
            out.linear.constant -= cL * cR;
        }
    } else if (cR != 0.0) {
        out.linear.addScaled(L, cR);
    }

    for (const auto& q : L.terms)
        for (const auto& r : R.terms) {
            const bool qv = q.hasVar(), rv = r.hasVar();
            if (qv && rv && !q.left && !q.right && !r.left && !r.right) {
                out.terms.emplace_back(q.x, r.x, r.coef * q.coef);
                continue;
            }
            ValuePtr M = pairMatrix(q, r);
            if (qv && rv) {
                // M already carries both coefficients, so the term starts from coefficient 1.
                out.terms.emplace_back(q.x, std::move(M), r.x);
            } else if (qv) {
                LinTerm t(transpose(M), q.x);  // M^T q.x, transposed: q.x^T M
                t.transpose();
                out.linear.addTerm(std::move(t));
            } else if (rv) {
                out.linear.addTerm(LinTerm(std::move(M), r.x));
            } else {
                out.linear += std::move(M);
            }
        }
    out.linear.simplify();
    // The offset went into linear at the start, so this scales it together with the linear part of
    // the product.
    if (p.scale != 1.0) out.linear *= p.scale;
    // The factor 2 cancels the 1/2 in QuadForm's convention: scale 3 on x y gives coefficient 6,
    // and 1/2 * 6 = 3.
    for (auto& t : out.terms) t.coef *= 2 * p.scale;
    return out;
}

}  // namespace zq
