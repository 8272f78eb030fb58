/*
 * Splits a model's variables into two sides, x and z, and turns its equality constraints into rows
 * that touch at most one variable of each side. The stages of decompose depend on their order:
 * block assignment chooses the sides, clones the objective terms and numbers the storages per
 * side, the row stage looks those numbers up, and the table stage needs both blocks and rows. The
 * label from varIndex, compared with xSideLabel, decides the side throughout. A model that fails a
 * shape check on the way ends in a thrown ObjNotProximable, and isConsistent can test the finished
 * tables afterwards.
 */
#include "rawmodel/DecomposedModel.h"
#include "rawmodel/VarOrder.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "matrix/Simplify.h"
#include "linear/LinCoefTable.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/MatrixFunctions.h"
#include "matrix/StructuredMatrix.h"
#include "prox/BasicPFun.h"
#include "util/MyException.h"

namespace zq {

namespace {

constexpr const char* kDecomposedModelSource = "DecomposedModel";

// Being noreturn, it lets callers go on as if the check had passed, as sideIndex does when it
// dereferences its iterator after the test.
[[noreturn]] void refuse(int line, const std::string& why) {
    throw ObjNotProximable(kDecomposedModelSource, line,
                           "cannot split the model into two blocks: " + why);
}

std::string describe(const Constraint& c) { return toString(c); }

// Key index of a Var's Memory; -1 without a view.
std::int64_t memoryId(const Var& v) { return v.hasView() ? static_cast<std::int64_t>(v.memory().keyIndex()) : -1; }

// The view has to be 1x1, not its storage: one element of a longer vector counts as well.
bool scalarShaped(const ProximalFunction& f) {
    return f.vars.size() == 1 && f.vars[0].hasView() && f.vars[0].rows() == 1 && f.vars[0].cols() == 1;
}

// Sums of three or more terms match too, so that buildScalarRows refuses them; a 1x1 constraint
// with one term becomes a block constraint instead.
bool isScalarRowConstraint(const Constraint& c) {
    return c.rows() == 1 && c.cols() == 1 && c.body.isScalarTermSum() && c.body.terms.size() >= 2;
}

// The coefficient of a constraint with respect to a whole storage. A term over
// a matrix-shaped view of the storage is read from the expanded coefficients.
ValuePtr coefficientOfWholeMemory(const Constraint& c, const Memory& m) {
    ValuePtr v = c.coefficientOfMemory(m);
    if (v) v->simplify();
    // A null result or a 1x1 numeric zero may mean that the direct lookup missed a term, so just
    // these two go on to the expanded table.
    if (v && !(v->rows == 1 && v->cols == 1 && v->numeric && v->isZero())) return v;
    std::vector<int> ri, ci;
    std::vector<double> vals;
    const LinCoefTable table = c.body.toCoefTable();
    for (const auto& e : table.entries) {
        if (e.memory != m) continue;
        // Constraint elements are numbered column by column: with 2 rows, the entry at row 1,
        // column 2 becomes matrix row 1 + 2 * 2 = 5.
        ri.push_back(e.row + table.rows * e.col);
        ci.push_back(static_cast<int>(e.index));
        vals.push_back(e.coef);
    }
    // Without an entry for this storage the first lookup stands, so the result can still be null
    // or a 1x1 zero.
    if (ri.empty()) return v;
    return brask::fromTriplets(ri, ci, vals, c.rows() * c.cols(), static_cast<int>(m.size));
}

ValuePtr rightHandSide(const Constraint& c) {
    // The lower bound can serve as the right-hand side because buildConstraintRows has already
    // refused constraints with terms that are not equalities.
    Linear bound{ValuePtr(c.lower)};
    return Linear::toDenseMat(bound);
}

}  // namespace

std::shared_ptr<brask::Matrix> coefficientMatrix(std::shared_ptr<Value> v) {
    ValuePtr s = simplify(std::move(v));
    // When the simplified value already is a matrix, the result shares that object, so callers
    // should replace it rather than edit it, as addBlockConstraint does.
    if (auto m = std::dynamic_pointer_cast<brask::Matrix>(s)) return m;
    return brask::toMatrix(s, true);
}

DecomposedModel::DecomposedModel(RawModel&& model) : RawModel(std::move(model)) { syncVarIndexMap(); }

void DecomposedModel::decompose() {
    assignBlocks();
    buildConstraintRows();
    buildOffsetTables();
}

// ---- blocks ----------------------------------------------------------------------

void DecomposedModel::sortObjectiveTerms() {
    struct Key {
        int scalar;  // 0 one-element term, 1 over one-element storages only, 2 other
        std::uint64_t id;
        VarOrderKey var;
        std::size_t pos;
    };
    // Stands in for the first variable of a term without arguments. It is static because a
    // VarOrderKey points to its Var, which must outlive the keys.
    static const Var none;
    std::vector<Key> keys(objTerms.size());
    for (std::size_t i = 0; i < objTerms.size(); ++i) {
        const auto& f = *objTerms[i];
        const Var& v = f.vars.empty() ? none : f.vars[0];
        // Terms over one-element storages only come next, so that every
        // storage a scalar row joins sits at its own index in the buffer.
        const bool unitStorages = !f.vars.empty() && std::all_of(f.vars.begin(), f.vars.end(), [](const Var& u) {
            return u.hasView() && u.memory().size == 1;
        });
        keys[i] = {scalarShaped(f) ? 0 : unitStorages ? 1 : 2, v.memory().keyIndex(), VarOrderKey(v), i};
    }
    // One-element terms first, by Var; the others by storage id, then Var.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // One-element terms skip the storage id comparison and are ordered by Var alone; stable
        // sorting keeps equal keys in their earlier order.
        if (a.scalar != b.scalar) return a.scalar < b.scalar;
        if (a.scalar != 0 && a.id != b.id) return a.id < b.id;
        return a.var < b.var;
    });
    std::vector<std::shared_ptr<ProximalFunction>> sorted;
    sorted.reserve(objTerms.size());
    // Each position occurs in one key, so each pointer is moved out once.
    for (const auto& k : keys) sorted.push_back(std::move(objTerms[k.pos]));
    objTerms = std::move(sorted);
}

void DecomposedModel::assignBlocks() {
    // Collected before zero terms are added, so that a storage absent from this set is one used by
    // constraints alone.
    std::unordered_set<Memory> objective;
    for (const auto& f : objTerms)
        for (const auto& v : f->vars) objective.insert(v.memory());
    sortObjectiveTerms();
    // The model's distinct views (objective arguments and constraint terms),
    // in Var order, as keys into the terms and constraints.
    std::vector<VarOrderKey> views;
    for (const auto& f : objTerms)
        for (const auto& v : f->vars) views.emplace_back(v);
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms) views.emplace_back(t.x);
    std::sort(views.begin(), views.end());
    // Two keys count as the same view when neither orders before the other; sorting first makes
    // such keys neighbours.
    views.erase(std::unique(views.begin(), views.end(),
                            [](const VarOrderKey& a, const VarOrderKey& b) { return !(a < b) && !(b < a); }),
                views.end());
    // A variable only constraints use gets one zero term: over its view when
    // the model uses it through one view of all of it, else over the whole
    // storage, so that its block always covers it.
    std::unordered_map<Memory, std::vector<const Var*>> constraintOnly;
    // Remembers the storages in view order, since iterating the unordered map would give the zero
    // terms no dependable order.
    std::vector<Memory> order;
    for (const auto& k : views) {
        const Var& v = *k.var;
        if (!v.hasView() || objective.count(v.memory())) continue;
        auto& list = constraintOnly[v.memory()];
        if (list.empty()) order.push_back(v.memory());
        list.push_back(&v);
    }
    std::vector<std::shared_ptr<ProximalFunction>> zeroTerms;
    for (const auto& m : order) {
        const auto& list = constraintOnly[m];
        const Var& v = *list.front();
        // A storage of 6 elements used just through a 2x3 view of all of it keeps that view; one
        // used through two views, or through a part, gets a term over the whole storage.
        const bool whole = list.size() == 1 && v.elementsDistinct() &&
                           totalLength(v.normalizedRanges()) == static_cast<std::uint64_t>(m.size);
        zeroTerms.push_back(std::make_shared<BasicPFun>(PFUN_ZERO, whole ? v : Var(m)));
    }
    std::size_t n = 0, zeros = 0;
    for (const auto& k : views) {
        if (!k.hasView) continue;
        ++n;
        if (varIndex(*k.var) == 0) ++zeros;
    }
    // Appended only now: the keys point into the terms and constraints.
    for (auto& f : zeroTerms) objTerms.push_back(std::move(f));
    // The x side is label 0 when fewer than half of the views carry it, else label 1. With 2 of 5
    // views, 4 < 5 picks label 0; with 2 of 4 the tie picks label 1.
    xSideLabel = 2 * zeros < n ? 0 : 1;
    // Sorted again so that the appended zero terms take their proper places before the blocks copy
    // this order.
    sortObjectiveTerms();
    xBlocks.clear();
    zBlocks.clear();
    for (const auto& f : objTerms) {
        // The label -1 never equals xSideLabel, so a term without variables goes to the z side.
        const int label = f->vars.empty() ? -1 : varIndex(f->vars[0]);
        (label == xSideLabel ? xBlocks : zBlocks).push_back(f->clone());
    }
    renumberSides();
    assignBlockOffsets();
}

// Numbers the storages of each side from 0 and rebinds the cloned blocks to copies carrying those
// numbers. The index maps stay keyed by the original storages, which the constraints still refer
// to, while sizes, copies and block numbers are parallel arrays over the new index. For x blocks
// f0(a, b) and f1(c), the indices are 0, 1, 2 and the block numbers 0, 0, 1.
void DecomposedModel::renumberSides() {
    xSizes.clear();
    zSizes.clear();
    xIndexMap.clear();
    zIndexMap.clear();
    xMemories.clear();
    zMemories.clear();
    xBlockOfIndex_.clear();
    zBlockOfIndex_.clear();
    auto side = [&](std::vector<std::shared_ptr<ProximalFunction>>& blocks, bool isX) {
        auto& indexMap = isX ? xIndexMap : zIndexMap;
        auto& other = isX ? zIndexMap : xIndexMap;
        auto& sizes = isX ? xSizes : zSizes;
        auto& copies = isX ? xMemories : zMemories;
        auto& blockOf = isX ? xBlockOfIndex_ : zBlockOfIndex_;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            ProximalFunction& f = *blocks[k];
            std::set<Memory> mems;
            // Gathers the ranges of all the term's views, so two views covering elements 0 to 2
            // and 3 to 5 together satisfy the full-coverage check on a storage of 6.
            VarIndexMap covered;
            for (const auto& v : f.vars)
                if (v.hasView()) {
                    mems.insert(v.memory());
                    covered.add(v);
                }
            std::unordered_map<Memory, Memory> copyOf;
            for (const auto& m : mems) {
                // The z map is still empty while the x side runs, so a storage used on both sides
                // is caught in the second pass.
                if (indexMap.count(m) || other.count(m))
                    refuse(__LINE__, "variable " + m.name() + " is an argument of two objective terms");
                if ((varIndex(m) == xSideLabel) != isX)
                    refuse(__LINE__, "an objective term over " + m.name() + " mixes variables of both sides");
                if (totalLength(covered.ranges(m)) != static_cast<std::uint64_t>(m.size))
                    refuse(__LINE__, "an objective term covers only part of variable " + m.name());
                // The map's size before insertion is the next free index, which keeps the
                // numbering dense.
                const int i = static_cast<int>(indexMap.size());
                Memory copy(m, i);
                sizes.push_back(static_cast<int>(m.size));
                indexMap.emplace(m, i);
                copies.push_back(copy);
                blockOf.push_back(static_cast<int>(k));
                copyOf.emplace(m, std::move(copy));
            }
            // Each variable is rebound once, from the storage it had before,
            // even when a copy's key equals another storage of the block.
            for (auto& v : f.vars) {
                if (!v.hasView()) continue;
                const Memory original = v.memory();
                v.replaceMemory(original, copyOf.at(original));
            }
        }
    };
    side(xBlocks, true);
    side(zBlocks, false);
}

void DecomposedModel::assignBlockOffsets() {
    for (auto* blocks : {&xBlocks, &zBlocks}) {
        int count = 0;
        for (auto& b : *blocks) {
            // Offsets count within each side on its own: blocks of 4, 1 and 3 elements start at 0,
            // 4 and 5.
            b->blockOffset = count;
            count += b->numElements();
        }
    }
}

// ---- constraint records ---------------------------------------------------------------

void DecomposedModel::buildConstraintRows() {
    for (const auto& c : constraints) {
        // A constraint without terms is not checked, and the later loops skip it as well, so it
        // yields no row.
        if (c.body.terms.empty()) continue;
        if (!c.isEquality()) refuse(__LINE__, "the constraint " + describe(c) + " is not an equality");
        if (c.cols() != 1) refuse(__LINE__, "the constraint " + describe(c) + " has more than one column");
    }
    // Both builders look up the index maps, so renumberSides must have run before them.
    buildScalarRows();
    buildBlockConstraints();
}

void DecomposedModel::buildScalarRows() {
    scalarRows.clear();
    for (const auto& c : constraints) {
        if (!isScalarRowConstraint(c)) continue;
        if (c.body.terms.size() != 2)
            refuse(__LINE__, "the scalar constraint " + describe(c) + " has more than two terms");
        const LinTerm* xt = &c.body.terms[0];
        const LinTerm* zt = &c.body.terms[1];
        // Puts the x term first. If both terms lie on one side, one of the lookups below fails and
        // the constraint is refused.
        if (varIndex(xt->var()) != xSideLabel) std::swap(xt, zt);
        const auto xi = xIndexMap.find(xt->var().memory());
        const auto zi = zIndexMap.find(zt->var().memory());
        if (!xt->hasVar() || !zt->hasVar() || xi == xIndexMap.end() || zi == zIndexMap.end())
            refuse(__LINE__, "the scalar constraint " + describe(c) + " does not join one variable of each side");
        if (xt->var().memory().size != 1 || zt->var().memory().size != 1)
            refuse(__LINE__, "the scalar constraint " + describe(c) + " is not over whole one-element variables");
        // For 2x - 3z = 5 the record holds 2, the x index, -3, the z index, 5 and kind 1. Reading
        // the upper bound is enough because the constraint is an equality.
        ScalarConstraintRow r{xt->constantValue(), xi->second, zt->constantValue(), zi->second,
                              c.upper->get(0, 0), 1};
        // Must follow the filling of the record, since it replaces the kind when either variable
        // belongs to a zero term.
        if (isZeroXBlock(r.xIndex) || isZeroZBlock(r.zIndex)) r.kind = kZeroBlockRow;
        scalarRows.push_back(r);
    }
}

void DecomposedModel::buildBlockConstraints() {
    blockConstraints.clear();
    blockRowCounts.clear();
    auto sideIndex = [&](const Memory& m, bool isX) {
        const auto& map = isX ? xIndexMap : zIndexMap;
        const auto it = map.find(m);
        if (it == map.end()) refuse(__LINE__, "variable " + m.name() + " has no block");
        return it->second;
    };
    // One-term constraints first.
    for (const auto& c : constraints) {
        // Putting these records ahead of the two-sided ones fixes the row numbering that rowOffset
        // reports.
        if (c.body.terms.size() != 1) continue;
        const int r = c.rows();
        blockRowCounts.push_back(r);
        std::set<Var> vars;
        c.collectVars(vars);
        const Memory m = vars.begin()->memory();
        const auto coef = coefficientMatrix(coefficientOfWholeMemory(c, m));
        // The side the constraint does not touch is recorded as a null matrix with index -1, which
        // later checks read as absent.
        if (varIndex(m) == xSideLabel)
            addBlockConstraint(r, coef, sideIndex(m, true), nullptr, -1, rightHandSide(c));
        else
            addBlockConstraint(r, nullptr, -1, coef, sideIndex(m, false), rightHandSide(c));
    }
    for (const auto& c : constraints) {
        if (c.body.terms.size() <= 1 || isScalarRowConstraint(c)) continue;
        std::set<Var> vars;
        c.collectVars(vars);
        // The set counts distinct views, not terms, so several terms over the same view count
        // once.
        if (vars.size() != 2)
            refuse(__LINE__, "the constraint " + describe(c) + " is not over exactly two variable views");
        const Memory m1 = vars.begin()->memory();
        const Memory m2 = std::next(vars.begin())->memory();
        // Coefficients are taken per storage, so two views of one storage would not give one
        // matrix for each side.
        if (m1 == m2) refuse(__LINE__, "the constraint " + describe(c) + " uses two views of one variable");
        const bool firstIsX = varIndex(m1) == xSideLabel;
        // Equal flags mean that both storages lie on the same side, whichever side that is.
        if (firstIsX == (varIndex(m2) == xSideLabel))
            refuse(__LINE__, "the constraint " + describe(c) + " joins two variables of one side");
        const int r = c.rows();
        blockRowCounts.push_back(r);
        const Memory& mx = firstIsX ? m1 : m2;
        const Memory& mz = firstIsX ? m2 : m1;
        addBlockConstraint(r, coefficientMatrix(coefficientOfWholeMemory(c, mx)), sideIndex(mx, true),
                           coefficientMatrix(coefficientOfWholeMemory(c, mz)), sideIndex(mz, false),
                           rightHandSide(c));
    }
    // Running row totals with a leading 0: block constraints of 3 and 2 rows give 0, 3, 5.
    blockRowPrefix_.assign(blockConstraints.size() + 1, 0);
    for (std::size_t k = 0; k < blockConstraints.size(); ++k)
        blockRowPrefix_[k + 1] = blockRowPrefix_[k] + blockConstraints[k].rhs->rows;
}

void DecomposedModel::addBlockConstraint(int rows, std::shared_ptr<brask::Matrix> a, int xIndex,
                                         std::shared_ptr<brask::Matrix> b, int zIndex,
                                         std::shared_ptr<Value> rhs) {
    // Gives the right-hand side one entry per row: a single 5 over 3 rows becomes (5, 5, 5), and a
    // null one becomes zeros.
    if (!rhs || rhs->rows != rows) rhs = std::make_shared<brask::ConsVec>(rows, rhs ? rhs->get(0, 0) : 0.0);
    auto widen = [rows](std::shared_ptr<brask::Matrix>& m, int size) {
        if (!m) return;
        if (m->rows == 1 && m->cols == 1) {
            // A single number applied to a longer variable stands for a multiple of the identity,
            // so it is stored as a scale matrix; over a one-element variable it is already the
            // right size.
            if (size > 1) m = std::make_shared<brask::ScaleMatrix>(rows, m->get(0, 0));
        } else if (brask::atMostOneNonzeroPerRow(*m)) {
            m = brask::asRowPermutationAble(m);
        }
    };
    if (a) widen(a, xSizes.at(static_cast<std::size_t>(xIndex)));
    if (b) widen(b, zSizes.at(static_cast<std::size_t>(zIndex)));
    BlockConstraint bc;
    bc.xMatrix = std::move(a);
    bc.xIndex = xIndex;
    bc.zMatrix = std::move(b);
    bc.zIndex = zIndex;
    // Read before the next statement moves the pointer away.
    bc.rhsIsZero = rhs->isZero();
    bc.rhs = std::move(rhs);
    // The index tests come first because a one-sided constraint carries -1 for its other side.
    if ((xIndex >= 0 && isZeroXBlock(xIndex)) || (zIndex >= 0 && isZeroZBlock(zIndex))) bc.kind = kZeroBlockRow;
    blockConstraints.push_back(std::move(bc));
}

// ---- tables -------------------------------------------------------------------------------

void DecomposedModel::buildOffsetTables() {
    // Fills, per storage index, the position of its first view in the side's value buffer. In a
    // block at offset 4 with views of 3 and 2 elements over two storages, the entries are 4 and 7;
    // an index without a view keeps -1.
    auto fill = [](std::vector<int>& offsets, std::size_t n, const std::vector<std::shared_ptr<ProximalFunction>>& blocks) {
        offsets.assign(n, -1);
        for (const auto& b : blocks) {
            int running = 0;
            for (const auto& v : b->vars) {
                const std::int64_t id = memoryId(v);
                if (id >= 0 && static_cast<std::size_t>(id) < n && offsets[id] < 0)
                    offsets[id] = b->blockOffset + running;
                // Views without a storage and repeated views advance the position too, since their
                // elements also take up room in the block.
                running += v.rows() * v.cols();
            }
        }
    };
    // These lookups rely on renumberSides having given the blocks' storages their side index as
    // key.
    fill(xOffsets, xSizes.size(), xBlocks);
    fill(zOffsets, zSizes.size(), zBlocks);
    const int records = static_cast<int>(scalarRows.size() + blockConstraints.size());
    rowOffsets.resize(static_cast<std::size_t>(records));
    for (int k = 0; k < records; ++k) rowOffsets[k] = rowOffset(k);
    // The solver reads the z value of a scalar row at position zIndex.
    for (const auto& r : scalarRows)
        if (xOffsets[r.xIndex] != r.xIndex || zOffsets[r.zIndex] != r.zIndex)
            refuse(__LINE__, "a scalar row's variable does not sit at its own index in the value buffer");
}

int DecomposedModel::rowOffset(int k) const {
    const int s = static_cast<int>(scalarRows.size());
    const int b = static_cast<int>(blockConstraints.size());
    if (k < 0 || k >= s + b) return -1;
    // Scalar rows come first and take one row each, so record and row number agree there.
    if (k < s) return k;
    const int j = k - s;
    // With 2 scalar rows and block constraints of 3 and 2 rows, record 3 is the second block
    // constraint and starts at 2 + 3 = 5. The prefix table is used when its size fits the
    // constraint list; otherwise the rows are summed directly.
    if (blockRowPrefix_.size() == blockConstraints.size() + 1) return s + blockRowPrefix_[j];
    int sum = s;
    for (int i = 0; i < j; ++i) sum += blockConstraints[i].rhs->rows;
    return sum;
}

int DecomposedModel::numConstraintRows() const {
    // Block constraints contribute all their rows, so 2 scalar rows with blocks of 3 and 2 rows
    // make 7.
    return static_cast<int>(scalarRows.size()) + std::accumulate(blockRowCounts.begin(), blockRowCounts.end(), 0);
}

std::vector<Memory> DecomposedModel::firstSideMemories() const {
    std::vector<Memory> out(xIndexMap.size());
    // Inverts the index map; its dense indices fill each slot once, and the keys are the original
    // storages rather than the renumbered copies.
    for (const auto& [m, i] : xIndexMap) out[static_cast<std::size_t>(i)] = m;
    return out;
}

std::vector<Memory> DecomposedModel::secondSideMemories() const {
    std::vector<Memory> out(zIndexMap.size());
    for (const auto& [m, i] : zIndexMap) out[static_cast<std::size_t>(i)] = m;
    return out;
}

ProximalFunction* DecomposedModel::xBlockOf(int id) const {
    // An index of -1 for an absent side gives null here, which isZeroXBlock turns into false and
    // xVariableOffset into -1. The returned pointer is owned by xBlocks and does not outlive a
    // rebuild of the blocks.
    if (id < 0 || static_cast<std::size_t>(id) >= xBlockOfIndex_.size()) return nullptr;
    return xBlocks[static_cast<std::size_t>(xBlockOfIndex_[id])].get();
}

ProximalFunction* DecomposedModel::zBlockOf(int id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= zBlockOfIndex_.size()) return nullptr;
    return zBlocks[static_cast<std::size_t>(zBlockOfIndex_[id])].get();
}

bool DecomposedModel::isZeroXBlock(int index) const {
    const ProximalFunction* f = xBlockOf(index);
    const auto* b = f ? f->asBasicPFun() : nullptr;
    return b && b->isZero();
}

bool DecomposedModel::isZeroZBlock(int index) const {
    const ProximalFunction* f = zBlockOf(index);
    const auto* b = f ? f->asBasicPFun() : nullptr;
    return b && b->isZero();
}

int DecomposedModel::xVariableOffset(int index) const {
    const ProximalFunction* b = xBlockOf(index);
    // The block's start plus the variable's place inside it; the index is the side's own number,
    // not the original storage key.
    return b ? b->blockOffset + b->varOffset(index) : -1;
}

int DecomposedModel::zVariableOffset(int index) const {
    const ProximalFunction* b = zBlockOf(index);
    return b ? b->blockOffset + b->varOffset(index) : -1;
}

// Checks without changing anything that block offsets are contiguous, that matrix shapes match the
// variables and right-hand sides, and that indices refer to existing variables. It returns false
// at the first mismatch instead of throwing.
bool DecomposedModel::isConsistent() const {
    for (const auto* blocks : {&xBlocks, &zBlocks}) {
        int count = 0;
        for (const auto& b : *blocks) {
            if (b->blockOffset != count) return false;
            count += b->numElements();
        }
    }
    for (const auto& c : blockConstraints) {
        // A coefficient matrix with several nonzeros in a row is accepted just when the variable's
        // objective term is quadratic; the z side follows the same rule.
        if (c.xIndex >= 0 && !(c.xMatrix && brask::atMostOneNonzeroPerRow(*c.xMatrix)) &&
            !isQuadraticFunction(xBlockOf(c.xIndex)))
            return false;
        if (c.zIndex >= 0 && !(c.zMatrix && brask::atMostOneNonzeroPerRow(*c.zMatrix)) &&
            !isQuadraticFunction(zBlockOf(c.zIndex)))
            return false;
    }
    for (const auto& c : blockConstraints) {
        if (c.xMatrix) {
            if (c.xIndex < 0 || static_cast<std::size_t>(c.xIndex) >= xSizes.size()) return false;
            if (c.zMatrix && c.zMatrix->rows != c.xMatrix->rows) return false;
            if (!c.rhs || c.rhs->rows != c.xMatrix->rows || c.rhs->cols != 1) return false;
            if (c.xMatrix->cols != xSizes[c.xIndex]) return false;
        } else if (c.rhs && c.rhs->cols != 1) {
            return false;
        }
        if (c.zMatrix) {
            if (c.zIndex < 0 || static_cast<std::size_t>(c.zIndex) >= zSizes.size()) return false;
            if (c.zMatrix->cols != zSizes[c.zIndex]) return false;
        }
    }
    // Ids are kept apart per side because both sides number from 0, so the same id on x and z is
    // no clash.
    std::set<std::int64_t> ids[2];
    for (int s = 0; s < 2; ++s) {
        const auto& blocks = s == 0 ? xBlocks : zBlocks;
        for (const auto& b : blocks) {
            // Collecting a block's ids in a set first lets one term hold several views of a
            // storage, while the same storage in two blocks of a side fails.
            std::set<std::int64_t> own;
            for (const auto& v : b->vars)
                if (v.hasView()) own.insert(memoryId(v));
            for (const auto id : own)
                if (!ids[s].insert(id).second) return false;
        }
    }
    // A negative index marks an absent side and is accepted.
    auto known = [&](int s, int index) { return index < 0 || ids[s].count(index) > 0; };
    for (const auto& r : scalarRows)
        if (!known(0, r.xIndex) || !known(1, r.zIndex)) return false;
    for (const auto& c : blockConstraints)
        if (!known(0, c.xIndex) || !known(1, c.zIndex)) return false;
    return true;
}

}  // namespace zq
