#include "sdk/FunctionCatalog.h"

#include <cctype>

#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkShape.h"
#include "sdk/SdkTensor.h"

FunctionCatalog& FunctionCatalog::instance() {
    static FunctionCatalog catalog;
    return catalog;
}

void FunctionCatalog::registerFunction(int code, const char* tag, const char* name, int nonlinear,
                                       ShapeFn shapeFn, EvalFn evalFn, const char* signature) {
    FunInfo info;
    info.shapeFn = shapeFn;
    info.evalFn = evalFn;
    info.nonlinear = nonlinear;
    for (int i = 0; i < 3 && tag && tag[i]; ++i)
        info.tag[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag[i])));
    info.name = name ? name : "";
    info.signature = signature ? signature : "";
    entries_.emplace(code, info);  // keeps an existing entry
}

const FunInfo* FunctionCatalog::find(int code) const {
    auto it = entries_.find(code);
    return it == entries_.end() ? nullptr : &it->second;
}

bool FunctionCatalog::argCountFits(int code, int nargs) {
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
    if (int rc = sdk::checkElementCount(expected, sdk::kMaxTensorElements)) return rc;
    SdkTensor out;
    if (int rc = info->evalFn(args, out)) return rc;
    result = std::move(out);
    return ADMM_OKAY;
}

// The 40 built-in functions. They are registered here, next to the
// catalogue, so that linking the catalogue always brings them in.
namespace {

using namespace funcs;

const FunctionRegistrar kAbs(101, "ABS", "abs", 1, shapeSame, evalAbs, "");
const FunctionRegistrar kExp(102, "EXP", "exp", 1, shapeSame, evalExp, "");
const FunctionRegistrar kNm1(103, "NM1", "norm", 1, shapeNorm1, evalNorm1, "x, ord:1");
const FunctionRegistrar kNm2(104, "NM2", "norm", 1, shapeNorm2, evalNorm2, "x, ord:2");
const FunctionRegistrar kNmf(105, "NMF", "norm", 1, shapeNormFro, evalNormFro, "x, ord:'fro'");
const FunctionRegistrar kEnt(106, "ENT", "entropy", 1, shapeSame, evalEntropy, "");
const FunctionRegistrar kLog(107, "LOG", "log", 1, shapeSame, evalLog, "");
const FunctionRegistrar kSqr(109, "SQR", "square", 1, shapeSame, evalSquare, "");
const FunctionRegistrar kSqt(110, "SQT", "sqrt", 1, shapeSame, evalSqrt, "");
const FunctionRegistrar kSum(111, "SUM", "sum", 0, shapeScalar, evalSum, "");
const FunctionRegistrar kDia(112, "DIA", "diag", 1, shapeDiag, evalDiag, "");
const FunctionRegistrar kLgd(113, "LGD", "log_det", 1, shapeLogDet, evalLogDet, "");
const FunctionRegistrar kTra(114, "TRA", "trace", 1, shapeTrace, evalTrace, "");
const FunctionRegistrar kNmi(116, "NMI", "norm", 1, shapeNorm1, evalNormInf, "x, ord:inf");
const FunctionRegistrar kNmd(117, "NMD", "norm", 1, shapeNormNone, evalNormNone, "x, ord=None");
const FunctionRegistrar kMax(118, "MAX", "max", 1, shapeScalar, evalMax, "");
const FunctionRegistrar kMin(119, "MIN", "min", 1, shapeScalar, evalMin, "");
const FunctionRegistrar kNmn(121, "NMN", "norm", 1, shapeNorm1, evalNormNuc, "x, ord:'nuc'");
const FunctionRegistrar kShg(122, "SHG", "squared_hinge", 1, shapeSame, evalSquaredHinge, "");
const FunctionRegistrar kMxm(201, "MXM", "maximum", 1, shapeBroadcast, evalMaximum, "x, const b");
const FunctionRegistrar kMim(202, "MIM", "minimum", 1, shapeBroadcast, evalMinimum, "x, const b");
const FunctionRegistrar kPow(203, "POW", "power", 1, shapeBroadcast, evalPower, "x, const p");
const FunctionRegistrar kLgt(204, "LGT", "logistic", 1, shapeBroadcast, evalLogistic,
                             "x, const b=1");
const FunctionRegistrar kHub(205, "HUB", "huber", 1, shapeBroadcast, evalHuber, "x, const delta=1");
const FunctionRegistrar kDkl(206, "DKL", "kl_div", 1, shapeBroadcast, evalKlDiv, "p, q");
const FunctionRegistrar kBtb(207, "BTB", "bathtub", 1, shapeBroadcast, evalBathtub,
                             "x, const delta=1");
const FunctionRegistrar kSqb(208, "SQB", "squared_bathtub", 1, shapeBroadcast, evalSquaredBathtub,
                             "x, const delta=1");
const FunctionRegistrar kVap(209, "VAP", "vapnik", 1, shapeNorm1, evalVapnik, "x, const epsilon=0");
const FunctionRegistrar kCvs(210, "CVS", "conv2d", 0, shapeConvSame, evalConvSame,
                             "x, const k, mode='same'");
const FunctionRegistrar kCvv(211, "CVV", "conv2d", 0, shapeConvValid, evalConvValid,
                             "x, const k, mode:'valid'");
const FunctionRegistrar kCvf(212, "CVF", "conv2d", 0, shapeConvFull, evalConvFull,
                             "x, const k, mode:'full'");
const FunctionRegistrar kCrs(220, "CRS", "corr2d", 0, shapeConvSame, evalCorrSame,
                             "x, const k, mode='same'");
const FunctionRegistrar kCrv(221, "CRV", "corr2d", 0, shapeConvValid, evalCorrValid,
                             "x, const k, mode:'valid'");
const FunctionRegistrar kCrf(222, "CRF", "corr2d", 0, shapeConvFull, evalCorrFull,
                             "x, const k, mode:'full'");
const FunctionRegistrar kTv2(223, "TV2", "tv2d", 1, shapeTv2d, evalTv2d, "x, const p=1");
const FunctionRegistrar kInr(301, "INR", "inrange", 1, shapeBroadcast, evalInrange,
                             "x, const lb, const ub");
const FunctionRegistrar kTv1(302, "TV1", "tv1d", 1, shapeTv1d, evalTv1d,
                             "x, const w = 1, const p = 1");
const FunctionRegistrar kScl(303, "SCL", "scalene", 1, shapeBroadcast, evalScalene,
                             "x, const a=-1, const b=1");
const FunctionRegistrar kHst(901, "HST", "hstack", 1, shapeHstack, evalHstack, "");
const FunctionRegistrar kVst(902, "VST", "vstack", 1, shapeVstack, evalVstack, "");

}  // namespace
