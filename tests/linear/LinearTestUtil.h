// Shared pieces of the linear-form tests: named constant leaves with chosen
// entries, variables over fresh Memories, and a check of exception locations.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/Value.h"
#include "util/MyException.h"
#include "vars/Memory.h"
#include "vars/Var.h"
#include "support/ExpectThrow.h"
#include "support/NamedLeaf.h"

namespace zq::lineartest {

using support::Named;
using support::named;

inline std::shared_ptr<ScalarValue> scalar(double v) { return std::make_shared<ScalarValue>(v); }

// The whole storage of a fresh Memory as an r x c view.
inline Var wholeVar(const std::string& name, int r, int c) {
    Memory m(name, r * c);
    return Var(m, RangeList{{0, static_cast<std::uint64_t>(r) * c}}, r, c);
}

inline std::string text(const DumpAble& d) {
    std::ostringstream os;
    d.dump(os);
    return os.str();
}

// Errors of the form code report their location and carry no message.
template <class E>
void expectThrowAt(const std::function<void()>& f, const std::string& file, int line) {
    support::expectThrowWithoutMessageAt<E>(f, file, line);
}

}  // namespace zq::lineartest

#include "matrix/DenseMat.h"

namespace zq::lineartest {

// A dense matrix from rows given row by row.
inline ValuePtr mat(const std::vector<std::vector<double>>& rowsList) {
    const int r = static_cast<int>(rowsList.size()), c = static_cast<int>(rowsList.front().size());
    std::vector<double> colMajor(static_cast<std::size_t>(r) * c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) colMajor[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * r] = rowsList[i][j];
    return brask::makeDenseMat(r, c, colMajor);
}

// Every entry of a value, row by row.
inline std::vector<std::vector<double>> rowsOf(const ValuePtr& v) {
    std::vector<std::vector<double>> out(static_cast<std::size_t>(v->rows), std::vector<double>(v->cols));
    for (int i = 0; i < v->rows; ++i)
        for (int j = 0; j < v->cols; ++j) out[i][j] = v->get(i, j);
    return out;
}

// Storage index of every logical element of a view, row by row.
inline std::vector<std::vector<long>> indicesOf(const Var& v) {
    std::vector<std::vector<long>> out(static_cast<std::size_t>(v.rows()));
    for (int i = 0; i < v.rows(); ++i)
        for (int j = 0; j < v.cols(); ++j) out[i].push_back(static_cast<long>(v.getAt(i, j).view->firstIndex()));
    return out;
}

}  // namespace zq::lineartest

#include <cmath>
#include <random>

#include "linear/Linear.h"

namespace zq::lineartest {

// Deterministic values for every element of the Memories a test uses.
class Values {
public:
    explicit Values(unsigned seed = 7) : rng_(seed) {}

    void add(const Memory& m) {
        if (vectors.count(m) || scalars.count(m)) return;
        std::uniform_real_distribution<double> d(-2.0, 2.0);
        if (m.size == 1) {
            scalars[m] = d(rng_);
        } else {
            std::vector<double> v(static_cast<std::size_t>(m.size));
            for (double& e : v) e = d(rng_);
            vectors[m] = std::move(v);
        }
    }
    void add(const Linear& f) {
        for (const auto& t : f.terms)
            if (t.hasVar()) add(t.x.memory());
    }

    std::vector<double> of(const Linear& f) {
        add(f);
        return f.evaluate(scalars, vectors);
    }
    std::vector<double> of(const LinTerm& t) {
        Linear f;
        f.terms.push_back(t);
        return of(f);
    }

    ScalarValues scalars;
    VectorValues vectors;

private:
    std::mt19937 rng_;
};

inline void expectNear(const std::vector<double>& a, const std::vector<double>& b, double tol = 1e-9) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol) << "element " << k;
}

}  // namespace zq::lineartest
