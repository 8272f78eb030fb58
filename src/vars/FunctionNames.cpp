#include "vars/FunctionNames.h"

#include "vars/Memory.h"

namespace zq {

namespace {

const char* const kFunNames[] = {
    "0",          "abs",           "exp",          "^",           "-x^(1/q)",     "huber",
    "squaredHinge", "in_range",    "log",          "-log",        "logistic",     "negEntropy",
    "maximum",    "max",           "()^{-1}",      " ().^2",      "sum_for",      "norm",
    "rank",       "vapnik",        "gquad",        "indicator_PSD", "trace",      "log_det",
    "indicator_Norm", "indicator_SOC", "KL_div",   "TV1D",        "TV2D",         "UDF_PO",
    "diag",       "conv2d_same",   "conv2d_valid", "conv2d_full", "corr2d_same",  "corr2d_valid",
    "corr2d_full", "sqrt",         "bathtub",      "squared_bathtub", "scalene",  "min",
};
static_assert(sizeof(kFunNames) / sizeof(kFunNames[0]) == 42);

const char* const kKernelNames[] = {
    "abs",     "exp",     "huber",   "squaredHinge", "identity", "indBox01",
    "indEq0",  "indGe0",  "indLe0",  "logistic",     "maxPos0",  "minNeg0",
    "negEntr", "negLog",  "recipr",  "square",       "zero",
};
static_assert(sizeof(kKernelNames) / sizeof(kKernelNames[0]) == 17);

}  // namespace

const char* funTypeName(unsigned code) { return code <= 41 ? kFunNames[code] : ""; }

std::string basicPFunKindName(unsigned kind) { return kind <= 16 ? kKernelNames[kind] : "unknown"; }

bool isIndicatorPFunKind(unsigned kind) { return kind >= 5 && kind <= 8; }

std::string basicPFunFormula(bool single, int kind, const std::string& x) {
    switch (kind) {
    case 0: return "|" + x + "|";
    case 1: return "e^{" + x + "}";
    case 2: return "huber(" + x + ")";
    case 3: return "squaredHinge(" + x + ")";
    case 4: return x;
    case 5: return "I(" + x + " IN [0, 1])";
    case 6: return "I(" + x + "==0)";
    case 7: return "I(" + x + ">=0)";
    case 8: return "I(" + x + "<=0)";
    case 9: return "log(1+e^{" + x + "})";
    case 10: return "max(" + x + ",0)";
    case 11: return "min(" + x + ",0)";
    case 12: return "(" + x + (single ? ")*log(" : ").*log(") + x + ")";
    case 13: return "(-log(" + x + "))";
    case 14: return "1/(" + x + ")";
    case 15:
        if (isValidVariableName(x)) return single ? x + "^2" : x + "^T*" + x;
        return single ? "(" + x + ")^2" : "(" + x + ")^T*(" + x + ")";
    case 16: return isValidVariableName(x) ? "0*" + x : "0*(" + x + ")";
    default: return "0";
    }
}

}  // namespace zq
