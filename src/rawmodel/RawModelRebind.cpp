// Rewrites that move every use of a variable storage or view onto another:
// renumbering, rebinding, the stacking of objective variables, the removal of
// unused elements and the merged linear-objective layout.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "rawmodel/ConstraintSplit.h"
#include "rawmodel/ErrorSites.h"
#include "rawmodel/RawModel.h"
#include "util/MyException.h"
#include "vars/AuxLayout.h"

namespace zq {

namespace {

// Rebinds a term's view from one storage to another; views that cannot be
// rebound in place (element and sub-area views) are rebuilt over the same
// storage ranges and shape.
void rebind(LinTerm& t, const Memory& from, const Memory& to) {
    if (!t.x.hasView() || t.x.memory() != from || from == to) return;
    // The rebuilt view keeps its element positions, so the new storage must have elements at the
    // same places.
    if (!t.replaceMemory(from, to)) t.x = Var(to, t.x.normalizedRanges(), t.x.rows(), t.x.cols());
}

}  // namespace

// Moves all storages at once through the map, which needs an entry for each storage in the index
// map and in the constraint terms. The new index map is built aside and swapped in only after the
// lookups have been tried.
void RawModel::renumberVarIds(const MemoryMap& map) {
    syncVarIndexMap();
    std::unordered_map<Memory, int> next;
    for (const auto& [m, i] : varIndexMap) next[map.at(m)] = i;
    // Every lookup below must succeed before anything changes.
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms) (void)map.at(t.x.memory());
    varIndexMap = std::move(next);
    for (auto& f : objTerms) {
        if (!f) continue;
        auto copy = f->clone();
        copy->remapMemories(map);
        f = std::move(copy);
    }
    // Each term is moved once, from the storage it had on entry. A map that swaps two storages
    // therefore works, which replacing one storage after another would not achieve.
    for (auto& c : constraints)
        for (auto& t : c.body.terms) {
            // Taken by value because the rebind overwrites the view it is read from.
            const Memory from = t.x.memory();
            rebind(t, from, map.at(from));
        }
}

// Like the renumbering, but keyed by Var: the map needs an entry for the whole-storage Var of each
// indexed storage, as well as for the exact Var of each constraint term.
void RawModel::replaceVars(const VarMap& map) {
    syncVarIndexMap();
    std::unordered_map<Memory, int> next;
    for (const auto& [m, i] : varIndexMap) next[map.at(Var(m)).memory()] = i;
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms) (void)map.at(t.x);
    varIndexMap = std::move(next);
    for (auto& f : objTerms) {
        if (!f) continue;
        auto copy = f->clone();
        copy->remapVars(map);
        f = std::move(copy);
    }
    for (auto& c : constraints)
        for (auto& t : c.body.terms) {
            // A copy, since the replacement rewrites the term's own Var while this one is still
            // being compared.
            const Var from = t.x;
            t.replaceVar(from, map.at(from));
        }
}

void RawModel::replaceMemory(const Memory& from, const Memory& to) {
    // Views keep their element positions on the new storage, so the sizes must agree. The test
    // comes first, and a mismatch throws with the model unchanged.
    if (from.size != to.size)
        throw DimConsistentException(rawmodel_error::kReplaceMemorySize,
                                     "RawModel::replaceMemory: storages of " + std::to_string(from.size) +
                                         " and " + std::to_string(to.size) + " elements");
    // The block index moves along with the storage; if the new storage already has an entry, that
    // entry stays.
    if (const auto it = varIndexMap.find(from); it != varIndexMap.end()) {
        const int index = it->second;
        varIndexMap.erase(it);
        varIndexMap.emplace(to, index);
    }
    for (auto& f : objTerms) {
        if (!f || !f->usesMemory(from)) continue;
        auto copy = f->clone();
        copy->replaceMemory(from, to);
        f = std::move(copy);
    }
    for (auto& c : constraints)
        for (auto& t : c.body.terms) rebind(t, from, to);
    // Run last, so that it sees the objective and constraints in their new form.
    syncVarIndexMap();
}

// ---- stacked objective variables ------------------------------------------------

namespace {

// True only for a common element: two views of one storage with separate ranges do not count.
bool sharesElement(const Var& a, const Var& b) {
    if (!a.hasView() || !b.hasView() || a.memory() != b.memory()) return false;
    return rangesOverlap(a.normalizedRanges(), b.normalizedRanges());
}

// The exact test behind the cheaper storage test: it compares element ranges, so a constraint on
// an unrelated part of an old storage is left alone.
bool touchesAny(const Constraint& c, const std::vector<Var>& oldVars) {
    std::set<Var> vars;
    c.collectVars(vars);
    for (const auto& x : vars)
        for (const auto& w : oldVars)
            if (sharesElement(x, w)) return true;
    return false;
}

// The storages of the Vars that have one.
std::vector<Memory> memoriesOf(const std::vector<Var>& vars) {
    std::vector<Memory> out;
    // Each storage is listed once, in the order of first appearance; the linear search suits a
    // short list.
    for (const auto& v : vars)
        if (v.hasView() && std::find(out.begin(), out.end(), v.memory()) == out.end()) out.push_back(v.memory());
    return out;
}

// Whether a term of c reads one of the storages: a constraint that does not
// has no Var to move (each test below asks for the same storage first), and
// is passed over without collecting its Vars.
bool readsAny(const Constraint& c, const std::vector<Memory>& memories) {
    for (const auto& t : c.body.terms)
        if (t.x.hasView() && std::find(memories.begin(), memories.end(), t.x.memory()) != memories.end()) return true;
    return false;
}

// One invalid Var in the list makes the answer false for every x, so the containment test is
// reached with valid views only.
bool containedIn(const std::vector<Var>& vars, const Var& x) {
    if (vars.empty() || !x.hasValidVariableView()) return false;
    for (const auto& v : vars)
        if (!v.hasValidVariableView()) return false;
    return contain(vars, x);
}

}  // namespace

// The old Vars are laid end to end in the new storage, in list order, and the constraints are
// moved to match. Vars lying wholly inside the old ones are replaced first, keeping their shape;
// what still overlaps is then split into elements. Only constraints change here, not the objective
// or the index map.
void RawModel::unitVarObjectiveRewrite(const std::vector<Var>& oldVars, const Memory& newMemory) {
    const std::vector<Memory> oldMemories = memoriesOf(oldVars);
    // Whole Vars inside the stacked ones move onto the new storage.
    for (auto& c : constraints) {
        if (!readsAny(c, oldMemories)) continue;
        std::set<Var> vars;
        c.collectVars(vars);
        bool changed = false;
        for (const auto& x : vars) {
            if (!containedIn(oldVars, x)) continue;
            // Keeps the shape of x, while its elements may land in separate ranges of the new
            // storage.
            const Var image(newMemory, overlapPositions(oldVars, x), x.rows(), x.cols());
            c.body.replaceVar(x, image);
            changed = true;
        }
        if (changed) c.normalize();
    }
    // Parts that straddle the stacked Vars go element by element.
    while (true) {
        bool any = false;
        for (const auto& c : constraints) {
            if (!readsAny(c, oldMemories)) continue;
            std::set<Var> vars;
            c.collectVars(vars);
            for (const auto& x : vars) {
                for (const auto& w : oldVars)
                    if (sharesElement(x, w)) {
                        any = true;
                        break;
                    }
                if (any) break;
            }
            if (any) break;
        }
        if (!any) return;
        std::vector<Constraint> next;
        next.reserve(constraints.size());
        for (const auto& c : constraints) {
            // The storage test runs first because it needs no set of Vars; constraints that fail
            // either test are carried over in their order.
            if (!readsAny(c, oldMemories) || !touchesAny(c, oldVars)) {
                next.push_back(c);
                continue;
            }
            for (auto& piece : c.splitElements()) {
                std::set<Var> vars;
                piece.collectVars(vars);
                // Runs over the Vars collected beforehand, so the piece can be reassigned inside
                // the loop without disturbing it.
                for (const auto& x : vars) {
                    RangeList xr = x.normalizedRanges();
                    // Start of the current old Var within the stack. With old Vars of 3 and 4
                    // elements, the second starts at 3, so a range starting at position 1 within
                    // it starts at 4 in the new storage.
                    std::uint64_t offset = 0;
                    for (const auto& w : oldVars) {
                        const std::uint64_t size = static_cast<std::uint64_t>(w.rows()) * w.cols();
                        if (w.hasView() && x.hasView() && w.memory() == x.memory()) {
                            RangeList wr = w.normalizedRanges();
                            if (rangesOverlap(xr, wr)) {
                                RangeList a = xr, b = wr;
                                RangeList common = intersectRanges(a, b);
                                // Positions are counted within w, not within its storage, which is
                                // why the offset of w has to be added afterwards.
                                RangeList positions = rangePositions(w.normalizedRanges(), common);
                                for (auto& r : positions) {
                                    r.start += offset;
                                    r.end += offset;
                                }
                                piece = Constraint::substituteView(piece, MemRanges{w.memory(), common},
                                                                   MemRanges{newMemory, positions});
                            }
                        }
                        // Advances for old Vars that do not match as well; otherwise those further
                        // down the list would land too early.
                        offset += size;
                    }
                }
                next.push_back(std::move(piece));
            }
        }
        // Guards against an endless loop: if the pass reproduced the same constraints in the same
        // order, another would do so too.
        bool same = next.size() == constraints.size();
        for (std::size_t i = 0; same && i < next.size(); ++i) same = next[i].equals(constraints[i]);
        constraints = std::move(next);
        if (same) return;
    }
}

// ---- unused elements ------------------------------------------------------------

int RawModel::removeUnusedVars(const Var& usedPart, const Memory& newMemory) {
    // Packs the used elements together in the new storage. If positions 2, 3 and 7 are used, the
    // element at 7 moves to 2. Views on the old storage must lie within the used part, or they
    // would have no image.
    const Memory old = usedPart.memory();
    const RangeList used = usedPart.normalizedRanges();
    auto image = [&](const Var& x) {
        return Var(newMemory, rangePositions(used, x.normalizedRanges()), x.rows(), x.cols());
    };
    for (auto& c : constraints) {
        std::set<Var> vars;
        c.collectVars(vars);
        bool changed = false;
        for (const auto& x : vars) {
            if (!x.hasView() || x.memory() != old) continue;
            c.body.replaceVar(x, image(x));
            changed = true;
        }
        if (changed) c.normalize();
    }
    for (auto& f : objTerms) {
        if (!f) continue;
        // Copied because the loop replaces the term, and with it the list being walked.
        const std::vector<Var> args = f->vars;
        for (const auto& p : args) {
            if (!p.hasView() || p.memory() != old) continue;
            auto copy = f->clone();
            copy->replaceVar(p, image(p));
            f = std::move(copy);
        }
    }
    // The result of the normalization is handed on as this method's own.
    return normalize();
}

// ---- merged linear-objective layout -----------------------------------------------

int RawModel::mergeLinearObjectiveTerms(const AuxLayout& given) {
    // A private copy keeps the layout fixed during the rewrite, even if the argument refers to
    // something inside this model.
    const AuxLayout layout = given;
    // Collects the elements held by the layout, to find terms that touch them without being
    // covered by it.
    VarIndexMap held;
    for (const auto& [m, block] : layout.blocks)
        if (!block.ranges.empty()) held.add(Var(m, block.ranges));
    for (auto& c : constraints) {
        std::set<Var> vars;
        c.collectVars(vars);
        bool changed = false;
        for (const auto& x : vars) {
            if (!x.hasView() || !layout.covers(x)) continue;
            c.body.replaceVar(x, layout.toAuxVar(x));
            changed = true;
        }
        if (changed) {
            // After the replacement, terms that came from different storages can share one, so
            // they are grouped before the constraint is normalized.
            c.body.groupByMemory();
            c.normalize();
        }
    }
    // Picks the constraints that still meet held elements after the covered Vars were moved, that
    // is, those with a Var only partly in the layout. A 1x1 constraint that is already a sum of
    // scalar terms is exempt, as it has nothing left to split.
    auto needsSplit = [&](const Constraint& c) {
        if (c.rows() == 1 && c.cols() == 1 && c.body.isScalarTermSum()) return false;
        for (const auto& t : c.body.terms)
            if (t.x.hasView() && t.intersects(held)) return true;
        return false;
    };
    splitPickedConstraints(constraints, needsSplit);
    // Has to follow the split, which breaks up the partly covered Vars so that their pieces can be
    // substituted.
    for (auto& c : constraints) c.body.applySubstitution(layout);
    for (auto& f : objTerms) {
        if (!f) continue;
        const std::vector<Var> args = f->vars;
        // Only arguments covered by the layout move; there is no splitting step for the objective
        // as there is for constraints.
        for (const auto& p : args) {
            if (!p.hasView() || !layout.covers(p)) continue;
            auto copy = f->clone();
            copy->replaceVar(p, layout.toAuxVar(p));
            f = std::move(copy);
        }
    }
    return normalize();
}

}  // namespace zq
