/*
 * Turns a renumbered model into column data for the scalar solver. buildObjLAModelData first runs
 * checkClass, whose limits the later steps lean on, then lets buildObjectiveColumns put one
 * function in each column. The constraints follow as row, column and value triplets, and the rows
 * that tie copy columns to their variables come after them. The matrices are made last because
 * copies widen the data: their column count is the final length of data.f.
 */
#include "admm/ObjLAModelBuilder.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "linear/LinTerm.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "util/MyException.h"
#include "linear/Constraint.h"

namespace zq {

namespace {

const util::ErrorSite kSite{"ObjLAModelData", 0};

// A null value counts as scalar, so an absent coefficient or bound passes.
bool scalarValue(const ValuePtr& v) { return !v || (v->rows == 1 && v->cols == 1); }

// The scalar solver reads every variable, constraint and term as one scalar.
void checkClass(const RawModel& m) {
    for (const auto& t : m.objTerms) {
        const auto* b = t ? t->asBasicPFun() : nullptr;
        if (!b) throw ObjNotProximable(kSite, "the scalar solver takes separable scalar terms only, not " + t->name());
        if (b->vars.size() != 1 || b->vars[0].memory().size != 1 || !scalarValue(b->a) || !scalarValue(b->b) ||
            !scalarValue(b->c))
            throw ObjNotProximable(kSite, "the scalar solver takes terms of one scalar variable only");
    }
    for (const auto& c : m.constraints) {
        if (!scalarValue(c.lower) || !scalarValue(c.upper))
            throw ObjNotProximable(kSite, "the scalar solver takes scalar constraints only");
        for (const LinTerm& t : c.body.terms) {
            // A term without a view skips the size test; buildObjLAModelData looks it up under a
            // default Memory instead.
            if (t.x.hasView() && t.x.memory().size != 1)
                throw ObjNotProximable(kSite, "the scalar solver takes scalar variables only");
            if (!scalarValue(t.left)) throw ObjNotProximable(kSite, "the scalar solver takes scalar coefficients only");
        }
    }
}

int idOf(const Memory& m) { return static_cast<int>(m.keyIndex()); }

// Absent and zero shifts both qualify, since the merge adds slopes and carries no shift along.
// Null and non-basic terms give false, so a true result also makes the merge's static_cast to
// BasicPFun valid.
bool shiftFreeIdentity(const std::shared_ptr<ProximalFunction>& f) {
    const auto* b = f ? f->asBasicPFun() : nullptr;
    return b && b->kind == PFUN_IDENTITY && (!b->b || b->b->isZero());
}

// w * c * a of a scalar identity term: its slope.
double slope(const BasicPFun& b) {
    return b.weight * b.c->getBroadcast(0, 0) * b.a->getBroadcast(0, 0);
}

}  // namespace

bool isZeroBasicTerm(const std::shared_ptr<ProximalFunction>& f) {
    const auto* b = f ? f->asBasicPFun() : nullptr;
    return b && b->isZero();
}

std::vector<std::pair<Var, Var>> buildObjectiveColumns(const ModelVarMap& map, ObjLAModelData& data) {
    const RawModel& model = *map.model;
    data.f.resize(map.inverse.size());
    std::vector<std::shared_ptr<ProximalFunction>> terms;
    for (const auto& t : model.objTerms)
        if (!isZeroBasicTerm(t)) terms.push_back(t);
    for (auto& t : terms) {
        if (!t || !t->asBasicPFun()) continue;
        // The clone takes the renumbering, so the caller's model keeps its own variables. The
        // lookup throws for a variable the map lacks.
        auto c = t->clone();
        const Memory from = c->vars.front().memory();
        c->replaceMemory(from, map.renumbered.at(from));
        t = c;
    }
    // Sorting brings the terms of one variable together, as the merge below looks only at
    // neighbours. Their order within one variable is not fixed, so an identity term cut off from
    // the others by another kind stays separate and gets a copy column.
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a->vars.front() < b->vars.front(); });
    // Shift-free identity terms on one variable add their slopes into one.
    for (size_t ref = 0; ref < terms.size();) {
        size_t next = ref + 1;
        if (shiftFreeIdentity(terms[ref])) {
            double total = slope(static_cast<const BasicPFun&>(*terms[ref]));
            while (next < terms.size() && shiftFreeIdentity(terms[next]) &&
                   terms[next]->vars.front() == terms[ref]->vars.front()) {
                total += slope(static_cast<const BasicPFun&>(*terms[next]));
                // Absorbed terms become zero and are erased after the loop, so the indices stay
                // valid while it runs.
                auto zero = std::static_pointer_cast<BasicPFun>(terms[next]->clone());
                zero->kind = PFUN_ZERO;
                terms[next] = zero;
                ++next;
            }
            if (next > ref + 1) {
                auto merged = std::static_pointer_cast<BasicPFun>(terms[ref]->clone());
                // Weight and scale go to 1 so that the total is not multiplied again: slopes 2 and
                // 3 leave one term of coefficient 5.
                merged->weight = 1.0;
                merged->setScale(1.0);
                merged->setCoef(total);
                terms[ref] = merged;
            }
        }
        ref = next;
    }
    terms.erase(std::remove_if(terms.begin(), terms.end(), [](const auto& t) { return isZeroBasicTerm(t); }),
                terms.end());
    std::vector<std::pair<Var, Var>> pairs;
    std::vector<Var> seen;
    for (const auto& t : terms) {
        if (!t || !t->asBasicPFun()) continue;
        const Var v = t->vars.front();
        // A column holds one function, so the first term on a variable takes the variable's own
        // column and later ones must move.
        if (std::find(seen.begin(), seen.end(), v) == seen.end()) {
            seen.push_back(v);
            data.f.at(static_cast<size_t>(idOf(v.memory()))) = t;
            continue;
        }
        // The copy's key is the next free column index. With three variables, a second term on
        // column 1 moves to column 3 and yields the pair (3, 1).
        const auto k = static_cast<std::uint64_t>(data.f.size());
        const Var copy(Memory(Memory::kScalarElement, k));
        pairs.emplace_back(copy, v);
        auto moved = t->clone();
        moved->vars.front() = copy;
        moved->prepare();
        data.f.push_back(moved);
    }
    // A variable without an objective term still needs a function in its column, so gaps are
    // filled with zero ones.
    for (size_t i = 0; i < data.f.size(); ++i)
        if (!data.f[i]) data.f[i] = std::make_shared<BasicPFun>(PFUN_ZERO, Var(Memory(Memory::kScalarElement, i)));
    return pairs;
}

ObjLAModelData buildObjLAModelData(const ModelVarMap& map) {
    checkClass(*map.model);
    ObjLAModelData data;
    const auto pairs = buildObjectiveColumns(map, data);
    std::vector<int> aRows, aCols, cRows, cCols;
    std::vector<double> aVals, cVals;
    for (const Constraint& c : map.model->constraints) {
        const bool equality = c.isEquality();
        for (const LinTerm& t : c.body.terms) {
            const Memory& m = t.x.hasView() ? t.x.memory() : Memory();
            const int col = idOf(map.renumbered.at(m));
            if (equality) {
                // w grows only after this loop, so its size is the index of the row being built; l
                // serves range rows the same way.
                aRows.push_back(static_cast<int>(data.w.size()));
                aCols.push_back(col);
                aVals.push_back(t.constantValue());
            } else {
                cRows.push_back(static_cast<int>(data.l.size()));
                cCols.push_back(col);
                cVals.push_back(t.constantValue());
            }
        }
        // The body's own constant moves to the bounds.
        const double shift = c.body.constant;
        // For 2 <= x + 3 <= 5 the shift of 3 gives -1 <= x <= 2.
        const double lo = c.lower->getBroadcast(0, 0) - shift, up = c.upper->getBroadcast(0, 0) - shift;
        if (equality) {
            data.w.push_back(up);
        } else if (c.upperUnbounded()) {
            // The upper side is tested first, so a row unbounded both ways keeps its shifted lower
            // value here.
            data.l.push_back(lo);
            data.u.push_back(std::numeric_limits<double>::infinity());
        } else if (c.lowerUnbounded()) {
            data.l.push_back(-1e30);
            data.u.push_back(up);
        } else {
            data.l.push_back(lo);
            data.u.push_back(up);
        }
    }
    for (const auto& [copy, v] : pairs) {
        const int r = static_cast<int>(data.w.size());
        // The row copy - v = 0 makes the moved term act on the same value as the variable it came
        // from.
        aRows.insert(aRows.end(), {r, r});
        aCols.insert(aCols.end(), {idOf(copy.memory()), idOf(v.memory())});
        aVals.insert(aVals.end(), {1.0, -1.0});
        data.w.push_back(0.0);
    }
    const int n = static_cast<int>(data.f.size());
    // The pointer stays null when no coefficient was collected for that kind of row.
    if (!aRows.empty()) data.A = std::make_shared<Matrix>(static_cast<int>(data.w.size()), n, aRows, aCols, aVals);
    if (!cRows.empty()) data.C = std::make_shared<Matrix>(static_cast<int>(data.l.size()), n, cRows, cCols, cVals);
    return data;
}

}  // namespace zq
