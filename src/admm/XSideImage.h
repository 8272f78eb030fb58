// The x side's share A_r x_r of every row block, made once per iteration
// after the x step: the z-block targets, the dual update and the primal
// residual all read it, x not changing between them. Neighbouring blocks
// whose x matrices are dense over one x variable, with their dual rows one
// after the other, are multiplied as one stacked matrix.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "rawmodel/DecomposedModel.h"

namespace brask {
template <typename T>
class DenseMat;
}

namespace zq {

class XSideImage {
public:
    // Blocks first to first + count - 1 under one stacked matrix (rows in
    // block order, the x variable's columns): a copy of their matrices, or
    // the matrix itself when they are its rows in order (DenseRowBlock).
    struct Run {
        std::size_t first = 0, count = 0;
        int xPos = 0, uRow = 0;
        std::shared_ptr<brask::DenseMat<double>> stacked;
    };

    // xPos, uRow and rows per block as the solver keeps them (xPos -1: no x
    // side); `rowCount` is the length of u. `stack` allows stacked matrices.
    void build(const std::vector<BlockConstraint>& blocks, const std::vector<int>& xPos, const std::vector<int>& uRow,
               const std::vector<int>& rows, int rowCount, int lanes, bool stack);
    // A x of every block with an x side, from the iterate's x.
    void compute(const double* x);
    // The block's rows of A x while the image is current, else null.
    const double* of(std::size_t block) const {
        return current_ && hasX_[block] ? image_.data() + uRow_[block] : nullptr;
    }
    // x changed: the image no longer describes it.
    void invalidate() { current_ = false; }
    // Whether the block's x matrix is one of the stacked rows.
    bool stacked(std::size_t block) const { return runOf_[block] >= 0; }
    // out (an x buffer) += S' v over every run, v laid out as u.
    void addTransposed(const double* v, double* out) const;
    // The same over run r alone.
    void addTransposedRun(std::size_t r, const double* v, double* out) const;
    const std::vector<Run>& runs() const { return runs_; }

private:
    const std::vector<BlockConstraint>* blocks_ = nullptr;
    std::vector<int> xPos_, uRow_;
    std::vector<char> hasX_;
    std::vector<int> runOf_;  // per block: its run, or -1
    std::vector<Run> runs_;
    std::vector<double> image_;
    int lanes_ = 1;
    bool current_ = false;
};

}  // namespace zq
