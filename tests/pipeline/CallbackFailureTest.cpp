// A user function whose callback reports failure during the solve: the call
// still returns, but the status, the message and the log name the failure,
// and the variables hold no made-up solution.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "util/Log.h"

namespace callback_failure_test {

namespace {

using namespace e2e;

const char* const kCallbackFailureText = "a user-defined function's callback reported failure (UDFArgminError)";

// 1/2 ||z - c||^2 whose prox succeeds `okCalls` times and then fails.
struct FlakyDistance {
    std::vector<double> c;
    int okCalls = 0;
    int proxCalls = 0;
};

int flakyValue(void* ctx, int, int*, int*, double* x, double* out) {
    const auto& f = *static_cast<const FlakyDistance*>(ctx);
    double s = 0;
    for (std::size_t i = 0; i < f.c.size(); ++i) s += 0.5 * (x[i] - f.c[i]) * (x[i] - f.c[i]);
    *out = s;
    return 0;
}
int flakyProx(void* ctx, double lambda, int, int*, int*, double* x) {
    auto& f = *static_cast<FlakyDistance*>(ctx);
    if (f.proxCalls++ >= f.okCalls) return 7;
    for (std::size_t i = 0; i < f.c.size(); ++i) x[i] = (x[i] + lambda * f.c[i]) / (1 + lambda);
    return 0;
}

int flakyCode() {
    static const int code = [] {
        int c = -1;
        EXPECT_EQ(admm_custom_udf("flaky_dist", flakyValue, flakyProx, &c), ADMM_OKAY);
        return c;
    }();
    return code;
}

// Collects the library's log output while alive.
class LogCapture {
public:
    LogCapture() {
        previous_ = util::setLogSink([this](util::LogLevel, std::string_view text) { text_ += text; });
    }
    ~LogCapture() { util::setLogSink(std::move(previous_)); }
    const std::string& text() const { return text_; }

private:
    util::LogSink previous_;
    std::string text_;
};

struct Case {
    const char* name;
    int okCalls;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CallbackFailure : public ::testing::TestWithParam<Case> {};

// min f(x) s.t. sum(x) = 1, f the flaky distance to (1, 2, 3).
TEST_P(CallbackFailure, ReachesTheCallerAsAnExceptionEndedSolve) {
    Model m("flaky");
    SdkModel* h = m.h;
    FlakyDistance f{{1, 2, 3}, GetParam().okCalls, 0};
    const int x = var(h, {3}, "x");
    m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);
    m.objective(m.udf(flakyCode(), {x}, {V}, &f));

    const char* msg = nullptr;
    std::string log;
    {
        LogCapture capture;
        EXPECT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY);
        log = capture.text();
    }
    EXPECT_GT(f.proxCalls, f.okCalls) << "the failing call was never made";
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 8);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, kCallbackFailureText);
    // The run hands back no values: the buffers keep their zero fill, not
    // the iterate the solver had reached when the callback failed.
    std::vector<double> s(3, -1.0);
    ASSERT_EQ(admm_get_var_solution(h, x, s.data()), ADMM_OKAY);
    EXPECT_EQ(s, std::vector<double>(3, 0.0));
    EXPECT_NE(log.find(kCallbackFailureText), std::string::npos) << log;

    // Nothing of the failure sticks to the model: once the callback behaves,
    // the next solve reports success and the projection of c onto sum(x) = 1.
    f.okCalls = 1 << 30;
    msg = nullptr;
    {
        LogCapture quiet;
        ASSERT_EQ(admm_optimize(h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY);
    }
    EXPECT_STREQ(msg, "Nothing wrong");
    ASSERT_EQ(admm_get_int_attr(h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(admm_get_var_solution(h, x, s.data()), ADMM_OKAY);
    const double shift = 5.0 / 3;
    for (int i = 0; i < 3; ++i) expectNear(s[i], i + 1 - shift, "x entry " + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Failures, CallbackFailure,
                         ::testing::Values(Case{"OnTheFirstCall", 0}, Case{"AfterSomeIterations", 5}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace callback_failure_test
