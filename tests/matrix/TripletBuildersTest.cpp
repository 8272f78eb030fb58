// Matrices built from triplet lists in linear time: every entry and the kind
// are checked against a reference summed here, position by position, in
// ascending order of the values (the order the kinds' rules promise).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "matrix/MatrixConstruction.h"
#include "util/MyException.h"

namespace {

using namespace brask;
using V = std::vector<double>;
using I = std::vector<int>;

struct List {
    const char* name;
    I rows, cols;
    V values;
    int n;
    MatrixKind kind;         // of fromTriplets
    MatrixKind symmetricKind;  // of symmetricPartOfTriplets
};

std::map<std::pair<int, int>, double> summed(const I& r, const I& c, const V& v) {
    std::map<std::pair<int, int>, V> parts;
    for (size_t k = 0; k < v.size(); ++k) parts[{r[k], c[k]}].push_back(v[k]);
    std::map<std::pair<int, int>, double> out;
    for (auto& [rc, list] : parts) {
        std::sort(list.begin(), list.end());
        double s = 0;
        bool first = true;
        for (double x : list) {
            s = first ? x : s + x;
            first = false;
        }
        out[rc] = s;
    }
    return out;
}

// Unordered, with repeated positions: the shape n x n, `count` triplets.
List randomList(const char* name, int n, int count, unsigned seed, MatrixKind kind, MatrixKind symmetricKind) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> at(0, n - 1);
    std::uniform_real_distribution<double> u(-1, 1);
    List l{name, {}, {}, {}, n, kind, symmetricKind};
    for (int k = 0; k < count; ++k) {
        l.rows.push_back(at(rng));
        l.cols.push_back(k % 7 == 0 ? l.rows.back() : at(rng));
        l.values.push_back(u(rng));
        if (k % 5 == 0) {  // a repeat of the same position
            l.rows.push_back(l.rows.back());
            l.cols.push_back(l.cols.back());
            l.values.push_back(u(rng));
        }
    }
    return l;
}

std::vector<List> lists() {
    std::vector<List> out;
    out.push_back({"few entries", {2, 0, 2}, {1, 3, 1}, {1.5, -2, 0.25}, 400, MatrixKind::COO, MatrixKind::COO});
    out.push_back(randomList("many, sparse", 2000, 3000, 3, MatrixKind::VecCSC, MatrixKind::VecCSC));
    out.push_back(randomList("many, dense fill", 40, 300, 4, MatrixKind::DenseMat, MatrixKind::DenseMat));
    // Sums in ascending order: -2^53 + 1 + 1 + 2^53 is 2, where the listed
    // order loses both ones to rounding and gives 0.
    List order = randomList("order of a sum", 3000, 200, 5, MatrixKind::VecCSC, MatrixKind::VecCSC);
    for (double v : {9007199254740992.0, 1.0, 1.0, -9007199254740992.0}) {
        order.rows.push_back(7);
        order.cols.push_back(9);
        order.values.push_back(v);
    }
    out.push_back(order);
    // Thirty-two triplets merging into fewer than thirty: coordinate form.
    List merging{"many merging into few", {}, {}, {}, 1000, MatrixKind::COO, MatrixKind::COO};
    for (int k = 0; k < 32; ++k) {
        merging.rows.push_back(k % 4);
        merging.cols.push_back(k % 4 + 500);
        merging.values.push_back(1.0 + k);
    }
    out.push_back(merging);
    return out;
}

TEST(TripletBuilders, EntriesAndKindsMatchThePositionwiseSums) {
    for (const List& l : lists()) {
        SCOPED_TRACE(l.name);
        const auto ref = summed(l.rows, l.cols, l.values);
        const MatrixPtr m = fromTriplets(l.rows, l.cols, l.values, l.n, l.n);
        EXPECT_TRUE(isKind(*m, l.kind)) << int(m->kind);
        ASSERT_EQ(m->rows, l.n);
        ASSERT_EQ(m->cols, l.n);
        for (const auto& [rc, v] : ref) EXPECT_EQ(m->get(rc.first, rc.second), v) << rc.first << "," << rc.second;
        if (std::string(l.name) == "order of a sum") EXPECT_EQ(m->get(7, 9), 2.0);
        // Nothing beyond the listed positions.
        std::vector<int> r, c;
        V v;
        m->emitTriplets(r, c, v);
        for (size_t k = 0; k < v.size(); ++k)
            if (v[k] != 0.0) EXPECT_TRUE(ref.count({r[k], c[k]})) << r[k] << "," << c[k];

        // (M + M^T) / 2 of the same list.
        const MatrixPtr s = symmetricPartOfTriplets(l.rows, l.cols, l.values, l.n);
        EXPECT_TRUE(isKind(*s, l.symmetricKind)) << int(s->kind);
        ASSERT_EQ(s->rows, l.n);
        ASSERT_EQ(s->cols, l.n);
        std::map<std::pair<int, int>, double> sym;
        for (const auto& [rc, x] : ref) {
            const auto mirror = ref.find({rc.second, rc.first});
            const double y = mirror == ref.end() ? 0.0 : mirror->second;
            sym[rc] = 0.5 * x + 0.5 * y;
            sym[{rc.second, rc.first}] = 0.5 * y + 0.5 * x;
        }
        for (const auto& [rc, x] : sym) EXPECT_EQ(s->get(rc.first, rc.second), x) << rc.first << "," << rc.second;
        s->emitTriplets(r, c, v);
        for (size_t k = 0; k < v.size(); ++k)
            if (v[k] != 0.0) EXPECT_TRUE(sym.count({r[k], c[k]})) << r[k] << "," << c[k];
    }
    EXPECT_TRUE(isKind(*symmetricPartOfTriplets({}, {}, {}, 5), MatrixKind::ZeroMat));
    EXPECT_THROW(symmetricPartOfTriplets({-1}, {0}, {1.0}, 5), zq::OUT_BOUNDARY_Exception);
}

}  // namespace
