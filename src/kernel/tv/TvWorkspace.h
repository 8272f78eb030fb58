// Scratch-buffer pool shared by the total-variation solvers, and the result
// record every one of them can fill.
#pragma once

// Optional report of a solver: kept as three doubles so a plain double[3]
// can stand in for it.
struct tv_info {
    double iterations;  // iteration count
    double gap;         // last duality gap or stopping measure
    double status;      // 0 converged, 1 iteration limit, 2 stalled, 3 failure
};

// Pool of buffers of one length. Buffers are handed out in slot order and come
// back in the same order after a reset, still holding what their last user
// wrote. The pool owns every buffer until the workspace is freed.
struct tv_workspace {
    int n;
    double** double_buffers;
    int doubles_allocated;
    int doubles_in_use;
    int** int_buffers;
    int ints_allocated;
    int ints_in_use;
    double* in;
    double* out;
    short warm_valid;
    double* warm_dual;
    double warm_alpha;
};

inline constexpr int TV_WORKSPACE_MAX_BUFFERS = 100;

// Default stopping thresholds of the iterative solvers: the duality gap at
// which the 1-D dual solvers stop, and the mean change of x per iteration at
// which PD2_TV stops. A caller that needs a tighter minimiser passes its own;
// a threshold <= 0 runs a solver to its iteration limit or until it stalls.
inline constexpr double TV_GAP_TOL = 1e-5;
inline constexpr double TV_CHANGE_TOL = 1e-6;

tv_workspace* tv_workspace_new(int n);
double* tv_workspace_take_doubles(tv_workspace* ws);
int* tv_workspace_take_ints(tv_workspace* ws);
void tv_workspace_reset(tv_workspace* ws);
void tv_workspace_free(tv_workspace* ws);
tv_workspace** tv_workspace_array_new(int n, int count);
void tv_workspace_array_free(tv_workspace** table, int count);
