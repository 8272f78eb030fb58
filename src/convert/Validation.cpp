// The checks a function node passes before it is converted: node, shape,
// kind, then the kind's rule for weight and scale and its argument signature.
#include <array>
#include <sstream>
#include <string>

#include "convert/ENodeConverter.h"
#include "tree/ENode.h"
#include "util/FunctionKinds.h"
#include "util/Log.h"

namespace zq {

namespace {

using WeightRule = FunWeightRule;

// A kind without a record falls back to Signed, the rule that still accepts a scale. A kind number
// past the rule table is refused later, by checkArguments.
WeightRule weightRuleOf(unsigned kind) {
    const FunKindRecord* rec = findFunKind(kind);
    return rec ? rec->weight : WeightRule::Signed;
}

// Elements of both signs, read column by column.
bool hasMixedSigns(const Value& s) {
    bool pos = false;
    bool neg = false;
    for (int i = 0; i < s.cols; ++i)
        for (int j = 0; j < s.rows; ++j) {
            // Zeros set neither flag: {0, 2, 0} is not mixed, while {2, 0, -1} is, and the scan
            // ends at the -1.
            const double v = s.getBroadcast(j, i);
            if (v > 0.0) pos = true;
            if (v < 0.0) neg = true;
            if (pos && neg) return true;
        }
    return false;
}

// A null scale means the term has no elementwise factors. Signed is the one rule that admits a
// scale; Free looks at the scale alone, so even a zero weight passes it.
bool weightAccepted(WeightRule rule, double weight, const ValuePtr& scale) {
    switch (rule) {
        case WeightRule::Signed:
            // The scale may be negative throughout but must not change sign: weight -2 with scale
            // {1, 3} passes, with {1, -3} it is refused.
            return weight != 0.0 && !(scale && hasMixedSigns(*scale));
        case WeightRule::Positive:
            return !scale && weight > 0.0;
        case WeightRule::Nonzero:
            return !scale && weight != 0.0;
        case WeightRule::Free:
            return !scale;
    }
    return false;
}

void report(const std::string& line) { util::logText(util::LogLevel::Error, line); }

}  // namespace

// The order matters: the null test comes before the calls on node, and the kind is matched before
// its weight rule and argument signature are applied. The first failing check decides the reason;
// on success *reason is left as it was.
bool ENodeConverterCore::validate(std::string* reason) const {
    // Returns false so that callers can return its result directly. A non-empty line is logged
    // and, less its final newline, becomes the reason. An empty line logs nothing and hands over
    // `silent`, which therefore must not be null in that case.
    auto refuse = [&](const std::string& line, const char* silent) {
        if (!line.empty()) report(line);
        if (reason != nullptr) *reason = line.empty() ? std::string(silent) : line.substr(0, line.size() - 1);
        return false;
    };
    if (node == nullptr) return refuse("[valid] no node\n", nullptr);
    if (!node->checkScalarObjective()) return refuse("[valid] node invalid\n", nullptr);
    // A converter with is_sum set takes a node of another shape as well; without it the node
    // itself must be scalar.
    if (!is_sum && !node->isScalarShape()) {
        std::ostringstream os;
        os << "[valid] not scalar, is_sum=" << is_sum << "\n";
        return refuse(os.str(), nullptr);
    }
    if (!node->isFunction()) return refuse("[valid] not fun\n", nullptr);
    if (static_cast<unsigned>(node->funType) != kind_) {
        std::ostringstream os;
        os << "[valid] type mismatch: " << node->funType << " vs " << kind_ << "\n";
        return refuse(os.str(), nullptr);
    }
    // From here on refusals are silent: the caller gets the text through `reason`, but nothing
    // goes to the log.
    if (!weightAccepted(weightRuleOf(kind_), weight, scale))
        return refuse("", "weight or scale not accepted (the term's sign or constant factor does not "
                          "suit the function)");
    if (!checkArguments())
        return refuse("", "arguments not accepted (their number, or a constant where the function "
                          "requires one)");
    return true;
}

namespace {

// What the argument signatures read.
struct ArgumentCheck {
    // The members refer to data of the converter and its node, so a check must not outlive them.
    // checkArguments fills them by position, so reordering the fields means reordering its
    // initializer.
    const std::vector<Linear>& args;
    const ENode* node;
    std::size_t n;
    const std::vector<int>& ints;
    const std::vector<std::string>& strs;
    // Neither this nor isNumber checks i, so the signatures compare n first and rely on
    // short-circuit evaluation.
    bool isConst(std::size_t i) const { return !args[i].hasVarTerm(); }
    // Stricter than isConst: no terms at all may remain, which lets a caller read the value from
    // args[i].constant.
    bool isNumber(std::size_t i) const { return args[i].terms.empty(); }

    bool noArgument() const {
        return n == 0;
    }

    bool oneArgument() const {
        return n == 1;
    }

    bool argumentAndNumber() const {
        return n == 2 && isNumber(1);
    }

    bool argsHuber() const {
        return n == 1 || (n == 2 && args[1].constant >= 0.0);
    }

    bool argumentAndTwoConstants() const {
        return n == 3 && isConst(1) && isConst(2);
    }

    bool argumentAndConstant() const {
        return n == 2 && isConst(1);
    }

    // The axis is an integer parameter of the node, not an argument; it may be left out, but two
    // are refused.
    bool argumentAndAxis() const {
        return n == 1 && ints.size() <= 1;
    }

    bool someArguments() const {
        return n >= 1;
    }

    bool argsNorm() const {
        return n >= 1 && !ints.empty();
    }

    // The optional second argument must be a plain number; 0 passes, and NaN fails because the
    // comparison is false.
    bool argsVapnik() const {
        return n == 1 || (n == 2 && isNumber(1) && args[1].constant >= 0.0);
    }

    // With two or three arguments the second must be constant; a third is accepted whatever it
    // holds.
    bool argsGquad() const {
        // Without arguments there is no second form to look at.
        return n == 1 || ((n == 2 || n == 3) && isConst(1));
    }

    bool argsTrace() const {
        return n == 1 && node->isSquareShape();
    }

    bool argsLogDet() const {
        return n == 1 && args[0].rows() == args[0].cols();
    }

    // The norm is named either by an integer parameter or by the string "inf" or "nuc"; the
    // emptiness test guards strs[0].
    bool argsIndicatorNorm() const {
        return n == 2 && isNumber(1) &&
               (!ints.empty() || (!strs.empty() && (strs[0] == "inf" || strs[0] == "nuc")));
    }

    bool argsIndicatorSoc() const {
        return n >= 2;
    }

    bool argsKlDiv() const {
        return n == 2;
    }

    // buildTV1D reads the single integer as p and divides by it, hence exactly one and above 0.
    // The second argument need not be a single number, since that builder also takes a weight per
    // difference.
    bool argsTv1d() const {
        return n == 2 && isConst(1) && ints.size() == 1 && ints[0] > 0;
    }

    // This settles just that the second argument is a number; buildTV2D itself refuses orders
    // other than 1 and 2.
    bool argsTv2d() const {
        return n == 1 || (n == 2 && isNumber(1));
    }

    // A value callback is required, and beside it a prox or a gradient callback; either of the two
    // is enough. The number of arguments is not looked at.
    bool argsUdfPo() const {
        if (!node->isFunction() || node->funType != USER_UDF_PO) return false;
        const UdfInfo* info = node->udfInfo();
        return info != nullptr && info->valueFn != nullptr && (info->proxFn != nullptr || info->gradFn != nullptr);
    }

    bool argumentAndOptionalConstant() const {
        return n == 1 || (n == 2 && isConst(1));
    }
};

using ArgumentRule = bool (ArgumentCheck::*)() const;

// The argument signature of each kind, indexed like the kind records; null
// for the kinds no converter takes.

constexpr std::array<ArgumentRule, kFunKindCount> makeArgumentRules() {
    // Value-initialized, so a kind that gets no entry below keeps a null pointer, which
    // checkArguments turns into a refusal.
    std::array<ArgumentRule, kFunKindCount> r{};
    r[USER_ZERO] = &ArgumentCheck::noArgument;
    r[USER_ABS] = &ArgumentCheck::oneArgument;
    r[USER_EXP] = &ArgumentCheck::oneArgument;
    r[USER_SQUARED_HINGE] = &ArgumentCheck::oneArgument;
    r[USER_LOG] = &ArgumentCheck::oneArgument;
    r[USER_NEG_LOG] = &ArgumentCheck::oneArgument;
    r[USER_NEG_ENTROPY] = &ArgumentCheck::oneArgument;
    r[USER_INVERSE] = &ArgumentCheck::oneArgument;
    r[USER_SUM_FOR] = &ArgumentCheck::oneArgument;
    r[USER_RANK] = &ArgumentCheck::oneArgument;
    r[USER_INDICATOR_PSD] = &ArgumentCheck::oneArgument;
    r[USER_POWER] = &ArgumentCheck::argumentAndNumber;
    r[USER_NEG_ROOT] = &ArgumentCheck::argumentAndNumber;
    r[USER_HUBER] = &ArgumentCheck::argsHuber;
    r[USER_IN_RANGE] = &ArgumentCheck::argumentAndTwoConstants;
    r[USER_SCALENE] = &ArgumentCheck::argumentAndTwoConstants;
    r[USER_LOGISTIC] = &ArgumentCheck::argumentAndConstant;
    r[USER_MAXIMUM] = &ArgumentCheck::argumentAndConstant;
    r[USER_MAX] = &ArgumentCheck::argumentAndAxis;
    r[USER_MIN] = &ArgumentCheck::argumentAndAxis;
    r[USER_SQUARE] = &ArgumentCheck::someArguments;
    r[USER_NORM] = &ArgumentCheck::argsNorm;
    r[USER_VAPNIK] = &ArgumentCheck::argsVapnik;
    r[USER_GQUAD] = &ArgumentCheck::argsGquad;
    r[USER_TRACE] = &ArgumentCheck::argsTrace;
    r[USER_LOG_DET] = &ArgumentCheck::argsLogDet;
    r[USER_INDICATOR_NORM] = &ArgumentCheck::argsIndicatorNorm;
    r[USER_INDICATOR_SOC] = &ArgumentCheck::argsIndicatorSoc;
    r[USER_KL_DIV] = &ArgumentCheck::argsKlDiv;
    r[USER_TV1D] = &ArgumentCheck::argsTv1d;
    r[USER_TV2D] = &ArgumentCheck::argsTv2d;
    r[USER_UDF_PO] = &ArgumentCheck::argsUdfPo;
    r[USER_BATHTUB] = &ArgumentCheck::argumentAndOptionalConstant;
    r[USER_SQUARED_BATHTUB] = &ArgumentCheck::argumentAndOptionalConstant;
    return r;
}

// Built at compile time, so a kind code outside the table stops the build instead of writing past
// the array.
constexpr std::array<ArgumentRule, kFunKindCount> kArgumentRules = makeArgumentRules();

}  // namespace

// Needs a non-null node, which validate has established before calling. The bound on kind_ is
// tested before the table is indexed.
bool ENodeConverterCore::checkArguments() const {
    const ArgumentRule rule = kind_ < kFunKindCount ? kArgumentRules[kind_] : nullptr;
    if (!rule) return false;
    const ArgumentCheck check{args, node, args.size(), node->intParams, node->strParams};
    return (check.*rule)();
}

}  // namespace zq
