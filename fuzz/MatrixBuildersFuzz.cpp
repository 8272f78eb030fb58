// Fuzzes the builders through which arrays enter the matrix family:
// compressed columns (any arrays, malformed ones included), triplets, the
// symmetric part of triplets and the stacking of built matrices side by side
// and one below the other, at small and huge shapes. Each builder either
// refuses with one of the library's exceptions (a defect named, or the size
// rule) or builds a matrix that holds exactly the entries it was given:
// checked against a dense reference, through the matrix, its products and
// its transpose, and for compressed columns its own consistency.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "matrix/COO.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"
#include "util/MyException.h"
#include "util/WorkLimit.h"

using fuzz::Bytes;
using fuzz::check;

namespace {

using brask::MatrixPtr;
using Entries = std::map<std::pair<int, int>, double>;  // (row, column) -> value

// A built matrix and what it must hold; where entries were summed, the sum
// of the terms' magnitudes bounds what another order of the sum may differ.
struct Built {
    MatrixPtr m;
    int rows = 0, cols = 0;  // at least these
    Entries entries, magnitude;
};

constexpr int kSmallSide = 64;                // both sides at most this: checked entry by entry
constexpr std::size_t kMaxEntries = 1 << 12;  // a stack of more is not built
constexpr int kWalkSide = 1 << 16;

class Session {
public:
    explicit Session(Bytes& in) : in_(in) {}

    void run() {
        for (int step = 0; step < 16 && !in_.done(); ++step) {
            try {
                switch (in_.pick(5)) {
                    case 0:
                        compressed();
                        break;
                    case 1:
                        triplets(false);
                        break;
                    case 2:
                        triplets(true);
                        break;
                    case 3:
                        stack(in_.coin());
                        break;
                    default:
                        special();
                        break;
                }
            } catch (const util::MyException&) {
                // a refusal naming the defect
            } catch (const util::TooLargeError&) {
                // the size rule
            }
        }
    }

private:
    // Mostly small; now and then huge.
    int extent() {
        static const int kHuge[] = {65536, 1 << 26, INT_MAX - 1, INT_MAX};
        const uint8_t b = in_.u8();
        if (b < 230) return 1 + b % 6;
        return kHuge[b % 4];
    }
    // An index of the extent, now and then just outside it (never past INT_MAX).
    int index(int extent) {
        const uint8_t b = in_.u8();
        if (b >= 250)
            return b % 2 ? -1 - b % 3
                         : static_cast<int>(std::min<int64_t>(INT_MAX, int64_t(extent) + b % 3));
        if (b >= 240 && extent > 8) return extent - 1 - b % 4;  // near the end
        return extent > 0 ? static_cast<int>(in_.u32() % static_cast<uint32_t>(extent)) : 0;
    }
    int within(int extent) { return std::clamp(index(extent), 0, extent - 1); }
    double value() {
        const double v = in_.value();
        return std::isfinite(v) ? v : 1.0;  // the references compare with ==
    }

    // Arbitrary compressed-column arrays: pointers that may go down or start
    // elsewhere than 0, row indices anywhere, fewer values than pointers ask.
    void compressed() {
        const int rows = extent();
        const int cols = 1 + in_.pick(6);
        std::vector<int> colPtr(static_cast<std::size_t>(cols) + 1 - (in_.u8() < 8 ? 1 : 0));
        int at = in_.u8() < 8 ? in_.pick(3) : 0;
        for (int& p : colPtr) {
            p = at;
            at += in_.u8() < 16 ? -in_.pick(3) : in_.pick(4);
        }
        const int nnz = colPtr.empty() ? 0 : std::max(0, colPtr.back());
        std::vector<int> rowIdx(
            static_cast<std::size_t>(nnz + (in_.u8() < 8 ? -1 : 0) + (nnz == 0)));
        std::vector<double> values(rowIdx.size());
        for (std::size_t k = 0; k < rowIdx.size(); ++k) {
            rowIdx[k] = in_.coin() && k > 0
                            ? static_cast<int>(std::min<int64_t>(
                                  INT_MAX, int64_t(rowIdx[k - 1]) + 1 + in_.pick(3)))
                            : index(rows);
            values[k] = value();
        }
        Built b;
        b.m = brask::fromCSCArrays(rows, cols, colPtr, rowIdx, values);
        // Accepted: the arrays were sound (pointers from 0 and up, rows not
        // negative and ascending in each column).
        check(colPtr.size() == std::size_t(cols) + 1 && colPtr[0] == 0,
              "fromCSCArrays took bad pointers");
        b.rows = rows;
        b.cols = cols;
        for (int j = 0; j < cols; ++j) {
            check(colPtr[std::size_t(j) + 1] >= colPtr[std::size_t(j)],
                  "fromCSCArrays took pointers that go down");
            for (int k = colPtr[std::size_t(j)]; k < colPtr[std::size_t(j) + 1]; ++k) {
                const int r = rowIdx[std::size_t(k)];
                check(r >= 0 && (k == colPtr[std::size_t(j)] || r > rowIdx[std::size_t(k) - 1]),
                      "fromCSCArrays took rows that are negative or out of order");
                b.rows = std::max(b.rows, r + 1);
                if (values[std::size_t(k)] != 0.0) b.entries[{r, j}] = values[std::size_t(k)];
            }
        }
        verify(b);
    }

    void triplets(bool symmetric) {
        const int rows = extent(), cols = symmetric ? rows : extent();
        const int count = in_.pick(40);
        std::vector<int> r(static_cast<std::size_t>(count)), c(r.size());
        std::vector<double> v(r.size());
        for (int k = 0; k < count; ++k) {
            r[std::size_t(k)] = index(rows);
            c[std::size_t(k)] = in_.u8() < 200 && k > 0 ? c[std::size_t(k) - 1] : index(cols);
            v[std::size_t(k)] = value();
        }
        Built b;
        b.m = symmetric ? brask::symmetricPartOfTriplets(r, c, v, rows)
                        : brask::fromTriplets(r, c, v, rows, cols);
        b.rows = rows;
        b.cols = cols;
        Entries sum, size;
        for (int k = 0; k < count; ++k) {
            check(r[std::size_t(k)] >= 0 && c[std::size_t(k)] >= 0,
                  "a triplet builder took a negative index");
            b.rows = std::max(b.rows, r[std::size_t(k)] + 1);
            b.cols = std::max(b.cols, c[std::size_t(k)] + 1);
            sum[{r[std::size_t(k)], c[std::size_t(k)]}] += v[std::size_t(k)];
            size[{r[std::size_t(k)], c[std::size_t(k)]}] += std::fabs(v[std::size_t(k)]);
        }
        if (symmetric) {
            b.rows = b.cols = std::max(b.rows, b.cols);
            Entries half, halfSize;
            for (const auto& [rc, x] : sum) {
                half[rc] += 0.5 * x;
                half[{rc.second, rc.first}] += 0.5 * x;
                halfSize[rc] += size[rc];
                halfSize[{rc.second, rc.first}] += size[rc];
            }
            sum.swap(half);
            size.swap(halfSize);
        }
        for (const auto& [rc, x] : sum)
            if (x != 0.0) b.entries[rc] = x;
        b.magnitude = size;
        // The sums round in their own order: compared within their bound.
        verify(b, 1e-13);
    }

    // Huge shapes that hold nothing or a few entries.
    void special() {
        const int rows = extent(), cols = extent();
        Built b;
        b.rows = rows;
        b.cols = cols;
        if (in_.coin()) {
            b.m = std::make_shared<brask::ZeroMat>(rows, cols);
        } else {
            const int count = 1 + in_.pick(4);
            std::vector<int> r, c;
            std::vector<double> v;
            for (int k = 0; k < count; ++k) {
                r.push_back(within(rows));
                c.push_back(within(cols));
                v.push_back(value());
            }
            b.m = std::make_shared<brask::sparse::COO<double>>(r, c, v);
            b.m->expandRows(rows);
            b.m->expandCols(cols);
            // An input, not a builder under test: what it holds is what it
            // stores (its sums round in their own order).
            Entries sum;
            std::vector<int> sr, sc;
            std::vector<double> sv;
            b.m->emitTriplets(sr, sc, sv);
            for (std::size_t k = 0; k < sv.size(); ++k) sum[{sr[k], sc[k]}] += sv[k];
            for (int k = 0; k < count; ++k) {
                b.rows = std::max(b.rows, r[std::size_t(k)] + 1);
                b.cols = std::max(b.cols, c[std::size_t(k)] + 1);
            }
            for (const auto& [rc, x] : sum) {
                b.rows = std::max(b.rows, rc.first + 1);
                b.cols = std::max(b.cols, rc.second + 1);
                if (x != 0.0) b.entries[rc] = x;
            }
        }
        keep(std::move(b));
    }

    void stack(bool sideBySide) {
        if (pool_.empty()) return;
        std::vector<MatrixPtr> list;
        std::vector<const Built*> parts;
        const int n = 1 + in_.pick(4);
        std::size_t entries = 0;
        int64_t cells = 0;
        for (int k = 0; k < n; ++k) {
            const Built& p = pool_[std::size_t(in_.pick(int(pool_.size())))];
            list.push_back(p.m);
            parts.push_back(&p);
            entries += p.entries.size();
            if (dynamic_cast<const brask::DenseMat<double>*>(p.m.get()))
                cells += int64_t(p.m->rows) * p.m->cols;
        }
        // Stacks of stacks grow fast: the reference stays small.
        if (entries > kMaxEntries || cells > kMaxEntries) return;
        Built b;
        b.m = sideBySide ? brask::stackCols(list) : brask::stackRows(list);
        check(b.m != nullptr, "stacking a list gave nothing");
        // The first matrix fixes the other extent; the stacked one sums.
        int64_t along = 0;
        for (const Built* p : parts) {
            for (const auto& [rc, x] : p->entries)
                b.entries[sideBySide ? std::pair<int, int>{rc.first, rc.second + int(along)}
                                     : std::pair<int, int>{rc.first + int(along), rc.second}] = x;
            along += sideBySide ? p->m->cols : p->m->rows;
        }
        b.rows = sideBySide ? parts[0]->m->rows : int(along);
        b.cols = sideBySide ? int(along) : parts[0]->m->cols;
        // Entries of later matrices beyond the first's extent grow it.
        for (const auto& [rc, x] : b.entries) {
            b.rows = std::max(b.rows, rc.first + 1);
            b.cols = std::max(b.cols, rc.second + 1);
        }
        verify(b);
    }

    // The built matrix holds the entries and nothing else.
    void verify(Built& b, double tolerance = 0.0) {
        const brask::Matrix& m = *b.m;
        check(m.rows >= b.rows && m.cols >= b.cols, "a built matrix is smaller than its entries");
        auto same = [&](const std::pair<int, int>& at, double got, double want) {
            if (got == want) return true;
            const auto size = b.magnitude.find(at);
            const double bound = size == b.magnitude.end() ? std::fabs(want) : size->second;
            return std::fabs(got - want) <= tolerance * bound;
        };
        if (const auto* csc = dynamic_cast<const brask::sparse::VecCSC<double>*>(&m))
            check(csc->checkShape() && csc->isConsistent(),
                  "a compressed-column result is inconsistent");
        // Every stored entry is one of the reference's (or a stored zero).
        std::vector<int> r, c;
        std::vector<double> v;
        m.emitTriplets(r, c, v);
        Entries seen;
        for (std::size_t k = 0; k < v.size(); ++k) {
            check(r[k] >= 0 && r[k] < m.rows && c[k] >= 0 && c[k] < m.cols,
                  "a stored entry outside the shape");
            seen[{r[k], c[k]}] += v[k];
        }
        for (const auto& [rc, x] : seen) {
            const auto it = b.entries.find(rc);
            check(same(rc, x, it == b.entries.end() ? 0.0 : it->second),
                  "a built matrix holds another entry");
        }
        for (const auto& [rc, x] : b.entries) {
            const auto it = seen.find(rc);
            check(same(rc, it == seen.end() ? 0.0 : it->second, x), "a built matrix lost an entry");
        }
        if (m.rows <= kWalkSide && m.cols <= kWalkSide) {
            // Products and the transpose (both walk every row or column).
            std::vector<double> x(static_cast<std::size_t>(m.cols)),
                y(static_cast<std::size_t>(m.rows), 0.0);
            for (std::size_t j = 0; j < x.size(); ++j) x[j] = 1.0 + double(j % 7);
            m.gemv(x.data(), y.data(), false, 1.0, 0.0);
            std::vector<double> want(y.size(), 0.0), size(y.size(), 0.0);
            for (const auto& [rc, e] : seen) {
                want[std::size_t(rc.first)] += e * x[std::size_t(rc.second)];
                size[std::size_t(rc.first)] += std::fabs(e * x[std::size_t(rc.second)]);
            }
            for (std::size_t i = 0; i < y.size(); ++i)
                check(!std::isfinite(size[i]) || std::fabs(y[i] - want[i]) <= 1e-12 * size[i],
                      "a product is off");
            if (m.rows <= kSmallSide && m.cols <= kSmallSide) {
                const MatrixPtr t = m.vectorize(false);  // row-major: through the transpose
                for (const auto& [rc, e] : b.entries)
                    check(same(rc, t->get(rc.first * m.cols + rc.second, 0), seen[rc]),
                          "the row-major form lost an entry");
            }
        }
        // Kept with what it stores, for the stacks built from it.
        b.entries.clear();
        b.magnitude.clear();
        for (const auto& [rc, x] : seen)
            if (x != 0.0) b.entries[rc] = x;
        keep(std::move(b));
    }

    void keep(Built&& b) {
        if (pool_.size() < 6)
            pool_.push_back(std::move(b));
        else
            pool_[std::size_t(in_.pick(6))] = std::move(b);
    }

    Bytes& in_;
    std::vector<Built> pool_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUp();
    // Column arrays of up to 2^21 entries: every result is walked several
    // times, and larger ones are refused by the size rule all the same.
    util::setWorkLimitBytes(uint64_t{1} << 23);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    Session(in).run();
    return 0;
}
