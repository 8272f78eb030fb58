// The base of every ADMM-type solver: rho and alpha with their update
// bookkeeping, residuals and objective values, fixed-length histories of them,
// the terminal rules, the accelerators, the parameter update (strategies or the
// caller's callback), the end-of-iteration step and the solver attributes by
// name. The attributes are also published to the C interface as read-only
// hyper-parameters.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "admm/DecomposeSolver.h"
#include "admm/SolverInterfaces.h"

// Registers the nine attribute records into the read-only hyper-parameter
// registry on the first call; later calls do nothing.
void registerADMMAttributes();

namespace zq {

// A ring of the last `capacity - 1` pushed values.
struct HistoryRing {
    int32_t capacity = 1;
    std::vector<double> values = std::vector<double>(1, 0.0);
    int32_t head = 0;  // next write
    int32_t tail = 0;  // oldest value

    // Capacity length + 1 (length below 0 counts as 0), zero-filled, empty.
    void reset(int32_t length);
    void push(double v);
    int32_t count() const;
    // The i-th most recent value (0 = newest); i < count().
    double recent(int32_t i) const;
    // Mean of the min(count, n) most recent values; 0 when empty.
    double meanOfLast(int32_t n) const;
    // Max and min of the n most recent storage slots counted back from the
    // write position, whether written or not.
    std::pair<double, double> slotRange(int32_t n) const;
    // Max and min of the min(count, n) most recent values.
    std::pair<double, double> valueRange(int32_t n) const;
};

// Solver attribute names, compared without regard to case.
enum class SolverAttr { Unknown, Time, IterNum, PrimalObj, AlmObj, PrimalInf, DualInf, Rho, Alpha, Metric1 };
SolverAttr solverAttrOf(const std::string& name);

class ADMM : public DecomposeSolver {
public:
    ADMM();
    explicit ADMM(const AdmmSettings& runSettings);
    ~ADMM() override;

    // ---- framework slots --------------------------------------------------------
    // Residuals, then each accelerator that asks to act, then the histories.
    void endIteration() override;
    // The caller's callback when the settings hold one, else the strategies.
    void updateParameters() override;
    // Final: the loop reads its columns through attrValue.
    bool getAttr(const std::string& name, double& value) const final;
    bool setAttr(const std::string& name, double value) override;
    bool checkTerminal() override { return checkTerminalRules(); }

    // ---- ADMM slots ---------------------------------------------------------------
    // A solver's own loop in place of the runner's. Nothing calls or overrides
    // it: the graph-form solver's loop is pogs::Pogs::runIterations, reached
    // from ScalarProximalSolver::solve.
    virtual int32_t solveLoop() { return 0; }
    virtual void copyPrimalValues(double* out) {}
    virtual void copyDualValues(double* out) {}
    // Number of constraints / variables of the model; 0 without one.
    virtual int32_t primalDimension() const;
    virtual int32_t dualDimension() const;
    virtual std::vector<double> getX() const { return {}; }
    virtual std::vector<double> getZ() const { return {}; }
    virtual std::pair<std::vector<double>, std::vector<double>> getXZ() const { return {}; }
    virtual void setX(const std::vector<double>& x) {}
    virtual void setZ(const std::vector<double>& z) {}
    virtual double primalResidualScale() const = 0;
    virtual double dualResidualScale() const = 0;
    virtual double zStepImageNorm() const { return 0.0; }
    virtual double computeMetric1() const { return 0.0; }
    // Called whenever rho changes, before the new value is stored.
    virtual void rescaleDual(double oldRho, double newRho) = 0;
    // Whether the tolerances lie above the rounding the residuals carry from
    // the iterate's size: residuals below them prove a fixed point only then.
    virtual bool residualsResolved() const { return true; }
    // What the log, the attributes and the solution record report: the
    // measures of the model as given. A solver that iterates on rescaled
    // rows answers them for the rows as given; by default they are the
    // iteration's own.
    virtual double modelPrimalResidual() const { return primalResidual; }
    virtual double modelAlmObjective() const { return almObjective; }
    virtual double modelMetric1() const { return metric1; }
    // The test of the terminal rule "optCheck" (isConverged unless a solver
    // has a test of its own).
    virtual bool hasConverged() const;

    // ---- operations -----------------------------------------------------------------
    // The attribute getAttr reports under its name; 0 for Unknown.
    double attrValue(SolverAttr attr) const;
    void updateRhoAlpha();
    void updateByUserCallback();
    // iteration >= 20 and iteration >= the history length.
    bool mayUpdateParameters() const;
    // The first active strategy of the list whose proposal differs from the
    // current value (NaN counts as different).
    bool proposeRho(double current, double& value, const char*& strategyName) const;
    bool proposeAlpha(double current, double& value, const char*& strategyName) const;
    // Each accelerator that asks to act moves the iterate.
    void applyAccelerators();
    void pushHistory();
    // rho, alpha and the rings from the settings; the check interval lowered
    // to the print gap when that is smaller.
    void resetHistory();
    bool checkTerminalRules();
    // Extracts and recovers the solution when the status carries one, applies
    // the objective scale and the unboundedness rule; returns iterationSeconds.
    double restoreSolution();

    // sqrt(dimension) * absolute tolerance + relative tolerance * scale.
    double primalTolerance() const;
    double dualTolerance() const;
    int32_t historyLength() const;

    // The main loop: iterate until a failed step, a terminal rule, the time
    // limit or the iteration limit, recording the log columns and printing
    // its rows. Changes the settings' header interval.
    static void runLoop(ADMM& solver, AdmmSettings& settings, const std::vector<IterationColumnSpec>& columns,
                        SolveRun& run);
    // The same loop under the scalar path's name: it forwards to runLoop, and
    // runScalarProximalSolver is its only caller.
    static void runLoopScalar(ADMM& solver, AdmmSettings& settings, const std::vector<IterationColumnSpec>& columns,
                              SolveRun& run);

    // The model before the passes, when the runner keeps one (not owned).
    const Model* modelAsGiven = nullptr;
    TerminalCheckerList terminalCheckers;
    AcceleratorList accelerators;
    int32_t rhoUpdateCount = 0;
    int32_t alphaUpdateCount = 0;
    double primalResidual = 0.0;
    double dualResidual = 0.0;
    double primalObjective = 0.0;  // without the model's constant
    double almObjective = 0.0;     // without the model's constant
    double metric1 = 0.0;
    HistoryRing primalResidualHistory;
    HistoryRing dualResidualHistory;
    HistoryRing objectiveHistory;
    HistoryRing almObjectiveHistory;
    HistoryRing rhoHistory;
    HistoryRing metricRatioHistory;
    double constraintConstantNorm = 0.0;
    double axSquaredNorm = 0.0;
    double bzSquaredNorm = 0.0;
    double dualStepNorm = 0.0;
    double zStepNorm = 0.0;
    double rho = 1.0;
    bool nonConvex = false;
    double alpha = 1.0;
    double dualStepScale = 1.0;
    int32_t lastRhoUpdateIteration = 0;
    int32_t lastAlphaUpdateIteration = 0;

private:
    // The constructors' shared part: rings, penalty and relaxation from the
    // settings, the default terminal checkers and accelerator.
    void startFramework();
    void resizeRings();
};

}  // namespace zq
