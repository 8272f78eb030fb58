#!/usr/bin/env python3
# Checks the optima of bench_RealLpBench's linear programs with another LP
# solver (HiGHS through SciPy, python3-scipy):
#   build/bench/bench_RealLpBench --quick --dump=DIR && python3 bench/real_lp_check.py DIR
# Each line gives HiGHS's status and objective beside the bench's f*; a model
# built infeasible or unbounded must come back so.
import sys, glob, os
import numpy as np
from scipy.optimize import linprog
from scipy.sparse import coo_matrix
for path in sorted(glob.glob(sys.argv[1] + "/*.txt")):
    with open(path) as f:
        head = f.readline().split()
        n, nonneg, minimize = int(head[0]), int(head[1]), int(head[2])
        c0, fstar, expect, nb = float(head[3]), float(head[4]), int(head[5]), int(head[6])
        c = np.array([float(v) for v in f.readline().split()])
        Aub, bub, Aeq, beq = [], [], [], []
        for _ in range(nb):
            sense, rows, nnz = map(int, f.readline().split())
            I, J, V = [], [], []
            for _ in range(nnz):
                i, j, v = f.readline().split(); I.append(int(i)); J.append(int(j)); V.append(float(v))
            rhs = np.array([float(v) for v in f.readline().split()]) if rows else np.zeros(0)
            A = coo_matrix((V, (I, J)), shape=(rows, n)).tocsr()
            if sense == 0: Aub.append(A); bub.append(rhs)
            elif sense == 2: Aub.append(-A); bub.append(-rhs)
            else: Aeq.append(A); beq.append(rhs)
    from scipy.sparse import vstack
    cc = c if minimize else -c
    bounds = (0, None) if nonneg else (None, None)
    r = linprog(cc, A_ub=vstack(Aub) if Aub else None, b_ub=np.concatenate(bub) if bub else None,
                A_eq=vstack(Aeq) if Aeq else None, b_eq=np.concatenate(beq) if beq else None, bounds=bounds, method="highs")
    name = os.path.basename(path)[:-4]
    if r.status == 0:
        f = (r.fun if minimize else -r.fun) + c0
        err = abs(f - fstar) / max(1, abs(fstar))
        print(f"{name:30s} highs status {r.status} f {f:.10g} f* {fstar:.10g} rel {err:.1e} expect {expect} {'OK' if err < 1e-7 and expect == 0 else 'MISMATCH'}")
    else:
        ok = (expect == 1 and r.status == 2) or (expect == 2 and r.status == 3)
        print(f"{name:30s} highs status {r.status} ({r.message[:40]}) expect {expect} {'OK' if ok else 'MISMATCH'}")
