/*
 * Builds the solver-side model and answers questions about which variable elements its terms and
 * constraints use. Constraints pass through a step that splits two-sided products by means of
 * auxiliary variables, each tied to its defining form by an added equality. Adding terms or
 * constraints leaves the index map and the coverage tags as they were, so syncVarIndexMap has to
 * run before either is relied on. The queries on used, unused and unconstrained parts work
 * straight from the terms and constraints and do not need that map.
 */
#include "rawmodel/RawModel.h"

#include <algorithm>
#include <string>
#include <utility>

#include "expr/Param.h"
#include "prox/BasicPFun.h"
#include "rawmodel/UsedElements.h"
#include "rawmodel/VarOrder.h"
#include "vars/IndexRange.h"

namespace zq {

RawModel::RawModel(RawModel&& other) noexcept
    : objSense(other.objSense),
      objConstant(other.objConstant),
      objTerms(std::move(other.objTerms)),
      objScale(other.objScale),
      constraints(std::move(other.constraints)),
      varIndexMap(std::move(other.varIndexMap)),
      fixedVarValues(std::move(other.fixedVarValues)) {
    // A moved-from unordered_map is only guaranteed to be valid, not empty, so the source is
    // cleared explicitly. Its sense, constant and scale keep their values.
    other.objTerms.clear();
    other.constraints.clear();
    other.varIndexMap.clear();
    other.fixedVarValues.clear();
}

RawModel& RawModel::operator=(RawModel&& other) noexcept {
    // Without this test a self-assignment would reach the clears below and empty the model.
    if (this == &other) return *this;
    objSense = other.objSense;
    objConstant = other.objConstant;
    objTerms = std::move(other.objTerms);
    objScale = other.objScale;
    constraints = std::move(other.constraints);
    varIndexMap = std::move(other.varIndexMap);
    fixedVarValues = std::move(other.fixedVarValues);
    other.objTerms.clear();
    other.constraints.clear();
    other.varIndexMap.clear();
    other.fixedVarValues.clear();
    return *this;
}

// ---- building ----------------------------------------------------------------

bool RawModel::addProximalFunction(const std::shared_ptr<ProximalFunction>& f) {
    if (!f) return false;
    objTerms.push_back(f);
    return true;
}

bool RawModel::addProximalFunction(const std::shared_ptr<BasicPFun>& f) {
    // The explicit conversion selects the other overload; passing f unchanged would call this one
    // again without end.
    return addProximalFunction(std::shared_ptr<ProximalFunction>(f));
}

bool RawModel::addLinearObjective(const Linear& form) {
    // Terms appended before a refused one stay in the model; nothing is rolled back.
    for (const auto& f : linearToProxFuns(form))
        if (!addProximalFunction(f)) return false;
    return true;
}

bool RawModel::addConstraint(const std::vector<LinTerm>& terms, int sense, double rhs) {
    // The terms are stored as given: only the overload taking a Constraint looks for two-sided
    // products and splits them.
    constraints.emplace_back(terms, sense, rhs);
    return true;
}

bool RawModel::addConstraint(const std::vector<LinTerm>& terms, double lower, double upper) {
    constraints.emplace_back(terms, lower, upper);
    return true;
}

bool RawModel::addConstraint(const Constraint& c) {
    bool twoSided = false;
    for (const auto& t : c.body.terms)
        if (t.structureKind() == TermKind::TwoSided) {
            twoSided = true;
            break;
        }
    if (!twoSided) {
        constraints.push_back(c);
        return true;
    }
    // The split rewrites terms, so it works on a copy and the caller's constraint stays as it was.
    // The bounds travel with the copy unchanged.
    Constraint copy = c;
    for (auto& t : copy.body.terms) {
        if (t.structureKind() != TermKind::TwoSided) continue;
        // The right factor is set aside first, so that the term copied into the tie is only coef *
        // left * x. For 3 * A * x * B the tie becomes 3 * A * x - y == 0 and the term itself
        // becomes y * B.
        ValuePtr right = std::move(t.right);
        const TermOp rightOp = t.rightOp;
        t.right = nullptr;
        t.rightOp = TermOp::MatrixProduct;
        Linear tie;
        tie.terms.push_back(t);
        const Var y = newVarForLinear(std::move(tie));
        // The coefficient now lives in the tie; keeping it here as well would apply it twice,
        // giving 9 instead of 3 in the example above.
        t.coef = 1.0;
        t.left = nullptr;
        t.leftOp = TermOp::MatrixProduct;
        t.x = y;
        t.right = std::move(right);
        t.rightOp = rightOp;
    }
    // Appended last, after the ties of all its two-sided terms, so the equality defining each y
    // precedes the constraint that uses it.
    constraints.push_back(std::move(copy));
    return true;
}

bool RawModel::addConstraints(const std::vector<Constraint>& list) {
    // Going through addConstraint splits two-sided terms here too, so the model can gain more
    // constraints than the list holds.
    for (const auto& c : list) addConstraint(c);
    return true;
}

void RawModel::clear() {
    objTerms.clear();
    constraints.clear();
    varIndexMap.clear();
    fixedVarValues.clear();
    objSense = 2;
    objConstant = 0.0;
}

// ---- auxiliary variables -------------------------------------------------------

namespace {

// A fresh auxiliary storage named "new_var" + number. Its key index is the id
// the storage itself draws from the process-wide counter: unique for good.
Memory auxiliaryMemory(long number, int rows, int cols, bool numberFromId) {
    // The id is known only once the storage exists, so it is built with a placeholder index 0 and
    // name, and both are then replaced. Names may repeat: two calls with number 7 both give
    // "new_var7", but their keys differ.
    Memory m(ID::make(0, Memory::kAuxiliary), "new_var", rows, cols);
    m.key = ID::make(m.id, Memory::kAuxiliary);
    m.baseName = "new_var" + std::to_string(numberFromId ? m.id : number);
    return m;
}

// Accepts the kinds from kScalarElement to kAuxiliary, both included, with a key word below the
// limit. syncVarIndexMap uses it to keep other memories out of the index map.
bool isVariableMemory(const Memory& m) {
    return m.kind() >= Memory::kScalarElement && m.kind() <= Memory::kAuxiliary && m.keyWord() < Memory::kKeyLimit;
}

Var auxiliaryVar(Linear& form, long number, bool numberFromId) {
    const int rows = form.rows();
    const int cols = form.cols();
    const Memory m = auxiliaryMemory(number, rows, cols, numberFromId);
    // Widened before multiplying, since the product of two ints can overflow: 70000 x 70000 is
    // 4.9e9, beyond a 32-bit int.
    const std::uint64_t n = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    return Var(m, RangeList{IndexRange(0, n)}, rows, cols);
}

}  // namespace

Var RawModel::newVarForLinear(Linear& form, std::int64_t number) {
    Var y = auxiliaryVar(form, number, false);
    // The shape of y was read from the form before this term is added. The caller's form keeps the
    // -y term, and the constraint receives its own copy of the extended form.
    form.addVar(y, -1.0);
    addConstraint(Constraint(Linear(form), kSenseEqual, 0.0));
    return y;
}

Var RawModel::newVarForLinear(Linear&& form) {
    Linear f = std::move(form);
    // The number 0 is ignored here because the last argument makes the name use the storage id.
    // The form is consumed, so the caller must not expect to find it extended.
    Var y = auxiliaryVar(f, 0, true);
    f.addVar(y, -1.0);
    addConstraint(Constraint(std::move(f), kSenseEqual, 0.0));
    return y;
}

VarIndexMap RawModel::objectiveVarIndexMap() const {
    VarIndexMap map;
    for (const auto& f : objTerms) {
        if (!f) continue;
        // Leaving these out means that a variable appearing only in a zero separable term does not
        // count as covered when constraints are tagged.
        if (const auto* b = f->asBasicPFun(); b && b->isZero()) continue;
        for (const auto& v : f->vars)
            if (v.hasView()) map.add(v);
    }
    return map;
}

void RawModel::tagConstraintsByObjective() {
    const VarIndexMap map = objectiveVarIndexMap();
    for (auto& c : constraints) {
        // Tag 1 means no viewed variable of the constraint misses the objective, which includes a
        // constraint without variables; one miss gives 2. With only x in the objective, x <= 1
        // gets 1 and x + y == 1 gets 2.
        int tag = 1;
        for (const auto& t : c.body.terms)
            if (t.hasVar() && t.x.hasView() && !map.overlaps(t.x)) {
                tag = 2;
                break;
            }
        c.objectiveCoverage = tag;
    }
}

void RawModel::syncVarIndexMap() {
    tagConstraintsByObjective();
    // The storages in use, by key; the invalid Memory of a term without a
    // view is not a variable.
    std::unordered_map<std::uint64_t, const Memory*> used;
    // The table holds pointers to memories inside the terms and constraints, so neither may be
    // changed until the loops below are done.
    auto note = [&](const Var& v) {
        const Memory& m = v.memory();
        if (isVariableMemory(m)) used.emplace(m.keyWord(), &m);
    };
    for (const auto& f : objTerms)
        if (f)
            for (const auto& v : f->vars) note(v);
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms) note(t.x);
    // emplace leaves an existing entry alone, so a variable that already has an index keeps it and
    // only new ones start at -1.
    for (const auto& [key, m] : used) varIndexMap.emplace(*m, -1);
    // erase returns the next iterator; advancing after it as well would skip an entry.
    for (auto it = varIndexMap.begin(); it != varIndexMap.end();) {
        if (used.count(it->first.keyWord()) == 0)
            it = varIndexMap.erase(it);
        else
            ++it;
    }
}

// ---- index map, comparison ---------------------------------------------------------

int RawModel::varIndex(const Memory& m) const {
    // A result of -1 is ambiguous: syncVarIndexMap also stores -1 for a variable that has no index
    // yet. hasVarIndex tells the two cases apart.
    const auto it = varIndexMap.find(m);
    return it == varIndexMap.end() ? -1 : it->second;
}

// The comparison goes by position, so two models with the same terms in a different order can
// compare unequal.
bool RawModel::operator==(const RawModel& other) const {
    if (objTerms.size() != other.objTerms.size() || constraints.size() != other.constraints.size()) return false;
    for (std::size_t i = 0; i < objTerms.size(); ++i) {
        const auto& a = objTerms[i];
        const auto& b = other.objTerms[i];
        // Copies of a model share their terms, so equal pointers settle the pair without sameAs.
        // Two empty pointers also match here, while a single empty one fails on the next line.
        if (a == b) continue;
        if (!a || !b || !a->sameAs(*b)) return false;
    }
    for (std::size_t i = 0; i < constraints.size(); ++i)
        if (!constraints[i].equals(other.constraints[i])) return false;
    return true;
}

int RawModel::numScalarConstraints() const {
    int n = 0;
    // Counts entries rather than records: a 3 x 2 constraint adds 6 here but 1 to numConstraints.
    for (const auto& c : constraints) n += c.rows() * c.cols();
    return n;
}

// ---- collectors ----------------------------------------------------------------------

std::set<Var> RawModel::collectObjectiveVars() const {
    std::set<Var> out;
    for (const auto& f : objTerms)
        if (f) out.insert(f->vars.begin(), f->vars.end());
    return out;
}

std::set<Var> RawModel::collectConstraintVars() const {
    std::set<Var> out;
    for (const auto& c : constraints) c.collectVars(out);
    return out;
}

std::set<Var> RawModel::collectVars() const {
    std::set<Var> out = collectObjectiveVars();
    for (const auto& c : constraints) c.collectVars(out);
    return out;
}

std::set<Memory> RawModel::collectVarMemories() const {
    std::set<Memory> out;
    // Different views of one storage collapse into a single entry, because the set holds memories
    // and not views.
    for (const auto& v : collectVars()) out.insert(v.memory());
    return out;
}

std::set<Var> RawModel::collectObjectiveElementVars() const {
    std::set<Var> out;
    for (const auto& f : objTerms) {
        if (!f) continue;
        for (auto& v : f->mergedVars()) out.insert(std::move(v));
    }
    return out;
}

std::set<std::shared_ptr<Param>> RawModel::collectConstraintParams() const {
    std::set<std::shared_ptr<Param>> out;
    for (const auto& c : constraints) c.collectParams(out);
    return out;
}

// ---- variable parts --------------------------------------------------------------------

std::vector<Var> RawModel::usedVarParts() const {
    // Straight from the terms: the table merges repeats, so no sorted set of
    // cloned Vars is needed first.
    UsedElements map;
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms)
            if (t.x.hasValidVariableView()) map.add(t.x);
    for (const auto& f : objTerms)
        if (f)
            for (const auto& v : f->vars)
                if (v.hasValidVariableView()) map.add(v);
    // Adding ends here; the result is read only after finish, and constraintElementMap keeps the
    // same order.
    map.finish();
    return map.parts();
}

// Walks only storages with some element in use, so one that is not used at all does not appear,
// and a fully used one gives no part. For a storage of 5 elements with 1 and 2 in use, the rest is
// element 0 and elements 3 to 4.
std::vector<Var> RawModel::unusedVarParts() const {
    std::vector<Var> out;
    for (const auto& u : usedVarParts()) {
        const Memory& m = u.memory();
        RangeList whole{IndexRange(0, static_cast<std::uint64_t>(m.size))};
        RangeList used = u.normalizedRanges();
        // The ranges are sorted before merging, as the merge expects sorted input, and the
        // subtraction then gets each used stretch once.
        sortRanges(used);
        mergeSortedRanges(used);
        RangeList rest = subtractRanges(whole, used);
        if (!rest.empty()) out.emplace_back(m, rest);
    }
    return out;
}

namespace {

// The elements every constraint term uses, added straight from the terms,
// without a sorted set of cloned Vars first.
UsedElements constraintElementMap(const std::vector<Constraint>& constraints) {
    UsedElements map;
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms) map.add(t.x);
    map.finish();
    return map;
}

// The distinct objective Vars in Var order, as pointers into the terms.
std::vector<VarOrderKey> sortedObjectiveVars(const std::vector<std::shared_ptr<ProximalFunction>>& terms) {
    std::vector<VarOrderKey> out;
    out.reserve(terms.size());
    for (const auto& f : terms)
        if (f)
            for (const auto& v : f->vars) out.emplace_back(v);
    // unique drops only adjacent repeats, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end(), [](const VarOrderKey& a, const VarOrderKey& b) { return a.sameVar(b); }),
              out.end());
    return out;
}

}  // namespace

std::vector<Var> RawModel::unconstrainedVarParts() const {
    const UsedElements map = constraintElementMap(constraints);
    std::vector<Var> out;
    // Each distinct objective Var is reduced by the constrained elements on its own. If the
    // objective uses elements 0 to 3 of x and the constraints use 0 and 1, the part returned
    // covers 2 and 3. Vars that overlap without being the same can give overlapping parts.
    for (const VarOrderKey& v : sortedObjectiveVars(objTerms)) {
        Var part = map.subtract(*v.var);
        if (part.hasValidVariableView() && part.rows() * part.cols() != 0) out.push_back(std::move(part));
    }
    return out;
}

bool RawModel::hasUnconstrainedVar() const {
    // Order and repeats do not matter for a yes or no answer, so the terms are walked directly
    // without sorting, and the first part left over ends the search.
    const UsedElements map = constraintElementMap(constraints);
    for (const auto& f : objTerms)
        if (f)
            for (const auto& v : f->vars)
                if (map.subtract(v).hasValidVariableView()) return true;
    return false;
}

bool allTermsLeftProduct(const Linear& form) {
    for (const auto& t : form.terms)
        if (!t.isLeftProductForm()) return false;
    return true;
}

}  // namespace zq
