// The targets q_t of a block's coupling terms (ADMMProx::targetVector) over
// flat arrays: the dual and value pointers, the constant columns and the
// entries of one-entry-per-row matrices read once at set-up, the arithmetic
// of targetVector row for row. A term a block forms at every iteration
// otherwise pays the manager's virtual look-ups and a virtual product per
// matrix.
#pragma once

#include <vector>

#include "admm/ValueManager.h"

namespace zq {

// Whether the matrix is of a kind whose products are those of one entry per
// row: y[i] = (v alpha) x[col] + y[i], and y[col] += v x[i] transposed (row
// selections, diagonals, scaled identities).
bool hasRowEntryProducts(const brask::Matrix* m);

class TermTargets {
public:
    // Whether the term can be formed here: the rows of a block constraint,
    // whose other side is one entry per row (an x term) or the x step's image
    // (a z term). `withOwn`: the own matrix is read too (the relaxed form, or
    // own' q), so it must have one entry per row.
    static bool supports(const CouplingTerm& t, bool withOwn);
    // Appends a term of a prepared block. `own` is the term's own values;
    // `point` is where its own columns start in the caller's point buffer.
    // `fills` > 0: the term is the first to reach the point's `fills`
    // elements from `point` on; when its own matrix is a scaled identity over
    // exactly those, addOwnTransposed writes them as if they were cleared, and
    // add answers true (the caller need not clear them).
    bool add(const CouplingTerm& t, ValueManager& manager, const double* own, int point, bool withOwn, int fills = 0);
    // Reads this iteration's image pointers for the z terms; false when one
    // is missing (the image is not current).
    bool bindImages(ValueManager& manager);
    // q of every term, one term after the other, into out.
    void form(double* out, bool relax, double alpha) const;
    // point[own column] += own entry * q, term by term, as the own matrix's
    // transposed product adds.
    void addOwnTransposed(double* point, bool relax, double alpha);
    bool empty() const { return terms_.empty(); }
    int rows() const { return rows_; }

private:
    // A matrix of one entry per row: column i with one value (a scaled
    // identity), or the entries from `first` on in the flat columns.
    struct Entries {
        bool unit = false;
        double value = 0.0;
        int first = 0;
    };
    enum class Other { None, Image, Entries };
    struct Term {
        int rows = 0;
        int record = 0;
        const double* u = nullptr;
        int c = -1;  // first entry in the constants, -1 for a zero constant
        Other other = Other::None;
        const double* otherValues = nullptr;
        Entries otherEntries;
        const double* own = nullptr;
        Entries ownEntries;
        int point = 0;
        bool assign = false;
    };
    Entries entries(const brask::Matrix& m);
    void formTerm(const Term& t, const double* image, double* b, bool relax, double alpha) const;

    std::vector<Term> terms_;
    std::vector<const double*> images_;
    std::vector<int> columns_;
    std::vector<double> values_;
    std::vector<double> constants_;  // the constant columns, term after term
    std::vector<double> work_;
    bool readsImage_ = false;
    int rows_ = 0;
};

}  // namespace zq
