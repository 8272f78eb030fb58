// The targets q_t of a block's coupling terms (ADMMProx::targetVector) over
// flat arrays: the dual and value pointers, the constant columns and the
// entries of one-entry-per-row matrices read once at set-up, the arithmetic
// of targetVector row for row. A term a block forms at every iteration
// otherwise pays the manager's virtual look-ups and a virtual product per
// matrix.
#pragma once

#include <utility>
#include <vector>

#include "admm/ValueManager.h"

namespace zq {

// Whether the matrix is of a kind whose products are those of one entry per
// row: y[i] = (v alpha) x[col] + y[i], and y[col] += v x[i] transposed (row
// selections, diagonals, scaled identities).
bool hasRowEntryProducts(const brask::Matrix* m);

// The entries of such a matrix, row by row: column i with one value when it
// is a scaled identity (nothing appended), else row i's column and value
// appended to the flat arrays from `first` on.
struct RowEntries {
    bool unit = false;
    double value = 0.0;
    int first = 0;
};
RowEntries appendRowEntries(const brask::Matrix& m, std::vector<int>& columns, std::vector<double>& values);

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
    // The last term added is its block's only one and writes all of its
    // point: addOwnTransposed then also takes the block's scaling -d p.
    // False (nothing changes) when the term does not write its point.
    bool scaleLast(double d);
    // After the last add (and scaleLast): neighbouring terms of one form
    // over consecutive duals, constants, values and point entries become one
    // pass.
    void finish();
    // Reads this iteration's image pointers for the z terms; false when one
    // is missing (the image is not current). The image keeps its address
    // while current, so the first term's answer tells for all once read.
    bool bindImages(ValueManager& manager);
    // q of every term, one term after the other, into out. The relaxed form
    // reads the own matrices: the terms must have been added withOwn.
    void form(double* out, bool relax, double alpha) const;
    // point[own column] += own entry * q, term by term, as the own matrix's
    // transposed product adds.
    void addOwnTransposed(double* point, bool relax, double alpha);
    bool empty() const { return terms_.empty(); }

private:
    using Entries = RowEntries;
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
        bool withOwn = false;
        bool assign = false;
        bool scaled = false;
        double scale = 0.0;  // -d when scaled
        // The added terms it stands for, from `parts` on in parts_.
        int parts = 0, partCount = 1;
    };
    // Whether t can follow l in one pass.
    bool continues(const Term& l, const Term& t) const;
    void formTerm(const Term& t, const double* image, double* b, bool relax, double alpha) const;

    std::vector<Term> terms_;
    std::vector<std::pair<int, int>> parts_;  // record and rows of each added term
    std::vector<const double*> images_;
    bool imagesBound_ = false;
    std::vector<int> columns_;
    std::vector<double> values_;
    std::vector<double> constants_;  // the constant columns, term after term
    std::vector<double> work_;  // one term's targets
    bool readsImage_ = false;
};

}  // namespace zq
