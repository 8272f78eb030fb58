/*
 * Factors a symmetric sparse matrix as L*D*L^T and solves with the factors. The elimination tree
 * pass must come first: its counts fix where each column of L starts, and its tree tells the
 * numeric pass which columns each row of L touches. The solves then need only L and Dinv.
 */
#include "kernel/SparseLDL.h"

#include <climits>

namespace QP {

int ldlEliminationTree(int n, const int* Ap, const int* Ai, int* work, int* Lnz, int* etree) {
    if (n <= 0) return 0;
    for (int i = 0; i < n; ++i) {
        work[i] = 0;
        Lnz[i] = 0;
        etree[i] = -1;
        if (Ap[i] == Ap[i + 1]) return -1;
    }
    for (int j = 0; j < n; ++j) {
        work[j] = j;
        for (int p = Ap[j]; p < Ap[j + 1]; ++p) {
            int r = Ai[p];
            if (r > j) return -1;
            // Each node on the path from r up to j gains one entry in row j of L, and the mark
            // stops a second count. With off-diagonal entries (0,1) and (0,2), column 2 walks 0,
            // then 1, which counts the fill at (2,1): Lnz = (2, 1, 0).
            while (work[r] != j) {
                if (etree[r] == -1) etree[r] = j;
                Lnz[r] += 1;
                work[r] = j;
                r = etree[r];
            }
        }
    }
    long long sum = 0;
    for (int i = 0; i < n; ++i) {
        if (sum + Lnz[i] > INT_MAX) return -2;
        sum += Lnz[i];
    }
    return int(sum);
}

int ldlNumericFactor(int n, const int* Ap, const int* Ai, const double* Ax, int* Lp, int* Li,
                     double* Lx, double* D, double* Dinv, const int* Lnz, const int* etree,
                     int* markers, int* iwork, double* fwork) {
    int* pattern = iwork;            // row pattern of the current row of L
    int* stack = iwork + n;          // elimination stack
    int* nextSlot = iwork + 2 * n;   // next free slot of each column of L
    double* y = fwork;               // values of the row being eliminated
    Lp[0] = 0;
    for (int i = 0; i < n; ++i) {
        Lp[i + 1] = Lp[i] + Lnz[i];
        markers[i] = 0;
        y[i] = 0.0;
        D[i] = 0.0;
        nextSlot[i] = Lp[i];
    }
    D[0] = Ax[0];
    if (D[0] == 0.0) return -1;
    int positive = D[0] > 0.0 ? 1 : 0;
    Dinv[0] = 1.0 / D[0];
    for (int k = 1; k < n; ++k) {
        int nnzY = 0;
        for (int p = Ap[k]; p < Ap[k + 1]; ++p) {
            const int r = Ai[p];
            if (r == k) {
                D[k] = Ax[p];
                continue;
            }
            // Stored before the marker test, because an earlier path may have reached r already
            // and its value is still needed.
            y[r] = Ax[p];
            if (markers[r]) continue;
            markers[r] = 1;
            int depth = 0;
            stack[depth++] = r;
            for (int a = etree[r]; a != -1 && a < k && !markers[a]; a = etree[a]) {
                markers[a] = 1;
                stack[depth++] = a;
            }
            while (depth) pattern[nnzY++] = stack[--depth];
        }
        // Paths were stored ancestors first, so reading backwards takes each column before its
        // ancestors and y[c] is final when used.
        for (int t = nnzY - 1; t >= 0; --t) {
            const int c = pattern[t];
            const int slot = nextSlot[c];
            const double yc = y[c];
            for (int q = Lp[c]; q < slot; ++q) y[Li[q]] -= Lx[q] * yc;
            Li[slot] = k;
            Lx[slot] = yc * Dinv[c];
            // For A = [4 2; 2 3], yc = 2 and Dinv = 1/4 give L = 0.5 and D[1] = 3 - 2 * 0.5 = 2.
            D[k] -= yc * Lx[slot];
            nextSlot[c] = slot + 1;
            // Clearing only the touched entries leaves y and markers zero for the next row.
            y[c] = 0.0;
            markers[c] = 0;
        }
        if (D[k] == 0.0) return -1;
        if (D[k] > 0.0) ++positive;
        Dinv[k] = 1.0 / D[k];
    }
    return positive;
}

void ldlForwardSolve(int n, const int* Lp, const int* Li, const double* Lx, double* x) {
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        for (int p = Lp[i]; p < Lp[i + 1]; ++p) x[Li[p]] -= Lx[p] * xi;
    }
}

void ldlBackwardSolve(int n, const int* Lp, const int* Li, const double* Lx, double* x) {
    for (int i = n - 1; i >= 0; --i) {
        double xi = x[i];
        // Rows in column i lie below i, so these x values are already final.
        for (int p = Lp[i]; p < Lp[i + 1]; ++p) xi -= Lx[p] * x[Li[p]];
        x[i] = xi;
    }
}

void ldlSolve(int n, const int* Lp, const int* Li, const double* Lx, const double* Dinv, double* x) {
    ldlForwardSolve(n, Lp, Li, Lx, x);
    for (int i = 0; i < n; ++i) x[i] *= Dinv[i];
    ldlBackwardSolve(n, Lp, Li, Lx, x);
}

}  // namespace QP
