// The one-variable penalties under test, each with its scalar penalty h for
// the reference computations.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prox/scalar/ScalarPenalties.h"

namespace scalartest {

// h carries neither weight nor step; a reference objective multiplies it by both, while make
// builds the weight into the library object.
struct Penalty {
    std::string label;
    std::function<std::shared_ptr<zq::BatchScalarProxFun>(double w, const zq::Var& x)> make;
    std::function<double(double)> h;  // +inf outside the domain
    // Tells a test to start its search at 0 and to expect negative inputs lifted to 0 at step
    // zero. Starting at 0 also keeps a zero step from multiplying an infinite h, which would give
    // NaN.
    bool nonnegativeDomain = false;
};

inline std::vector<Penalty> penaltyCatalog() {
    std::vector<Penalty> out;
    auto huber = [](double delta) {
        return Penalty{"Huber " + std::to_string(delta),
                       [delta](double w, const zq::Var& x) { return std::make_shared<zq::Huber>(w, x, delta); },
                       [delta](double x) {
                           // The branches meet at |x| = delta, where both give delta^2 / 2. With
                           // delta 1, x = 3 gives 3 - 0.5 = 2.5.
                           return std::fabs(x) <= delta ? 0.5 * x * x : delta * std::fabs(x) - 0.5 * delta * delta;
                       }};
    };
    out.push_back(huber(1.0));
    out.push_back(huber(0.5));
    out.push_back({"SquaredHinge", [](double w, const zq::Var& x) { return std::make_shared<zq::SquaredHinge>(w, x); },
                   [](double x) { return std::pow(std::fmax(0.0, 1.0 - x), 2); }});
    out.push_back({"SquaredBathtub 1",
                   [](double w, const zq::Var& x) { return std::make_shared<zq::SquaredBathtub>(w, x, 1.0); },
                   [](double x) { return 0.5 * std::pow(std::fmax(0.0, std::fabs(x) - 1.0), 2); }});
    out.push_back({"Bathtub 1", [](double w, const zq::Var& x) { return std::make_shared<zq::Bathtub>(w, x, 1.0); },
                   [](double x) { return std::fmax(0.0, std::fabs(x) - 1.0); }});
    // Slope -1 left of zero and 2 right of it: h(-2) = 2 and h(3) = 6.
    out.push_back({"Thresholder -1 2",
                   [](double w, const zq::Var& x) { return std::make_shared<zq::Thresholder>(w, x, -1.0, 2.0); },
                   [](double x) { return -1.0 * std::fmin(x, 0.0) + 2.0 * std::fmax(x, 0.0); }});
    // 4.0 / 3.0 has to stay a quotient, since an exponent one bit away is solved by the search
    // instead of the closed form. No exponent is below 1, which keeps h convex for the reference
    // minimiser.
    for (double p : {1.0, 4.0 / 3.0, 1.5, 2.0, 2.5, 3.0, 4.0, 1.7, 1.2, 5.5}) {
        out.push_back({"Power " + std::to_string(p),
                       [p](double w, const zq::Var& x) { return std::make_shared<zq::Power>(w, x, p); },
                       [p](double x) { return std::pow(std::fabs(x), p); }});
    }
    for (double p : {1.0, 2.0, 3.0, 1.5}) {
        out.push_back({"NegativeRoot " + std::to_string(p),
                       [p](double w, const zq::Var& x) { return std::make_shared<zq::NegativeRoot>(w, x, p); },
                       [p](double x) { return x >= 0.0 ? -std::pow(x, 1.0 / p) : HUGE_VAL; }, true});
    }
    return out;
}

}  // namespace scalartest
