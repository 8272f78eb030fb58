// The precomposed user function over matrix arguments maps its point while
// transposing it for the callbacks: the results equal the plain composition
// (map, the user function's own operator, inverse map) bit for bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prox/matrix/MatrixTestUtil.h"
#include "prox/precomp/PreCompInstances.h"
#include "util/MyException.h"

namespace udf_pre_comp_layout_test {

using namespace zq;

namespace {

// The dims of all arguments sit in one flat list, so k runs on across arguments and isn't reset.
// With ranks {2, 2} and dims {40, 40, 1, 7} the count is 1600 + 7 = 1607.
long elementsOf(int nargs, const int* ranks, const int* dims) {
    long n = 0;
    int k = 0;
    for (int a = 0; a < nargs; ++a) {
        long m = 1;
        for (int d = 0; d < ranks[a]; ++d) m *= dims[k++];
        n += m;
    }
    return n;
}

// Position-dependent, so a block in the wrong order shows.
int weightedSquares(void*, int nargs, int* ranks, int* dims, double* x, double* out) {
    const long n = elementsOf(nargs, ranks, dims);
    double s = 0.0;
    for (long i = 0; i < n; ++i) s += (1.0 + 0.01 * i) * x[i] * x[i];
    *out = s;
    return 0;
}

// Overwrites x, and the 0.25 * i term makes the result depend on where an entry stands in the
// layout the callback receives. It isn't the proximal operator of weightedSquares and needn't be,
// because the test compares two routes through the same callbacks.
int shiftByPosition(void*, double lambda, int nargs, int* ranks, int* dims, double* x) {
    const long n = elementsOf(nargs, ranks, dims);
    for (long i = 0; i < n; ++i) x[i] = x[i] / (1.0 + lambda) + 0.25 * i;
    return 0;
}

struct Shape {
    int rows, cols;
};

// The last list joins four matrices, 1600 + 7 + 5 + 51 = 1663 elements, so the offsets between
// arguments count as well as the order inside each one.
TEST(UdfPreCompLayout, MatrixArgumentsMatchThePlainComposition) {
    const std::vector<std::vector<Shape>> lists = {
        {{2, 3}}, {{9, 129}}, {{33, 33}}, {{40, 40}, {1, 7}, {5, 1}, {17, 3}},
    };
    struct Map {
        const char* label;
        double scale;
        bool shifted;
    };
    const Map maps[] = {{"scaled", -2.0, false}, {"shifted", 1.0, true}, {"scaled and shifted", 0.5, true}};
    for (const auto& list : lists) {
        std::vector<Var> vars;
        std::vector<int> ranks, dims;
        int n = 0;
        for (std::size_t k = 0; k < list.size(); ++k) {
            vars.push_back(mattest::matrixVar("X" + std::to_string(k), list[k].rows, list[k].cols));
            ranks.push_back(2);
            dims.push_back(list[k].rows);
            dims.push_back(list[k].cols);
            n += list[k].rows * list[k].cols;
        }
        std::vector<double> v(n), shift(n);
        for (int i = 0; i < n; ++i) {
            // The values start at -7 and rise by 0.3, so no two entries are equal and a swapped
            // pair changes the result.
            v[i] = 0.3 * i - 7.0;
            shift[i] = 1.0 - 0.05 * i;
        }
        UDFProxFun plain("f", nullptr, vars, ranks, dims, weightedSquares, shiftByPosition, nullptr);
        plain.weight = 1.5;
        for (const Map& m : maps) {
            SCOPED_TRACE(std::to_string(n) + " elements, " + m.label);
            // Left empty for the unshifted map, which is why the later reads of b are guarded by
            // m.shifted.
            const std::vector<double> b = m.shifted ? shift : std::vector<double>{};
            UdfPreComp w(m.scale, b, std::string("f"), nullptr, vars, ranks, dims, weightedSquares,
                         shiftByPosition, nullptr);
            w.weight = 1.5;
            // Makes sure the intended variant runs before its numbers are compared. A scale of 1.0
            // is tested first and selects Shifted.
            ASSERT_EQ(w.variant(), m.scale == 1.0 ? precomp::Variant::Shifted
                                   : m.shifted      ? precomp::Variant::ScaledShifted
                                                    : precomp::Variant::Scaled);
            std::vector<double> y(n);
            for (int i = 0; i < n; ++i) y[i] = m.scale * v[i] + (m.shifted ? b[i] : 0.0);
            // This comparison has to come before the prox call below, which overwrites y.
            EXPECT_EQ(w.getDVecFun()(v.data()), plain.getDVecFun()(y.data()));

            const double lambda = 0.4;
            // For f(a * x + b) the prox at step lambda equals f's prox at a * a * lambda, mapped
            // back. With scale -2 the step is 4 * 0.4 = 1.6.
            plain.getDVecProxFun()(m.scale == 1.0 ? lambda : (m.scale * m.scale) * lambda, y.data());
            std::vector<double> want(n);
            for (int i = 0; i < n; ++i) want[i] = (y[i] - (m.shifted ? b[i] : 0.0)) / m.scale;
            // A copy, because the prox works in place and v is used again by the next map.
            std::vector<double> x = v;
            w.getDVecProxFun()(lambda, x.data());
            EXPECT_EQ(x, want);
        }
    }
}

}  // namespace

}  // namespace udf_pre_comp_layout_test
