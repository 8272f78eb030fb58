// The scalar proximal solver: rewrites the graph-form model into
// minimise sum f_i(y_i) + sum g_j(x_j) subject to y = A x, builds the dense
// graph-form solver over A in float or double, and drives it through the
// ADMM outer loop of its own base, every algorithmic step forwarded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "admm/ADMM.h"
#include "pogs/ADMMObjLAModel.h"
#include "prox/BasicPFun.h"

namespace zq {

class POGSSolver : public ADMM {
public:
    POGSSolver();
    virtual ZQSolution solve() = 0;
    // Runs solve and restores through the base; returns the record.
    ZQSolution solveAndPack();
    virtual int32_t numConstraintRows() const { return model ? static_cast<int32_t>(model->numConstraints()) : 0; }
    virtual int32_t numVariables() const { return model ? static_cast<int32_t>(model->numVars()) : 0; }
};

class ScalarProximalSolver : public POGSSolver {
public:
    ScalarProximalSolver();
    ~ScalarProximalSolver() override;

    void updateParameters() override;
    int32_t setup() override;
    void computeResiduals() override;
    bool checkTerminal() override;
    void extractSolution() override;
    int32_t numConstraintRows() const override;
    int32_t numVariables() const override;
    double primalResidualScale() const override;
    double dualResidualScale() const override;
    void rescaleDual(double oldRho, double newRho) override;
    ZQSolution solve() override;

    int runPogs(const ADMMObjLAModel& m, const AdmmSettings& s);
    int releasePogs(const ADMMObjLAModel& m, const AdmmSettings& s);

    std::unique_ptr<Model> pogsModel;
    std::unique_ptr<ADMM> pogsSolver;

private:
    // Density test and build; 0 on success.
    int buildSolver();
    void syncIteration();
    void copyValues(ZQSolution& out);
};

// Only A and the term lists left, one f term per row of A and one g term per
// column: what the graph-form solver reads.
bool isGraphForm(const ADMMObjLAModel& model);

// Separate BasicPFun copies of the terms (kind, parameters, weight); false
// when some term is absent or not a BasicPFun.
bool toPogsFunctions(const std::vector<std::shared_ptr<ProximalFunction>>& terms, std::vector<BasicPFun>& out);

// True unless the grid is one untransposed dense block with a nonzero scale.
bool needsDenseCopy(const BlockMatrix& a);
// rows() x cols() entries, column-major with leading dimension rows() or
// row-major with leading dimension cols().
void exportDense(const BlockMatrix& a, std::vector<double>& out, bool columnMajor);
void exportDense(const BlockMatrix& a, std::vector<float>& out, bool columnMajor);

struct PogsBuild {
    int status = 0;
    std::unique_ptr<ADMM> solver;
    std::unique_ptr<Model> model;
};

// The graph-form solver over a dense copy of the model's A, set up.
template <typename T>
PogsBuild buildAndRunPogs(const ADMMObjLAModel& model, const AdmmSettings& settings);

}  // namespace zq
