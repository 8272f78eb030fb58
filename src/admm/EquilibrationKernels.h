// The inner loops of row equilibration's passes: maxima of scaled entry
// magnitudes over columns, and the factors' updates from the norms. Each has
// a vector form for x86 with AVX that gives the scalar loop's bits.
#pragma once

#include <cstdint>

#include "admm/Equilibration.h"

namespace brask {
template <typename T>
class Dense;
}

namespace zq::equilibration {

// One compressed Hessian's column maxima for a pass. Column j's largest
// product max(0, max_i d[i] a_ij) (d from the block's first element, a_ij =
// f |v_ij| the entries' scaled magnitudes, the same in every pass), times
// d[j], raises out[j]. A column whose rows are one run (a band's column)
// reads its factors consecutively. Maxima of magnitudes are exact in any
// order, a zero entry adds a zero and a NaN is passed over by each running
// maximum as by a test per entry, so every form gives the same bits.
struct HessianColumns {
    const int* colPtr;
    const int* rowIdx;
    const double* magnitudes;  // f |v| per stored entry
    const unsigned char* run;  // per column: its rows are one run
    int cols;
};

void hessianColumnsPass(const HessianColumns& h, const double* d, double* out);

// The same maxima for a Hessian equal to its transpose (bit for bit in its
// magnitudes) whose columns are runs, read from the entries on and below the
// diagonal only: column j's run starts at row firstRow[j] (>= j) and holds
// start[j + 1] - start[j] magnitudes from start[j]. An entry below the
// diagonal gives column j its product d[row] a, and, as its mirror above the
// diagonal, the row's own column the product d[j] a: the products of the
// whole column, so the same maxima. scratch holds cols doubles.
struct LowerRuns {
    const int* start;
    const int* firstRow;
    const double* magnitudes;
    int cols;
};

void lowerRunsPass(const LowerRuns& h, const double* d, double* scratch, double* out);

// A compressed block of the coupling. Each nonzero entry v_rj gives t = er_r
// (f |v_rj|) d_j, which raises out_j, and rn_r where counted_j > 1 (a
// column of one entry says nothing of its row's size).
struct CouplingColumns {
    const int* colPtr;
    const int* rowIdx;
    const double* values;
    int cols;
    double f;
    bool diagonal;  // column j holds one entry, at row j (isDiagonal)
};

void couplingColumnsPass(const CouplingColumns& c, const double* er, const double* d, const unsigned char* counted,
                         double* rn, double* out);

// Whether any of count values is nonzero (or a NaN): a bit besides the sign
// set in one of them.
bool anyNonzero(const double* v, int count);

// out_i = f |v_i| over count entries.
void scaledMagnitudes(const double* v, int count, double f, double* out);

// Whether compressed columns hold exactly the entries (j, j), j < cols <= rows.
bool isDiagonal(const int* colPtr, const int* rowIdx, int rows, int cols);

// t_i = er_i |f v_i| d over a dense column of rows entries; rn_i = max(rn_i,
// t_i) where rn is given. Returns the largest of top and every t_i.
double denseColumnPass(const double* v, int rows, const double* er, double f, double d, double* rn, double top);

// out_j = max(out_j, the largest f |a_ij| of column j), a the dense rows x
// cols block whose columns start ld apart: denseColumnPass's maxima with
// factors of 1 (which leave f |a_ij| as it is), a whole block in one call.
void columnMaxima(const double* a, std::int64_t ld, int rows, int cols, double f, double* out);
// columnMaxima over a dense matrix: from the columns' largest magnitudes that
// a stack noted as it wrote the rows, when it did and f is finite and above 0
// (f times the largest |a_ij| is the largest f |a_ij|: rounding is
// monotone), else from the entries.
void denseColumnMaxima(const brask::Dense<double>& a, double f, double* out);

// One group's pass over its column maxima v (the largest f |v| of its rows
// in each column): t_j = (e v_j) d_j raises out_j, and the group's row norm
// where counted_j > 1. Returns rn raised by those t_j.
double groupMaximaPass(const double* v, const double* d, const unsigned char* counted, int cols, double e, double* out,
                       double rn);

// f_i /= sqrt(norm_i clamped to [minNorm, maxNorm]), 1 for a norm that is
// not positive and finite, over count entries. Whether some f_i changed.
bool divideByNormRoots(double* f, const double* norm, int count, const EquilibrationOptions& o);

}  // namespace zq::equilibration
