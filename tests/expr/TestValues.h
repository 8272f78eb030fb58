// Small values for the expression tests: named leaves with chosen entries and
// flags, and a check of exception file and line.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "expr/Value.h"

namespace zq::testing {

// A leaf printed by its name, with column-major entries.
class Leaf : public Value {
public:
    Leaf(std::string name, int r, int c, std::vector<double> entries = {})
        : name(std::move(name)), data(std::move(entries)) {
        setRows(r);
        setCols(c);
        if (data.empty()) {
            data.resize(static_cast<std::size_t>(r) * c);
            for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<double>(k + 1);
        }
        numeric = true;
    }
    std::ostream& dump(std::ostream& os, DumpContext = 0) const override { return os << name; }
    double get(int i, int j) const override {
        if (i < 0 || j < 0 || i >= rows || j >= cols) {
            ADD_FAILURE() << name << " read outside its shape at (" << i << ", " << j << ")";
            return 0.0;
        }
        return data[static_cast<std::size_t>(i + j * rows)];
    }
    void set(int i, int j, double x) override { data[static_cast<std::size_t>(i + j * rows)] = x; }
    bool checkShape() const override { return shapeOk; }
    bool containsParam() const override { return param; }
    bool containsVar() const override { return var; }

    std::string name;
    std::vector<double> data;
    bool shapeOk = true;
    bool param = false;
    bool var = false;
};

inline std::shared_ptr<Leaf> leaf(const std::string& name, int r, int c,
                                  std::vector<double> entries = {}) {
    return std::make_shared<Leaf>(name, r, c, std::move(entries));
}

// Entry (i, j) of A, read directly.
inline double entry(const ValuePtr& v, int i, int j) { return v->get(i, j); }

// Every entry of v against the expected rule.
inline void expectEntries(const ValuePtr& v, int r, int c, const std::function<double(int, int)>& f) {
    ASSERT_EQ(v->rows, r);
    ASSERT_EQ(v->cols, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) EXPECT_DOUBLE_EQ(v->get(i, j), f(i, j)) << "at " << i << "," << j;
}

template <class E = DimConsistentException>
void expectThrowAt(const std::function<void()>& f, const std::string& file, int line) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << file << ":" << line;
    } catch (const E& e) {
        EXPECT_EQ(e.file(), file);
        EXPECT_EQ(e.line(), line);
    }
}

}  // namespace zq::testing
