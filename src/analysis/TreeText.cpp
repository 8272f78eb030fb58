// A compact infix text of a tree: operators as symbols, functions by name.
#include <sstream>

#include "analysis/ENodeTransRules.h"
#include "tree/ENode.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {

const char* funName(int k) {
    const FunKindRecord* r = findFunKind(k);
    return r ? r->treeName : "fun?";
}

// Formats through a stream of its own, so the 10-digit precision does not stay set on the caller's
// stream. With 10 significant digits, 0.1 + 0.2 prints as 0.3.
void number(std::ostream& os, double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    os << s.str();
}

// Recursive writer behind treeText. The first switch handles leaves and functions, the second
// operators. A null node is printed as "null", so an incomplete tree can still be shown.
void write(std::ostream& os, const ENode* n, int depth) {
    if (!n) {
        os << "null";
        return;
    }
    // Bounds the recursion, so a very deep tree, or one that contains itself, is cut off with
    // "..." along each path.
    if (depth > 200) {
        os << "...";
        return;
    }
    auto list = [&](const char* sep) {
        for (std::size_t i = 0; i < n->children.size(); ++i) {
            if (i) os << sep;
            write(os, n->children[i], depth + 1);
        }
    };
    switch (n->kind) {
    case Number:
        number(os, n->value);
        return;
    case DenseTensor:
    case SparseTensor: {
        std::vector<double> v = n->values();
        os << (n->kind == SparseTensor ? "sparse[" : "[");
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) os << ", ";
            number(os, v[i]);
        }
        os << "]";
        return;
    }
    case Variable:
        os << n->name;
        return;
    case Slice:
        os << (n->sliceRange() ? n->sliceRange()->toString() : std::string("slice"));
        return;
    case ShapeLiteral:
        os << "shape" << n->shapeText();
        return;
    // Operators leave this switch and are written by the one below.
    case Operator:
        break;
    case Function:
        os << funName(n->funType) << "(";
        list(", ");
        // Parameters follow the operands after a semicolon, integers before strings: an operand x
        // with integer parameter 2 prints as (x; 2) after the function name.
        if (!n->intParams.empty() || !n->strParams.empty()) {
            os << ";";
            for (int p : n->intParams) os << " " << p;
            for (const std::string& p : n->strParams) os << " " << p;
        }
        os << ")";
        return;
    default:
        os << "leaf";
        return;
    }
    switch (n->op) {
    case Group: os << "("; list(", "); os << ")"; return;
    case Negate: os << "-("; list(", "); os << ")"; return;
    case Transpose: os << "("; list(", "); os << ").T"; return;
    // The first operand is the indexed expression and the rest go inside the brackets with no
    // separator. With no operands it prints null[].
    case Index: write(os, n->children.empty() ? nullptr : n->children[0], depth + 1); os << "[";
        for (std::size_t i = 1; i < n->children.size(); ++i) write(os, n->children[i], depth + 1);
        os << "]"; return;
    case Concat: os << "concat("; list(", "); os << ")"; return;
    case Reshape: os << "reshape("; list(", "); os << ")"; return;
    case Add: os << "("; list(" + "); os << ")"; return;
    case Subtract: os << "("; list(" - "); os << ")"; return;
    case Sum: os << "sum("; list(", "); os << ")"; return;
    case Divide: os << "("; list(" ./ "); os << ")"; return;
    case ElemProduct: os << "emul("; list(", "); os << ")"; return;
    case DotProduct: os << "("; list(" .* "); os << ")"; return;
    case MatProduct: os << "("; list(" * "); os << ")"; return;
    case SumElements: os << "sumOfElements("; list(", "); os << ")"; return;
    // The property tells a semidefinite constraint from an entrywise one; both use the same
    // operator.
    case GeZero: os << "("; list(", "); os << (n->property == PSD ? " >=psd 0)" : " >= 0)"); return;
    case Equal: os << "("; list(" == "); os << ")"; return;
    // An operator without a symbol here still shows its number and operands.
    default: os << "op" << n->op << "("; list(", "); os << ")"; return;
    }
}

}  // namespace

std::string treeText(const ENode* node) {
    std::ostringstream os;
    write(os, node, 0);
    return os.str();
}

}  // namespace zq
