/*
 * Turns function codes into text: names of user functions through a record lookup, names of scalar
 * kernels through a table, and kernel formulas through a switch that wraps the argument text.
 * Unknown codes give fallback text instead of an error.
 */
#include "vars/FunctionNames.h"

#include "util/BasicPFunKinds.h"
#include "util/FunctionKinds.h"
#include "vars/Memory.h"

namespace zq {

namespace {

// Indexed directly by kernel code, so the order must follow the PFUN_ numbering; the assertion
// below checks the count, not the order.
const char* const kKernelNames[] = {
    "abs",     "exp",     "huber",   "squaredHinge", "identity", "indBox01",
    "indEq0",  "indGe0",  "indLe0",  "logistic",     "maxPos0",  "minNeg0",
    "negEntr", "negLog",  "recipr",  "square",       "zero",
};
static_assert(sizeof(kKernelNames) / sizeof(kKernelNames[0]) == PFUN_KIND_COUNT);

}  // namespace

const char* funTypeName(unsigned code) {
    const FunKindRecord* r = findFunKind(code);
    return r ? r->name : "";
}

std::string basicPFunKindName(unsigned kind) { return kind < unsigned{PFUN_KIND_COUNT} ? kKernelNames[kind] : "unknown"; }

// Relies on the indicator codes being contiguous; a kernel numbered between them would be taken
// for an indicator.
bool isIndicatorPFunKind(unsigned kind) { return kind >= unsigned{PFUN_IND_BOX01} && kind <= unsigned{PFUN_IND_LE0}; }

std::string basicPFunFormula(bool single, int kind, const std::string& x) {
    switch (kind) {
    case PFUN_ABS: return "|" + x + "|";
    case PFUN_EXP: return "e^{" + x + "}";
    case PFUN_HUBER: return "huber(" + x + ")";
    case PFUN_SQUARED_HINGE: return "squaredHinge(" + x + ")";
    case PFUN_IDENTITY: return x;
    case PFUN_IND_BOX01: return "I(" + x + " IN [0, 1])";
    case PFUN_IND_EQ0: return "I(" + x + "==0)";
    case PFUN_IND_GE0: return "I(" + x + ">=0)";
    case PFUN_IND_LE0: return "I(" + x + "<=0)";
    case PFUN_LOGISTIC: return "log(1+e^{" + x + "})";
    case PFUN_MAX_POS0: return "max(" + x + ",0)";
    case PFUN_MIN_NEG0: return "min(" + x + ",0)";
    case PFUN_NEG_ENTR: return "(" + x + (single ? ")*log(" : ").*log(") + x + ")";
    case PFUN_NEG_LOG: return "(-log(" + x + "))";
    case PFUN_RECIPR: return "1/(" + x + ")";
    case PFUN_SQUARE:
        // A plain name needs no parentheses, but "a+b" must become "(a+b)^2", or the power would
        // apply to b alone.
        if (isValidVariableName(x)) return single ? x + "^2" : x + "^T*" + x;
        return single ? "(" + x + ")^2" : "(" + x + ")^T*(" + x + ")";
    case PFUN_ZERO: return isValidVariableName(x) ? "0*" + x : "0*(" + x + ")";
    default: return "0";
    }
}

}  // namespace zq
