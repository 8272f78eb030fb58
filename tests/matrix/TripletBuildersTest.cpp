// Matrices built from triplet lists in linear time: every entry and the kind
// are checked against a reference summed here, position by position, in
// ascending order of the values (the order the kinds' rules promise).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <random>
#include <utility>
#include <vector>

#include "matrix/CSC.h"
#include "matrix/MatrixConstruction.h"
#include "util/MyException.h"

namespace triplet_builders_test {

namespace {

using namespace brask;
using V = std::vector<double>;
using I = std::vector<int>;

// One triplet list for an n x n matrix: rows, cols and values run in parallel, and entry k of each
// describes triplet k. Positions may repeat, and repeats are meant to be summed.
struct List {
    const char* name;
    I rows, cols;
    V values;
    int n;
    MatrixKind kind;         // of fromTriplets
    MatrixKind symmetricKind;  // of symmetricPartOfTriplets
};

// Groups the values by position first, since sorting needs a position's whole list before anything
// is added. The sums are later compared exactly, so the order of addition matters as much as the
// values.
std::map<std::pair<int, int>, double> summed(const I& r, const I& c, const V& v) {
    std::map<std::pair<int, int>, V> parts;
    for (size_t k = 0; k < v.size(); ++k) parts[{r[k], c[k]}].push_back(v[k]);
    std::map<std::pair<int, int>, double> out;
    for (auto& [rc, list] : parts) {
        std::sort(list.begin(), list.end());
        double s = 0;
        bool first = true;
        for (double x : list) {
            // Starting from the first value and not from 0 keeps the sign of a lone -0.0, because
            // 0 + -0.0 is +0.0.
            s = first ? x : s + x;
            first = false;
        }
        out[rc] = s;
    }
    return out;
}

// Unordered, with repeated positions: the shape n x n, `count` triplets.
List randomList(const char* name, int n, int count, unsigned seed, MatrixKind kind, MatrixKind symmetricKind) {
    // The fixed seed makes the list repeatable from run to run, which the expected kinds rely on.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> at(0, n - 1);
    std::uniform_real_distribution<double> u(-1, 1);
    List l{name, {}, {}, {}, n, kind, symmetricKind};
    for (int k = 0; k < count; ++k) {
        l.rows.push_back(at(rng));
        // Each seventh draw lands on the diagonal by reusing the row just pushed, so the row has
        // to be pushed first.
        l.cols.push_back(k % 7 == 0 ? l.rows.back() : at(rng));
        l.values.push_back(u(rng));
        // The repeats come on top of the draws: 300 draws give 360 triplets, 60 of them at the
        // position just before with a new value.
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
    // Position (2, 1) is listed twice and sums to 1.75, which leaves two distinct positions here
    // and four in the symmetric part.
    out.push_back({"few entries", {2, 0, 2}, {1, 3, 1}, {1.5, -2, 0.25}, 400, MatrixKind::COO, MatrixKind::COO});
    out.push_back(randomList("many, sparse", 2000, 3000, 3, MatrixKind::VecCSC, MatrixKind::VecCSC));
    // 360 triplets on 1600 cells fill at most 22.5% of the matrix, and merging lowers that
    // somewhat; the list above has 3600 triplets on 4 million cells.
    out.push_back(randomList("many, dense fill", 40, 300, 4, MatrixKind::DenseMat, MatrixKind::DenseMat));
    // Sums in ascending order: -2^53 + 1 + 1 + 2^53 is 2, where the listed
    // order loses both ones to rounding and gives 0.
    List order = randomList("order of a sum", 3000, 200, 5, MatrixKind::VecCSC, MatrixKind::VecCSC);
    // At 2^53 a double cannot hold the next odd integer, so adding 1 to it rounds back, whereas
    // -2^53 + 1 is exact.
    for (double v : {9007199254740992.0, 1.0, 1.0, -9007199254740992.0}) {
        order.rows.push_back(7);
        order.cols.push_back(9);
        order.values.push_back(v);
    }
    out.push_back(order);
    // Thirty-two triplets merging into fewer than thirty: coordinate form.
    List merging{"many merging into few", {}, {}, {}, 1000, MatrixKind::COO, MatrixKind::COO};
    // The 32 triplets fall on four positions, (0, 500) to (3, 503), eight values each; the first
    // sums 1 + 5 + ... + 29 = 120. The kind must therefore follow the merged count, not the listed
    // one.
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
        // The list is recognised by its name, so renaming it in lists() would silently drop this
        // check.
        if (std::string(l.name) == "order of a sum") EXPECT_EQ(m->get(7, 9), 2.0);
        // Nothing beyond the listed positions.
        std::vector<int> r, c;
        V v;
        m->emitTriplets(r, c, v);
        // Only nonzero values must sit at listed positions, so a dense result that emits its zero
        // cells still passes.
        for (size_t k = 0; k < v.size(); ++k)
            if (v[k] != 0.0) EXPECT_TRUE(ref.count({r[k], c[k]})) << r[k] << "," << c[k];

        // (M + M^T) / 2 of the same list.
        const MatrixPtr s = symmetricPartOfTriplets(l.rows, l.cols, l.values, l.n);
        EXPECT_TRUE(isKind(*s, l.symmetricKind)) << int(s->kind);
        ASSERT_EQ(s->rows, l.n);
        ASSERT_EQ(s->cols, l.n);
        std::map<std::pair<int, int>, double> sym;
        for (const auto& [rc, x] : ref) {
            // A position whose mirror is not listed counts the mirror as zero.
            const auto mirror = ref.find({rc.second, rc.first});
            const double y = mirror == ref.end() ? 0.0 : mirror->second;
            // Each half is scaled before the addition, as the comparison below is exact. With 1.75
            // at (2, 1) and nothing at (1, 2), both positions expect 0.875. If both are listed,
            // the pair is visited twice and gets the same values again.
            sym[rc] = 0.5 * x + 0.5 * y;
            sym[{rc.second, rc.first}] = 0.5 * y + 0.5 * x;
        }
        for (const auto& [rc, x] : sym) EXPECT_EQ(s->get(rc.first, rc.second), x) << rc.first << "," << rc.second;
        s->emitTriplets(r, c, v);
        for (size_t k = 0; k < v.size(); ++k)
            if (v[k] != 0.0) EXPECT_TRUE(sym.count({r[k], c[k]})) << r[k] << "," << c[k];
    }
    // An empty list still gives a 5 x 5 request a result, the zero matrix, while a negative index
    // is refused with an exception.
    EXPECT_TRUE(isKind(*symmetricPartOfTriplets({}, {}, {}, 5), MatrixKind::ZeroMat));
    EXPECT_THROW(symmetricPartOfTriplets({-1}, {0}, {1.0}, 5), zq::OUT_BOUNDARY_Exception);
}

// Entries at row-major positions, as a model stores them: the matrix is
// fromTriplets' of the same entries in kind, shape, stored arrays and bits,
// whether the positions ascend (the direct build) or not, and whether the
// matrix equals its transpose (taken as it is) or not quite.
TEST(TripletBuilders, RowMajorEntriesGiveTheMatrixOfTheirTriplets) {
    // One list of entries for a rows x cols matrix. A position in flat is row * cols + column, so
    // 7 with 4 columns means row 1, column 3.
    struct Case {
        const char* name;
        int rows, cols;
        std::vector<std::int64_t> flat;
        // An empty function means that values are derived from the index in flat, which makes even
        // a symmetric pattern hold unsymmetric values.
        std::function<double(int, int)> value = {};  // else by position in the list
    };
    // Lists the positions at most half columns from the diagonal, in ascending order. n stays the
    // row stride while usedRows cuts off both rows and columns, so a smaller usedRows leaves the
    // trailing ones empty.
    auto band = [](int n, int half, int usedRows) {
        std::vector<std::int64_t> f;
        for (int i = 0; i < usedRows; ++i)
            for (int j = std::max(0, i - half); j <= std::min(usedRows - 1, i + half); ++j)
                f.push_back(std::int64_t(i) * n + j);
        return f;
    };
    // Symmetric, zeros and magnitudes far apart included.
    auto mirrored = [](int i, int j) {
        // Working on the smaller and larger index gives (i, j) and (j, i) the same value. For (0,
        // 1) that is -2^-19; for (1, 2) the sum is 3, so the value is zero.
        const int a = std::min(i, j), b = std::max(i, j);
        return (a + b) % 7 == 3 ? 0.0 : ((a + b) % 2 ? -1.0 : 1.0) * std::ldexp(1.0 + a, (b % 40) - 20);
    };
    // Takes each position that is a multiple of every, then keeps only rows whose index is a
    // multiple of skipRows + 1; 0 keeps all rows and 2 keeps rows 0, 3, 6 and so on. A step of 345
    // on 10000 cells gives 29 positions.
    auto ascending = [](int rows, int cols, int every, int skipRows) {
        std::vector<std::int64_t> f;
        for (std::int64_t p = 0; p < std::int64_t(rows) * cols; p += every)
            if (p / cols % (skipRows + 1) == 0) f.push_back(p);
        return f;
    };
    // Several rows leave flat empty here and are filled below by index, some counted from the
    // front and the last ones from the end. Adding or moving a row means adjusting those indices.
    std::vector<Case> cases = {
        {"none", 5, 4, {}},
        {"one", 5, 4, {7}},
        {"one at the last position", 5, 4, {19}},
        {"29 ascending (coordinates)", 100, 100, ascending(100, 100, 345, 0)},
        {"30 ascending (compressed)", 100, 100, ascending(100, 100, 333, 0)},
        {"banded", 300, 300, {}},
        {"rows skipped, columns left empty at the end", 200, 400, ascending(200, 400, 37, 2)},
        {"dense fill", 20, 20, ascending(20, 20, 3, 0)},
        {"one row", 1, 500, ascending(1, 500, 7, 0)},
        {"one column", 500, 1, ascending(500, 1, 9, 0)},
        {"descending", 60, 60, {}},
        {"a repeated position", 60, 60, {}},
        {"symmetric band", 300, 300, band(300, 3, 300), mirrored},
        {"symmetric band, the last rows and columns empty", 300, 300, band(300, 2, 240), mirrored},
        {"symmetric but for one signed zero", 300, 300, band(300, 4, 300),
         [&](int i, int j) { return i == 10 && j == 13 ? -0.0 : i == 13 && j == 10 ? 0.0 : mirrored(i, j); }},
        {"symmetric pattern, one value off", 300, 300, band(300, 4, 300),
         [&](int i, int j) { return i == 40 && j == 38 ? 5.0 : mirrored(i, j); }},
        {"symmetric with NaNs, one not mirrored", 300, 300, band(300, 1, 300),
         [&](int i, int j) { return (i == 7 && j == 7) || (i + j == 17) || (i == 30 && j == 31) ? std::nan("") : mirrored(i, j); }},
        {"symmetric with NaNs", 300, 300, band(300, 1, 300),
         [&](int i, int j) { return (i == 7 && j == 7) || (i + j == 17) ? std::nan("") : mirrored(i, j); }},
        {"symmetric with a NaN on the diagonal alone", 300, 300, band(300, 1, 300),
         [&](int i, int j) { return i == 7 && j == 7 ? std::nan("") : mirrored(i, j); }},
        {"symmetric with NaNs off the diagonal alone", 300, 300, band(300, 1, 300),
         [&](int i, int j) { return i + j == 17 ? std::nan("") : mirrored(i, j); }},
        {"upper triangle", 300, 300, {}},
        {"symmetric with a row and its column empty inside", 300, 300, {}, mirrored},
        {"symmetric but for the last entry below the diagonal", 300, 300, band(300, 1, 300), mirrored},
        {"symmetric but for an entry above the diagonal whose mirror row is empty", 300, 300, {}, mirrored},
        {"symmetric with a mirrored pair repeated", 300, 300, {}, mirrored},
    };
    // Both entries of a mirrored pair twice: symmetric entry by entry, but
    // the triplets sum each pair, so the run is not taken as it is.
    cases.back().flat = band(300, 2, 300);
    // The extra copies of (10, 12) and (12, 10) go to the end, and sorting then puts each next to
    // its twin so the positions never descend.
    for (std::int64_t p : {std::int64_t(10) * 300 + 12, std::int64_t(12) * 300 + 10}) cases.back().flat.push_back(p);
    std::sort(cases.back().flat.begin(), cases.back().flat.end());
    // Index of the case with an empty row and column inside; the upper triangle is just before it
    // and three more cases follow.
    const size_t extra = cases.size() - 4;
    for (std::int64_t p : band(300, 3, 300))
        if (p / 300 != 150 && p % 300 != 150) cases[extra].flat.push_back(p);
    // The band's last row holds (299, 298) and (299, 299). Removing the second to last entry
    // leaves (298, 299) without a mirror.
    cases[extra + 1].flat.erase(cases[extra + 1].flat.end() - 2);
    // The band stops at row 298, so row 299 has no entries at all and the added (298, 299) has no
    // mirror to meet.
    cases[extra + 2].flat = band(300, 1, 299);
    cases[extra + 2].flat.push_back(298 * 300 + 299);
    std::sort(cases[extra + 2].flat.begin(), cases[extra + 2].flat.end());
    for (std::int64_t p : band(300, 4, 300))
        if (p % 300 >= p / 300) cases[extra - 1].flat.push_back(p);
    for (int i = 0; i < 300; ++i)
        for (int j = std::max(0, i - 2); j <= std::min(299, i + 2); ++j) cases[5].flat.push_back(std::int64_t(i) * 300 + j);
    // Walks down from the last cell of the 60 x 60 matrix, so the input is in strictly descending
    // order.
    for (std::int64_t p = 3599; p >= 0; p -= 41) cases[10].flat.push_back(p);
    cases[11].flat = ascending(60, 60, 53, 0);
    // Doubles position 1060, which is (17, 40). The values follow the index, so the two copies
    // hold 21 and -44 and must merge to -23.
    cases[11].flat.insert(cases[11].flat.begin() + 20, cases[11].flat[20]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V values;
        I r, k;
        for (size_t t = 0; t < c.flat.size(); ++t) {
            // Zeros, negatives and magnitudes far apart.
            r.push_back(int(c.flat[t] / c.cols));
            k.push_back(int(c.flat[t] % c.cols));
            // The function gets the row and column just pushed. Without one, the sign alternates
            // with t, t = 4, 13, 22 and so on give zero, and the exponent runs from -20 to 19.
            values.push_back(c.value ? c.value(r.back(), k.back())
                                     : t % 9 == 4 ? 0.0 : (t % 2 ? -1.0 : 1.0) * std::ldexp(1.0 + t, int(t % 40) - 20));
        }
        const MatrixPtr want = fromTriplets(r, k, values, c.rows, c.cols);
        // The entries go in as raw pointers with a count; for the empty case the count is 0 and
        // data() may be null.
        const MatrixPtr got = fromRowMajorEntries(c.flat.data(), values.data(), c.flat.size(), c.rows, c.cols);
        ASSERT_EQ(int(got->kind), int(want->kind));
        ASSERT_EQ(got->rows, want->rows);
        ASSERT_EQ(got->cols, want->cols);
        I r1, c1, r2, c2;
        V v1, v2;
        want->emitTriplets(r1, c1, v1);
        got->emitTriplets(r2, c2, v2);
        EXPECT_EQ(r2, r1);
        EXPECT_EQ(c2, c1);
        ASSERT_EQ(v2.size(), v1.size());
        for (size_t t = 0; t < v1.size(); ++t) EXPECT_EQ(std::signbit(v2[t]), std::signbit(v1[t])) << t;
        // Comparing bits treats equal NaNs as equal and tells -0.0 from 0.0, neither of which a
        // comparison of doubles would do.
        for (size_t t = 0; t < v1.size(); ++t) EXPECT_EQ(std::bit_cast<std::uint64_t>(v2[t]), std::bit_cast<std::uint64_t>(v1[t])) << t;
        // A NaN never equals itself, so these plain comparisons would fail on matching matrices
        // that hold one.
        if (std::none_of(v1.begin(), v1.end(), [](double x) { return std::isnan(x); })) {
            EXPECT_EQ(v2, v1);
            // The step samples about eight rows and columns of a large matrix. It must be at least
            // 1, since 1 / 7 is 0 for the one-row and one-column cases and the loop would not end.
            for (int i = 0; i < c.rows; i += std::max(1, c.rows / 7))
                for (int j = 0; j < c.cols; j += std::max(1, c.cols / 7)) EXPECT_EQ(got->get(i, j), want->get(i, j));
        }
        // Compressed columns: the same stored arrays, zeros and their signs included.
        const auto* gotArrays = dynamic_cast<const sparse::CSCData*>(got.get());
        const auto* wantArrays = dynamic_cast<const sparse::CSCData*>(want.get());
        // Either both results are compressed or neither is; the block below then needs to test
        // only one pointer.
        ASSERT_EQ(gotArrays == nullptr, wantArrays == nullptr);
        if (gotArrays) {
            const int nnz = wantArrays->nonZeroCount();
            ASSERT_EQ(gotArrays->nonZeroCount(), nnz);
            // There is one column pointer more than columns, the last marking the end of the final
            // column.
            EXPECT_TRUE(std::equal(wantArrays->colPtrData(), wantArrays->colPtrData() + want->cols + 1, gotArrays->colPtrData()));
            EXPECT_TRUE(std::equal(wantArrays->rowIdxData(), wantArrays->rowIdxData() + nnz, gotArrays->rowIdxData()));
            // The values are doubles, viewed as 64-bit words so that the comparison is again one
            // of bits.
            const auto* a = static_cast<const std::uint64_t*>(wantArrays->constValuesData());
            const auto* b = static_cast<const std::uint64_t*>(gotArrays->constValuesData());
            EXPECT_TRUE(std::equal(a, a + nnz, b));
        }
        // A compressed result's kept shape answer is the one a walk gives.
        if (const auto* csc = dynamic_cast<const sparse::CSCData*>(got.get())) {
            // A symmetric run is noted as one, checked apart; nothing else is.
            const bool symmetric = sparse::isSymmetric(sparse::CscView<double>{
                got->rows, got->cols, csc->colPtrData(), csc->rowIdxData(), static_cast<const double*>(csc->constValuesData())});
            // The note is checked in one direction: a matrix marked symmetric must be so, but a
            // symmetric one may go unmarked. Only the plain symmetric band, found by its name, has
            // to carry the mark.
            if (csc->knownSymmetric()) EXPECT_TRUE(symmetric);
            if (std::string(c.name) == "symmetric band") EXPECT_TRUE(csc->knownSymmetric());
            // The kept answer must be read before it is forgotten, or the walk's answer would be
            // compared with itself.
            const bool kept = csc->checkShape();
            csc->forgetShapeCheck();
            EXPECT_EQ(kept, csc->checkShape());
            EXPECT_TRUE(kept);
        }
    }
}

}  // namespace

}  // namespace triplet_builders_test
