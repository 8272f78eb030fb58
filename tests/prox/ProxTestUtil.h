// Small builders shared by the proximal-function tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "expr/Value.h"
#include "prox/ProximalFunction.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace proxtest {

inline zq::ValuePtr num(double x) { return std::make_shared<zq::ScalarValue>(x); }
inline zq::ValuePtr col(std::vector<double> v) { return std::make_shared<zq::OneColMatrixValue>(std::move(v)); }

// A whole-storage column variable of n elements.
inline zq::Var columnVar(const std::string& name, int n) { return zq::Var(zq::Memory(name, n)); }

// A view of [start, end) of m as a column.
inline zq::Var slice(const zq::Memory& m, std::uint64_t start, std::uint64_t end) {
    return zq::Var(m, zq::RangeList{{start, end}});
}

// Entries of a value column by column.
inline std::vector<double> entries(const zq::Value& v) {
    std::vector<double> out;
    for (int j = 0; j < v.cols; ++j)
        for (int i = 0; i < v.rows; ++i) out.push_back(v.getBroadcast(i, j));
    return out;
}

// A function that only has a variable list, for the common operations.
class ListFun : public zq::ProximalFunction {
public:
    explicit ListFun(std::vector<zq::Var> v = {}) { vars = std::move(v); }
    std::shared_ptr<zq::ProximalFunction> clone() const override { return std::make_shared<ListFun>(*this); }
    std::string name() const override { return "list"; }
    void collectParams(std::set<zq::ValuePtr>&) const override {}
    zq::DVecProxFun getDVecProxFun() const override { return {}; }
    zq::DVecFun getDVecFun() const override {
        int n = numElements();
        return [n](const double* x) {
            double s = 0;
            for (int i = 0; i < n; ++i) s += x[i];
            return s;
        };
    }
    zq::SVecProxFun getSVecProxFun() const override { return {}; }
    zq::SVecFun getSVecFun() const override { return {}; }
    std::ostream& print(std::ostream& os, zq::DumpContext) const override { return os << "body"; }
};

// Stands for the classes of other subsystems that answer the hooks.
class HookFun : public ListFun {
public:
    zq::ProxClass cls = zq::ProxClass::Generic;
    bool positive = false;
    bool bounded = false;
    std::shared_ptr<zq::ProximalFunction> inner;  // set: a precomposition wrapper

    zq::ProxClass proxClass() const override { return cls; }
    bool projectsOntoPositiveCone() const override { return positive; }
    bool hasFiniteBound() const override { return bounded; }
    std::shared_ptr<zq::ProximalFunction> wrappedFunction() const override { return inner; }
};

}  // namespace proxtest
