// Converter tests: the tree fixture plus a raw model, the id counter and a
// capture of the log lines the validation writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "convert/ENodeConverter.h"
#include "matrix/DenseMat.h"
#include "rawmodel/RawModel.h"
#include "tree/TreeTestUtil.h"
#include "util/Log.h"

namespace zq::converttest {

class ConvertFixture : public treetest::TreeFixture {
protected:
    RawModel model;
    std::int64_t nextId = 1000;
    std::vector<std::string> logLines;
    util::LogSink oldSink;

    void SetUp() override {
        TreeFixture::SetUp();
        oldSink = util::setLogSink([this](util::LogLevel, std::string_view t) { logLines.emplace_back(t); });
    }
    void TearDown() override {
        util::setLogSink(oldSink);
        TreeFixture::TearDown();
    }

    // A function node with integer and string parameters.
    ENode* fn(int type, std::vector<ENode*> ch, std::vector<int> ints = {}, std::vector<std::string> strs = {}) {
        ENode* n = fun(type, std::move(ch), std::move(ints));
        n->strParams = std::move(strs);
        return n;
    }
    ENode* mul(ENode* a, ENode* b) { return op(MatProduct, {a, b}); }
    ENode* add(ENode* a, ENode* b) { return op(Add, {a, b}); }
    ENode* emul(ENode* a, ENode* b) { return op(ElemProduct, {a, b}); }

    // Converts the node with a converter of its own kind.
    std::shared_ptr<ENodeConverterAble> run(ENode* node, bool* ok, double weight = 1.0, ValuePtr scale = nullptr,
                                            bool isSum = true) {
        auto c = makeENodeConverter(static_cast<unsigned>(node->funType));
        *ok = c->convert(isSum, weight, std::move(scale), node, SliceRange{}, model, nextId);
        return c;
    }
    ENodeConverterCore& core(const std::shared_ptr<ENodeConverterAble>& c) {
        return static_cast<ENodeConverterCore&>(*c);
    }
    // The one function of a successful conversion, as T (null on mismatch).
    template <class T>
    std::shared_ptr<T> only(ENode* node, double weight = 1.0) {
        bool ok = false;
        auto c = run(node, &ok, weight);
        EXPECT_TRUE(ok) << c->failure;
        if (!ok || c->results.size() != 1) {
            ADD_FAILURE() << "expected one function, got " << c->results.size();
            return nullptr;
        }
        return std::dynamic_pointer_cast<T>(c->results[0]);
    }
    static ValuePtr dm(int r, int c, std::vector<double> v) { return brask::makeDenseMat(r, c, v); }
};

// Entry (i, j) of a parameter read with broadcasting.
inline double at(const ValuePtr& v, int i = 0, int j = 0) { return v->getBroadcast(i, j); }

}  // namespace zq::converttest
