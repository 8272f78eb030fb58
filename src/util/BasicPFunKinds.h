// The kernel numbers h_kind of the separable scalar function BasicPFun:
// stored in model files and read by the layers that name, print or step the
// kernels.
#pragma once

namespace zq {

enum BasicPFunKind : int {
    PFUN_ABS = 0,
    PFUN_EXP = 1,
    PFUN_HUBER = 2,
    PFUN_SQUARED_HINGE = 3,
    PFUN_IDENTITY = 4,
    PFUN_IND_BOX01 = 5,
    PFUN_IND_EQ0 = 6,
    PFUN_IND_GE0 = 7,
    PFUN_IND_LE0 = 8,
    PFUN_LOGISTIC = 9,
    PFUN_MAX_POS0 = 10,
    PFUN_MIN_NEG0 = 11,
    PFUN_NEG_ENTR = 12,
    PFUN_NEG_LOG = 13,
    PFUN_RECIPR = 14,
    PFUN_SQUARE = 15,
    PFUN_ZERO = 16,
    PFUN_KIND_COUNT = 17,
};

}  // namespace zq
