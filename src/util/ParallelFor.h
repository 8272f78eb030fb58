// How many threads the solver may use, and a loop over independent pieces of
// work run on the calling thread and the shared pool's workers. The pieces
// are the caller's, fixed by the sizes of the work alone: the thread count
// only decides which thread runs which piece, so results never depend on it.
#pragma once

#include <functional>

namespace threadpool {

// The solver's thread count: the value set by setSolverThreadCount, else the
// pool size the environment asks for (poolSizeFromEnvironment).
int solverThreadCount();
// n >= 1 fixes the count (cut to kMaxPoolThreads); n <= 0 goes back to the
// environment. Read when a solver sets up, so a running solve keeps its count.
void setSolverThreadCount(int n);

// Runs body(i) once for every i in [0, count), on at most `lanes` threads (the
// calling thread and lanes - 1 workers of the shared pool, which grows to
// that many workers when it has fewer), and returns when
// all have returned. The calling thread takes pieces itself and never waits
// for a worker to start, so a busy pool only slows the loop down. On a pool
// worker the loop runs on that thread alone. The first exception a piece
// throws is rethrown here once every piece has run.
void parallelFor(int count, int lanes, const std::function<void(int)>& body);

}  // namespace threadpool
