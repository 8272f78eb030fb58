// One record per built-in function kind: what every layer needs to know
// about a kind, written once. The record holds plain data and functions of
// doubles only, so the catalogue, the tree, the analysis and the converters
// can all read it; behaviour over their own types (interval ranges of tree
// nodes, converters building proximal terms, shape and value rules of SDK
// tensors) stays in their folders, in tables indexed by the same kind.
#pragma once

#include <optional>

#include "util/FunctionKindCodes.h"

namespace zq {

// How a node's shape follows from its arguments.
enum class FunShapeRule : unsigned char {
    Elementwise,      // the broadcast of the argument shapes
    BroadcastScalar,  // a scalar; the arguments must broadcast together
    Scalar,           // a scalar
    SameAsFirst,      // the first argument's shape
    Diag,             // a vector's diagonal matrix, a matrix's diagonal
    ConvSame,         // conv2d / corr2d "same"
    ConvValid,        // conv2d / corr2d "valid"
    Given,            // the shape the model gives the node
};

// The sign a term's weight and scale may take before the converter runs.
enum class FunWeightRule : unsigned char { Signed, Positive, Nonzero, Free };

// Where the scalar parameters (a, b) of the value come from.
enum class FunParamRule : unsigned char {
    None,
    LastOrOne,    // the last argument if there are two, else 1 (huber, the bathtubs)
    Last,         // the last argument
    SecondThird,  // the second and third arguments (scalene)
    // Arguments read entry by entry beside the first, not as scalars.
    SecondByEntry,       // maximum, KL_div
    SecondThirdByEntry,  // in_range
};

// The domain of an entrywise kind's value, as interval rules need it.
enum class FunDomain : unsigned char {
    Real,
    NonNegative,     // x >= 0
    PositiveToLow,   // x > 0, tending to -inf at 0 (log)
    PositiveToHigh,  // x > 0, tending to +inf at 0 (-log, 1/x)
    RootOrder,       // x >= 0; x > 0 tending to -inf at 0 for a negative order
    PowerOrder,      // all x for an integer exponent (poles at 0 below 0), else x >= 0
};

// The output size of a 2-D filter: the input's, the kernel's full overlaps
// only, or every partial overlap.
enum class FunFilterMode : unsigned char { None, Same, Valid, Full };

struct FunKindRecord {
    USER_InputFun_T kind;
    const char* name;      // text form in labels and messages
    const char* treeName;  // one word, for the compact text of a tree
    FunShapeRule shape;
    FunWeightRule weight;
    FunParamRule params;
    FunDomain domain;
    // Reads its argument as matrices (or as an ordered vector), so its range
    // over a stack of matrices is not followed.
    bool readsMatrix;
    // The value at a constant argument x with parameters (a, b), empty
    // outside the domain; null when the kind has no scalar value.
    std::optional<double> (*value)(double x, double a, double b);
    // The value at an infinite argument where the formula gives NaN; null
    // when the formula's value (or its NaN) stands.
    std::optional<double> (*limit)(double x, double a, double b) = nullptr;
    // An entrywise value is monotone on each side of 0 and of this point
    // (0 when 0 is the only turn).
    double turnsAt = 0.0;
    // The indicator of a set of whole arguments (the PSD cone, a norm ball,
    // the second-order cone), which a value at a point does not check; the
    // entrywise box of in_range is not one.
    bool setIndicator = false;
    // Convex, even and least at 0 (|x|, huber, x^2, norms, bathtub): over an
    // interval f(a x + b) is least at the argument's root or the nearer end.
    bool convexLeastAtZero = false;
    // The output size of conv2d / corr2d, and whether the kernel is read
    // unflipped (correlation).
    FunFilterMode filter = FunFilterMode::None;
    bool correlates = false;
    // Becomes solver terms through a converter of its own; diag, the filters
    // and sqrt reach the solver inside linear maps or rewritten.
    bool converted = true;
};

// The record of a kind; null above the last kind.
const FunKindRecord* findFunKind(long long kind);

// How the tree builder reads a function code's operands.
enum class FunCodeForm : unsigned char {
    Unary,    // one argument
    Norm,     // one argument, the order from the code
    Min,      // min(a) = -max(-a)
    Sqrt,     // -(-a^(1/2))
    Binary,   // two arguments
    Minimum,  // minimum(a, b) = -maximum(-a, -b)
    Ternary,  // three arguments
    TV1D,     // the signal, its weights and the order
    Stack,    // any number of blocks
};

// A function code of the C interface (101 .. 902) and the kind its
// application builds. Codes that build no single kind (the norms build
// USER_NORM with an order, minimum builds -maximum(-a, -b), hstack and
// vstack build operators) carry the kind they are read as.
struct FunCodeRecord {
    int code;
    const char* tag;   // three upper-case letters; "" for a code the model
                       // reader takes that the catalogue does not list
    const char* name;  // the name the model gives
    int nonlinear;     // 0 for the linear maps sum, conv2d and corr2d
    const char* signature;
    USER_InputFun_T kind;
    FunCodeForm form;
    // A norm's order, -1 when the name below gives it ("fro", "inf", ...).
    int normOrder = 0;
    const char* normName = "";
};

// The codes of the catalogue, in increasing order; count set to their number.
const FunCodeRecord* funCodeRecords(int& count);
// Null for a code without a record.
const FunCodeRecord* findFunCode(int code);

}  // namespace zq
