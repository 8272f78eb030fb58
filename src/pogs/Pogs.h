// The graph-form solver: minimise sum f_i(y_i) + sum g_j(x_j) subject to
// y = A x, for a dense A, by proximal steps on the functions and projections
// onto the graph of the equilibrated matrix, with over-relaxation and an
// adaptive penalty. It runs inside the ADMM iteration machinery: its step is
// the base's only sub-solver, the dual update and the rho rule run in the
// residual step of the check iterations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "admm/ADMM.h"
#include "pogs/MatrixDense.h"
#include "pogs/ProjectorDirect.h"
#include "prox/BasicPFun.h"
#include "rawmodel/Model.h"

namespace pogs {

// The model the graph-form solver reads: the dense matrix, its projector and
// the row and column function lists (which the set-up copies).
template <typename M, typename P>
class POGSModel : public zq::Model {
public:
    POGSModel(const M& m, const std::vector<zq::BasicPFun>* rows, const std::vector<zq::BasicPFun>* cols)
        : matrix(m), projector(matrix), rowFunctions(rows), columnFunctions(cols) {}
    POGSModel(const POGSModel&) = delete;
    POGSModel& operator=(const POGSModel&) = delete;

    std::ostream& dump(std::ostream& os, zq::DumpContext = 0) const override { return os; }
    int sense() const override { return 0; }
    double objectiveScale() const override { return 1.0; }
    double objectiveConstant() const override { return 0.0; }
    std::size_t numVars() const override { return matrix.ColumnCount(); }
    std::size_t numConstraints() const override { return matrix.RowCount(); }
    bool needsSummaryCopy() const override { return false; }
    bool isValid() const override { return true; }

    M matrix;
    P projector;
    const std::vector<zq::BasicPFun>* rowFunctions;
    const std::vector<zq::BasicPFun>* columnFunctions;
};

template <typename T, typename M, typename P>
class Pogs : public zq::ADMM {
public:
    Pogs();
    ~Pogs() override;

    int32_t setup() override;
    void computeResiduals() override;
    bool checkTerminal() override;
    void extractSolution() override;
    // Its own loop, without log rows: until the limit, a failed step or
    // convergence; then the restore step. Returns the final status.
    int32_t runIterations();
    void copyPrimalValues(double* out) override;
    void copyRowValues(double* out);
    double primalResidualScale() const override;
    double dualResidualScale() const override;
    void rescaleDual(double oldRho, double newRho) override;

    void prepareData();
    int initOnce();
    void registerIteration();
    // One over-relaxed step with exact residuals.
    void iterate();
    // The objective at the current proximal point.
    double objectiveAtProxPoint() const;
    // Projection tolerance at iteration k.
    static double projectionTolerance(int32_t k);

    std::uint64_t m = 0, n = 0;
    POGSModel<M, P>* pogsModel = nullptr;
    std::vector<T> de, z, zt;
    T one = T(1), zero = T(0);
    bool initialised = false;
    std::uint32_t lastRhoDecrease = 0, lastRhoIncrease = 0;
    double startTime = 0.0, setupTime = 0.0;
    std::vector<T> zprev, z12, ztemp;
    std::vector<std::function<T(T)>> rowValueFunctions, columnValueFunctions;
    std::vector<std::function<T(T, T)>> rowProxFunctions, columnProxFunctions;
    std::vector<zq::BasicPFun> scaledRowFunctions, scaledColumnFunctions;
    std::vector<T> x, y, mu, lambda;
    bool adaptiveRho = true;
    bool gapStop = false;
    bool initX = false, initLambda = false;
    bool residualsExact = false;
    double delta = 1.05, xi = 1.0, gap = 0.0, epsGap = 0.0, epsPri = 0.0, epsDua = 0.0;
};

using PogsD = Pogs<double, MatrixDense<double>, ProjectorDirect<double, MatrixDense<double>>>;
using PogsF = Pogs<float, MatrixDense<float>, ProjectorDirect<float, MatrixDense<float>>>;
using POGSModelD = POGSModel<MatrixDense<double>, ProjectorDirect<double, MatrixDense<double>>>;
using POGSModelF = POGSModel<MatrixDense<float>, ProjectorDirect<float, MatrixDense<float>>>;

extern template class Pogs<double, MatrixDense<double>, ProjectorDirect<double, MatrixDense<double>>>;
extern template class Pogs<float, MatrixDense<float>, ProjectorDirect<float, MatrixDense<float>>>;

// Scale a of each row function becomes a / d_i, of each column function a * e_j.
template <typename T>
void scaleRowFunctions(std::vector<zq::BasicPFun>& list, const T* d);
template <typename T>
void scaleColumnFunctions(std::vector<zq::BasicPFun>& list, const T* e);

}  // namespace pogs
