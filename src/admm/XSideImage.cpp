/*
 * Multiplies the x matrix of each row block by the iterate's x into one buffer laid out like u, so
 * that later readers take finished products. build groups neighbouring blocks into runs once per
 * setup; compute then makes one product per run and one for each remaining block with an x side,
 * and marks the buffer current. build clears that mark, so nothing can be read until the next
 * compute. The transposed calls go back from u rows to x columns over the runs alone; blocks
 * outside a run contribute nothing there.
 */
#include "admm/XSideImage.h"

#include <algorithm>

#include "matrix/DenseMat.h"
#include "kernel/DenseSplit.h"
#include "matrix/SplitProduct.h"
#include "util/ParallelFor.h"

namespace zq {

namespace {

const brask::Dense<double>* denseDouble(const std::shared_ptr<brask::Matrix>& m) {
    const auto* d = dynamic_cast<const brask::Dense<double>*>(m.get());
    return d && d->dataPtr ? d : nullptr;
}

// The matrix whose rows the x matrices of blocks p..q-1 are, in order from
// its first row to its last, when they are (null otherwise).
std::shared_ptr<brask::DenseMat<double>> wholeOf(const std::vector<BlockConstraint>& blocks, std::size_t p,
                                                 std::size_t q) {
    const auto* head = dynamic_cast<const brask::DenseRowBlock*>(blocks[p].xMatrix.get());
    if (!head) return nullptr;
    const std::shared_ptr<brask::DenseMat<double>>& whole = head->whole();
    // The row the next block must start at: blocks of 2 and 3 rows have to start at rows 0 and 2,
    // and the whole matrix must then have exactly 5 rows. With rows left over the product would
    // write past the run's part of the image.
    int row = 0;
    for (std::size_t b = p; b < q; ++b) {
        const auto* block = dynamic_cast<const brask::DenseRowBlock*>(blocks[b].xMatrix.get());
        if (!block || block->whole() != whole || block->firstRow() != row) return nullptr;
        row += block->rows;
    }
    return row == whole->rows ? whole : nullptr;
}

}  // namespace

void XSideImage::build(const std::vector<BlockConstraint>& blocks, const std::vector<int>& xPos,
                       const std::vector<int>& uRow, const std::vector<int>& rows, int rowCount, int lanes,
                       bool stack) {
    // Only the address is kept, and compute reads the matrices through it, so the vector must
    // outlive this object and stay where it is.
    blocks_ = &blocks;
    xPos_ = xPos;
    uRow_ = uRow;
    lanes_ = lanes;
    current_ = false;
    const std::size_t n = blocks.size();
    hasX_.assign(n, 0);
    runOf_.assign(n, -1);
    runs_.clear();
    image_.assign(static_cast<std::size_t>(std::max(rowCount, 0)), 0.0);
    for (std::size_t p = 0; p < n; ++p) hasX_[p] = blocks[p].xMatrix && xPos[p] >= 0;
    if (!stack) return;
    // Runs of dense blocks over one x variable whose dual rows follow on.
    auto joins = [&](std::size_t p, std::size_t q) {
        // A run writes its product as one unbroken stretch, hence the test on dual rows: a block
        // at row 4 with 3 rows can only be joined by one starting at row 7.
        const auto* a = denseDouble(blocks[p].xMatrix);
        const auto* b = denseDouble(blocks[q].xMatrix);
        return a && b && hasX_[p] && hasX_[q] && blocks[p].xIndex == blocks[q].xIndex && a->cols == b->cols &&
               uRow[q] == uRow[p] + rows[p];
    };
    for (std::size_t p = 0; p < n;) {
        std::size_t q = p + 1;
        while (q < n && joins(q - 1, q)) ++q;
        if (q - p >= 2) {
            for (std::size_t b = p; b < q; ++b) runOf_[b] = static_cast<int>(runs_.size());
            // Blocks written in place into one matrix are its rows already.
            if (auto whole = wholeOf(blocks, p, q)) {
                runs_.push_back({p, q - p, xPos[p], uRow[p], std::move(whole)});
                p = q;
                continue;
            }
            int total = 0;
            for (std::size_t b = p; b < q; ++b) total += blocks[b].xMatrix->rows;
            const int cols = blocks[p].xMatrix->cols;
            // Every element is copied in below: no zeros first.
            auto stacked = std::make_shared<brask::DenseMat<double>>(
                total, cols, brask::DenseStorage<double>(static_cast<std::size_t>(total) * static_cast<std::size_t>(cols)));
            // Running row offsets inside the stack: blocks of 2 and 3 rows give 0, 2, 5.
            std::vector<int> at(q - p + 1, 0);
            for (std::size_t b = p; b < q; ++b) at[b - p + 1] = at[b - p] + blocks[b].xMatrix->rows;
            // Pieces of whole columns, each gathering its columns from every block.
            constexpr int kColumns = 64;
            double* out = stacked->storage.data();
            const int copyLanes = brask::splitPays(total, cols) ? lanes : 1;
            // A piece writes only its own columns of the stack, so lanes never meet on an element.
            // 130 columns make 3 pieces, the last with 2 columns.
            threadpool::parallelFor((cols + kColumns - 1) / kColumns, copyLanes, [&](int piece) {
                const int j0 = piece * kColumns, j1 = std::min(cols, j0 + kColumns);
                for (std::size_t b = p; b < q; ++b) {
                    const auto& a = *denseDouble(blocks[b].xMatrix);
                    for (int j = j0; j < j1; ++j)
                        std::copy(a.dataPtr + j * a.leadingDim, a.dataPtr + j * a.leadingDim + a.rows,
                                  out + static_cast<std::size_t>(j) * total + at[b - p]);
                }
            });
            runs_.push_back({p, q - p, xPos[p], uRow[p], std::move(stacked)});
        }
        p = q;
    }
}

void XSideImage::compute(const double* x) {
    if (!blocks_) return;
    for (const Run& r : runs_)
        brask::splitProduct(*r.stacked, x + r.xPos, image_.data() + r.uRow, 1.0, 0.0, lanes_);
    for (std::size_t p = 0; p < blocks_->size(); ++p) {
        // Rows of a run were filled by the loop above. A block without an x side keeps the zeros
        // from build.
        if (!hasX_[p] || runOf_[p] >= 0) continue;
        const brask::Matrix& a = *(*blocks_)[p].xMatrix;
        double* out = image_.data() + uRow_[p];
        std::fill(out, out + a.rows, 0.0);
        brask::splitProduct(a, x + xPos_[p], out, 1.0, 0.0, lanes_);
    }
    current_ = true;
}

void XSideImage::addTransposed(const double* v, double* out) const {
    for (std::size_t r = 0; r < runs_.size(); ++r) addTransposedRun(r, v, out);
}

void XSideImage::addTransposedRun(std::size_t r, const double* v, double* out) const {
    const Run& run = runs_[r];
    brask::splitProductT(*run.stacked, v + run.uRow, out + run.xPos, 1.0, 1.0, lanes_);
}

}  // namespace zq
