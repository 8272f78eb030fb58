// Shared helpers of the C-interface tests: an owned model handle, a record of
// everything a caller can observe of a model (to show that a refused call
// changed nothing), and capture of the library's standard-error output.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/SdkModel.h"
#include "util/Log.h"

namespace sdktest {

struct ModelDeleter {
    void operator()(SdkModel* h) const { admm_destroy(h); }
};
using ModelPtr = std::unique_ptr<SdkModel, ModelDeleter>;

inline ModelPtr newModel(const char* name = nullptr) {
    SdkModel* h = nullptr;
    EXPECT_EQ(admm_create(&h, name, nullptr, nullptr), ADMM_OKAY);
    return ModelPtr(h);
}

// Row counts of the ten tables, constraints, objective, sense, name.
struct ModelState {
    std::vector<int32_t> rows;
    std::vector<std::vector<int32_t>> constraints;
    int32_t objective;
    int32_t sense;
    std::string name;
    std::vector<int32_t> varStarts;
    bool operator==(const ModelState&) const = default;
};

inline ModelState stateOf(const SdkModel* h) {
    ModelState s;
    for (int t = 0; t < STORE_TABLE_COUNT; ++t) s.rows.push_back(h->store->rowCount(t));
    for (const SdkConstraint& c : h->constraints)
        s.constraints.push_back({c.lhsIndex, c.lhsKind, c.rhsIndex, c.rhsKind, c.sense});
    s.objective = h->objective;
    s.sense = h->sense;
    s.name = h->name ? *h->name : "<none>";
    for (int v = 0; v < h->store->rowCount(TABLE_VAR); ++v) {
        VarRow row;
        h->store->varAt(v, row);
        s.varStarts.push_back(row.start);
    }
    return s;
}

// Collects everything written to the library's log while alive.
class CapturedLog {
public:
    CapturedLog() {
        previous_ = util::setLogSink([this](util::LogLevel level, std::string_view text) {
            (level >= util::LogLevel::Warning ? err_ : out_).append(text);
        });
    }
    ~CapturedLog() { util::setLogSink(previous_); }
    const std::string& err() const { return err_; }
    const std::string& out() const { return out_; }

private:
    util::LogSink previous_;
    std::string err_, out_;
};

// Appends an expression row of the given shape directly to the store (the
// expression functions are not part of this test program's subject).
inline int appendExprOfShape(SdkModel* h, std::vector<int> dims) {
    int shape = -1, expr = -1;
    EXPECT_EQ(h->store->appendShape(SdkShape(std::move(dims)), shape), ADMM_OKAY);
    EXPECT_EQ(h->store->appendExpr(shape, 0, ADMM_OP_NOP, 0, 0, expr), ADMM_OKAY);
    return expr;
}

}  // namespace sdktest
