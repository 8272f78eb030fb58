// The default solver of a raw model: the variables split into an x and a z
// side, each side into blocks (one per objective term), every constraint
// written as A x + B z = c, and ADMM in scaled form over flat buffers: the
// x blocks, the z blocks, then the dual update.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "admm/ADMM.h"
#include "admm/ADMMProx.h"
#include "admm/Certificates.h"
#include "admm/Equilibration.h"
#include "admm/ValueManager.h"
#include "admm/XSideImage.h"
#include "rawmodel/ZQSolution.h"
#include "rawmodel/DecomposedModel.h"

namespace zq {

class AndersonAcceleration;
class SeparableBlockBatch;

class AutoBGSolver : public ADMM, public ValueManager {
public:
    // Iterations between terminal checks: the check, the full refresh of the
    // residuals before it and the age of the norms it keeps count in them.
    static constexpr int kCheckInterval = 25;

    AutoBGSolver();
    explicit AutoBGSolver(const AdmmSettings& runSettings);
    ~AutoBGSolver() override;

    // ---- the iteration (AutoBGIteration.cpp) ------------------------------------------
    // One iteration, step by step; the runner's log row where `recordRow`
    // stands, then the terminal test.
    IterationOutcome runIteration(const std::function<void()>* recordRow) override;

    // ---- solver slots ------------------------------------------------------------------
    void printSummary(const Model* modelBeforePresolve, const SolveRun& run, double totalSeconds) override;
    void saveState() override;
    void restoreState() override;
    void updateParameters() override;
    int32_t setup() override;
    void computeResiduals() override;
    bool checkTerminal() override;
    void extractSolution() override;
    StepStatus solveSubProblem() override;
    int32_t primalDimension() const override;
    int32_t dualDimension() const override;
    std::vector<double> getX() const override { return x; }
    std::vector<double> getZ() const override { return z; }
    std::pair<std::vector<double>, std::vector<double>> getXZ() const override { return {x, z}; }
    void setX(const std::vector<double>& v) override;
    void setZ(const std::vector<double>& v) override;
    double primalResidualScale() const override;
    double dualResidualScale() const override;
    double zStepImageNorm() const override;
    double computeMetric1() const override;
    void rescaleDual(double oldRho, double newRho) override;
    bool residualsResolved() const override;
    double modelPrimalResidual() const override;
    double modelAlmObjective() const override;
    double modelMetric1() const override;
    // The base test on the rows as given (the dual scale from the blocks
    // whose terms grow inside their domains), and the iterate, mapped back
    // through the passes, meets the model as given (meetsModelAsGiven).
    bool hasConverged() const override;

    // ---- value manager -------------------------------------------------------------
    int xMemorySize(int i) const override;
    int zMemorySize(int i) const override;
    double* xValues(int i) override;
    double* zValues(int i) override;
    double* zStepValues(int i) override;
    double* dualValues(int record) override;
    Memory xMemory(int i) const override;
    Memory zMemory(int i) const override;
    int currentIteration() const override { return iteration; }
    double currentRho() const override { return rho; }
    double rowRho(int record) const override;
    double currentAlpha() const override { return alpha; }
    const double* xSideImage(int record) const override;

    // ---- the model as given (AutoBGReadout.cpp) ----------------------------------------
    // The rows' equilibration factors e_i, one per dual row (empty: the rows
    // are iterated as given).
    const std::vector<double>& rowScale() const { return rowScaling_.rowScale(); }
    // The multipliers of the rows as given, y_i = rho e_i u_i.
    std::vector<double> constraintMultipliers() const;
    // The current values of the model's variables, mapped back through the
    // applied passes (status SOLVE_OPT_SUCCESS).
    ZQSolution currentSolution() const;
    // Every constraint row and every variable bound of the model before the
    // passes holds at currentSolution() within abs_epsilon + rel_epsilon *
    // |the bound it crosses|. True when the runner kept no such model.
    bool meetsModelAsGiven() const;
    // The decomposition and the sub-problems as text.
    void printDecomposition(std::ostream& os) const;

    // ---- steps and measures (AutoBGResiduals.cpp) -----------------------------------------
    void stageDone(size_t stage) override;
    void dualUpdate();
    // r = Ax + Bz - c with |Ax|^2 and |Bz|^2; s = rho A'B dz.
    void computePrimalResidual();
    void computeDualResidual();
    double objectiveValue() const;
    // Residual vectors and norms, objective, penalty value and metric of the
    // current iterate.
    void refreshAll();
    // The constraint matrix M = [A B] of A x + B z = c: vx := A'y and
    // vz := B'y for y of one entry per constraint row; r := A dx + B dz; c'y.
    void transposeProduct(const double* y, double* vx, double* vz) const;
    void constraintProduct(const double* dx, const double* dz, double* r) const;
    double constantDot(const double* y) const;

    // ---- options read by setup -------------------------------------------------------------
    // Runs of separable blocks of one kind step as one sub-solver each, and
    // uniform scalar rows update their duals without row records. Off, every
    // block is its own sub-solver and every row is read from its record; the
    // iterates are the same either way.
    void setBatchBlocks(bool on) { batchBlocks_ = on; }
    // The x step's A x is made once (stacked over neighbouring dense blocks)
    // for every reader. Off, each reader forms its own products; the
    // iterates agree up to rounding.
    void setReuseXImage(bool on) { reuseXImage_ = on; }
    // Certificates of infeasibility and unboundedness from the iterates'
    // differences, tested at every terminal check.
    void setCertificateChecks(bool on) { certificateChecks_ = on; }

    // ---- state, read-only ------------------------------------------------------------------
    const DecomposedModel& decomposed() const { return decomposed_; }
    using SubSolvers = std::vector<std::unique_ptr<ADMMProx<double>>>;
    const SubSolvers& xSolvers() const { return xSolvers_; }
    const SubSolvers& zSolvers() const { return zSolvers_; }
    // The iterate: the x and z sides, the scaled duals u and the last z step.
    // Written in place, nothing moves with them (the certificates' window,
    // the kept x image): setX and setZ are the moves an accelerator makes.
    const std::vector<double>& xVector() const { return x; }
    const std::vector<double>& zVector() const { return z; }
    const std::vector<double>& uVector() const { return u; }
    const std::vector<double>& zStepVector() const { return zStep; }
    std::vector<double>& xVector() { return x; }
    std::vector<double>& zVector() { return z; }
    std::vector<double>& uVector() { return u; }
    std::vector<double>& zStepVector() { return zStep; }
    const std::vector<double>& primalResidualVector() const { return primalResidualVector_; }
    const AndersonAcceleration* anderson() const { return anderson_.get(); }
    const std::vector<double>& andersonCurrent() const { return andersonCurrent_; }
    // An Anderson step moved the iterate in this iteration; the safeguard
    // tested this iteration's extrapolation.
    bool acceleratedNow() const { return acceleratedNow_; }
    bool safeguardDone() const { return safeguardDone_; }
    // The iteration of the last terminal check that decided (-1: none).
    int lastCheckIteration() const { return lastCheckIteration_; }
    // What the last terminal check found.
    const CertificateFinding& infeasibilityFound() const { return infeasibilityFound_; }
    const CertificateFinding& unboundednessFound() const { return unboundednessFound_; }
    // The norms and tolerances the certificate tests use (made by setup).
    const CertificateTracker& certificateTracker() const { return certificates_; }
    // Seconds the certificate checks took in this run.
    double certificateSeconds() const { return certificateSeconds_; }

private:
    // The constructors' shared part: the standard passes, strategies and
    // certificate checkers.
    void addStandardParts();

    // ---- the steps of an iteration, in order (AutoBGIteration.cpp) ------------------------
    void adaptPenalty();           // rho and alpha: the strategies or the caller's callback
    void ageNorms();               // the kept norms expire at the check interval
    void extrapolate();            // Anderson, every acceleration interval
    StepStatus stepX();               // stage 0: the x blocks
    StepStatus stepZ();               // stage 1: the z blocks
    StepStatus stepDual();            // stage 2: u += A x + B z - c (relaxed)
    bool extrapolationRejected();  // the safeguard: back to the state before the extrapolation
    // The three steps again, as the safeguard repeats them.
    StepStatus plainSteps();

    // ---- the decomposition, the sub-solvers and the iterate --------------------------------
    DecomposedModel decomposed_;
    std::vector<std::unique_ptr<ADMMProx<double>>> xSolvers_;
    std::vector<std::unique_ptr<ADMMProx<double>>> zSolvers_;
    std::vector<DVecFun> xValueFns;
    std::vector<DVecFun> zValueFns;
    std::vector<int> xBlockOffsets;
    std::vector<int> zBlockOffsets;
    std::vector<double> x;
    std::vector<double> z;
    std::vector<double> zStep;
    std::vector<double> u;
    std::vector<double> primalResidualVector_;
    std::vector<double> dualResidualVector;
    std::vector<double> scratch;
    std::vector<double> savedX, savedZ, savedU, savedZStep;
    double savedRho = 1.0;
    std::unique_ptr<AndersonAcceleration> anderson_;
    std::vector<double> andersonCurrent_, andersonPrevious, andersonBackup;
    double andersonNorm = 0.0;
    bool safeguardDone_ = false;
    int lastCheckIteration_ = -1;
    bool normsFresh = false;
    // Iteration count the last full refresh describes (-1: none yet).
    int refreshedAt = -1;
    // An Anderson step moved the iterate in this iteration.
    bool acceleratedNow_ = false;
    // The options above (read by setup).
    bool batchBlocks_ = true;
    bool reuseXImage_ = true;
    bool certificateChecks_ = true;
    CertificateFinding infeasibilityFound_, unboundednessFound_;
    double certificateSeconds_ = 0.0;

    // The stages' members of the x blocks, the z blocks and the dual update.
    static StepStatus runXBlock(void* owner, int32_t i);
    static StepStatus runZBlock(void* owner, int32_t i);
    static StepStatus runDual(void* owner, int32_t);

    // ---- the layout set-up makes and the steps read ------------------------------------------
    struct ScalarRow {
        double a, b, c;
        int xi, zi;  // positions in x and z
    };
    std::vector<ScalarRow> rows_;
    // Every scalar row over x[x0 + i] and z[z0 + i] with the same a, b, c:
    // the dual update then reads no row records.
    bool rowsRegular_ = false;
    int rowsX0_ = 0, rowsZ0_ = 0;
    // The blocks of one side whose values are summed in one call (batch set)
    // or one by one through the value operators.
    struct ValueRun {
        const SeparableBlockBatch* batch = nullptr;
        int first = 0, count = 0;
    };
    std::vector<ValueRun> xValueRuns_, zValueRuns_;
    std::vector<std::shared_ptr<SeparableBlockBatch>> batches_;  // also members of the stages
    double addSideValues(double v, const std::vector<ValueRun>& runs, const std::vector<DVecFun>& fns,
                         const std::vector<int>& offsets, const double* values) const;
    std::vector<int> blockXPos_, blockZPos_, blockURow_, blockRows_;
    // The block constraints' constant columns at their dual rows (0 for a
    // zero constant), read once at set-up.
    std::vector<double> blockRhs_;
    // Per block constraint, with batches on: its z matrix as one entry per
    // row (a scaled identity keeps its factor alone), or no z side; the dual
    // update then takes the block in one pass over its rows.
    // Neighbouring blocks of one form over consecutive rows and z values
    // make one pass: `span` blocks from the first of such a run (0 inside it),
    // `spanRows` their rows.
    struct FlatZ {
        bool flat = false, hasZ = false, unit = false, hasX = false;
        double value = 0.0;
        int first = 0;  // in flatZColumns_ / flatZValues_
        int span = 0, spanRows = 0;
    };
    // z[zPos + column] times the entry of row i of the block's flat z matrix,
    // as its product forms it.
    double flatZRow(size_t p, const double* side, int i) const {
        const FlatZ& f = flatZ_[p];
        const double* v = side + blockZPos_[p];
        if (f.unit) return f.value * v[i];
        const size_t e = static_cast<size_t>(f.first + i);
        return flatZValues_[e] * v[flatZColumns_[e]];
    }
    std::vector<FlatZ> flatZ_;
    std::vector<int> flatZColumns_;
    std::vector<double> flatZValues_;
    void planFlatZ();
    // One block constraint's dual update in one pass; the squared change
    // added to norm when spectral.
    double flatDualUpdate(size_t p, const double* ax, double f, bool relax, double a, bool spectral, double norm);
    XSideImage xImage_;
    // Matrix and vector entries one step of the block touches.
    double blockWork(const ADMMProx<double>& block) const;
    // Quadratic-mode blocks and their x offsets (-1 on the z side).
    std::vector<std::pair<const BiProxDouble*, int>> proximalBlocks_;
    // Per stacked run and per block constraint: the x block whose linear
    // solve starts with the same large dense matrix the dual residual
    // multiplies by, or null. That product and the block's next right-hand
    // side are then made in one pass over the matrix.
    std::vector<BiProxDouble*> aheadOfRun_, aheadOfBlock_;
    void planProductsAhead();
    // out += A_0' v for the linked block's first matrix A_0, with the block's
    // next right-hand side in the same pass.
    void productAhead(BiProxDouble& block, const double* v, double* out);
    mutable std::vector<double> xWork_, zWork_;  // work vectors of the scale
    std::vector<double> rowWork_;                // one entry per constraint row
    std::unique_ptr<ADMMProx<double>> makeSubSolver(const std::shared_ptr<ProximalFunction>& block, bool isX);
    // The steps of setup, in order.
    void allocateIterates();
    void makeSubSolvers(std::vector<int>& xOwner, std::vector<int>& zOwner);
    void addScalarRowTerms(const std::vector<int>& xOwner, const std::vector<int>& zOwner);
    void addBlockConstraintTerms(const std::vector<int>& xOwner, const std::vector<int>& zOwner);
    bool prepareBlocks();
    void collectValueFunctions();
    void registerStages();
    void setInitialPoint();
    void setUpAnderson();
    void collectProximalBlocks();
    // The stage of one side's blocks.
    void addBlockStage(int stage, const std::vector<std::unique_ptr<ADMMProx<double>>>& subs, const double* otherSide,
                       SubSolverStep step, std::vector<ValueRun>& valueRuns);
    void loadState(const std::vector<double>& w);
    void storeState(std::vector<double>& w) const;
    bool iterateFinite() const;

    CertificateTracker certificates_;
    RowEquilibration rowScaling_;
    // With equilibrated rows: 1 / e_i, and each row's (A x)_i and (B z)_i as
    // the last primal residual formed them (scaled); empty otherwise.
    std::vector<double> rowInverse_, rowAx_, rowBz_;
    // The measures of the rows as given: |c| always, the rest in
    // equilibrated runs.
    struct MeasuresAsGiven {
        double primalResidual = 0.0, axNorm = 0.0, bzNorm = 0.0, constantNorm = 0.0;
        double almObjective = 0.0, metric1 = 0.0;
    } asGiven_;
    // Per block: its term grows inside its domain (not an indicator or 0).
    std::vector<char> xGrows_, zGrows_;
    // The side buffers' values of every variable into the record.
    void writeValues(ZQSolution& out) const;
    // rho * max(|A'u|, |B'u|) over the blocks whose terms grow inside
    // their domains.
    double dualScaleOfGradients() const;
    // xWork_ := A'u, zWork_ := B'u.
    void transposeDual() const;
    // rho * sum (r_i / 2 + u_i) r_i over the rows as given.
    double penaltyAsGiven() const;
    double metricOf(bool asGiven) const;
    // The Anderson step of this iteration: w' - w, stacked, and the
    // objective's change (undone when the safeguard rejects it).
    std::vector<double> andersonJump_;
    double andersonJumpObjective_ = 0.0;
    void setupCertificates();
    bool certificateWindowOpen() const;
    // The iterate moved by other than an ADMM step (each pointer may be null:
    // that part did not move); sign -1 undoes a move.
    void shiftCertificateWindow(const double* dx, const double* dz, const double* du, double objectiveChange,
                                double sign);
    // The Anderson step's shift of the window (sign -1: undone).
    void shiftJump(double sign);
    void snapshotCertificates();
    // Tests the average differences over the window of `steps` iterations.
    void updateCertificates();
    // Sum of term(geometry, on the x side, block offset) over every block;
    // stops at the first non-finite sum.
    double sumOverBlocks(const std::function<double(const BlockGeometry&, bool, size_t, size_t)>& term) const;
    bool infeasibilityHolds(double steps, CertificateFinding& found);
    bool unboundednessHolds(double steps, CertificateFinding& found);
};

}  // namespace zq
