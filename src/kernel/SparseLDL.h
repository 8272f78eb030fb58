// Sparse L*D*L^T factorisation of a symmetric matrix given by its upper
// triangle in compressed columns, without pivoting (for positive definite and
// quasi-definite matrices ordered beforehand). Plain routines over
// caller-owned arrays: they allocate nothing and print nothing.
#pragma once

namespace QP {

// Elimination tree and column counts of L. Returns the number of entries of L,
// -1 for an empty column or an entry below the diagonal, -2 when the count
// overflows int. work: n ints.
int ldlEliminationTree(int n, const int* Ap, const int* Ai, int* work, int* Lnz, int* etree);

// Numeric factorisation into Lp/Li/Lx (unit diagonal not stored), D and
// Dinv = 1/D. Returns the number of positive pivots, or -1 at the first pivot
// that is exactly 0 (the factors are then unusable). markers: n ints,
// iwork: 3n ints, fwork: n doubles.
int ldlNumericFactor(int n, const int* Ap, const int* Ai, const double* Ax, int* Lp, int* Li,
                     double* Lx, double* D, double* Dinv, const int* Lnz, const int* etree,
                     int* markers, int* iwork, double* fwork);

void ldlForwardSolve(int n, const int* Lp, const int* Li, const double* Lx, double* x);   // x := L^-1 x
void ldlBackwardSolve(int n, const int* Lp, const int* Li, const double* Lx, double* x);  // x := L^-T x
void ldlSolve(int n, const int* Lp, const int* Li, const double* Lx, const double* Dinv, double* x);

}  // namespace QP
