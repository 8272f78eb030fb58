// The x side's image A_r x_r of the row blocks: neighbouring dense blocks
// multiplied as one stacked matrix, which is the matrix they are rows of when
// they are its rows in order, else a copy of them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "admm/XSideImage.h"
#include "matrix/DenseMat.h"
#include "matrix/StructuredMatrix.h"
#include "rawmodel/DecomposedModel.h"

namespace zq {
namespace x_side_image_test {
namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Blocks over x (position 0) whose x matrices are the given matrices, rows
// one after the other; the image of x through them.
struct Image {
    std::vector<BlockConstraint> blocks;
    std::vector<int> xPos, uRow, rows;
    XSideImage image;
    int rowCount = 0;

    Image(const std::vector<std::shared_ptr<brask::Matrix>>& matrices, bool stack) {
        for (const auto& m : matrices) {
            BlockConstraint b;
            b.xMatrix = m;
            b.xIndex = 0;
            b.rhs = std::make_shared<brask::ConsVec>(m->rows, 0.0);
            b.rhsIsZero = true;
            blocks.push_back(b);
            xPos.push_back(0);
            uRow.push_back(rowCount);
            rows.push_back(m->rows);
            rowCount += m->rows;
        }
        image.build(blocks, xPos, uRow, rows, rowCount, 1, stack);
    }
    std::vector<double> of(const std::vector<double>& x) {
        image.compute(x.data());
        std::vector<double> out;
        for (std::size_t p = 0; p < blocks.size(); ++p) out.insert(out.end(), image.of(p), image.of(p) + rows[p]);
        return out;
    }
};

// Blocks that are a matrix's rows in order, from its first row to its last,
// are multiplied as that matrix; listed in another order, fewer of them, or
// with stacking off, they are copied or multiplied one by one. Every image
// is A x of the blocks as listed (against a dense computation), and the
// image through the matrix itself has the bits of the one through a copy of
// the same blocks; so has S' v.
TEST(XSideImage, BlocksThatAreAMatrixsRowsInOrderAreMultipliedAsThatMatrix) {
    const int cols = 9;
    const std::vector<int> heights{4, 5, 4, 6};
    int total = 0;
    for (int h : heights) total += h;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto whole = std::make_shared<brask::DenseMat<double>>(total, cols);
    for (double& v : whole->storage) v = u(gen);
    std::vector<std::shared_ptr<brask::Matrix>> views, copies;
    for (int h : heights) {
        const int first = views.empty() ? 0 : static_cast<const brask::DenseRowBlock&>(*views.back()).firstRow() + views.back()->rows;
        views.push_back(std::make_shared<brask::DenseRowBlock>(whole, first, h));
        copies.push_back(views.back()->clone());
    }
    std::vector<double> x(cols);
    for (double& v : x) v = u(gen);

    struct Case {
        std::string label;
        std::vector<int> order;  // blocks listed
        bool stack, adopted;
    };
    const std::vector<Case> cases = {
        {"in order", {0, 1, 2, 3}, true, true},
        {"out of order", {1, 0, 2, 3}, true, false},
        {"not all rows", {0, 1, 2}, true, false},
        {"stacking off", {0, 1, 2, 3}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::shared_ptr<brask::Matrix>> listed, listedCopies;
        for (int b : c.order) {
            listed.push_back(views[static_cast<std::size_t>(b)]);
            listedCopies.push_back(copies[static_cast<std::size_t>(b)]);
        }
        Image fromViews(listed, c.stack), fromCopies(listedCopies, c.stack);
        const auto& runs = fromViews.image.runs();
        ASSERT_EQ(runs.size(), c.stack ? 1u : 0u);
        if (c.stack) {
            EXPECT_EQ(runs[0].stacked == whole, c.adopted);
            EXPECT_EQ(runs[0].count, c.order.size());
        }
        const std::vector<double> got = fromViews.of(x), copied = fromCopies.of(x);
        ASSERT_EQ(got.size(), copied.size());
        std::size_t at = 0;
        for (const auto& m : listed)
            for (int i = 0; i < m->rows; ++i, ++at) {
                double want = 0.0;
                for (int j = 0; j < cols; ++j) want += m->get(i, j) * x[static_cast<std::size_t>(j)];
                EXPECT_NEAR(got[at], want, 1e-13) << at;
                EXPECT_TRUE(sameBits(got[at], copied[at])) << at;
            }
        if (!c.stack) continue;
        std::vector<double> v(static_cast<std::size_t>(fromViews.rowCount)), s1(cols, 0.25), s2(cols, 0.25);
        for (double& e : v) e = u(gen);
        fromViews.image.addTransposed(v.data(), s1.data());
        fromCopies.image.addTransposed(v.data(), s2.data());
        for (int j = 0; j < cols; ++j) EXPECT_TRUE(sameBits(s1[static_cast<std::size_t>(j)], s2[static_cast<std::size_t>(j)])) << j;
    }
}

}  // namespace
}  // namespace x_side_image_test
}  // namespace zq
