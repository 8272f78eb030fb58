// Rewrites that move variable uses onto other storages, and the whole-model
// operations: merge, stacking, substitution, isolated constraints, readiness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rawmodel/ObjLAModelData.h"
#include "rawmodel/ZQSolution.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"
#include "vars/AuxLayout.h"
#include "RawModelTestUtil.h"

namespace zq {
namespace model_rewrite_test {
namespace {

using namespace rmtest;

// A bound of -kInf on the lower side, or kInf on the upper one, leaves that side of a constraint
// open.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares storages, not elements, so a view of one element counts as much as the whole variable.
// The hasView test has to come first, because a term may carry no variable at all, like the
// constant term pushed in the renumbering test. Bounds are not looked at.
bool refersTo(const Constraint& c, const Memory& m) {
    for (const auto& t : c.body.terms)
        if (t.x.hasView() && t.x.memory() == m) return true;
    return false;
}

// The round trip goes through two maps that are exact inverses, so whatever the forward pass
// rewrites in terms, constraints and index map, the backward pass must bring back.
TEST(ModelRewrite, RenumberThenReverseRestoresTheModel) {
    // Storages with ids far from 0 and 1, renumbered onto 0 and 1.
    Memory xm(ID::make(500, Memory::kNamedMatrix), 3), ym(ID::make(501, Memory::kNamedScalar), 1);
    xm.baseName = "x";
    ym.baseName = "y";
    const Var x(xm), y(ym);
    RawModel m;
    m.addProximalFunction(separable(15, x));
    m.addProximalFunction(std::make_shared<VecVarL2Norm>(std::vector<Var>{x.getAt(1, 0), y}));
    m.addConstraint(raw({LinTerm(x.getAt(0, 0)), LinTerm(y, 2.0)}, -kInf, 1.0));
    m.syncVarIndexMap();
    m.setVarIndex(x.memory(), 0);
    m.setVarIndex(y.memory(), 1);
    // The copy shares its term objects with m. It can serve as a reference only as long as
    // rewrites put new terms into m and leave the old ones alone.
    const RawModel original = m;

    const Memory x0(x.memory(), 0), y1(y.memory(), 1);
    RawModel::MemoryMap forward{{x.memory(), x0}, {y.memory(), y1}}, back{{x0, x.memory()}, {y1, y.memory()}};
    m.renumberVarIds(forward);
    EXPECT_TRUE(m.hasContinuousVarIds());
    // Different pointers show that each term was replaced. A rewrite in place would have changed
    // original as well, and the comparisons with it would prove nothing.
    for (std::size_t i = 0; i < m.objTerms.size(); ++i) EXPECT_NE(m.objTerms[i], original.objTerms[i]);
    EXPECT_TRUE(refersTo(m.constraints[0], x0) && refersTo(m.constraints[0], y1));
    // The side index belongs to the storage and travels with it: y had index 1, so its renumbered
    // storage must have it too.
    EXPECT_EQ(m.varIndex(Var(y1)), 1);
    EXPECT_TRUE(m != original);

    m.renumberVarIds(back);
    EXPECT_TRUE(m == original);
    // The index map and the argument order are checked on their own, so the test does not rest on
    // what the model's equality takes into account.
    EXPECT_EQ(m.varIndexMap, original.varIndexMap);
    EXPECT_EQ(m.objTerms[1]->vars, original.objTerms[1]->vars);

    // A constraint term without a variable needs the invalid storage in the
    // map; without it nothing changes.
    m.constraints[0].body.terms.push_back(LinTerm(num(2.0)));
    // Both real storages are keys of the forward map again, so the term without a variable is the
    // only possible cause of the exception below.
    const RawModel before = m;
    EXPECT_THROW(m.renumberVarIds(forward), std::out_of_range);
    EXPECT_TRUE(m == before);
    // The same pointer as before the call means that no objective term had been swapped when the
    // exception left the function. A failed renumbering must not leave a half-rewritten model.
    EXPECT_EQ(m.objTerms[0], before.objTerms[0]);
}

// One map drives the objective, the constraints and the index map together. Here x goes to z while
// y is mapped to itself and so keeps its place.
TEST(ModelRewrite, ReplaceVarsRebindsViews) {
    const Var x = scalarVar("x"), y = scalarVar("y"), z = scalarVar("z");
    RawModel m;
    m.addProximalFunction(separable(15, x));
    m.addConstraint(raw({LinTerm(x), LinTerm(y)}, 0.0, 1.0));
    m.replaceVars({{x, z}, {y, y}});
    EXPECT_EQ(m.objTerms[0]->vars[0], z);
    EXPECT_TRUE(refersTo(m.constraints[0], z.memory()));
    EXPECT_FALSE(refersTo(m.constraints[0], x.memory()));
    // The index map has to follow the views: z gains an entry and the entry of x goes, since
    // nothing in the model uses that storage any more.
    EXPECT_TRUE(m.hasVarIndex(z.memory()));
    EXPECT_FALSE(m.hasVarIndex(x.memory()));
}

// Several objective variables are laid end to end on one new storage, and constraints over them
// must follow. A constraint that lies only partly on the moved elements has to be split first.
TEST(ModelRewrite, StackedObjectiveVariables) {
    const Var a = vectorVar("a", 3), xs = vectorVar("x", 3), z = vectorVar("z", 2);
    const Var x = xs.rowSubMat(0, 2);
    // Five elements hold the three of a followed by the two of x. Elements 0 and 1 of xs therefore
    // land at 3 and 4, and element 2 of xs has no place here.
    const Memory stacked("s", 5);
    RawModel m;
    m.addConstraint(rawEq({LinTerm(x), LinTerm(z)}));  // over the second old Var and z
    m.addConstraint(raw({LinTerm(xs)}, 0.0, 1.0));    // the old Var and one element more
    m.addConstraint(raw({LinTerm(z)}, 0.0, 1.0));     // untouched

    // With an empty list there is nothing to stack, and the model must come out equal to what went
    // in.
    RawModel unchanged = m;
    unchanged.unitVarObjectiveRewrite({}, stacked);
    EXPECT_TRUE(unchanged == m);

    // The order of the list fixes the offsets: a starts at 0, and x starts at 3 because a has
    // three elements.
    m.unitVarObjectiveRewrite({a, x}, stacked);
    // The constraint on x and z moves whole and gives one on the new storage. The one on xs splits
    // by element into two on the new storage and one left behind. With the untouched z constraint
    // that makes 1 + 3 + 1 = 5 in all, 3 stacked and 1 old.
    std::size_t onStacked = 0, onOld = 0;
    for (const auto& c : m.constraints) {
        if (refersTo(c, stacked)) ++onStacked;
        if (refersTo(c, xs.memory())) {
            ++onOld;
            // The element beyond the old Var stays on its storage, alone.
            EXPECT_EQ(c.rows() * c.cols(), 1);
            EXPECT_EQ(c.body.terms[0].x, xs.getAt(2, 0));
        }
    }
    EXPECT_EQ(m.constraints.size(), 5u);  // the straddling one in three pieces
    EXPECT_EQ(onStacked, 3u);
    EXPECT_EQ(onOld, 1u);
    // x now lives at positions 3 and 4 of the new storage.
    bool found = false;
    // Only the constraint that moved whole still has a two-row view on the new storage, as the
    // split pieces have one element each. The range is half open, so {3, 5} means positions 3 and
    // 4.
    for (const auto& c : m.constraints)
        for (const auto& t : c.body.terms)
            if (t.x.hasView() && t.x.memory() == stacked && t.x.rows() == 2) {
                EXPECT_EQ(t.x.normalizedRanges(), (RangeList{{3, 5}}));
                found = true;
            }
    EXPECT_TRUE(found);
}

// The used elements are packed onto a smaller storage without gaps, and the views in the objective
// and in the constraints are moved to the packed positions.
TEST(ModelRewrite, UnusedElementsRemoved) {
    const Var x = vectorVar("x", 10);
    // The ranges are half open: elements 0 to 2 and 7 to 8, so 3 + 2 = 5 elements, which is
    // exactly the size of the small storage.
    const Var used(x.memory(), RangeList{{0, 3}, {7, 9}});
    const Memory small("sub_var1", 5);
    RawModel m;
    const Var tail(x.memory(), RangeList{{7, 9}});
    m.addProximalFunction(std::make_shared<VecVarL2Norm>(std::vector<Var>{x.rowSubMat(0, 3), tail}));
    m.addConstraint(raw({LinTerm(tail)}, 0.0, 1.0));
    EXPECT_EQ(m.removeUnusedVars(used, small), 0);
    ASSERT_EQ(m.constraints.size(), 1u);
    const Var& v = m.constraints[0].body.terms[0].x;
    EXPECT_EQ(v.memory(), small);
    // Elements 7 and 8 follow directly after the three elements of the first range, so they become
    // 3 and 4.
    EXPECT_EQ(v.normalizedRanges(), (RangeList{{3, 5}}));
    EXPECT_EQ(v.rows(), 2);
    for (const auto& arg : m.objTerms[0]->vars) EXPECT_EQ(arg.memory(), small);

    // A model that its normalisation finds infeasible says so.
    RawModel bad;
    bad.addProximalFunction(separable(15, x));
    // The lower bound 3 lies above the upper bound 1. All ten elements are declared used below, so
    // the result 2 comes from these bounds and not from a missing element.
    bad.addConstraint(raw({LinTerm(x.getAt(1, 0))}, 3.0, 1.0));
    EXPECT_EQ(bad.removeUnusedVars(Var(x.memory()), Memory("sub_var2", 10)), 2);
}

// The layout gives v[0], p and q places on one auxiliary storage. Constraints are moved onto it,
// and one that is only partly covered is split, as only v[0] of v has a place there.
TEST(ModelRewrite, MergedLinearLayout) {
    const Var v = vectorVar("v", 3), p = scalarVar("p"), q = scalarVar("q");
    RawModel m;
    m.addConstraint(raw({LinTerm(v)}, 0.0, 1.0));
    m.addConstraint(raw({LinTerm(p), LinTerm(q, 2.0)}, -kInf, 4.0));
    const AuxLayout layout = buildAuxLayout({v.getAt(0, 0), p, q});
    EXPECT_EQ(m.mergeLinearObjectiveTerms(layout), 0);
    std::size_t onAux = 0;
    // The row over p and q moves as a whole, and so does the piece for v[0]. These are the two on
    // the auxiliary storage; the pieces for v[1] and v[2] stay on v.
    for (const auto& c : m.constraints) {
        EXPECT_EQ(c.rows() * c.cols(), 1);
        if (refersTo(c, layout.aux)) ++onAux;
    }
    // v in three pieces, one of them on the layout, and the p, q row.
    EXPECT_EQ(m.constraints.size(), 4u);
    EXPECT_EQ(onAux, 2u);

    RawModel bad;
    bad.addConstraint(raw({LinTerm(p)}, 3.0, 1.0));
    EXPECT_EQ(bad.mergeLinearObjectiveTerms(layout), 2);
}

// A merge needs senses that go together. Sense 1 against the default 0 is refused and leaves the
// target as it was, while 2 goes with either and gives way to the target's sense.
TEST(ModelMerge, SensesTermsAndInfeasibility) {
    const Var x = scalarVar("x");
    RawModel maxi, mini, unset;
    maxi.objSense = 1;
    maxi.objConstant = 1.0;
    unset.objSense = 2;
    auto f = separable(15, x);
    unset.addProximalFunction(f);
    unset.objConstant = 2.0;

    EXPECT_FALSE(maxi.merge(mini));
    EXPECT_EQ(maxi.objSense, 1);
    EXPECT_EQ(maxi.objConstant, 1.0);
    // Starts as true so that the call must write false itself; a merge that left the flag alone
    // would fail here.
    bool infeasible = true;
    EXPECT_TRUE(maxi.merge(unset, &infeasible));
    EXPECT_FALSE(infeasible);
    EXPECT_EQ(maxi.objSense, 1);
    // The constants add up, 1 + 2 = 3. The refused merge before it contributed nothing.
    EXPECT_EQ(maxi.objConstant, 3.0);
    ASSERT_EQ(maxi.objTerms.size(), 1u);
    // The merged model holds the very same term object, not a copy of it.
    EXPECT_EQ(maxi.objTerms[0], f);
    EXPECT_TRUE(mini.merge(unset));
    EXPECT_EQ(mini.objSense, 0);

    RawModel crossed;
    crossed.addConstraint(raw({LinTerm(x)}, 3.0, 1.0));
    // The return value tells only whether the senses went together, so it is true even here. That
    // the bounds 3 and 1 cross is reported through the flag alone.
    EXPECT_TRUE(mini.merge(crossed, &infeasible));
    EXPECT_TRUE(infeasible);
}

// Constraints on x alone with the same kind of bounds become one taller constraint at the end of
// the list, while the others keep their places before it.
TEST(ModelMerge, StackingSingleVariableConstraints) {
    const Var x = scalarVar("x"), y = scalarVar("y");
    RawModel m;
    m.addConstraint(raw({LinTerm(x)}, -kInf, 1.0));
    m.addConstraint(raw({LinTerm(y)}, 0.0, 1.0));
    m.addConstraint(raw({LinTerm(x)}, -kInf, 2.0));
    m.rewriteConstraintsForVar(x);
    ASSERT_EQ(m.constraints.size(), 2u);
    // The y constraint is now at position 0 and the stack at 1. Its rows follow the old order,
    // upper bound 1 before 2, and both lower sides stay open.
    const Constraint& c = m.constraints[1];
    ASSERT_EQ(c.rows(), 2);
    EXPECT_EQ(Constraint::boundAt(*c.upper, 0, 0), 1.0);
    EXPECT_EQ(Constraint::boundAt(*c.upper, 1, 0), 2.0);
    EXPECT_TRUE(c.lowerUnbounded());
    const ValuePtr coef = c.coefficientOf(x);
    EXPECT_EQ(coef->getBroadcast(0, 0), 1.0);
    EXPECT_EQ(coef->getBroadcast(1, 0), 1.0);

    // One such constraint only moves to the end.
    RawModel one;
    one.addConstraint(raw({LinTerm(x)}, 0.0, 1.0));
    one.addConstraint(raw({LinTerm(y)}, 0.0, 1.0));
    one.rewriteConstraintsForVar(x);
    EXPECT_EQ(one.constraints[1].body.terms[0].x, x);

    // A constraint in none of the groups (bounds infinite at some elements
    // only) stays in the model.
    const Var v = vectorVar("v", 2);
    RawModel mixed;
    // The first element has only an upper bound and the second only a lower one, so as a whole it
    // is not an equality, not one-sided and not bounded on both sides.
    mixed.addConstraint(Constraint(column({-kInf, 0.0}), {LinTerm(v)}, column({1.0, kInf})));
    mixed.addConstraint(raw({LinTerm(v)}, 0.0, 0.0));
    mixed.addConstraint(raw({LinTerm(v)}, -1.0, 3.0));
    mixed.rewriteConstraintsForVar(v);
    // Three constraints of two rows each make 6. Counting rows as well as constraints catches a
    // loss even if some had been stacked together.
    int rows = 0;
    for (const auto& k : mixed.constraints) rows += k.rows();
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(mixed.constraints.size(), 3u);
}

// The parts p1 and p2 are replaced by slices of w in the order given, so p1 becomes w[0] and w[1],
// and p2 becomes w[2]. Linear terms over the parts are gathered into one term over the whole of w.
TEST(ModelMerge, SubstituteVarsKeepsTheObjective) {
    const Var p1 = vectorVar("p1", 2), p2 = scalarVar("p2"), w = vectorVar("w", 3), o = scalarVar("o");
    RawModel m;
    auto f1 = std::make_shared<BasicPFun>(4, column({1.0, 2.0}), p1);
    // The shift is subtracted, so -1 adds 1 inside the term, and the weight 2 set below then
    // multiplies the coefficient and the constant alike.
    auto f2 = std::make_shared<BasicPFun>(4, num(3.0), num(-1.0), p2);  // 3 p2 + 1
    f2->weight = 2.0;
    m.addProximalFunction(f1);
    m.addProximalFunction(f2);
    m.addProximalFunction(separable(15, o));
    m.addConstraint(raw({LinTerm(p2), LinTerm(o)}, 0.0, 1.0));
    m.substituteVars({p1, p2}, w);
    EXPECT_TRUE(refersTo(m.constraints[0], w.memory()));
    EXPECT_FALSE(refersTo(m.constraints[0], p2.memory()));
    // The two linear terms are gone and one new term over w stands after the untouched term on o,
    // so three terms become two.
    ASSERT_EQ(m.objTerms.size(), 2u);
    ASSERT_EQ(m.objTerms[1]->vars[0], w);
    // p1 . (1, 2) + 2 (3 p2 + 1) at w = (p1, p2) = (1, 1, 1): 3 + 8.
    const std::vector<double> at{1.0, 1.0, 1.0};
    EXPECT_DOUBLE_EQ(m.objTerms[1]->getDVecFun()(at.data()), 11.0);

    // Without linear terms over the parts only the constraints change.
    RawModel n;
    n.addProximalFunction(separable(15, o));
    n.addConstraint(raw({LinTerm(p1)}, 0.0, 1.0));
    // The objective has no linear term over p1 or p2 to gather, so no new term over w may appear
    // in it.
    n.substituteVars({p1, p2}, w);
    EXPECT_EQ(n.objTerms.size(), 1u);
    EXPECT_TRUE(refersTo(n.constraints[0], w.memory()));
}

// Views of one storage are isolated only when no other constraint uses one
// of their elements; the objective's elements keep a constraint too.
TEST(ModelMerge, IsolatedConstraintsOnSharedStorages) {
    const Var v = vectorVar("v", 10), w = vectorVar("w", 5), z = scalarVar("z");
    // Builds a view of the elements from s up to but not including e. That is why the parts 8 to 9
    // and 9 to 10 have no element in common.
    auto part = [](const Var& x, std::uint64_t s, std::uint64_t e) { return Var(x.memory(), RangeList{{s, e}}); };
    struct Case {
        Constraint c;
        bool kept;
    };
    const std::vector<Case> cases = {
        {raw({LinTerm(part(v, 0, 2))}, 0.0, 1.0), false},                   // alone on its elements
        {raw({LinTerm(part(v, 3, 6))}, 0.0, 1.0), true},                    // shares v[5] with the next
        {raw({LinTerm(part(v, 5, 8))}, 0.0, 2.0), true},
        {raw({LinTerm(part(v, 9, 10))}, 0.0, 3.0), true},                   // v[9] also below
        {raw({LinTerm(part(v, 9, 10)), LinTerm(z)}, 0.0, 4.0), true},       // two variables
        {raw({LinTerm(part(v, 8, 9))}, 0.0, 5.0), false},                   // next to, not on, v[9]
        {raw({LinTerm(part(w, 0, 2))}, 0.0, 1.0), true},                    // w[1] is in the objective
        {raw({LinTerm(part(w, 3, 5))}, 0.0, 1.0), false},
    };
    RawModel m;
    // This puts only w[1] into the objective. The constraint on elements 0 and 1 of w must stay
    // because of it, while the one on elements 3 and 4 can go.
    m.addProximalFunction(separable(15, part(w, 1, 2)));
    for (const auto& k : cases) m.addConstraint(k.c);
    m.removeIsolatedVarConstraints();
    // Walks the expected survivors and the remaining constraints side by side, so the order is
    // checked too. The final comparison of next with the size makes sure that nothing extra is
    // left over.
    std::size_t next = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].kept) continue;
        ASSERT_LT(next, m.constraints.size()) << i;
        EXPECT_TRUE(m.constraints[next].equals(cases[i].c)) << i;
        ++next;
    }
    EXPECT_EQ(next, m.constraints.size());
}

TEST(ModelMerge, IsolatedConstraintsAndReadiness) {
    const Var x = scalarVar("x"), y = scalarVar("y"), z = scalarVar("z"), u = scalarVar("u");
    RawModel m;
    m.addProximalFunction(separable(15, x));
    m.addConstraint(raw({LinTerm(y)}, 0.0, 1.0));                // y also in the next one: kept
    m.addConstraint(raw({LinTerm(y), LinTerm(z)}, 0.0, 1.0));    // two variables: kept
    m.addConstraint(raw({LinTerm(u)}, 0.0, 1.0));                // isolated: removed
    m.addConstraint(raw({LinTerm(x)}, 0.0, 1.0));                // objective variable: kept
    m.removeIsolatedVarConstraints();
    ASSERT_EQ(m.constraints.size(), 3u);
    for (const auto& c : m.constraints) EXPECT_FALSE(refersTo(c, u.memory()));

    EXPECT_TRUE(RawModel().isTwoBlockReady());
    // Builds a new model for each call, with a constraint tying a to b while c occurs in the
    // objective only. The arguments are the side indices of a, b and c, so (0, 0, 1) keeps the
    // constraint on one side.
    auto ready = [](int ia, int ib, int ic) {
        RawModel r;
        const Memory a(ID::make(0, Memory::kNamedScalar), 1), b(ID::make(1, Memory::kNamedScalar), 1),
            c(ID::make(2, Memory::kNamedScalar), 1);
        r.addProximalFunction(separable(15, Var(a)));
        r.addProximalFunction(separable(15, Var(b)));
        r.addProximalFunction(separable(15, Var(c)));
        r.addConstraint(rawEq({LinTerm(Var(a)), LinTerm(Var(b), -1.0)}));
        r.setVarIndex(a, ia);
        r.setVarIndex(b, ib);
        r.setVarIndex(c, ic);
        return r.isTwoBlockReady();
    };
    EXPECT_TRUE(ready(0, 0, 1));
    EXPECT_FALSE(ready(0, 1, 1));  // the constraint spans two sides
    EXPECT_FALSE(ready(0, 1, 2));  // three indices

    RawModel d;
    d.addProximalFunction(separable(15, x));
    // A variable repeated inside one term is still distinct in this sense. Only a second term
    // using y, as added below, breaks the property.
    d.addProximalFunction(std::make_shared<VecVarL2Norm>(std::vector<Var>{y, y}));
    EXPECT_TRUE(d.objectiveVarsDistinct());
    d.addProximalFunction(separable(0, y));
    EXPECT_FALSE(d.objectiveVarsDistinct());
}

TEST(ModelAuxiliary, SolutionCoverageAndLinearMapRecord) {
    const Var x = vectorVar("x", 3), s = scalarVar("s");
    RawModel m;
    m.addProximalFunction(separable(15, x));
    m.addProximalFunction(separable(15, s));
    EXPECT_TRUE(m.addProximalFunction(BasicPFun(0, s)));
    EXPECT_EQ(m.objTerms.size(), 3u);
    // Values are looked up by the size of the storage: one element in the scalar map, more in the
    // vector map, where the number of values must match the number of elements.
    ZQSolution sol;
    sol.vectorValues[x.memory()] = {1, 2};
    sol.scalarValues[s.memory()] = 1;
    EXPECT_FALSE(m.solutionCoversVars(sol));  // 2 values for 3 elements
    sol.vectorValues[x.memory()] = {1, 2, 3};
    EXPECT_TRUE(m.solutionCoversVars(sol));
    sol.scalarValues.clear();
    sol.vectorValues[s.memory()] = {1};
    EXPECT_FALSE(m.solutionCoversVars(sol));  // one element belongs in the scalar map

    // x1 + 2 z2 = 4 with x1 on side 0 and z2 on side 1.
    const Memory x1(ID::make(0, Memory::kNamedScalar), 1), z2(ID::make(1, Memory::kNamedScalar), 1);
    RawModel r;
    r.addProximalFunction(separable(15, Var(x1)));
    r.addProximalFunction(separable(15, Var(z2)));
    // An equality becomes a row of A and B with its right side in w. A variable on side 0 writes
    // into A and one on side 1 into B.
    r.addConstraint(rawEq({LinTerm(Var(x1)), LinTerm(Var(z2), 2.0)}, 4.0));
    // An inequality goes to l, u and the matrix of its side. It uses only x1, so C gets the row
    // and D has none.
    r.addConstraint(raw({LinTerm(Var(x1))}, -kInf, 5.0));
    r.setVarIndex(x1, 0);
    r.setVarIndex(z2, 1);
    const ObjLAModelData d = r.toObjLAModelData();
    EXPECT_EQ(d.f.size(), 1u);
    EXPECT_EQ(d.g.size(), 1u);
    ASSERT_EQ(d.w, std::vector<double>{4.0});
    EXPECT_EQ(d.A->at(0, 0), 1.0);
    // The entry of z2 is in column 1 although z2 is the only variable on side 1, so columns are
    // not counted anew for each side.
    EXPECT_EQ(d.B->at(0, 1), 2.0);
    EXPECT_EQ(d.l, std::vector<double>{-kInf});
    EXPECT_EQ(d.u, std::vector<double>{5.0});
    EXPECT_EQ(d.C->at(0, 0), 1.0);
    EXPECT_EQ(d.D->rows(), 0);

    // Without an index the side of z2 is unknown, and the conversion throws instead of choosing
    // one.
    r.varIndexMap.erase(z2);
    EXPECT_THROW(r.toObjLAModelData(), std::out_of_range);
}

}  // namespace
}  // namespace model_rewrite_test
}  // namespace zq
