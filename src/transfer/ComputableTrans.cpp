/*
 * Rewrites a raw model so that objective terms stop sharing elements and constraint coefficients
 * suit the terms that use them. The first pass changes the objective's arguments; the next two
 * leave the objective alone and put copies into the constraints, and the last only adds and sorts
 * terms. The two constraint passes work in one order: index constraints and terms by storage,
 * decide for every view, substitute, then append the ties. The indexes hold positions in the
 * constraint list and its bodies, so they hold good only until the substitution starts. Recovery
 * just deletes the values of copies, since each source variable keeps its own.
 */
#include "transfer/ComputableTrans.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "matrix/MatrixConstruction.h"
#include "matrix/MatrixFunctions.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "vars/VarIndexMap.h"

namespace zq {

namespace {

// For each storage, the constraints (ascending positions) with a term over it.
using MemoryIndex = std::unordered_map<Memory, std::vector<size_t>>;

// Positions arrive in ascending order, so comparing with the last entry is enough to keep a list
// free of duplicates: a constraint at position 4 with terms over x[0,2) and x[3,5) enters 4 once
// under x.
MemoryIndex indexConstraints(const RawModel& model) {
    MemoryIndex index;
    for (size_t i = 0; i < model.constraints.size(); ++i)
        for (const LinTerm& t : model.constraints[i].body.terms) {
            if (!t.x.hasView()) continue;
            auto& list = index[t.x.memory()];
            if (list.empty() || list.back() != i) list.push_back(i);
        }
    return index;
}

// A storage without an entry yields one shared empty list, so callers can loop over the result
// without a test. The reference stays good only while the index lives.
const std::vector<size_t>& constraintsOver(const MemoryIndex& index, const Memory& m) {
    static const std::vector<size_t> none;
    auto it = index.find(m);
    return it == index.end() ? none : it->second;
}

// Copies take their storage ids from the process-wide counter: always above
// the model's largest id (so the id rule of recovery holds) and never equal
// to a storage made anywhere else in the process.
Var freshCopy(const Var& source) {
    // The probe exists only to draw the next id from the counter; the copy is then made under that
    // id.
    const Memory probe(Memory::kAuxiliary);
    const std::uint64_t id = probe.keyIndex();
    // The id is 64 bits wide and the copy takes 32, so the range is checked before the cast, which
    // would otherwise wrap to a wrong id.
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::overflow_error("ComputableTrans: storage ids exhausted for copy variables");
    return Var::makeCopy(source, static_cast<std::int32_t>(id));
}

// Rebinds each (copy, source) pair in the constraints.
void substituteCopies(RawModel& model, const std::vector<std::pair<Var, Var>>& pairs) {
    // Built once for all pairs. An entry can go stale when an earlier pair has already replaced a
    // term, which is why each listed body is scanned again before it is changed.
    const MemoryIndex index = indexConstraints(model);
    for (const auto& [copy, source] : pairs) {
        const Memory& m = source.memory();
        // A whole view stands for its storage, so terms over any part of it must move to the copy
        // as well. A partial view replaces only terms over exactly that view: for source x[0,2), a
        // term over x[0,4) stays as it is.
        const bool whole = source.view && source.view->isWhole();
        const RangeList all{{0, static_cast<std::uint64_t>(m.size)}};
        for (size_t i : constraintsOver(index, m)) {
            Linear& body = model.constraints[i].body;
            bool hit = false;
            for (const LinTerm& t : body.terms) {
                if (whole ? t.overlapsRanges(m, all) : t.hasVarEqualTo(source)) {
                    hit = true;
                    break;
                }
            }
            if (!hit) continue;
            if (whole)
                body.replaceMemory(m, copy.memory());
            else
                body.replaceVar(source, copy);
        }
    }
}

// For each storage, the objective terms with an argument over it: the
// questions on how the terms use a variable need only those.
using TermIndex = std::unordered_map<Memory, ProxFunList>;

// Two checks keep a term from being listed twice: `last` skips a run of arguments over one storage
// without a lookup, and the comparison with the list's end catches a storage that returns later,
// as in f(x, y, x).
TermIndex indexTerms(const RawModel& model) {
    TermIndex index;
    for (const auto& f : model.objTerms) {
        if (!f) continue;
        const Memory* last = nullptr;
        for (const Var& v : f->vars) {
            if (last && *last == v.memory()) continue;
            auto& list = index[v.memory()];
            if (list.empty() || list.back() != f) list.push_back(f);
            last = &v.memory();
        }
    }
    return index;
}

const ProxFunList& termsOver(const TermIndex& index, const Memory& m) {
    static const ProxFunList none;
    auto it = index.find(m);
    return it == index.end() ? none : it->second;
}

// Each objective term's merged argument list with its entries by storage,
// computed once per pass: the questions below are asked for every element of
// every variable, and a term over n variables would otherwise merge its n
// arguments for each of them.
class MergedVarsCache {
public:
    // byMemory holds positions in `merged`, so the two must be filled together and `merged` must
    // not be reordered afterwards.
    struct Entry {
        std::vector<Var> merged;
        std::unordered_map<Memory, std::vector<size_t>> byMemory;

        // Some merged argument equals v (equal Vars share their storage).
        bool contains(const Var& v) const {
            auto it = byMemory.find(v.memory());
            if (it == byMemory.end()) return false;
            return std::any_of(it->second.begin(), it->second.end(), [&](size_t k) { return merged[k] == v; });
        }
    };

    // Entries are keyed by the term's address and never refreshed, so a cache may live only while
    // the terms stay alive and unchanged. The returned reference survives later insertions,
    // because an unordered_map does not move its elements.
    const Entry& of(const ProxFunPtr& f) {
        auto it = entries_.find(f.get());
        if (it != entries_.end()) return it->second;
        Entry e;
        e.merged = f->mergedVars();
        for (size_t k = 0; k < e.merged.size(); ++k)
            if (e.merged[k].hasView()) e.byMemory[e.merged[k].memory()].push_back(k);
        return entries_.emplace(f.get(), std::move(e)).first->second;
    }

private:
    std::unordered_map<const ProximalFunction*, Entry> entries_;
};

// functionsUseVarQuadratically and functionsUseVarSeparably through the cache.
bool useQuadratically(const ProxFunList& fs, const Var& v, MergedVarsCache& cache) {
    for (const auto& f : fs) {
        if (!f) continue;
        if (cache.of(f).contains(v) && !isQuadraticFunction(f)) return false;
    }
    return true;
}

// Each term that uses v must have it as its only merged argument and be batch scalar. A term f(x,
// y) therefore makes the answer false for both x and y, while terms without v are ignored.
bool useSeparably(const ProxFunList& fs, const Var& v, MergedVarsCache& cache) {
    for (const auto& f : fs) {
        if (!f) continue;
        const MergedVarsCache::Entry& e = cache.of(f);
        if (e.merged.size() == 1 && e.merged.front() == v) {
            if (!isBatchScalar(f)) return false;
            continue;
        }
        if (e.contains(v)) return false;
    }
    return true;
}

// Positions of the terms of each constraint by storage, so a question about
// one variable reads only the terms over its storage, in their order.
class TermPositions {
public:
    // Positions are those at construction. Editing a body afterwards invalidates them, so all
    // questions must be asked before copies are substituted.
    explicit TermPositions(const RawModel& model) : byConstraint_(model.constraints.size()) {
        for (size_t i = 0; i < model.constraints.size(); ++i) {
            const auto& terms = model.constraints[i].body.terms;
            for (size_t k = 0; k < terms.size(); ++k)
                if (terms[k].x.hasView()) byConstraint_[i][terms[k].x.memory()].push_back(k);
        }
    }

    const std::vector<size_t>& of(size_t constraint, const Memory& m) const {
        static const std::vector<size_t> none;
        const auto& map = byConstraint_[constraint];
        auto it = map.find(m);
        return it == map.end() ? none : it->second;
    }

private:
    std::vector<std::unordered_map<Memory, std::vector<size_t>>> byConstraint_;
};

// Constraint::coefficientOf through the positions: the first term over x.
ValuePtr coefficientIn(const Constraint& c, const TermPositions& positions, size_t i, const Var& x) {
    for (size_t k : positions.of(i, x.memory()))
        if (c.body.terms[k].hasVarEqualTo(x)) return LinTerm::constantPart(c.body.terms[k]);
    return std::make_shared<ScalarValue>(0.0);  // as Constraint::coefficientOf: no term, coefficient 0
}

// Tells a missing term from one whose coefficient is zero, which coefficientIn cannot do since it
// returns 0 for both.
bool hasTermEqualTo(const Constraint& c, const TermPositions& positions, size_t i, const Var& x) {
    for (size_t k : positions.of(i, x.memory()))
        if (c.body.terms[k].hasVarEqualTo(x)) return true;
    return false;
}

// Only the vector table is touched, because the passes that call this skip scalars before they
// make a copy.
void eraseCopies(ZQSolution& solution, const std::vector<Var>& copies) {
    for (const Var& c : copies) solution.vectorValues.erase(c.memory());
}

// Whether the candidate needs a copy: two touching constraints, or one whose
// coefficient is not a scaled identity.
bool quadCandidateNeedsCopy(const RawModel& model, const MemoryIndex& index, const TermIndex& terms,
                            const TermPositions& positions, MergedVarsCache& cache, const Var& x) {
    // The cheap exits come first: a scalar, or a view that its terms use only quadratically or
    // only separably, never gets a copy, whatever the constraints look like.
    if (x.isScalar()) return false;
    const ProxFunList& users = termsOver(terms, x.memory());
    if (useQuadratically(users, x, cache) || useSeparably(users, x, cache)) return false;
    RangeList ranges = x.normalizedRanges();
    compactRanges(ranges);
    int touching = 0;
    // Touching means overlapping, not equal views. For x = v[0,4), one constraint over v[0,2) and
    // another over v[2,4) make two touches and so require a copy, while several terms inside one
    // constraint count as a single touch.
    for (size_t i : constraintsOver(index, x.memory())) {
        const Constraint& c = model.constraints[i];
        bool touches = false;
        for (size_t k : positions.of(i, x.memory()))
            if (c.body.terms[k].overlapsRanges(x.memory(), ranges)) {
                touches = true;
                break;
            }
        if (!touches) continue;
        if (++touching >= 2) return true;
        if (!brask::isScaledIdentity(coefficientIn(c, positions, i, x))) return true;
    }
    return false;
}

void appendTies(RawModel& model, const std::vector<std::pair<Var, Var>>& pairs) {
    for (const auto& [copy, source] : pairs) model.constraints.emplace_back(copy, source);
}

}  // namespace

// ---- SharedObjVarTrans ----------------------------------------------------------

bool SharedObjVarTrans::isApplicable(Model& model, const AdmmSettings&) {
    return !asRawModel(model).objectiveVarsDisjoint();
}

int SharedObjVarTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    raw.normalize();
    // Taken before the first copy is made: recovery tells copies from model variables by this
    // threshold alone.
    maxId = static_cast<std::int64_t>(maxIDValue(raw.collectVars()));
    // Quadratic terms first, so that they keep the variables themselves.
    auto& terms = raw.objTerms;
    std::partition(terms.begin(), terms.end(), [](const ProxFunPtr& f) { return isQuadraticFunction(f); });
    // The elements already claimed by the terms visited so far. A term keeps the arguments that
    // miss this set and gets copies for those that meet it.
    VarIndexMap held;
    std::vector<std::pair<Var, Var>> pairs;  // (copy, source)
    for (auto& f : terms) {
        if (!f) continue;
        std::vector<Var> args = f->vars;
        bool meets = false;
        for (const Var& v : args)
            if (held.intersects(v)) {
                meets = true;
                break;
            }
        // Without a clash the term keeps its object and its arguments, and only claims them.
        if (!meets) {
            for (const Var& v : args) held.add(v);
            continue;
        }
        // An argument is copied as a whole even when only part of it is held. With f(x) and g(x,
        // y) in this order, g becomes g(c, y) and x is tied to c; c need not be added to the held
        // set, as no other term can refer to a fresh storage.
        for (Var& v : args) {
            if (!held.intersects(v)) {
                held.add(v);
                continue;
            }
            Var copy = freshCopy(v);
            pairs.emplace_back(copy, v);
            v = std::move(copy);
        }
        // The new arguments go into a clone, so any other holder of the old term still sees it
        // unchanged.
        auto clone = f->clone();
        clone->setVars(args);
        f = std::move(clone);
    }
    for (const auto& [copy, source] : pairs) raw.constraints.emplace_back(source, copy);
    return 0;
}

ZQSolution& SharedObjVarTrans::recover(ZQSolution& solution) {
    // The threshold is set by apply; with its initial -1 every id would count as a copy, so
    // recovery makes sense only after apply has run.
    auto above = [this](const Memory& m) { return static_cast<std::int64_t>(m.keyIndex()) > maxId; };
    std::erase_if(solution.scalarValues, [&](const auto& e) { return above(e.first); });
    std::erase_if(solution.vectorValues, [&](const auto& e) { return above(e.first); });
    std::erase_if(solution.intValues, [&](const auto& e) { return above(e.first); });
    return solution;
}

// ---- ComputableQuadObjTrans -------------------------------------------------------

bool ComputableQuadObjTrans::isApplicable(Model& model, const AdmmSettings&) {
    // Asks the same question as apply and stops at the first view that needs a copy, so the two
    // always agree on an unchanged model.
    RawModel& raw = asRawModel(model);
    const MemoryIndex index = indexConstraints(raw);
    const TermIndex terms = indexTerms(raw);
    const TermPositions positions(raw);
    MergedVarsCache cache;
    for (const Var& x : raw.collectObjectiveElementVars())
        if (quadCandidateNeedsCopy(raw, index, terms, positions, cache, x)) return true;
    return false;
}

int ComputableQuadObjTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    copies.clear();
    const MemoryIndex index = indexConstraints(raw);
    const TermIndex terms = indexTerms(raw);
    const TermPositions positions(raw);
    MergedVarsCache cache;
    std::vector<std::pair<Var, Var>> pairs;
    // Only decisions are made in this loop. Changing a constraint here would upset the positions
    // that the next candidates are judged by.
    for (const Var& x : raw.collectObjectiveElementVars()) {
        if (!quadCandidateNeedsCopy(raw, index, terms, positions, cache, x)) continue;
        Var copy = freshCopy(x);
        copies.push_back(copy);
        pairs.emplace_back(std::move(copy), x);
    }
    // Substitution must come before the ties are appended. It indexes the constraints as they
    // stand, so a tie already in the list would have its source replaced too and would link the
    // copy to itself.
    substituteCopies(raw, pairs);
    appendTies(raw, pairs);
    return 0;
}

ZQSolution& ComputableQuadObjTrans::recover(ZQSolution& solution) {
    eraseCopies(solution, copies);
    return solution;
}

// ---- ComputableScalarObjTrans -----------------------------------------------------

bool ComputableScalarObjTrans::isApplicable(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    const TermIndex terms = indexTerms(raw);
    MergedVarsCache cache;
    for (const Constraint& c : raw.constraints) {
        if (c.body.isScalarTermSum()) continue;
        // One pass over the terms: the first term on each view is the one
        // whose coefficient Constraint::coefficientOf reads (a view that is
        // not valid matches no term: coefficient 0).
        std::set<Var> seen;
        for (const LinTerm& t : c.body.terms) {
            if (!t.hasVar() || !seen.insert(t.x).second || !t.x.view->isValid()) continue;
            // With at most one nonzero per row, A'A is diagonal and the elements of x stay
            // uncoupled in a squared penalty on A x. A single row (1, 1) gives A'A = (1 1; 1 1),
            // which couples two elements; views used only quadratically are exempt.
            if (!brask::valueHasAtMostOneNonzeroPerRow(LinTerm::constantPart(t)) &&
                !useQuadratically(termsOver(terms, t.x.memory()), t.x, cache))
                return true;
        }
    }
    return false;
}

int ComputableScalarObjTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    copies.clear();
    const MemoryIndex index = indexConstraints(raw);
    const TermIndex terms = indexTerms(raw);
    const TermPositions positions(raw);
    MergedVarsCache cache;
    std::vector<std::pair<Var, Var>> pairs;
    for (Var x : raw.collectVars()) {
        // The objective is asked with the view in its collected shape; only then is the view
        // turned into a column for the search through the constraints. The loop variable is a
        // value for this reason.
        if (x.isScalar() || useQuadratically(termsOver(terms, x.memory()), x, cache)) continue;
        x.vectorize();
        for (size_t i : constraintsOver(index, x.memory())) {
            const Constraint& c = raw.constraints[i];
            const bool has = hasTermEqualTo(c, positions, i, x);
            if (!has || brask::valueHasAtMostOneNonzeroPerRow(coefficientIn(c, positions, i, x))) continue;
            Var copy = freshCopy(x);
            copies.push_back(copy);
            pairs.emplace_back(std::move(copy), x);
            // One bad coefficient is enough: the substitution later replaces the view in every
            // constraint that has it, so a second copy would serve nothing.
            break;
        }
    }
    substituteCopies(raw, pairs);
    appendTies(raw, pairs);
    return 0;
}

ZQSolution& ComputableScalarObjTrans::recover(ZQSolution& solution) {
    eraseCopies(solution, copies);
    return solution;
}

// ---- FillZeroObjTrans -------------------------------------------------------------

bool FillZeroObjTrans::isApplicable(Model& model, const AdmmSettings&) {
    return !asRawModel(model).allConstraintVarsInObjective();
}

int FillZeroObjTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    // A snapshot of the objective before zero terms are added. If the objective covers x[0,3) and
    // a constraint reads x[0,5), the remainder x[3,5) gets a zero term.
    const VarIndexMap covered(raw.collectObjectiveVars());
    VarIndexMap uncovered;
    for (const Var& v : raw.collectConstraintVars()) {
        const Var d = covered.subtract(v);
        if (d.hasValidVariableView()) uncovered.add(d);
    }
    // The remainders were gathered in one map first, so elements read by several constraints do
    // not get a zero term for each of them.
    for (const Var& q : uncovered.toVars()) {
        Var view = q;
        view.normalizeWholeView();
        raw.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ZERO, view));
    }
    // Null terms compare as an empty variable, and the stable sort keeps terms with equal first
    // variables in their previous order.
    std::stable_sort(raw.objTerms.begin(), raw.objTerms.end(), [](const ProxFunPtr& a, const ProxFunPtr& b) {
        return (a ? a->mainVar() : Var()) < (b ? b->mainVar() : Var());
    });
    return 0;
}

// ---- ComputableTrans ------------------------------------------------------------

ComputableTrans::ComputableTrans() {
    // The order matters. The ties of the first pass are constraints that the next two must count,
    // and copies made by those two occur only in constraints, so the zero terms that cover them
    // have to come last.
    children.push_back(std::make_unique<SharedObjVarTrans>());
    children.push_back(std::make_unique<ComputableQuadObjTrans>());
    children.push_back(std::make_unique<ComputableScalarObjTrans>());
    children.push_back(std::make_unique<FillZeroObjTrans>());
}

}  // namespace zq
