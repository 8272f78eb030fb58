/*
 * Keeps the map from function code to its record and runs shape rules and evaluations through it.
 * The built-in codes are registered during static initialisation, by joining the table of
 * callbacks at the end with the names held in zq's code records. Both applyShapeRule and
 * evaluateFunction look the code up, check the argument count, work on a local result and move it
 * out only on success.
 */
#include "sdk/FunctionCatalog.h"

#include <cctype>

#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkShape.h"
#include "sdk/SdkTensor.h"
#include "util/FunctionKinds.h"

FunctionCatalog& FunctionCatalog::instance() {
    // A function-local static is built on first use, so registrations during static initialisation
    // work whatever order the translation units are initialised in.
    static FunctionCatalog catalog;
    return catalog;
}

void FunctionCatalog::registerFunction(int code, const char* tag, const char* name, int nonlinear,
                                       ShapeFn shapeFn, EvalFn evalFn, const char* signature) {
    FunInfo info;
    info.shapeFn = shapeFn;
    info.evalFn = evalFn;
    info.nonlinear = nonlinear;
    // At most three characters are copied, so tag[3] stays 0 and ends the string. The cast to
    // unsigned char is needed because toupper is undefined for negative values other than EOF.
    for (int i = 0; i < 3 && tag && tag[i]; ++i)
        info.tag[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag[i])));
    // Only the pointers are kept, so name and signature must outlive the catalogue, as string
    // literals do.
    info.name = name ? name : "";
    info.signature = signature ? signature : "";
    entries_.emplace(code, info);  // keeps an existing entry
}

// The pointer stays valid while other codes are registered, because std::map does not move its
// nodes.
const FunInfo* FunctionCatalog::find(int code) const {
    auto it = entries_.find(code);
    return it == entries_.end() ? nullptr : &it->second;
}

bool FunctionCatalog::argCountFits(int code, int nargs) {
    // Integer division gives the class: 203 / 100 = 2, so exactly two arguments; 901 / 100 = 9, so
    // one or more pass here and the stacking shape rule sets any higher minimum.
    const int cls = argClass(code);
    if (cls >= 1 && cls <= 3) return nargs == cls;
    return nargs >= 1;
}

int applyShapeRule(int code, const std::vector<const SdkShape*>& args, SdkShape& result) {
    const FunInfo* info = FunctionCatalog::instance().find(code);
    if (!info) return ADMM_FUNC_NOT_FOUND;
    if (!FunctionCatalog::argCountFits(code, static_cast<int>(args.size())))
        return ADMM_BAD_ARG_NUM;
    SdkShape out;
    if (int rc = info->shapeFn(args, out)) return rc;
    result = std::move(out);
    return ADMM_OKAY;
}

int evaluateFunction(int code, const std::vector<SdkTensor*>& args, SdkTensor& result) {
    const FunInfo* info = FunctionCatalog::instance().find(code);
    if (!info) return ADMM_FUNC_NOT_FOUND;
    if (!FunctionCatalog::argCountFits(code, static_cast<int>(args.size())))
        return ADMM_BAD_ARG_NUM;
    // The callbacks rely on their shape rule; arguments outside it are refused here.
    std::vector<const SdkShape*> shapes;
    shapes.reserve(args.size());
    for (SdkTensor* t : args) shapes.push_back(&t->shape());
    SdkShape expected;
    if (int rc = info->shapeFn(shapes, expected)) return rc;
    // The size limit is tested on the expected shape, before the callback does any work or
    // allocates its result.
    if (int rc = sdk::checkElementCount(expected, sdk::kMaxTensorElements)) return rc;
    SdkTensor out;
    if (int rc = info->evalFn(args, out)) return rc;
    // Since out is separate, result may be the same tensor as one of the arguments: they are no
    // longer read when it is replaced.
    result = std::move(out);
    return ADMM_OKAY;
}

// The shape rule and evaluation of each catalogued code; its names come
// from the code's record.
namespace {

using namespace funcs;

struct CodeRules {
    int code;
    ShapeFn shapeFn;
    EvalFn evalFn;
};

// Functions with the same result shape share a rule: each corr code uses the shape rule of its
// conv counterpart, and evalNormInf and evalNormNuc use that of evalNorm1.
const CodeRules kRules[] = {
    {101, shapeSame, evalAbs},           {102, shapeSame, evalExp},
    {103, shapeNorm1, evalNorm1},        {104, shapeNorm2, evalNorm2},
    {105, shapeNormFro, evalNormFro},    {106, shapeSame, evalEntropy},
    {107, shapeSame, evalLog},           {109, shapeSame, evalSquare},
    {110, shapeSame, evalSqrt},          {111, shapeScalar, evalSum},
    {112, shapeDiag, evalDiag},          {113, shapeLogDet, evalLogDet},
    {114, shapeTrace, evalTrace},        {116, shapeNorm1, evalNormInf},
    {117, shapeNormNone, evalNormNone},  {118, shapeScalar, evalMax},
    {119, shapeScalar, evalMin},         {121, shapeNorm1, evalNormNuc},
    {122, shapeSame, evalSquaredHinge},  {201, shapeBroadcast, evalMaximum},
    {202, shapeBroadcast, evalMinimum},  {203, shapeBroadcast, evalPower},
    {204, shapeBroadcast, evalLogistic}, {205, shapeBroadcast, evalHuber},
    {206, shapeBroadcast, evalKlDiv},    {207, shapeBroadcast, evalBathtub},
    {208, shapeBroadcast, evalSquaredBathtub},
    {209, shapeNorm1, evalVapnik},       {210, shapeConvSame, evalConvSame},
    {211, shapeConvValid, evalConvValid}, {212, shapeConvFull, evalConvFull},
    {220, shapeConvSame, evalCorrSame},  {221, shapeConvValid, evalCorrValid},
    {222, shapeConvFull, evalCorrFull},  {223, shapeTv2d, evalTv2d},
    {301, shapeBroadcast, evalInrange},  {302, shapeTv1d, evalTv1d},
    {303, shapeBroadcast, evalScalene},  {901, shapeHstack, evalHstack},
    {902, shapeVstack, evalVstack},
};

// Registered at load time, next to the catalogue, so that linking the
// catalogue always brings the built-in functions in.
const bool kBuiltInsRegistered = [] {
    FunctionCatalog& catalog = FunctionCatalog::instance();
    for (const CodeRules& r : kRules) {
        // A code added to kRules also needs a record that zq::findFunCode returns, as its tag,
        // name, degree increment and signature are read from there.
        const zq::FunCodeRecord* rec = zq::findFunCode(r.code);
        catalog.registerFunction(r.code, rec->tag, rec->name, rec->nonlinear, r.shapeFn, r.evalFn,
                                 rec->signature);
    }
    return true;
}();

}  // namespace
