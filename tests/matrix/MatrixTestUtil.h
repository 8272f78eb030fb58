// Builds matrices of every kind together with a dense reference of the same
// entries, for table-driven tests over kinds x operations.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "matrix/COO.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"

namespace matrixtest {

using brask::MatrixPtr;

// A dense matrix's stored elements as a plain vector, to compare with one.
template <typename T>
std::vector<T> stored(const brask::DenseMat<T>& m) {
    // The copy keeps the order of the storage, so a comparison also checks the layout and not just
    // the values.
    return std::vector<T>(m.storage.begin(), m.storage.end());
}

// Column-major dense reference.
struct Ref {
    int rows = 0, cols = 0;
    std::vector<double> a;
    Ref() = default;
    // The entries start at zero, which lets makeSample write only the nonzero ones and product
    // accumulate into a new Ref.
    Ref(int r, int c) : rows(r), cols(c), a(size_t(r) * size_t(c), 0.0) {}
    // The casts come before the multiplication, so the offset is computed in size_t and not in
    // int. With 2 rows, entry (1, 2) sits at 1 + 2 * 2 = 5. Indices are not checked.
    double& operator()(int i, int j) { return a[size_t(i) + size_t(j) * size_t(rows)]; }
    double operator()(int i, int j) const { return a[size_t(i) + size_t(j) * size_t(rows)]; }
};

// Entries are read through get, so a comparison of results also exercises the element access of
// the kind under test.
inline Ref refOf(const brask::Matrix& m) {
    Ref r(m.rows, m.cols);
    for (int j = 0; j < m.cols; ++j)
        for (int i = 0; i < m.rows; ++i) r(i, j) = m.get(i, j);
    return r;
}

inline Ref transpose(const Ref& x) {
    Ref t(x.cols, x.rows);
    for (int j = 0; j < x.cols; ++j)
        for (int i = 0; i < x.rows; ++i) t(j, i) = x(i, j);
    return t;
}

// This is the plain triple loop, kept independent of the library's products so that it can judge
// them. It needs x.cols == y.rows and does not check it. With k outside i, the inner loop runs
// down one column of x and one of p, which is storage order.
inline Ref product(const Ref& x, const Ref& y) {
    Ref p(x.rows, y.cols);
    for (int j = 0; j < y.cols; ++j)
        for (int k = 0; k < x.cols; ++k)
            for (int i = 0; i < x.rows; ++i) p(i, j) += x(i, k) * y(k, j);
    return p;
}

// A nonzero random value, rounded to float when asked.
inline double randomValue(std::mt19937& gen, bool asFloat) {
    // Magnitudes start at 0.2, so a drawn entry is never zero. makeSample relies on this when it
    // takes 0.0 in the reference to mean that nothing was placed there.
    std::uniform_real_distribution<double> u(0.2, 2.0);
    std::bernoulli_distribution sign(0.5);
    const double x = sign(gen) ? u(gen) : -u(gen);
    // The reference has to hold the very value a float matrix will store; without the rounding the
    // two would differ before any operation ran.
    return asFloat ? double(float(x)) : x;
}

// A new enumerator also needs a name in kindName, a place in allKinds, a case in makeSample, and
// an entry in shapeFor if it cannot take every shape.
enum class Kind {
    Zero,
    ConsVec,
    Scale,
    OneValue,
    RowPerm,
    Diag,
    DenseD,
    DenseF,
    Coo,
    CscD,
    CscF,
};

inline const char* kindName(Kind k) {
    switch (k) {
        case Kind::Zero: return "ZeroMat";
        case Kind::ConsVec: return "ConsVec";
        case Kind::Scale: return "ScaleMatrix";
        case Kind::OneValue: return "OneValueMatrix";
        case Kind::RowPerm: return "RowPermutationMatrix";
        case Kind::Diag: return "DiagMatrix";
        case Kind::DenseD: return "DenseMat<double>";
        case Kind::DenseF: return "DenseMat<float>";
        case Kind::Coo: return "COO<double>";
        case Kind::CscD: return "VecCSC<double>";
        case Kind::CscF: return "VecCSC<float>";
    }
    return "?";
}

// The tests count their seeds up while walking this list, so reordering it or inserting a kind
// changes the random matrices of the kinds that follow.
inline const std::vector<Kind>& allKinds() {
    static const std::vector<Kind> k{Kind::Zero,   Kind::ConsVec, Kind::Scale,  Kind::OneValue,
                                     Kind::RowPerm, Kind::Diag,   Kind::DenseD, Kind::DenseF,
                                     Kind::Coo,    Kind::CscD,    Kind::CscF};
    return k;
}

inline bool isFloatKind(Kind k) { return k == Kind::DenseF || k == Kind::CscF; }
inline bool isSquareKind(Kind k) { return k == Kind::Scale || k == Kind::Diag; }

// The shape a kind takes when asked for rows x cols.
inline std::pair<int, int> shapeFor(Kind k, int rows, int cols) {
    // The requested column count is dropped for these kinds: 3 x 4 becomes 3 x 3 here, and 3 x 1
    // for ConsVec below.
    if (isSquareKind(k)) return {rows, rows};
    if (k == Kind::ConsVec) return {rows, 1};
    return {rows, cols};
}

// Both members describe the same entries, but ref is filled from the drawn values and not read
// back from m, so a wrong get in m shows up as a difference.
struct Sample {
    MatrixPtr m;
    Ref ref;
};

// A matrix of kind k and about the given shape (see shapeFor); sparse kinds
// get a random pattern of the given density (at least one entry).
inline Sample makeSample(Kind k, int rowsWanted, int colsWanted, unsigned seed, double density = 0.3) {
    // Each call has its own generator, so a sample depends only on the arguments and not on the
    // samples built before it.
    std::mt19937 gen(seed);
    auto [rows, cols] = shapeFor(k, rowsWanted, colsWanted);
    Ref ref(rows, cols);
    std::bernoulli_distribution keep(density);
    Sample s;
    switch (k) {
        case Kind::Zero:
            // Nothing is written to ref, whose zeros are already the expected entries.
            s.m = std::make_shared<brask::ZeroMat>(rows, cols);
            break;
        case Kind::ConsVec: {
            const double v = randomValue(gen, false);
            s.m = std::make_shared<brask::ConsVec>(rows, v);
            for (int i = 0; i < rows; ++i) ref(i, 0) = v;
            break;
        }
        case Kind::Scale: {
            const double v = randomValue(gen, false);
            s.m = std::make_shared<brask::ScaleMatrix>(rows, v);
            // The write at (i, i) stays in range because shapeFor has made cols equal to rows for
            // this kind.
            for (int i = 0; i < rows; ++i) ref(i, i) = v;
            break;
        }
        case Kind::OneValue: {
            const double v = randomValue(gen, false);
            s.m = std::make_shared<brask::OneValueMatrix>(rows, cols, v);
            for (double& x : ref.a) x = v;
            break;
        }
        case Kind::RowPerm: {
            // The upper bound is inclusive, hence cols - 1, so at least one column is needed. Rows
            // draw independently: several may pick the same column while another column stays
            // empty.
            std::uniform_int_distribution<int> col(0, cols - 1);
            std::vector<brask::RowEntry> e;
            for (int i = 0; i < rows; ++i) {
                // Braced initialisers are evaluated left to right, so the column is always drawn
                // before the value and the sequence for a seed stays fixed.
                e.push_back({col(gen), randomValue(gen, false)});
                ref(i, e.back().column) = e.back().value;
            }
            s.m = std::make_shared<brask::RowPermutationMatrix>(e, cols);
            break;
        }
        case Kind::Diag: {
            std::vector<double> d;
            for (int i = 0; i < rows; ++i) {
                d.push_back(randomValue(gen, false));
                ref(i, i) = d.back();
            }
            s.m = std::make_shared<brask::DiagMatrix>(d);
            break;
        }
        case Kind::DenseD:
        case Kind::DenseF: {
            const bool f = k == Kind::DenseF;
            // Dense samples also contain zeros: each position is kept with probability density,
            // and a value is drawn only for kept ones.
            for (double& x : ref.a) x = keep(gen) ? randomValue(gen, f) : 0.0;
            if (f) {
                // Narrowing to float loses nothing here, because randomValue has already rounded
                // these values.
                std::vector<float> data(ref.a.begin(), ref.a.end());
                s.m = brask::makeDenseMat(rows, cols, data);
            } else {
                s.m = brask::makeDenseMat(rows, cols, ref.a);
            }
            break;
        }
        case Kind::Coo:
        case Kind::CscD:
        case Kind::CscF: {
            const bool f = k == Kind::CscF;
            // The three lists run in parallel, one position per entry, and are filled column by
            // column with rising rows.
            std::vector<int> r, c;
            std::vector<double> v;
            for (int j = 0; j < cols; ++j)
                for (int i = 0; i < rows; ++i)
                    if (keep(gen)) {
                        r.push_back(i);
                        c.push_back(j);
                        v.push_back(randomValue(gen, f));
                        ref(i, j) = v.back();
                    }
            // The last row and column hold an entry, so the derived shape is
            // the one asked for.
            if (ref(rows - 1, cols - 1) == 0.0) {
                // The constructors below receive only the lists and no shape. If the corner was
                // not drawn it is added at the end, which keeps the column-by-column order and
                // creates no duplicate. It needs at least one row and one column, or the index
                // would be -1.
                r.push_back(rows - 1);
                c.push_back(cols - 1);
                v.push_back(randomValue(gen, f));
                ref(rows - 1, cols - 1) = v.back();
            }
            if (k == Kind::Coo) s.m = std::make_shared<brask::sparse::COO<double>>(r, c, v);
            else if (f) s.m = std::make_shared<brask::sparse::VecCSC<float>>(r, c, v);
            else s.m = std::make_shared<brask::sparse::VecCSC<double>>(r, c, v);
            break;
        }
    }
    s.ref = ref;
    return s;
}

// Entries equal up to a relative tolerance.
inline ::testing::AssertionResult sameEntries(const Ref& got, const Ref& want, double tol) {
    // Shapes are compared first, since the loop below uses the range of want to index got.
    if (got.rows != want.rows || got.cols != want.cols)
        return ::testing::AssertionFailure() << "shape " << got.rows << "x" << got.cols << " vs "
                                             << want.rows << "x" << want.cols;
    for (int j = 0; j < want.cols; ++j)
        for (int i = 0; i < want.rows; ++i) {
            const double g = got(i, j), w = want(i, j);
            // The condition is negated so that a NaN, for which the comparison is false, counts as
            // a failure. The bound is absolute near zero and relative for large entries: with tol
            // 1e-6 and w = 99 it is 1e-4.
            if (!(std::abs(g - w) <= tol * (1.0 + std::abs(w))))
                return ::testing::AssertionFailure() << "entry (" << i << ", " << j << "): " << g
                                                     << " vs " << w;
        }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameVector(const std::vector<double>& got,
                                             const std::vector<double>& want, double tol) {
    // Lengths must match before the loop indexes got by the size of want; two empty vectors count
    // as equal.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "length " << got.size() << " vs " << want.size();
    for (size_t i = 0; i < want.size(); ++i)
        if (!(std::abs(got[i] - want[i]) <= tol * (1.0 + std::abs(want[i]))))
            return ::testing::AssertionFailure() << "entry " << i << ": " << got[i] << " vs " << want[i];
    return ::testing::AssertionSuccess();
}

}  // namespace matrixtest
