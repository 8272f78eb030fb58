#include "vars/FunctionNames.h"

#include "util/FunctionKinds.h"
#include "vars/Memory.h"

namespace zq {

namespace {

const char* const kKernelNames[] = {
    "abs",     "exp",     "huber",   "squaredHinge", "identity", "indBox01",
    "indEq0",  "indGe0",  "indLe0",  "logistic",     "maxPos0",  "minNeg0",
    "negEntr", "negLog",  "recipr",  "square",       "zero",
};
static_assert(sizeof(kKernelNames) / sizeof(kKernelNames[0]) == 17);

}  // namespace

const char* funTypeName(unsigned code) {
    const FunKindRecord* r = findFunKind(code);
    return r ? r->name : "";
}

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
