/*
 * Turns a graph-form model into a Pogs solver, in double or float, and presents it as an ADMM
 * solver. buildSolver checks the model the passes left, has terms and matrix copied for the inner
 * solver, and shares its stages. Then either an outer loop drives the inner solver through the
 * overridden hooks, which pass the iteration number in and copy results out, or solve runs the
 * inner solver's own loop. The hooks need a successful build first.
 */
#include "pogs/ScalarProximalSolver.h"

#include <algorithm>
#include <exception>

#include "expr/Value.h"
#include "pogs/Pogs.h"
#include "pogs/PreSolvers.h"
#include "util/ProcessInfo.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {

// Writes each block into its window of the full array, with the stride of the whole matrix. In a 3
// x 4 matrix, a block at row 1, column 2 starts at 3 * 2 + 1 = 7 column-major and at 4 * 1 + 2 = 6
// row-major. Skipped blocks read as zero because the array starts out zero.
template <typename T>
void exportDenseImpl(const BlockMatrix& a, std::vector<T>& out, bool columnMajor) {
    const int R = a.rows(), C = a.cols();
    out.assign(static_cast<size_t>(R) * static_cast<size_t>(C), T(0));
    if (R == 0 || C == 0) return;
    const auto heights = a.blockRowHeights();
    const auto widths = a.blockColWidths();
    size_t r0 = 0;
    for (int i = 0; i < a.blockRows; ++i) {
        size_t c0 = 0;
        for (int j = 0; j < a.blockCols; ++j) {
            const MatrixBlock& b = a.block(i, j);
            const size_t start = columnMajor ? static_cast<size_t>(R) * c0 + r0 : static_cast<size_t>(C) * r0 + c0;
            if (b.matrix && b.rows() > 0 && b.cols() > 0 && b.scale != 0.0)
                b.writeDense(out.data() + start, columnMajor ? R : C, columnMajor, true);
            c0 += static_cast<size_t>(widths[static_cast<size_t>(j)]);
        }
        r0 += static_cast<size_t>(heights[static_cast<size_t>(i)]);
    }
}

}  // namespace

bool needsDenseCopy(const BlockMatrix& a) {
    if (a.blockRows != 1 || a.blockCols != 1) return true;
    const MatrixBlock& b = a.block(0, 0);
    return !(b.matrix && b.matrix->kind == Matrix::Dense && !b.transposed && b.scale != 0.0);
}

void exportDense(const BlockMatrix& a, std::vector<double>& out, bool columnMajor) {
    exportDenseImpl(a, out, columnMajor);
}
void exportDense(const BlockMatrix& a, std::vector<float>& out, bool columnMajor) {
    exportDenseImpl(a, out, columnMajor);
}

// Stops at the first term that is null, has no BasicPFun form, has a kind out of range or lacks a,
// b or c. out then holds just the terms before it, so it is usable only on true.
bool toPogsFunctions(const std::vector<std::shared_ptr<ProximalFunction>>& terms, std::vector<BasicPFun>& out) {
    out.clear();
    out.reserve(terms.size());
    for (const auto& t : terms) {
        const auto* f = t ? t->asBasicPFun() : nullptr;
        if (!f || f->kind < 0 || f->kind >= PFUN_KIND_COUNT || !f->a || !f->b || !f->c) return false;
        BasicPFun copy(f->kind, f->a, f->b, f->c);
        copy.weight *= f->weight;
        out.push_back(std::move(copy));
    }
    return true;
}

// f must have one term per row of A and g one per column: a 3 x 2 matrix needs 3 and 2. Without A
// both lists have to be empty.
bool isGraphForm(const ADMMObjLAModel& model) {
    if (!isEmptyGrid(model.B) || !isEmptyGrid(model.C) || !isEmptyGrid(model.D) || !isEmptyGrid(model.Q) ||
        !isEmptyGrid(model.P) || model.w.size() != 0 || model.l.size() != 0 || model.u.size() != 0)
        return false;
    const int rows = isEmptyGrid(model.A) ? 0 : model.A.rows(), cols = isEmptyGrid(model.A) ? 0 : model.A.cols();
    return static_cast<int>(model.f.size()) == rows && static_cast<int>(model.g.size()) == cols;
}

template <typename T>
PogsBuild buildAndRunPogs(const ADMMObjLAModel& model, const AdmmSettings& settings) {
    using M = pogs::MatrixDense<T>;
    using P = pogs::ProjectorDirect<T, M>;
    PogsBuild result;
    // This only picks the storage order; the entries are exported either way.
    const bool columnMajor = needsDenseCopy(model.A);
    std::vector<BasicPFun> rowFunctions, columnFunctions;
    if (!toPogsFunctions(model.f, rowFunctions) || !toPogsFunctions(model.g, columnFunctions)) {
        result.status = SOLVE_PRE_FAILURE;
        return result;
    }
    std::vector<T> entries;
    exportDense(model.A, entries, columnMajor);
    const M source(columnMajor ? 'c' : 'r', static_cast<std::uint64_t>(model.A.rows()),
                   static_cast<std::uint64_t>(model.A.cols()), entries.data());
    // The model keeps pointers to these two local lists, so they may be read only until this
    // function returns, which means during presolve.
    auto pm = std::make_unique<pogs::POGSModel<M, P>>(source, &rowFunctions, &columnFunctions);
    auto solver = std::make_unique<pogs::Pogs<T, M, P>>();
    solver->settings = settings;
    solver->rho = settings.init_constr_penalty;
    solver->model = pm.get();
    solver->iteration = 0;
    // Presolve is the last step here; iterating is left to the caller. Solver and model are handed
    // over even when the status reports a failure.
    result.status = solver->presolve();
    result.solver = std::move(solver);
    result.model = std::move(pm);
    return result;
}

template PogsBuild buildAndRunPogs<double>(const ADMMObjLAModel&, const AdmmSettings&);
template PogsBuild buildAndRunPogs<float>(const ADMMObjLAModel&, const AdmmSettings&);

// ---- POGSSolver ----------------------------------------------------------------

POGSSolver::POGSSolver() {
    // The default accelerator needs a raw model; this solver's is not one.
    accelerators.clear();
    solution.clear();
}

ZQSolution POGSSolver::solveAndPack() {
    const double t0 = util::secondsSinceFirstCall();
    ZQSolution r = solve();
    // restoreSolution takes no argument, so the raw result has to be in the member before it runs.
    // The time is read last and includes the restore.
    solution = r;
    status = r.status;
    restoreSolution();
    solution.solveTime = util::secondsSinceFirstCall() - t0;
    return solution;
}

// ---- ScalarProximalSolver ----------------------------------------------------------

ScalarProximalSolver::ScalarProximalSolver() {
    // The order matters: a z-only model is moved first, the maps go next, and the last pass
    // refuses a model that still has one.
    passes.push_back(std::make_unique<ToXSidePreSolver>());
    passes.push_back(std::make_unique<ToScalarPreSolver>());
    passes.push_back(std::make_unique<EliminateConsPreSolver>());
}

ScalarProximalSolver::~ScalarProximalSolver() {
    // The stages share the inner solver's step; drop them before the solver.
    stages.clear();
    pogsSolver.reset();
    pogsModel.reset();
}

int ScalarProximalSolver::runPogs(const ADMMObjLAModel& m, const AdmmSettings& s) {
    PogsBuild b = s.solve_use_base_type != 0 ? buildAndRunPogs<double>(m, s) : buildAndRunPogs<float>(m, s);
    stages.clear();
    // Assigning the solver first destroys the old one while the model it points to still exists.
    pogsSolver = std::move(b.solver);
    pogsModel = std::move(b.model);
    return b.status;
}

int ScalarProximalSolver::releasePogs(const ADMMObjLAModel&, const AdmmSettings&) {
    stages.clear();
    pogsModel.reset();
    pogsSolver.reset();
    return 0;
}

int ScalarProximalSolver::buildSolver() {
    auto* m = dynamic_cast<ADMMObjLAModel*>(model);
    if (!m) return SOLVE_PRE_FAILURE;
    // The passes leave graph form; a pass switched off by its option leaves
    // constraints the graph-form solver would not see.
    if (!isGraphForm(*m)) return SOLVE_PRE_FAILURE;
    if (!m->A.preferDense()) {
        // No sparse graph-form solver exists: refuse instead of iterating
        // without one.
        releasePogs(*m, settings);
        return SOLVE_PRE_FAILURE;
    }
    const int s = runPogs(*m, settings);
    if (s != 0) {
        // solve takes a non-null pogsSolver as ready to iterate, so one whose presolve failed must
        // not stay.
        releasePogs(*m, settings);
        return s;
    }
    stages = pogsSolver->stages;
    return 0;
}

int32_t ScalarProximalSolver::setup() { return buildSolver(); }

void ScalarProximalSolver::syncIteration() { pogsSolver->iteration = iteration; }

void ScalarProximalSolver::updateParameters() {
    syncIteration();
    pogsSolver->updateParameters();
}

void ScalarProximalSolver::computeResiduals() {
    syncIteration();
    pogsSolver->computeResiduals();
    primalResidual = pogsSolver->primalResidual;
    dualResidual = pogsSolver->dualResidual;
    primalObjective = pogsSolver->primalObjective;
    almObjective = pogsSolver->almObjective;
    // The inner residual step may change rho, so the new value has to come back with the
    // residuals.
    rho = pogsSolver->rho;
}

bool ScalarProximalSolver::checkTerminal() {
    syncIteration();
    const bool r = pogsSolver->checkTerminal();
    status = pogsSolver->status;
    return r;
}

// Needs a built solver and an ADMMObjLAModel. The buffers are sized from A before the copies fill
// them; copyRowValues is declared by Pogs itself, hence the cast for each precision.
void ScalarProximalSolver::copyValues(ZQSolution& out) {
    const auto* m = dynamic_cast<const ADMMObjLAModel*>(model);
    const size_t cols = static_cast<size_t>(m->A.cols()), rows = static_cast<size_t>(m->A.rows());
    out.primalValues.assign(cols, 0.0);
    out.rowValues.assign(rows, 0.0);
    pogsSolver->copyPrimalValues(out.primalValues.data());
    if (auto* d = dynamic_cast<pogs::PogsD*>(pogsSolver.get()))
        d->copyRowValues(out.rowValues.data());
    else if (auto* f = dynamic_cast<pogs::PogsF*>(pogsSolver.get()))
        f->copyRowValues(out.rowValues.data());
}

void ScalarProximalSolver::extractSolution() {
    syncIteration();
    // The outer status goes in first and is replaced only by one that has a solution. If neither
    // has one, the stored solution is left alone.
    pogsSolver->status = status;
    pogsSolver->extractSolution();
    if (statusHasSolution(pogsSolver->status)) status = pogsSolver->status;
    if (!statusHasSolution(status)) return;
    solution.iterations = iteration;
    solution.primalObjective = pogsSolver->primalObjective;
    // The columns' values in the x vector, the rows' in the z vector, as the
    // passes' recoveries expect them.
    copyValues(solution);
}

int32_t ScalarProximalSolver::numConstraintRows() const {
    return static_cast<int32_t>(pogsSolver->model->numConstraints());
}
int32_t ScalarProximalSolver::numVariables() const { return static_cast<int32_t>(pogsSolver->model->numVars()); }
double ScalarProximalSolver::primalResidualScale() const { return pogsSolver->primalResidualScale(); }
double ScalarProximalSolver::dualResidualScale() const { return pogsSolver->dualResidualScale(); }
void ScalarProximalSolver::rescaleDual(double oldRho, double newRho) { pogsSolver->rescaleDual(oldRho, newRho); }

// Builds on demand, so it works without a prior setup; a failed build returns a cleared result
// carrying its code.
ZQSolution ScalarProximalSolver::solve() {
    ZQSolution out;
    out.clear();
    if (!pogsSolver) {
        const int s = buildSolver();
        if (s != 0) {
            out.status = s;
            return out;
        }
    }
    int32_t st = SOLVE_ERROR;
    if (auto* d = dynamic_cast<pogs::PogsD*>(pogsSolver.get()))
        st = d->runIterations();
    else if (auto* f = dynamic_cast<pogs::PogsF*>(pogsSolver.get()))
        st = f->runIterations();
    out.status = st;
    out.primalObjective = pogsSolver->primalObjective;
    // runIterations is the inner solver's loop, so the count comes from there and not from this
    // object.
    out.iterations = pogsSolver->iteration;
    if (statusHasSolution(st)) copyValues(out);
    return out;
}

}  // namespace zq
