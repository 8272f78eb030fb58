// The numbering of user function kinds, apart from their records so that the
// many files that name a kind do not depend on the records.
#pragma once

namespace zq {

// Kinds of user-level functions applied by model expressions.
enum USER_InputFun_T : unsigned {
    USER_ZERO = 0,
    USER_ABS = 1,
    USER_EXP = 2,
    USER_POWER = 3,
    USER_NEG_ROOT = 4,
    USER_HUBER = 5,
    USER_SQUARED_HINGE = 6,
    USER_IN_RANGE = 7,
    USER_LOG = 8,
    USER_NEG_LOG = 9,
    USER_LOGISTIC = 10,
    USER_NEG_ENTROPY = 11,
    USER_MAXIMUM = 12,
    USER_MAX = 13,
    USER_INVERSE = 14,
    USER_SQUARE = 15,
    USER_SUM_FOR = 16,
    USER_NORM = 17,
    USER_RANK = 18,
    USER_VAPNIK = 19,
    USER_GQUAD = 20,
    USER_INDICATOR_PSD = 21,
    USER_TRACE = 22,
    USER_LOG_DET = 23,
    USER_INDICATOR_NORM = 24,
    USER_INDICATOR_SOC = 25,
    USER_KL_DIV = 26,
    USER_TV1D = 27,
    USER_TV2D = 28,
    USER_UDF_PO = 29,
    USER_DIAG = 30,
    USER_CONV2D_SAME = 31,
    USER_CONV2D_VALID = 32,
    USER_CONV2D_FULL = 33,
    USER_CORR2D_SAME = 34,
    USER_CORR2D_VALID = 35,
    USER_CORR2D_FULL = 36,
    USER_SQRT = 37,
    USER_BATHTUB = 38,
    USER_SQUARED_BATHTUB = 39,
    USER_SCALENE = 40,
    USER_MIN = 41,
};

inline constexpr unsigned kFunKindCount = 42;

}  // namespace zq
