#include "analysis/FunctionValue.h"

#include <cmath>
#include <limits>

#include "vars/FunctionNames.h"

namespace zq {

bool hasFunctionValue(int k) {
    switch (k) {
    case USER_ABS: case USER_EXP: case USER_POWER: case USER_NEG_ROOT: case USER_HUBER:
    case USER_SQUARED_HINGE: case USER_IN_RANGE: case USER_LOG: case USER_NEG_LOG: case USER_LOGISTIC:
    case USER_NEG_ENTROPY: case USER_MAXIMUM: case USER_INVERSE: case USER_SQUARE: case USER_KL_DIV:
    case USER_SQRT: case USER_BATHTUB: case USER_SQUARED_BATHTUB: case USER_SCALENE:
        return true;
    default:
        return false;
    }
}

std::optional<double> functionValueAt(int k, double x, double a, double b) {
    const double inf = std::numeric_limits<double>::infinity();
    if (std::isnan(x)) return std::nullopt;
    double r;
    switch (k) {
    case USER_ABS: r = std::fabs(x); break;
    case USER_EXP: r = std::exp(x); break;
    case USER_POWER: r = std::pow(x, a); break;
    case USER_NEG_ROOT:
        if (std::fabs(a) < 1e-30) return std::nullopt;
        if (a > 0 ? x < 0 : x <= 0) return std::nullopt;
        r = -std::pow(x, 1.0 / a);
        break;
    case USER_HUBER: {
        double m = a, ax = std::fabs(x);
        r = m >= ax ? 0.5 * x * x : m * ax - 0.5 * m * m;
        break;
    }
    case USER_SQUARED_HINGE: {
        double d = std::max(1.0 - x, 0.0);
        r = d * d;
        break;
    }
    case USER_IN_RANGE: r = (a <= x && x <= b) ? 0.0 : inf; break;
    case USER_LOG:
        if (!(x > 0)) return std::nullopt;
        r = std::log(x);
        break;
    case USER_NEG_LOG:
        if (!(x > 0)) return std::nullopt;
        r = -std::log(x);
        break;
    case USER_LOGISTIC: r = std::log(std::exp(x) + 1.0); break;
    case USER_NEG_ENTROPY:
        if (x < 0) return std::nullopt;
        r = x > 0 ? x * std::log(x) : 0.0;
        break;
    case USER_MAXIMUM: r = std::max(a, x); break;
    case USER_INVERSE:
        if (!(x > 0)) return std::nullopt;
        r = 1.0 / x;
        break;
    case USER_SQUARE: r = x * x; break;
    case USER_KL_DIV:
        if (x > 0 && a > 0)
            r = x * std::log(x / a);
        else if (x == 0 && a > 0)
            r = 0.0;
        else
            r = inf;
        break;
    case USER_SQRT:
        if (x < 0) return std::nullopt;
        r = std::sqrt(x);
        break;
    case USER_BATHTUB: r = std::max(0.0, std::fabs(x) - a); break;
    case USER_SQUARED_BATHTUB: {
        double d = std::fabs(x) - a;
        r = d < 0 ? 0.0 : 0.5 * d * d;
        break;
    }
    case USER_SCALENE: r = x < 0 ? a * x : b * x; break;
    default: return std::nullopt;
    }
    if (std::isnan(r)) return std::nullopt;
    return r;
}

}  // namespace zq
