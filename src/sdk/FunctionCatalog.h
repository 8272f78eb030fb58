// The process-wide catalogue of built-in functions: per code (101 .. 902) a
// three-letter tag, a name, the degree increment of its applications, a
// shape rule, an evaluation on constant tensors and a signature text.
//
// A code's argument class is code / 100: 1, 2 and 3 take that many
// arguments, 9 any number (the stacking rules want at least two).
#pragma once

#include <map>
#include <vector>

class SdkShape;
struct SdkTensor;

// Fills the result shape from the argument shapes; 0 or an error code.
using ShapeFn = int (*)(const std::vector<const SdkShape*>& args, SdkShape& result);
// Fills the result tensor from the argument tensors; 0 or an error code. The
// arguments are read only (a sparse argument's entries may be sorted).
using EvalFn = int (*)(const std::vector<SdkTensor*>& args, SdkTensor& result);

struct FunInfo {
    ShapeFn shapeFn = nullptr;
    EvalFn evalFn = nullptr;
    int nonlinear = 1;  // 0 for the linear maps sum, conv2d and corr2d
    char tag[4] = {0, 0, 0, 0};
    const char* name = "";
    const char* signature = "";
};

class FunctionCatalog {
public:
    static FunctionCatalog& instance();

    // The first registration of a code wins; later ones are ignored. The
    // tag is cut to three characters and upper-cased.
    void registerFunction(int code, const char* tag, const char* name, int nonlinear,
                          ShapeFn shapeFn, EvalFn evalFn, const char* signature);
    // Null when the catalogue holds no such code.
    const FunInfo* find(int code) const;
    static int argClass(int code) { return code / 100; }
    // Whether nargs arguments suit the class of code.
    static bool argCountFits(int code, int nargs);

    const std::map<int, FunInfo>& entries() const { return entries_; }

private:
    std::map<int, FunInfo> entries_;
};

struct FunctionRegistrar {
    FunctionRegistrar(int code, const char* tag, const char* name, int nonlinear, ShapeFn shapeFn,
                      EvalFn evalFn, const char* signature) {
        FunctionCatalog::instance().registerFunction(code, tag, name, nonlinear, shapeFn, evalFn,
                                                     signature);
    }
};

// Applies the shape rule of a catalogue code after checking that the code
// exists (FUNC_NOT_FOUND) and that the argument count suits it (BAD_ARG_NUM).
int applyShapeRule(int code, const std::vector<const SdkShape*>& args, SdkShape& result);
// Evaluates a catalogue code with the same checks; the arguments must
// satisfy the shape rule (SHAPE_MISMATCHED otherwise), and result is only
// replaced on success.
int evaluateFunction(int code, const std::vector<SdkTensor*>& args, SdkTensor& result);

// ---- shape rules and evaluations (FunctionShapes.cpp, FunctionEval.cpp,
// Convolution.cpp) --------------------------------------------------------------
namespace funcs {

int shapeSame(const std::vector<const SdkShape*>&, SdkShape&);
int shapeScalar(const std::vector<const SdkShape*>&, SdkShape&);
int shapeBroadcast(const std::vector<const SdkShape*>&, SdkShape&);
int shapeNorm1(const std::vector<const SdkShape*>&, SdkShape&);
int shapeNorm2(const std::vector<const SdkShape*>&, SdkShape&);
int shapeNormFro(const std::vector<const SdkShape*>&, SdkShape&);
int shapeNormNone(const std::vector<const SdkShape*>&, SdkShape&);
int shapeTrace(const std::vector<const SdkShape*>&, SdkShape&);
int shapeLogDet(const std::vector<const SdkShape*>&, SdkShape&);
int shapeTv2d(const std::vector<const SdkShape*>&, SdkShape&);
int shapeDiag(const std::vector<const SdkShape*>&, SdkShape&);
int shapeTv1d(const std::vector<const SdkShape*>&, SdkShape&);
int shapeConvSame(const std::vector<const SdkShape*>&, SdkShape&);
int shapeConvValid(const std::vector<const SdkShape*>&, SdkShape&);
int shapeConvFull(const std::vector<const SdkShape*>&, SdkShape&);
int shapeHstack(const std::vector<const SdkShape*>&, SdkShape&);
int shapeVstack(const std::vector<const SdkShape*>&, SdkShape&);

using Args = std::vector<SdkTensor*>;
int evalAbs(const Args&, SdkTensor&);
int evalExp(const Args&, SdkTensor&);
int evalEntropy(const Args&, SdkTensor&);
int evalLog(const Args&, SdkTensor&);
int evalSquare(const Args&, SdkTensor&);
int evalSqrt(const Args&, SdkTensor&);
int evalSquaredHinge(const Args&, SdkTensor&);
int evalMaximum(const Args&, SdkTensor&);
int evalMinimum(const Args&, SdkTensor&);
int evalPower(const Args&, SdkTensor&);
int evalLogistic(const Args&, SdkTensor&);
int evalHuber(const Args&, SdkTensor&);
int evalKlDiv(const Args&, SdkTensor&);
int evalBathtub(const Args&, SdkTensor&);
int evalSquaredBathtub(const Args&, SdkTensor&);
int evalInrange(const Args&, SdkTensor&);
int evalScalene(const Args&, SdkTensor&);

int evalSum(const Args&, SdkTensor&);
int evalMax(const Args&, SdkTensor&);
int evalMin(const Args&, SdkTensor&);
int evalNorm1(const Args&, SdkTensor&);
int evalNorm2(const Args&, SdkTensor&);
int evalNormFro(const Args&, SdkTensor&);
int evalNormInf(const Args&, SdkTensor&);
int evalNormNone(const Args&, SdkTensor&);
int evalNormNuc(const Args&, SdkTensor&);
int evalTrace(const Args&, SdkTensor&);
int evalDiag(const Args&, SdkTensor&);
int evalLogDet(const Args&, SdkTensor&);
int evalVapnik(const Args&, SdkTensor&);
int evalTv1d(const Args&, SdkTensor&);
int evalTv2d(const Args&, SdkTensor&);
int evalHstack(const Args&, SdkTensor&);
int evalVstack(const Args&, SdkTensor&);

int evalConvSame(const Args&, SdkTensor&);
int evalConvValid(const Args&, SdkTensor&);
int evalConvFull(const Args&, SdkTensor&);
int evalCorrSame(const Args&, SdkTensor&);
int evalCorrValid(const Args&, SdkTensor&);
int evalCorrFull(const Args&, SdkTensor&);

}  // namespace funcs
