// How the block sub-solvers of the automatic block solver reach its iterate:
// the flat x, z, dz and u buffers by memory number or constraint record, and
// the current rho, alpha and iteration. Also the view a sub-solver has of one
// constraint record that touches its block.
#pragma once

#include <memory>
#include <vector>

#include "vars/Memory.h"

namespace brask {
class Matrix;
}

namespace zq {

class Value;

class ValueManager {
public:
    virtual ~ValueManager() = default;
    virtual int xMemorySize(int i) const = 0;
    virtual int zMemorySize(int i) const = 0;
    virtual double* xValues(int i) = 0;
    virtual double* zValues(int i) = 0;
    virtual double* zStepValues(int i) = 0;
    virtual double* dualValues(int record) = 0;
    double* xValuesAt(int i) { return xValues(i); }
    double* zValuesAt(int i) { return zValues(i); }
    double* zStepValuesAt(int i) { return zStepValues(i); }
    double* dualValuesAt(int r) { return dualValues(r); }
    // Out of range: a copy of one shared default storage.
    virtual Memory xMemory(int i) const = 0;
    virtual Memory zMemory(int i) const = 0;
    virtual int currentIteration() const = 0;
    virtual double currentRho() const = 0;
    // rho, or 2 rho for a record of kind 1.
    virtual double rowRho(int record) const = 0;
    virtual double currentAlpha() const = 0;
    // The x side's product A x of a row-block record, made once after the x
    // step, while x is unchanged; null when there is none to read. A record's
    // rows keep one address for the whole solve.
    virtual const double* xSideImage(int record) const { return nullptr; }
};

// One constraint record as a block sees it: own * v + other * w = constant.
struct CouplingTerm {
    std::shared_ptr<brask::Matrix> own;
    int ownIndex = -1;  // memory number; a position in the block after prepare
    std::shared_ptr<brask::Matrix> other;  // null without another side
    int otherIndex = -1;
    std::shared_ptr<Value> constant;
    bool ownSideIsX = true;
    int record = 0;
    bool constantIsZero = false;
    // Scalar rows: the coefficients and constant, read without the matrices.
    bool scalar = false;
    double ownCoef = 0.0;
    double otherCoef = 0.0;
    double rhs = 0.0;
    // The constant as a column, read once when the block is prepared (empty
    // for a zero or scalar constant): the targets are formed every iteration.
    std::vector<double> constantColumn = {};
};

}  // namespace zq
