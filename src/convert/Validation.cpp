// The checks a function node passes before it is converted: node, shape,
// kind, then the kind's rule for weight and scale and its argument signature.
#include <sstream>
#include <string>

#include "convert/ENodeConverter.h"
#include "tree/ENode.h"
#include "util/Log.h"

namespace zq {

namespace {

enum class WeightRule { Signed, Positive, Nonzero, Free };

WeightRule weightRuleOf(unsigned kind) {
    switch (kind) {
        case USER_MAX:
        case USER_SUM_FOR:
        case USER_RANK:
        case USER_VAPNIK:
        case USER_GQUAD:
        case USER_INDICATOR_PSD:
        case USER_TRACE:
        case USER_LOG_DET:
        case USER_INDICATOR_NORM:
        case USER_INDICATOR_SOC:
        case USER_TV1D:
        case USER_TV2D:
        case USER_UDF_PO:
            return WeightRule::Positive;
        case USER_NORM:
            return WeightRule::Nonzero;
        case USER_MIN:
            return WeightRule::Free;
        default:
            return WeightRule::Signed;
    }
}

// Elements of both signs, read column by column.
bool hasMixedSigns(const Value& s) {
    bool pos = false;
    bool neg = false;
    for (int i = 0; i < s.cols; ++i)
        for (int j = 0; j < s.rows; ++j) {
            const double v = s.getBroadcast(j, i);
            if (v > 0.0) pos = true;
            if (v < 0.0) neg = true;
            if (pos && neg) return true;
        }
    return false;
}

bool weightAccepted(WeightRule rule, double weight, const ValuePtr& scale) {
    switch (rule) {
        case WeightRule::Signed:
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

bool ENodeConverterCore::validate(std::string* reason) const {
    auto refuse = [&](const std::string& line, const char* silent) {
        if (!line.empty()) report(line);
        if (reason != nullptr) *reason = line.empty() ? std::string(silent) : line.substr(0, line.size() - 1);
        return false;
    };
    if (node == nullptr) return refuse("[valid] no node\n", nullptr);
    if (!node->checkScalarObjective()) return refuse("[valid] node invalid\n", nullptr);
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
    if (!weightAccepted(weightRuleOf(kind_), weight, scale))
        return refuse("", "weight or scale not accepted (the term's sign or constant factor does not "
                          "suit the function)");
    if (!checkArguments())
        return refuse("", "arguments not accepted (their number, or a constant where the function "
                          "requires one)");
    return true;
}

bool ENodeConverterCore::checkArguments() const {
    const std::size_t n = args.size();
    auto isConst = [&](std::size_t i) { return !args[i].hasVarTerm(); };
    auto isNumber = [&](std::size_t i) { return args[i].terms.empty(); };
    const auto& ints = node->intParams;
    const auto& strs = node->strParams;
    switch (kind_) {
        case USER_ZERO:
            return n == 0;
        case USER_ABS:
        case USER_EXP:
        case USER_SQUARED_HINGE:
        case USER_LOG:
        case USER_NEG_LOG:
        case USER_NEG_ENTROPY:
        case USER_INVERSE:
        case USER_SUM_FOR:
        case USER_RANK:
        case USER_INDICATOR_PSD:
            return n == 1;
        case USER_POWER:
        case USER_NEG_ROOT:
            return n == 2 && isNumber(1);
        case USER_HUBER:
            return n == 1 || (n == 2 && args[1].constant >= 0.0);
        case USER_IN_RANGE:
        case USER_SCALENE:
            return n == 3 && isConst(1) && isConst(2);
        case USER_LOGISTIC:
        case USER_MAXIMUM:
            return n == 2 && isConst(1);
        case USER_MAX:
        case USER_MIN:
            return n == 1 && ints.size() <= 1;
        case USER_SQUARE:
            return n >= 1;
        case USER_NORM:
            return n >= 1 && !ints.empty();
        case USER_VAPNIK:
            return n == 1 || (n == 2 && isNumber(1) && args[1].constant >= 0.0);
        case USER_GQUAD:
            // Without arguments there is no second form to look at.
            return n == 1 || ((n == 2 || n == 3) && isConst(1));
        case USER_TRACE:
            return n == 1 && node->isSquareShape();
        case USER_LOG_DET:
            return n == 1 && args[0].rows() == args[0].cols();
        case USER_INDICATOR_NORM:
            return n == 2 && isNumber(1) &&
                   (!ints.empty() || (!strs.empty() && (strs[0] == "inf" || strs[0] == "nuc")));
        case USER_INDICATOR_SOC:
            return n >= 2;
        case USER_KL_DIV:
            return n == 2;
        case USER_TV1D:
            return n == 2 && isConst(1) && ints.size() == 1 && ints[0] > 0;
        case USER_TV2D:
            return n == 1 || (n == 2 && isNumber(1));
        case USER_UDF_PO: {
            if (!node->isFunction() || node->funType != USER_UDF_PO) return false;
            const UdfInfo* info = node->udfInfo();
            return info != nullptr && info->valueFn != nullptr && (info->proxFn != nullptr || info->gradFn != nullptr);
        }
        case USER_BATHTUB:
        case USER_SQUARED_BATHTUB:
            return n == 1 || (n == 2 && isConst(1));
        default:
            return false;
    }
}

}  // namespace zq
