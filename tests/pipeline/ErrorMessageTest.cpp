// Models the solver refuses, through the C interface alone: each ends in its
// run code and a message that says what failed, never in a bare
// "std::exception" or an empty text.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/OptimizeRun.h"
#include "sdk/SolveRun.h"

namespace error_message_test {

namespace {

// An index says nothing about what it refers to, so each operand travels with one of these kinds:
// V for what var() returns, D for dense() and num(), E for the result of a function or an
// arithmetic call.
constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D;

// Owns one model for the length of a scope. The constructor can only use EXPECT_EQ, because a
// fatal ASSERT needs a function that can return void.
struct Handle {
    SdkModel* h = nullptr;
    Handle() { EXPECT_EQ(admm_create(&h, "t", nullptr, nullptr), ADMM_OKAY); }
    ~Handle() { admm_destroy(h); }
};

// Model building through the C interface; a refused call fails the row.
struct Ops {
    // Borrowed from a Handle, which must outlive this object; nothing here destroys it.
    SdkModel* h;
    // Takes out by reference because the calls below fill their index while the first argument is
    // being evaluated, and C++ leaves the order of arguments open. Passed by value, the index
    // could be copied while it is still -1; the reference is read only in the body, after the call
    // has returned.
    int check(int rc, const int& out) {
        EXPECT_EQ(rc, ADMM_OKAY);
        return out;
    }
    int var(std::vector<int> dims, int attrs = 0) {
        int i = -1;
        return check(
            admm_add_var(h, static_cast<int>(dims.size()), dims.data(), nullptr, attrs, &i), i);
    }
    int dense(std::vector<int> dims, std::vector<double> v) {
        int i = -1;
        return check(admm_add_dense(h, static_cast<int>(dims.size()), dims.data(), v.data(), &i),
                     i);
    }
    // An empty shape means a scalar: rank 0 with one value. var({}) makes a scalar variable in the
    // same way.
    int num(double x) { return dense({}, {x}); }
    int fun(int code, int a, int ka) {
        int i = -1;
        return check(admm_add_unary_fun(h, code, a, ka, &i), i);
    }
    int fun2(int code, int a, int ka, int b, int kb) {
        int i = -1;
        return check(admm_add_binary_fun(h, code, a, ka, b, kb, &i), i);
    }
    int abs(int a, int ka) { return fun(101, a, ka); }
    int pow(int a, int ka, int b, int kb) {
        int i = -1;
        return check(admm_add_expr_pow(h, a, ka, b, kb, &i), i);
    }
    int sum(int a, int ka) { return fun(111, a, ka); }
    int square(int a, int ka) { return fun(109, a, ka); }
    int sub(int a, int ka, int b, int kb) {
        int i = -1;
        return check(admm_add_expr_sub(h, a, ka, b, kb, &i), i);
    }
    int mul(int a, int ka, int b, int kb) {
        int i = -1;
        return check(admm_add_expr_mul(h, a, ka, b, kb, &i), i);
    }
    int div(int a, int ka, int b, int kb) {
        int i = -1;
        return check(admm_add_expr_div(h, a, ka, b, kb, &i), i);
    }
    int trans(int a, int ka) {
        int i = -1;
        return check(admm_add_expr_trans(h, a, ka, &i), i);
    }
    int reshape(int a, int ka, std::vector<int> dims) {
        int i = -1;
        return check(
            admm_add_expr_reshape(h, a, ka, static_cast<int>(dims.size()), dims.data(), &i), i);
    }
    // Takes start up to but not including stop, with step 1 on each axis. The rank comes from
    // start alone, so stop must be just as long: {0, 0} to {1, 1} on a matrix gives its 1 by 1
    // corner.
    int slice(int a, int ka, std::vector<int> start, std::vector<int> stop) {
        int i = -1;
        std::vector<int> step(start.size(), 1);
        return check(admm_add_expr_slice(h, a, ka, static_cast<int>(start.size()), start.data(),
                                         stop.data(), step.data(), &i),
                     i);
    }
    // args and kinds are parallel: kinds[i] belongs to args[i], and only the length of args is
    // passed on.
    int stack(int code, std::vector<int> args, std::vector<int> kinds) {
        int i = -1;
        return check(admm_add_variadic_fun(h, code, static_cast<int>(args.size()), args.data(),
                                           kinds.data(), &i),
                     i);
    }
    void constr(int a, int ka, int sense, int b, int kb) {
        int i = -1;
        check(admm_add_constr(h, a, ka, sense, b, kb, &i), i);
    }
    // Setting an objective yields no index, so the 0 is only a placeholder for check. A test that
    // expects the refusal has to call admm_set_objective itself, since this method would fail the
    // test.
    void objective(int e) { check(admm_set_objective(h, e), 0); }
};

// Records the run's own code, which admm_optimize reports as OPTIMIZER_ERROR.
class RunCode {
public:
    // Installs a hook that holds this object's address and keeps the hook it replaces. The object
    // must therefore stay where it is for as long as the hook is installed.
    RunCode() {
        previous_ =
            setOptimizeRun([this](SdkModel* m, SolveResult* r, const int32_t* i, const double* d,
                                  void* u1, void* u2, const char* log, const char** msg) {
                // Runs the real implementation and hands its result back unchanged, so
                // admm_optimize behaves as it would without the hook; the only addition is the
                // stored copy.
                code = zq::optimizeRunImpl(m, r, i, d, u1, u2, log, msg);
                return code;
            });
    }
    // Puts the earlier hook back; otherwise a later run would call a lambda whose captured object
    // no longer exists.
    ~RunCode() { setOptimizeRun(std::move(previous_)); }
    int code = -1;

private:
    OptimizeRunFn previous_;
};

struct Row {
    const char* name;
    // Builds the model through calls that must all succeed, so the refusal has to come from the
    // run and not from the building.
    std::function<void(Ops&)> build;
    int code;                           // the run's return code
    std::vector<const char*> contains;  // parts the message must hold
};

// One hook serves the whole table, while each row gets its own model, so indices and state start
// afresh in every row.
void runRows(const std::vector<Row>& rows) {
    RunCode run;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Handle m;
        Ops o{m.h};
        row.build(o);
        const char* msg = nullptr;
        // Cleared before each run, so a run that never reaches the hook cannot pass on the code
        // left by the row before.
        run.code = -1;
        ::testing::internal::CaptureStderr();
        const int rc = admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
        ::testing::internal::GetCapturedStderr();
        // Fatal, because building a string from a null pointer is undefined. It leaves this
        // function, so the remaining rows are not run.
        ASSERT_NE(msg, nullptr);
        const std::string text = msg;
        EXPECT_EQ(rc, ADMM_OPTIMIZER_ERROR) << text;
        // The two codes differ: for a nested abs the hook sees 39, while the caller of
        // admm_optimize gets ADMM_OPTIMIZER_ERROR.
        EXPECT_EQ(run.code, row.code) << text;
        EXPECT_NE(text, "std::exception");
        EXPECT_NE(text, "");
        EXPECT_NE(text, "Nothing wrong");
        // The class in parentheses at the end, and a location somewhere.
        static const std::regex kClass(R"(\((\w+)( at [\w.]+:-?\d+)?\)$)");
        // One ending can satisfy both patterns: in "(CPythonGetError at PyInterface:367)" the
        // first matches the whole bracket and the second "PyInterface:367". The number may carry a
        // minus sign.
        static const std::regex kLocation(R"([\w.]+:-?\d+)");
        EXPECT_TRUE(std::regex_search(text, kClass)) << text;
        EXPECT_TRUE(std::regex_search(text, kLocation)) << text;
        // Each part is looked for on its own, so the order of the parts in the message is not
        // checked.
        for (const char* part : row.contains)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
        int status = -1;
        EXPECT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        EXPECT_EQ(status, 8);
    }
}

TEST(ErrorMessageTest, RefusedModelsSayWhatFailed) {
    runRows({
        {"nested abs: sum(abs(abs(x) - 1))",
         [](Ops& o) {
             // The inner abs(x) - 1 takes both signs, so the outer abs makes a function that is
             // not convex: for one entry it is 1 at 0 and 0 at both 1 and -1.
             int x = o.var({3});
             o.objective(o.sum(o.abs(o.sub(o.abs(x, V), E, o.num(1), D), E), E));
         },
         39,
         {"Not affine", "abs@[3]", "OpMisMatchException", "ENode:1830"}},
        {"abs(abs(s)) on a scalar",
         [](Ops& o) {
             // Equal to abs(s) in value and so convex, yet refused: what counts is that the
             // argument of the outer abs is not affine.
             int s = o.var({});
             o.objective(o.abs(o.abs(s, V), E));
         },
         39,
         {"Not affine", "abs"}},
        {"square(abs(s) - 1)",
         [](Ops& o) {
             int s = o.var({});
             o.objective(o.square(o.sub(o.abs(s, V), E, o.num(1), D), E));
         },
         39,
         {"Not affine", "abs"}},
        {"a product of three variables",
         [](Ops& o) {
             // Messages name variables by order of creation, so x, y and z appear as $v0, $v1 and
             // $v2.
             int x = o.var({}), y = o.var({}), z = o.var({});
             o.objective(o.mul(o.mul(x, V, y, V), E, z, V));
         },
         41,
         {"neither affine nor a function", "$v0 .* $v1", "$v2", "ObjNotProximable"}},
        {"a non-linear equality abs(s) == 1",
         [](Ops& o) {
             // Only s = 1 and s = -1 satisfy this, which is not a convex set. The objective is
             // acceptable on its own, so the constraint is what gets refused.
             int s = o.var({});
             o.constr(o.abs(s, V), E, ADMM_EQ, o.num(1), D);
             o.objective(o.square(s, V));
         },
         37,
         {"non-linear equality", "CPythonGetError"}},
        {"a transposed block of a function",
         [](Ops& o) {
             // The block is 1 by 1, so it passes as a scalar objective and the refusal is left to
             // the run.
             int X = o.var({2, 2});
             o.objective(o.trans(o.slice(o.abs(X, V), E, {0, 0}, {1, 1}), E));
         },
         41,
         {"neither affine nor a function", "abs($v0)[[0:1, 0:1]]"}},
        {"an element of a function",
         [](Ops& o) {
             int x = o.var({3});
             o.objective(o.slice(o.abs(x, V), E, {0}, {1}));
         },
         41,
         {"neither affine nor a function", "abs($v0)[[0:1]]"}},
        {"a reshaped function",
         [](Ops& o) {
             int x = o.var({3});
             o.objective(o.reshape(o.sum(o.abs(x, V), E), E, {1, 1}));
         },
         41,
         {"neither affine nor a function", "reshape("}},
        {"a function divided by a variable",
         [](Ops& o) {
             int x = o.var({}), y = o.var({});
             o.objective(o.div(o.abs(x, V), E, y, V));
         },
         41,
         {"neither affine nor a function", "./ $v1"}},
        {"a stacked pair of functions summed",
         [](Ops& o) {
             int s = o.var({}), t = o.var({});
             o.objective(o.sum(o.stack(901, {o.abs(s, V), o.square(t, V)}, {E, E}), E));
         },
         41,
         {"neither affine nor a function", "concat("}},
        {"no objective",
         [](Ops& o) {
             int x = o.var({3});
             o.constr(o.sum(x, V), E, ADMM_LE, o.num(1), D);
         },
         37,
         {"No objective", "CPythonGetError", "PyInterface:367"}},
        {"sum(diag(X)) of a function without a converter",
         [](Ops& o) {
             int X = o.var({3, 3});
             o.objective(o.sum(o.fun(112, o.abs(X, V), E), E));
         },
         41,
         {"\"diag\"", "cannot be converted", "ObjNotProximable", "PyInterface:670"}},
        {"a non-square symmetric variable",
         [](Ops& o) {
             // The variable itself is accepted with this shape; the mismatch with the symmetric
             // attribute surfaces only in the run.
             int X = o.var({2, 3}, ADMM_ATTR_SYMMETRIC);
             o.objective(o.sum(X, V));
         },
         43,
         {"not a square matrix", "PSDNOTSQUARDError"}},
        {"a PSD constraint on a non-square expression",
         [](Ops& o) {
             // The zero matrix has the shape of X, which leaves the missing squareness as the only
             // obstacle.
             int X = o.var({2, 3});
             o.constr(X, V, ADMM_PSD, o.dense({2, 3}, {0, 0, 0, 0, 0, 0}), D);
             o.objective(o.sum(o.square(X, V), E));
         },
         40,
         {"indicator_PSD", "cannot be converted", "ObjNotScalarError"}},
        {"exp(s) <= 2",
         [](Ops& o) {
             // The set is convex, s <= ln 2 or about 0.693, but this form is refused all the same.
             int s = o.var({});
             o.constr(o.fun(102, s, V), E, ADMM_LE, o.num(2), D);
             o.objective(o.square(s, V));
         },
         41,
         {"neither affine nor a function", "exp($v0)"}},
        {"a constraint square(s) >= 1 that is not convex",
         [](Ops& o) {
             // Holds for s <= -1 and for s >= 1 but not between, so the set is not convex.
             int s = o.var({});
             o.constr(o.square(s, V), E, ADMM_GE, o.num(1), D);
             o.objective(o.abs(s, V));
         },
         41,
         {"neither affine nor a function", ">= 0)"}},
        {"a variable exponent",
         [](Ops& o) {
             int x = o.var({}), y = o.var({});
             o.objective(o.pow(x, V, y, V));
         },
         40,
         {"cannot be converted", "arguments not accepted", "ObjNotScalarError",
          "ASTToRawModel:958"}},
        {"an odd exponent",
         [](Ops& o) {
             // A cube is concave below 0 and convex above it.
             int x = o.var({});
             o.objective(o.pow(x, V, o.num(3), D));
         },
         40,
         {"odd exponent"}},
        {"max(abs(x))",
         [](Ops& o) {
             int x = o.var({3});
             o.objective(o.fun(118, o.abs(x, V), E));
         },
         39,
         {"Not affine", "abs@[3]"}},
        {"conv2d of a function",
         [](Ops& o) {
             int X = o.var({3, 3});
             int k = o.dense({2, 2}, {1, 0, 0, 1});
             o.objective(o.sum(o.abs(o.fun2(210, o.abs(X, V), E, k, D), E), E));
         },
         39,
         {"affine argument and a constant kernel", "conv2d_same"}},
    });
}

// Refusals before or at the start of the run, each with its exact text: a
// constant with no value names the expression, its function and where it
// stands; a missing objective says so, not that the model is empty; a
// binding says which parameter and what does not fit.
TEST(ErrorMessageTest, RefusalsBeforeTheSolveSayWhatAndWhere) {
    // The common ending of the two log messages; it starts with a space because the place of the
    // expression comes directly before it.
    const std::string domain =
        " cannot be evaluated from its constant operands: ALGEBRAIC_ERROR (an operand outside the function's "
        "domain, such as the log of a number at or below 0, or a division by an exact zero)";
    // Returns the message as a copy and the return code through rc. A null message becomes
    // "(null)", so a comparison fails with readable text instead of crashing.
    auto optimize = [](SdkModel* h, ProblemContext* ctx, int& rc) {
        const char* msg = nullptr;
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        rc = admm_optimize(h, ctx, nullptr, nullptr, &msg);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        return std::string(msg ? msg : "(null)");
    };
    int rc = -1;
    {
        // log(-1) as a constant in the objective.
        Handle m;
        Ops o{m.h};
        const int x = o.var({});
        // Building the log is accepted; its value is missed only when the model is run. The
        // expected text takes the index from lg, so it doesn't depend on how expressions are
        // numbered.
        const int lg = o.fun(107, o.num(-1.0), D);
        o.objective(o.sub(o.square(x, V), E, lg, E));
        EXPECT_EQ(optimize(m.h, nullptr, rc), "Expression " + std::to_string(lg) + " (log) in the objective" + domain);
        EXPECT_EQ(rc, ADMM_ALGEBRAIC_ERROR);
    }
    {
        // The same on the right side of the second constraint.
        Handle m;
        Ops o{m.h};
        const int x = o.var({});
        o.objective(o.square(x, V));
        o.constr(x, V, ADMM_GE, o.num(0.0), D);
        // One bad entry is enough: log(1) is 0, but log(-1) has no value. The message names this
        // log, not the sum around it, and counts constraints from 0, so the second one is
        // constraint 1.
        const int lg = o.fun(107, o.dense({2}, {1.0, -1.0}), D);
        o.constr(x, V, ADMM_LE, o.sum(lg, E), E);
        EXPECT_EQ(optimize(m.h, nullptr, rc),
                  "Expression " + std::to_string(lg) + " (log) in the right side of constraint 1" + domain);
        EXPECT_EQ(rc, ADMM_ALGEBRAIC_ERROR);
    }
    {
        // admm_set_objective refused a vector objective: the model has its
        // variables but no objective.
        Handle m;
        Ops o{m.h};
        const int x = o.var({2});
        EXPECT_NE(admm_set_objective(m.h, o.abs(x, V)), ADMM_OKAY);
        EXPECT_EQ(optimize(m.h, nullptr, rc),
                  "No objective is set: the model has 1 variable; set a scalar objective with admm_set_objective (an "
                  "objective it refused is not set) (CPythonGetError at PyInterface:367)");
        EXPECT_EQ(rc, ADMM_OPTIMIZER_ERROR);
    }
    {
        // An objective and constraints that use none of the variables.
        Handle m;
        Ops o{m.h};
        o.var({});
        o.var({3});
        int obj = -1;
        // The objective is given as an expression index, so the constant 2 is first wrapped in an
        // expression.
        ASSERT_EQ(admm_add_expr_nop(m.h, o.num(2.0), D, &obj), ADMM_OKAY);
        o.objective(obj);
        EXPECT_EQ(optimize(m.h, nullptr, rc),
                  "The objective and the constraints use none of the model's 2 variables: nothing is left to optimise");
    }
    {
        // Parameters: unbound, bound under an unknown name, bound with too
        // few values.
        Handle m;
        Ops o{m.h};
        const int x = o.var({3});
        const int dims[] = {3};
        int p = -1;
        ASSERT_EQ(admm_add_param(m.h, 1, dims, "p", 0, &p), ADMM_OKAY);
        int d = -1;
        ASSERT_EQ(admm_add_expr_sub(m.h, x, V, p, ADMM_KIND_P, &d), ADMM_OKAY);
        o.objective(o.sum(o.square(d, E), E));
        EXPECT_EQ(optimize(m.h, nullptr, rc), "Parameter \"p\" in the objective has no binding: bind it in the problem context");
        EXPECT_EQ(rc, ADMM_UNBOUNDED_PARAM);
        ProblemContext* ctx = nullptr;
        ASSERT_EQ(admm_create_problem_ctx(&ctx), ADMM_OKAY);
        const double two[] = {1.0, 2.0};
        ASSERT_EQ(admm_add_dense_binding(ctx, "q", 2, two), ADMM_OKAY);
        // The parameter p is still unbound here, yet the expected message is about q: the unknown
        // name is reported first. The same model is run again after each refusal.
        EXPECT_EQ(optimize(m.h, ctx, rc), "The problem context binds \"q\", which names no parameter of the model");
        EXPECT_EQ(rc, ADMM_PARAM_NOT_FOUND);
        admm_destroy_problem_ctx(ctx);
        // A new context, so that the binding of q does not carry over and hide the case below.
        ASSERT_EQ(admm_create_problem_ctx(&ctx), ADMM_OKAY);
        // This call sees no model, so it cannot compare the two values with the shape (3); the
        // mismatch comes out in admm_optimize.
        ASSERT_EQ(admm_add_dense_binding(ctx, "p", 2, two), ADMM_OKAY);
        EXPECT_EQ(optimize(m.h, ctx, rc), "The binding of parameter \"p\" holds 2 values; its shape (3) holds 3");
        EXPECT_EQ(rc, ADMM_SHAPE_MISMATCHED);
        admm_destroy_problem_ctx(ctx);
    }
}

}  // namespace

}  // namespace error_message_test
