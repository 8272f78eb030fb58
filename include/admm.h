/* The C interface of the admm optimisation library.
 *
 * Conventions:
 * - Unless a function says otherwise it returns an error code (ADMM_OKAY, 0, on
 *   success; admm_explain_err names every code). Results come back through
 *   out-pointers; where an out-pointer "may be null" a null pointer skips it.
 * - Entities of a model are addressed by (index, kind), index first; kinds are
 *   the ADMM_KIND_ constants.
 * - Variable-length outputs use two calls: first with null arrays for the
 *   counts, then with arrays of that size.
 * - Strings passed in are copied; strings handed out stay owned by the library.
 * - Flat indices of tensors are row-major (last axis fastest).
 * - A handle, a tensor and a context are used by one thread at a time.
 */
#ifndef ADMM_H
#define ADMM_H

#include <stdint.h>

#if defined(ADMM_BUILDING_LIBRARY)
#define ADMM_API __attribute__((visibility("default")))
#else
#define ADMM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque records. */
typedef struct SdkModel SdkModel;
typedef struct SdkTensor SdkTensor;
typedef struct ProblemContext ProblemContext;

/* Error codes; admm_explain_err gives each one's name without the prefix. */
enum {
    ADMM_OKAY = 0,
    ADMM_INTERNAL_ERROR = 1,
    ADMM_INVALID_NAME = 2,
    ADMM_NEGATIVE_SIZE = 3,
    ADMM_RANGE_NOT_FOUND = 4,
    ADMM_BAD_SLICE = 5,
    ADMM_BAD_ARG_NUM = 6,
    ADMM_BAD_ARG_TYPE = 7,
    ADMM_UDF_NOT_FOUND = 8,
    ADMM_SPARSE_NOT_FOUND = 9,
    ADMM_DENSE_NOT_FOUND = 10,
    ADMM_PARAM_NOT_FOUND = 11,
    ADMM_NAME_DUPLICATED = 12,
    ADMM_VAR_NOT_FOUND = 13,
    ADMM_EXPR_NOT_FOUND = 14,
    ADMM_FUNC_NOT_FOUND = 15,
    ADMM_CONSTR_NOT_FOUND = 16,
    ADMM_INVALID_IDX = 17,
    ADMM_SHAPE_MISMATCHED = 18,
    ADMM_ATTR_NOT_MET = 19,
    ADMM_MAX_DEGREE_EXCEEDED = 20,
    ADMM_OPT_NOT_FOUND = 21,
    ADMM_OPT_VAL_OUT_OF_BOUND = 22,
    ADMM_OPT_READONLY = 23,
    ADMM_NO_OBJECTIVE = 24,
    ADMM_NO_SOLUTION = 25,
    ADMM_INVALID_ATTR = 26,
    ADMM_BAD_MAT_TYPE = 27,
    ADMM_ALGEBRAIC_ERROR = 28,
    ADMM_UNBOUNDED_PARAM = 29,
    ADMM_INVALID_OP = 30,
    ADMM_UNEXPECTED_EOF = 31,
    ADMM_IO_BAD_FIELD = 32,
    ADMM_IO_ERROR = 33,
    ADMM_IO_UDF = 34,
    ADMM_IO_BAD_SHAPE = 35,
    ADMM_OPTIMIZER_ERROR = 36,
    /* A shape with more elements than the library holds: more than
     * 2147483647 for a variable, a parameter or dense data (also in a model
     * file), more than can be counted (2^63) for any other shape; also a
     * tensor computation that would need more memory than its limit (4 GiB
     * per array), and admm_optimize for a variable whose solution would pass
     * that limit or cannot be allocated (checked before the solve starts).
     * The message (standard error; admm_optimize's message) names the shape
     * or the variable. */
    ADMM_SIZE_TOO_LARGE = 37
};
#define ADMM_ERROR_CODE_COUNT 38

/* Entity kinds (the letters of the model file: R A S D P V E). */
enum {
    ADMM_KIND_R = 0, /* list of slice ranges */
    ADMM_KIND_A = 1, /* shape */
    ADMM_KIND_S = 2, /* sparse constant */
    ADMM_KIND_D = 3, /* dense constant */
    ADMM_KIND_P = 4, /* parameter */
    ADMM_KIND_V = 5, /* variable */
    ADMM_KIND_E = 6  /* expression */
};

/* Operator codes; 100 and above are built-in functions, 10000 and above
 * user-defined functions. */
enum {
    ADMM_OP_NOP = 0,
    ADMM_OP_NEG = 1,
    ADMM_OP_TRS = 2,
    ADMM_OP_SLC = 3,
    ADMM_OP_RSP = 4,
    ADMM_OP_ADD = 5,
    ADMM_OP_SUB = 6,
    ADMM_OP_MUL = 7,
    ADMM_OP_DIV = 8,
    ADMM_OP_MML = 9,
    ADMM_OP_POW = 10
};
#define ADMM_UDF_CODE_BASE 10000

/* Constraint senses. */
enum { ADMM_LE = 0, ADMM_EQ = 1, ADMM_GE = 2, ADMM_NSD = 3, ADMM_PSD = 4 };

/* Attribute bits of variables and parameters (names: admm_load_tensor_attrs). */
enum {
    ADMM_ATTR_NONNEG = 1,
    ADMM_ATTR_NONPOS = 2,
    ADMM_ATTR_SYMMETRIC = 4,
    ADMM_ATTR_DIAG = 8,
    ADMM_ATTR_PSD = 16,
    ADMM_ATTR_NSD = 32,
    ADMM_ATTR_IDENTIFY = 64,
    ADMM_ATTR_ZERO = 128,
    ADMM_ATTR_SCALARMATRIX = 256
};

/* User-defined function callbacks; each returns 0 on success. ranks holds
 * nargs ranks, dims all arguments' sizes one argument after the other, x (and
 * g) all arguments' values one argument after the other, each argument's
 * values row-major. Callbacks may run on the solver's worker threads, several
 * at a time (also for terms that share one context pointer), each call with
 * arrays of its own; ranks and dims must not be changed. */
typedef int (*admm_udf_value_fn)(void* ctx, int nargs, int* ranks, int* dims, double* x,
                                 double* out);
typedef int (*admm_udf_prox_fn)(void* ctx, double lambda, int nargs, int* ranks, int* dims,
                                double* x);
typedef int (*admm_udf_grad_fn)(void* ctx, int nargs, int* ranks, int* dims, double* x,
                                double* g);

/* ---- errors and globals ------------------------------------------------- */
/* The name of a code; "UNKNOWN_ERROR" outside 0..37. */
ADMM_API const char* admm_explain_err(int code);
/* The code of a name (exact, case-sensitive), -1 when none matches. */
ADMM_API int admm_error_code(const char* name);
/* The zero threshold of tensor arithmetic and attribute tests. */
ADMM_API double admm_get_epsilon(void);
/* Sets the zero threshold; returns the previous value. */
ADMM_API double admm_set_epsilon(double eps);
/* The nine attribute names, bit i at position i; either pointer may be null. */
ADMM_API void admm_load_tensor_attrs(const char*** names, int* n);

/* ---- model handle ------------------------------------------------------- */
/* Creates a model; name, modelFile and logPath may be null. *out receives the
 * handle even when a non-zero code is returned (the caller destroys it). */
ADMM_API int admm_create(SdkModel** out, const char* name, const char* modelFile,
                         const char* logPath);
/* A deep copy without the solution; null for a null source. */
ADMM_API SdkModel* admm_copy(const SdkModel* src);
/* Frees the handle; null is ignored. */
ADMM_API void admm_destroy(SdkModel* h);
ADMM_API const char* admm_get_model_name(const SdkModel* h);

/* ---- store dump (standard error) ------------------------------------------ */
/* Tables: shape slice entry sparse data dense param var operand expr. */
ADMM_API void admm_print(SdkModel* h, const char* table, int start, int count);

/* ---- constant data -------------------------------------------------------- */
ADMM_API int admm_add_dense(SdkModel* h, int ndim, const int* dims, const double* values,
                            int* outIndex);
ADMM_API int admm_add_sparse(SdkModel* h, int ndim, const int* dims, int nnz,
                             const int64_t* flatIndices, const double* values, int* outIndex);
ADMM_API int admm_get_dense(SdkModel* h, int index, int* ndim, int* dims, double* values);
ADMM_API int admm_get_sparse(SdkModel* h, int index, int* ndim, int* dims, int* nnz,
                             int64_t* flatIndices, double* values);
/* Valid until the next dense value is added to the model. */
ADMM_API int admm_get_dense_ref(SdkModel* h, int index, const double** out);
/* A new tensor (owned by the caller) holding a copy of the dense (isDense
 * non-zero) or sparse data entity index: shape and values, or shape and
 * entries in stored order. */
ADMM_API int admm_create_from_model(SdkTensor** out, SdkModel* h, int isDense, int index);

/* ---- parameters and variables --------------------------------------------- */
ADMM_API int admm_add_param(SdkModel* h, int ndim, const int* dims, const char* name,
                            int attrMask, int* outIndex);
ADMM_API int admm_get_param(SdkModel* h, int index, int* ndim, int* dims, const char** name,
                            int* attrMask);
ADMM_API int admm_get_param_by_name(SdkModel* h, const char* name, int* outIndex);
/* name may be null: the variable is then named "$v<n>". */
ADMM_API int admm_add_var(SdkModel* h, int ndim, const int* dims, const char* name,
                          int attrMask, int* outIndex);
ADMM_API int admm_get_var(SdkModel* h, int index, int* ndim, int* dims, const char** name,
                          int* attrMask);
/* -1 in outIndex when no variable has the name. */
ADMM_API int admm_get_var_by_name(SdkModel* h, const char* name, int* outIndex);
ADMM_API int admm_set_variable_start(SdkModel* h, int var, int denseIndex);
ADMM_API int admm_get_variable_start(SdkModel* h, int var, int* denseIndex);

/* ---- constraints and objective -------------------------------------------- */
ADMM_API int admm_add_constr(SdkModel* h, int lhsIndex, int lhsKind, int sense, int rhsIndex,
                             int rhsKind, int* outIndex);
ADMM_API int admm_get_constr(SdkModel* h, int i, int* lhsIndex, int* lhsKind, int* sense,
                             int* rhsIndex, int* rhsKind);
ADMM_API int admm_remove_constr_range(SdkModel* h, int first, int count);
ADMM_API int admm_remove_constr_list(SdkModel* h, const int* indices, int n);
/* A negative expr removes the objective. */
ADMM_API int admm_set_objective(SdkModel* h, int expr);
ADMM_API int admm_get_objective(SdkModel* h, int* expr);
/* Returns the new sense: +1 minimise, -1 maximise. */
ADMM_API int admm_set_minsense(SdkModel* h, int minimise);
ADMM_API int admm_is_minsense(SdkModel* h);
ADMM_API int admm_model_sense(SdkModel* h);

/* ---- expressions ------------------------------------------------------------
 * An expression applies an operator (ADMM_OP_*), a built-in function (codes of
 * admm_fun_info) or a user-defined function to operands given as (index,
 * kind). Its shape is inferred when it is added: ADD, SUB, MUL, DIV and POW
 * broadcast their operand shapes, MML is the batched matrix product, a
 * function takes its catalogue shape rule, a user-defined function is a
 * scalar. A call is refused, adding nothing to the model, for an operand
 * that names no entity (the kind's missing-row code, BAD_ARG_TYPE for a kind
 * outside 0..6), an operator code 11..99 (INVALID_OP), a function code the
 * catalogue does not hold (FUNC_NOT_FOUND), an unregistered user-defined
 * code (UDF_NOT_FOUND) or an operand count that does not suit the code
 * (BAD_ARG_NUM: one for NOP, NEG and TRS, two for the other operators, the
 * code's class for functions, at least two for hstack and vstack).
 *
 * Feature bits (admm_get_expr): 0x1 dense, 0x2 sparse, 0x4 parameter, 0x8
 * variable (degree 1 or more), 0x10 user-defined function, 0x20 MUL, 0x40 DIV,
 * 0x80 MML, 0x100 ADD, 0x200 SUB, 0x400 TRS, 0x800 SLC or a range list, 0x1000
 * RSP or a shape, 0x2000 degree 2, 0x4000 degree 3 or more, 0x8000 POW.
 *
 * User-defined function callbacks receive every operand's values in stored,
 * row-major order (last axis fastest), whatever its rank; sparse operands
 * are not passed to them. */
ADMM_API int admm_add_expr_nop(SdkModel* h, int argIndex, int argKind, int* outIndex);
ADMM_API int admm_add_expr_neg(SdkModel* h, int argIndex, int argKind, int* outIndex);
ADMM_API int admm_add_expr_trans(SdkModel* h, int argIndex, int argKind, int* outIndex);
ADMM_API int admm_add_expr_slice(SdkModel* h, int argIndex, int argKind, int n,
                                 const int* start, const int* stop, const int* step,
                                 int* outIndex);
ADMM_API int admm_add_expr_reshape(SdkModel* h, int argIndex, int argKind, int ndim,
                                   const int* dims, int* outIndex);
ADMM_API int admm_add_expr_add(SdkModel* h, int index1, int kind1, int index2, int kind2,
                               int* outIndex);
ADMM_API int admm_add_expr_sub(SdkModel* h, int index1, int kind1, int index2, int kind2,
                               int* outIndex);
ADMM_API int admm_add_expr_mul(SdkModel* h, int index1, int kind1, int index2, int kind2,
                               int* outIndex);
ADMM_API int admm_add_expr_div(SdkModel* h, int index1, int kind1, int index2, int kind2,
                               int* outIndex);
ADMM_API int admm_add_expr_matmul(SdkModel* h, int index1, int kind1, int index2, int kind2,
                                  int* outIndex);
ADMM_API int admm_add_expr_pow(SdkModel* h, int index1, int kind1, int index2, int kind2,
                               int* outIndex);
ADMM_API int admm_add_expr_udf(SdkModel* h, int udfCode, int nargs, const int* argIndices,
                               const int* argKinds, void* udfCtx, int* outIndex);
ADMM_API int admm_get_expr_udfctx(SdkModel* h, int expr, void** udfCtx);
ADMM_API int admm_add_unary_fun(SdkModel* h, int funCode, int argIndex, int argKind,
                                int* outIndex);
ADMM_API int admm_add_binary_fun(SdkModel* h, int funCode, int index1, int kind1, int index2,
                                 int kind2, int* outIndex);
ADMM_API int admm_add_ternary_fun(SdkModel* h, int funCode, int index1, int kind1, int index2,
                                  int kind2, int index3, int kind3, int* outIndex);
ADMM_API int admm_add_variadic_fun(SdkModel* h, int funCode, int nargs, const int* argIndices,
                                   const int* argKinds, int* outIndex);
ADMM_API int admm_get_expr(SdkModel* h, int expr, int* opr, int* ndim, int* dims, int* nargs,
                           int* argIndices, int* argKinds, int* feature);
ADMM_API int admm_get_slice(SdkModel* h, int range, int* n, int* start, int* stop, int* step);
ADMM_API int admm_get_shape(SdkModel* h, int shapeIndex, int* ndim, int* dims);
/* Entities of one kind reachable from the objective and the constraints:
 * total the kind's row count, count and indices (ascending) the reached ones;
 * any output may be null. A kind outside 0..6 writes nothing. */
ADMM_API void admm_list_entities(SdkModel* h, int kind, int* total, int* count, int* indices);

/* ---- solve and results ---------------------------------------------------- */
ADMM_API int admm_create_problem_ctx(ProblemContext** out);
ADMM_API void admm_destroy_problem_ctx(ProblemContext* ctx);
ADMM_API int admm_add_dense_binding(ProblemContext* ctx, const char* paramName, int n,
                                    const double* values);
ADMM_API int admm_add_sparse_binding(ProblemContext* ctx, const char* paramName, int nnz,
                                     const int64_t* flatIndices, const double* values);
/* *message (message may be null) is "Nothing wrong" after a run without
 * failure, else what was refused or failed and where (the expression, the
 * constraint side, the parameter); the text stays valid until the next
 * admm_optimize on the same thread. */
ADMM_API int admm_optimize(SdkModel* h, ProblemContext* ctx, void* userData1, void* userData2,
                           const char** message);
ADMM_API int admm_get_var_solution(SdkModel* h, int var, double* dst);
ADMM_API int admm_get_int_attr(SdkModel* h, const char* name, int* out);
ADMM_API int admm_get_double_attr(SdkModel* h, const char* name, double* out);

/* ---- options and hyper-parameters ----------------------------------------- */
ADMM_API int admm_num_int_opts(void);
ADMM_API int admm_num_double_opts(void);
ADMM_API int admm_get_int_opt_info(int i, const char** name, int* writable, int* min, int* max,
                                   int* def, const char** text1, const char** text2);
ADMM_API int admm_get_double_opt_info(int i, const char** name, int* writable, double* min,
                                      double* max, double* def, const char** text1,
                                      const char** text2);
ADMM_API int admm_num_int_hypers(void);
ADMM_API int admm_num_double_hypers(void);
ADMM_API int admm_get_int_hyper_info(int i, const char** name, int* writable, int* min,
                                     int* max, int* def, const char** text1,
                                     const char** text2);
ADMM_API int admm_get_double_hyper_info(int i, const char** name, int* writable, double* min,
                                        double* max, double* def, const char** text1,
                                        const char** text2);
ADMM_API int admm_set_int_opt(SdkModel* h, const char* name, int value);
ADMM_API int admm_get_int_opt(SdkModel* h, const char* name, int* value);
ADMM_API int admm_set_double_opt(SdkModel* h, const char* name, double value);
ADMM_API int admm_get_double_opt(SdkModel* h, const char* name, double* value);
ADMM_API void admm_reset_opts(SdkModel* h);

/* ---- user-defined functions ----------------------------------------------- */
/* outCode receives 10000 plus the registration's position. */
ADMM_API int admm_custom_udf(const char* name, admm_udf_value_fn fn, admm_udf_prox_fn prox,
                             int* outCode);
ADMM_API int admm_custom_udf_with_grad(const char* name, admm_udf_value_fn fn,
                                       admm_udf_grad_fn grad, int* outCode);
ADMM_API int admm_get_udf(int code, const char** name, admm_udf_value_fn* fn,
                          admm_udf_prox_fn* prox);
ADMM_API int admm_get_udf_grad(int code, admm_udf_grad_fn* grad);
/* 1 when code is in the user-defined range (10000 and above), else 0. */
ADMM_API int admm_is_udf_opr(int code);

/* ---- function catalogue -------------------------------------------------------
 * Built-in functions by code; the argument class is code / 100 (1, 2 or 3
 * arguments, 9 any number). Values on constants (admm_tensor_*_fun and the
 * folding of constant expressions at solve time):
 * - norm ord 1 (103) is the sum of the absolute entries at every rank (also
 *   of a matrix, as the solver's l1 norm computes it); ord inf (116) of a
 *   matrix is its largest row sum, of other ranks the largest |entry|; ord
 *   'nuc' of a vector is its length; trace of a rank-0 tensor is its value,
 *   of a vector its first element. Matrix functions map a stack of matrices
 *   (rank 3 and more) block by block.
 * - entropy is x ln x with 0 at x = 0 (ALGEBRAIC_ERROR below 0); kl_div(p, q)
 *   is p ln(p / q) with 0 at p = 0, q >= 0, +inf otherwise; inrange is 0
 *   where lb <= x <= ub (within the zero threshold), zeros included, +inf
 *   elsewhere; logistic(x, b) = ln(e^x + b) without overflow for large x.
 * - max and min of a tensor without elements give SHAPE_MISMATCHED; tv1d
 *   takes a whole order p >= 1, tv2d p of 1 or 2 (BAD_ARG_TYPE otherwise).
 * - corr2d leaves the kernel tensor unchanged.
 * Lists the catalogue: *code -1 gives the first entry; -1 in *code and
 * *nextCode past the last. */
ADMM_API void admm_fun_info(int* code, int* nextCode, int* argClass, const char** tag,
                            const char** name, const char** signature);

/* ---- shape calculus (outputs may be null; nothing is written on failure) -- */
ADMM_API int admm_shape_add(int rank1, const int* sizes1, int rank2, const int* sizes2,
                            int* outRank, int* outSizes);
ADMM_API int admm_shape_mmul(int rank1, const int* sizes1, int rank2, const int* sizes2,
                             int* outRank, int* outSizes);
ADMM_API int admm_shape_t(int rank, const int* sizes, int* outRank, int* outSizes);
ADMM_API int admm_shape_slice(int rank, const int* sizes, int n, const int* start,
                              const int* stop, const int* step, int* outRank, int* outSizes);
ADMM_API int admm_shape_reshape(int rank1, const int* sizes1, int rank2, const int* sizes2);
/* The shape of a built-in function application; FUNC_NOT_FOUND for a code
 * the catalogue does not hold, BAD_ARG_NUM for a count that does not suit it. */
ADMM_API int admm_shape_unary_fun(int funCode, int rank, const int* sizes, int* outRank,
                                  int* outSizes);
ADMM_API int admm_shape_binary_fun(int funCode, int rank1, const int* sizes1, int rank2,
                                   const int* sizes2, int* outRank, int* outSizes);
ADMM_API int admm_shape_ternary_fun(int funCode, int rank1, const int* sizes1, int rank2,
                                    const int* sizes2, int rank3, const int* sizes3,
                                    int* outRank, int* outSizes);
ADMM_API int admm_shape_variadic_fun(int funCode, int n, const int* ranks,
                                     const int* const* sizes, int* outRank, int* outSizes);

/* ---- tensors --------------------------------------------------------------
 * A tensor is a shaped array of doubles held densely (every element, row-major)
 * or sparsely (entries of a row-major flat index and a value; elements without
 * an entry are 0.0, an entry may store 0.0, duplicate indices are not merged).
 * Tensors are owned by the caller: every tensor handed out (create, copy,
 * admm_create_from_model) is freed with admm_destroy_tensor. Arrays passed in
 * are copied. Sparse flat indices must lie in [0, element count); others are
 * refused with INVALID_IDX. Calls that walk sparse entries in index order
 * (arithmetic, slicing, attribute tests, admm_tensor_get_sparse with arrays)
 * sort the stored entries in place first. A null tensor gives BAD_ARG_TYPE.
 *
 * Limits of one tensor call (SIZE_TOO_LARGE beyond them, before the work):
 * no array of more than 4 GiB, and no more than 1e12 multiply-adds of
 * decompositions and dense products. Work on a sparse operand follows its
 * stored entries where the result allows; a result that is dense by nature
 * (a function that is not 0 at 0 of a sparse tensor, 0^0 of POW) is made
 * dense at once, under the same limit. The 2-norm of a matrix (norm ord 2, also inside vapnik)
 * above 160 x 160 dense elements, or 49 sparse ones, is never decomposed: a Lanczos run makes at
 * most 600 products with the matrix (each reads its entries once) and answers, never above the norm
 * and within about 5e-14 of it relatively, unless its largest singular values lie closer together
 * than those products can separate (then within their spread). */
/* A dense tensor; copies the element count of values (values may be null
 * when it is 0). NEGATIVE_SIZE for a negative rank or size. */
ADMM_API int admm_create_dense(SdkTensor** out, int rank, const int* sizes,
                               const double* values);
/* A sparse tensor; copies both arrays in the given order. */
ADMM_API int admm_create_sparse(SdkTensor** out, int rank, const int* sizes, int64_t nnz,
                                const int64_t* flatIndices, const double* values);
/* Frees t; null is accepted. */
ADMM_API int admm_destroy_tensor(SdkTensor* t);
/* A new tensor of the same storage with copies of the arrays (stored order kept). */
ADMM_API int admm_tensor_copy(SdkTensor** out, const SdkTensor* t);
/* Dense to sparse (elements not exactly 0.0, in index order) or sparse to
 * dense (a later duplicate wins), in place. */
ADMM_API int admm_tensor_toggle_type(SdkTensor* t);
/* 1 for dense storage, 0 for sparse (and for null). */
ADMM_API int admm_tensor_is_dense(const SdkTensor* t);
/* Either output may be null. */
ADMM_API int admm_tensor_get_shape(const SdkTensor* t, int* rank, int* sizes);
/* Copies the element count of values; BAD_MAT_TYPE for a sparse tensor. */
ADMM_API int admm_tensor_get_dense(SdkTensor* t, double* dst);
/* Writes nnz (when non-null); with an array output also sorts the entries by
 * index and copies them. BAD_MAT_TYPE for a dense tensor. */
ADMM_API int admm_tensor_get_sparse(SdkTensor* t, int64_t* nnz, int64_t* indices,
                                    double* values);
/* Same flat order under a new shape; SHAPE_MISMATCHED when the element counts differ. */
ADMM_API int admm_tensor_reshape_op(SdkTensor* t, int rank, const int* sizes);

/* ---- tensor arithmetic -------------------------------------------------------
 * Results replace the first operand (its storage kind is kept, its shape may
 * change; a sparse first operand whose zeros meet every element of the other
 * (DIV and POW, or a dense other that does not keep them 0) gives a dense
 * result when it holds entries at more than half its elements); a refused
 * call leaves every operand unchanged. Shapes broadcast
 * aligned at the last axis. Results of magnitude at or below the zero
 * threshold (admm_get_epsilon) become 0.0 (NaN is kept). Operands may be the
 * same tensor. */
/* NOP, NEG or TRS (all axes reversed); INVALID_OP for other codes. */
ADMM_API int admm_tensor_unary_op(SdkTensor* t, int opCode);
/* a := a op b for ADD, SUB, MUL, DIV, MML (batched matrix product over the last
 * two axes; a rank-1 operand is a row or column) and POW; INVALID_OP for other
 * codes, SHAPE_MISMATCHED when the shapes do not combine, ALGEBRAIC_ERROR for
 * DIV when some divisor element is 0.0 (an element a sparse b does not store
 * included). */
ADMM_API int admm_tensor_binary_op(SdkTensor* a, SdkTensor* b, int opCode);
/* Whether x = factor * y exactly (ratios compared without tolerance) over the
 * broadcast shape: *answer 1 or 0; on 1, *factor receives the factor (0 for a
 * zero x, 1 when both are zero). Either output may be null. */
ADMM_API int admm_tensor_is_ax(SdkTensor* x, SdkTensor* y, double* factor, int* answer);
/* dst := src sliced on its first n axes: start, stop and step per axis, a
 * negative stop takes the single index start (the axis goes), a stop past
 * the size means the size. SHAPE_MISMATCHED (dst unchanged) for n outside
 * 0..rank, a negative start, a step below 1, a start past min(size, stop) or
 * an index outside its axis. src and dst may be the same tensor. */
ADMM_API int admm_tensor_slice_op(SdkTensor* src, int n, const int* start, const int* stop,
                                  const int* step, SdkTensor* dst);
/* 1 when every attribute of mask holds (within the zero threshold), else 0.
 * Bits of the attributes that hold, and of those not asked for, are set in
 * *resultMask (never cleared; may be null). Matrix attributes apply to each
 * block of the last two axes; a rank-0 tensor is a 1 x 1 matrix, a rank-1
 * tensor has none. */
ADMM_API int admm_tensor_has_attr(SdkTensor* t, int mask, int* resultMask);
/* Built-in functions on tensors; the result replaces the first tensor (its
 * storage kind may change). FUNC_NOT_FOUND for a code the catalogue does not
 * hold, BAD_ARG_NUM for a count that does not suit it, SHAPE_MISMATCHED for
 * arguments outside its shape rule; a refused call changes nothing. */
ADMM_API int admm_tensor_unary_fun(int funCode, SdkTensor* a);
ADMM_API int admm_tensor_binary_fun(int funCode, SdkTensor* a, SdkTensor* b);
ADMM_API int admm_tensor_ternary_fun(int funCode, SdkTensor* a, SdkTensor* b, SdkTensor* c);
ADMM_API int admm_tensor_variadic_fun(int funCode, int n, SdkTensor** tensors);

/* ---- model files (plain, ".gz" or ".bz2") --------------------------------- */
ADMM_API int admm_model_write(SdkModel* h, const char* path);
/* A refused file is reported on the log (standard error): the file, and the
 * line, section record and field that are wrong, or why it cannot be opened. */
ADMM_API int admm_model_read(SdkModel* h, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* ADMM_H */
