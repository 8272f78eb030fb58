// Constant test leaves printed by their name, with chosen entries and flags.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "expr/Value.h"

namespace zq::support {

// A leaf printed by its name, entries column-major (1, 2, 3, ... unless given).
// Reading outside its shape is a test failure.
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

// A leaf that also answers by its entries: zero when they all are, equal to a
// leaf of the same shape and entries.
class Named : public Leaf {
public:
    using Leaf::Leaf;
    bool isZero() const override {
        for (double d : data)
            if (d != 0.0) return false;
        return true;
    }
    bool equals(const ValuePtr& o) const override {
        auto* n = dynamic_cast<const Named*>(o.get());
        return n && n->rows == rows && n->cols == cols && n->data == data;
    }
};

inline std::shared_ptr<Leaf> leaf(const std::string& name, int r, int c,
                                  std::vector<double> entries = {}) {
    return std::make_shared<Leaf>(name, r, c, std::move(entries));
}

inline std::shared_ptr<Named> named(const std::string& name, int r, int c,
                                    std::vector<double> entries = {}) {
    return std::make_shared<Named>(name, r, c, std::move(entries));
}

}  // namespace zq::support
