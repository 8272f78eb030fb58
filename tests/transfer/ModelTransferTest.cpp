/*
 * Checks the protocol that model passes follow when they run over a model and are undone on its
 * solution. Scripted passes append each call to a log owned by the test, so the order of reset,
 * test, apply and recover can be compared as a list of strings. A group drives such passes in
 * sequence, stops at one that fails and recovers backwards. The remaining tests cover the cast to
 * a raw model, the two helpers that move values from replacement variables back to the original
 * ones, and the layout of the standard pass list.
 */
#include "transfer/ModelTransfer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "rawmodel/RawModel.h"
#include "transfer/PassList.h"
#include "util/AdmmSettings.h"
#include "util/SolveStatus.h"
#include "support/ProductSettings.h"

namespace model_transfer_test {

namespace {

using zq::Memory;
using zq::Var;
using zq::ZQSolution;

// A pass that records what was asked of it.
class ScriptedPass : public zq::ModelTransfer {
public:
    // The log is borrowed, not owned, and has to outlive the pass. The tests therefore declare it
    // before their passes and groups.
    ScriptedPass(std::string n, bool applicable, int status, std::vector<std::string>* events)
        : name_(std::move(n)), applicable_(applicable), status_(status), events_(events) {}
    const char* name() const override { return name_.c_str(); }
    bool isApplicable(zq::Model&, const AdmmSettings&) override {
        events_->push_back("test " + name_);
        return applicable_;
    }
    // Returns the scripted status without touching the model, so a nonzero value plays a pass that
    // fails.
    int apply(zq::Model&, const AdmmSettings&) override {
        events_->push_back("apply " + name_);
        return status_;
    }
    // Leaves `applied` as it is. Where a test sees the flag go back to false, the calling code has
    // cleared it and not this override.
    void reset() override { events_->push_back("reset " + name_); }
    ZQSolution& recover(ZQSolution& s) override {
        events_->push_back("recover " + name_);
        return s;
    }

private:
    std::string name_;
    bool applicable_;
    int status_;
    std::vector<std::string>* events_;
};

// Adds nothing but the name, so what the tests observe is the behaviour inherited from
// GroupModelTrans.
class Group : public zq::GroupModelTrans {
public:
    const char* name() const override { return "Group"; }
};

// `applicable`, `status` and `applied` run in parallel with one entry per child. `recovered` is
// the log expected from the group's `recover` alone.
struct GroupCase {
    std::vector<bool> applicable;
    std::vector<int> status;
    bool groupApplicable;
    int result;
    std::vector<bool> applied;
    std::vector<std::string> recovered;
};

TEST(ModelTransfer, RunRecordsApplicationEvenWhenApplyFails) {
    std::vector<std::string> events;
    zq::RawModel model;
    AdmmSettings settings = zq::support::productSettings();
    ScriptedPass skipped("A", false, 0, &events);
    // Plays a flag left over from an earlier run; `run` has to clear it even though the pass is
    // then skipped.
    skipped.applied = true;
    EXPECT_EQ(skipped.run(model, settings), 0);
    EXPECT_FALSE(skipped.applied);
    ScriptedPass failing("B", true, zq::SOLVE_INFEASIBLE, &events);
    EXPECT_EQ(failing.run(model, settings), zq::SOLVE_INFEASIBLE);
    // The flag records that `apply` was called, not that it succeeded. A group depends on this,
    // since it also recovers the child that failed.
    EXPECT_TRUE(failing.applied);
    EXPECT_EQ(events, (std::vector<std::string>{"reset A", "test A", "reset B", "test B", "apply B"}));
}

TEST(ModelTransfer, GroupRunsChildrenInOrderAndRecoversAppliedOnesInReverse) {
    // In the second case c1 returns 7: the group returns 7, leaves c2 alone although it is
    // applicable, and recovers c1 as well as c0. In the third case c1 is skipped and the children
    // after it still run.
    const std::vector<GroupCase> cases = {
        {{false, false, false}, {0, 0, 0}, false, 0, {false, false, false}, {}},
        {{true, true, true}, {0, 7, 0}, true, 7, {true, true, false}, {"recover c1", "recover c0"}},
        {{true, false, true}, {0, 0, 0}, true, 0, {true, false, true}, {"recover c2", "recover c0"}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const GroupCase& c = cases[n];
        std::vector<std::string> events;
        Group group;
        for (size_t i = 0; i < c.applicable.size(); ++i)
            group.children.push_back(
                std::make_unique<ScriptedPass>("c" + std::to_string(i), c.applicable[i], c.status[i], &events));
        zq::RawModel model;
        AdmmSettings settings = zq::support::productSettings();
        EXPECT_EQ(group.run(model, settings), c.result) << "case " << n;
        EXPECT_EQ(group.applied, c.groupApplicable) << "case " << n;
        for (size_t i = 0; i < c.applied.size(); ++i) EXPECT_EQ(group.children[i]->applied, c.applied[i]) << n;
        // Drops the log of the run, so that what follows holds just the recovery calls.
        events.clear();
        ZQSolution solution;
        EXPECT_EQ(&group.recover(solution), &solution);
        EXPECT_EQ(events, c.recovered) << "case " << n;
    }
}

// The children before the first applicable one said no to the group's own
// question and are not asked again; that one is asked once more by its run,
// the later ones as before. A group's apply called on its own asks all.
TEST(ModelTransfer, GroupAsksTheChildrenBeforeTheFirstApplicableOnceAndTheRestAsBefore) {
    std::vector<std::string> events;
    Group group;
    const bool applicable[] = {false, true, false, true};
    for (int i = 0; i < 4; ++i)
        group.children.push_back(std::make_unique<ScriptedPass>("c" + std::to_string(i), applicable[i], 0, &events));
    zq::RawModel model, other;
    AdmmSettings settings = zq::support::productSettings();
    EXPECT_EQ(group.run(model, settings), 0);
    // The group's own reset and question come first: four resets, then tests up to the first yes,
    // c1. Running c1 resets it and asks again before applying. c2 is asked once and refuses; c3 is
    // asked by the group and then again by its own run.
    EXPECT_EQ(events, (std::vector<std::string>{"reset c0", "reset c1", "reset c2", "reset c3", "test c0", "test c1",
                                                "reset c1", "test c1", "apply c1", "test c2", "test c3", "reset c3",
                                                "test c3", "apply c3"}));
    const bool applied[] = {false, true, false, true};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(group.children[static_cast<size_t>(i)]->applied, applied[i]) << i;
    events.clear();
    // Leaves behind an answer found for `model`. The next call works on `other`, where that answer
    // must not shorten the search.
    EXPECT_TRUE(group.isApplicable(model, settings));
    events.clear();
    EXPECT_EQ(group.apply(other, settings), 0);  // asked of another model: every child is asked
    // No four resets at the start this time, because `apply` does not reset the group as `run`
    // does. The resets of c1 and c3 come from their own runs.
    EXPECT_EQ(events, (std::vector<std::string>{"test c0", "test c1", "reset c1", "test c1", "apply c1", "test c2",
                                                "test c3", "reset c3", "test c3", "apply c3"}));
}

TEST(ModelTransfer, GroupResetClearsChildFlags) {
    std::vector<std::string> events;
    Group group;
    group.children.push_back(std::make_unique<ScriptedPass>("c0", true, 0, &events));
    // Set by hand. The child's `reset` just writes to the log, so the group has to clear the flag.
    group.children[0]->applied = true;
    group.reset();
    EXPECT_FALSE(group.children[0]->applied);
}

TEST(ModelTransfer, RawModelCastRefusesOtherModels) {
    // Fills in the interface with fixed answers. What counts here is its type, which is not
    // RawModel.
    class OtherModel : public zq::Model {
    public:
        std::ostream& dump(std::ostream& os, zq::DumpContext) const override { return os; }
        int sense() const override { return 0; }
        double objectiveScale() const override { return 1; }
        double objectiveConstant() const override { return 0; }
        std::size_t numVars() const override { return 0; }
        std::size_t numConstraints() const override { return 0; }
        bool needsSummaryCopy() const override { return false; }
        bool isValid() const override { return true; }
    } other;
    EXPECT_THROW(zq::asRawModel(other), std::bad_cast);
    zq::RawModel raw;
    // Compares addresses: the cast gives back the same object and not a copy.
    EXPECT_EQ(&zq::asRawModel(raw), &raw);
}

TEST(RestoreValues, ConcatenatedValuesGoToTheirParts) {
    Memory x("x", 10), a("a", 2), b("b", 3), s("s", 1), rep("rep", 1), rep5("rep5", 5);
    ZQSolution sol;
    sol.status = zq::SOLVE_OPT_SUCCESS;
    sol.scalarValues[rep] = 4.5;
    sol.vectorValues[rep5] = {1, 2, 3, 4, 5};
    sol.vectorValues[b] = {9, 9, 9, 9};  // an existing entry keeps its size
    // The value of `rep` goes to x[7]. The five values of `rep5` are dealt out in order: 1, 2 to
    // a, 3 to b[0], and 4, 5 to b[2:4], so b[1] keeps its 9. Index 3 lies past b's size of 3 and
    // works because the existing entry has four values.
    std::vector<zq::ConcatVarRecord> records = {
        {rep, {Var(x, zq::RangeList{{7, 8}})}},
        {rep5, {Var(a), Var(b, zq::RangeList{{0, 1}, {2, 4}})}},
    };
    zq::restoreConcatenatedValues(sol, records);
    // x had no entry, so one of its full size is created, with zeros outside element 7.
    std::vector<double> xExpected(10, 0.0);
    xExpected[7] = 4.5;
    EXPECT_EQ(sol.vectorValues.at(x), xExpected);
    EXPECT_EQ(sol.vectorValues.at(a), (std::vector<double>{1, 2}));
    EXPECT_EQ(sol.vectorValues.at(b), (std::vector<double>{3, 9, 4, 5}));
    EXPECT_FALSE(sol.scalarValues.count(rep));
    EXPECT_FALSE(sol.vectorValues.count(rep5));

    // A missing scalar replacement counts as 0; a one-element part is a scalar entry.
    ZQSolution second;
    // Reaching the iteration limit still counts as having a usable solution.
    second.status = zq::SOLVE_MAX_ITER;
    zq::restoreConcatenatedValues(second, {{rep, {Var(s)}}});
    EXPECT_EQ(second.scalarValues.at(s), 0.0);
    // Looking up the missing value must not leave an entry for `rep` behind.
    EXPECT_FALSE(second.scalarValues.count(rep));

    // No usable solution: nothing moves.
    ZQSolution infeasible;
    infeasible.status = zq::SOLVE_INFEASIBLE;
    infeasible.scalarValues[rep] = 1;
    zq::restoreConcatenatedValues(infeasible, {{rep, {Var(s)}}});
    EXPECT_EQ(infeasible.scalarValues.size(), 1u);

    // A vector replacement without values is an internal error, not a silent zero.
    ZQSolution missing;
    missing.status = zq::SOLVE_OPT_SUCCESS;
    EXPECT_THROW(zq::restoreConcatenatedValues(missing, {{rep5, {Var(a)}}}), std::logic_error);
}

TEST(RestoreValues, MergedValuesResizeTargetsAndNeedTheMergedEntry) {
    Memory m("m", 4), t("t", 3), u("u", 1), m1("m1", 1);
    ZQSolution sol;
    sol.status = zq::SOLVE_OPT_SUCCESS;
    sol.vectorValues[m] = {10, 11, 12, 13};
    sol.vectorValues[t] = {1, 1, 1, 1, 1, 1};  // longer than t: cut to 3
    zq::MergedVarRecord record{m, {}};
    // The first list names elements of the target, the second the slots of the merged variable:
    // t[0:2] takes m[1:3] = 11, 12 while t[2] keeps its 1, and u takes m[3] = 13.
    record.targets[t] = {zq::RangeList{{0, 2}}, zq::RangeList{{1, 3}}};
    record.targets[u] = {zq::RangeList{{0, 1}}, zq::RangeList{{3, 4}}};
    zq::restoreMergedValues(sol, record);
    EXPECT_EQ(sol.vectorValues.at(t), (std::vector<double>{11, 12, 1}));
    // u has a single element, so its value goes to the scalar map although it came out of a
    // vector.
    EXPECT_EQ(sol.scalarValues.at(u), 13);
    EXPECT_FALSE(sol.vectorValues.count(m));

    ZQSolution scalar;
    scalar.status = zq::SOLVE_OPT_SUCCESS;
    // A merged variable of size one is read from the scalar map. t has no entry yet and starts as
    // three zeros before element 2 is set.
    scalar.scalarValues[m1] = 2.5;
    zq::MergedVarRecord one{m1, {}};
    one.targets[t] = {zq::RangeList{{2, 3}}, zq::RangeList{{0, 1}}};
    zq::restoreMergedValues(scalar, one);
    EXPECT_EQ(scalar.vectorValues.at(t), (std::vector<double>{0, 0, 2.5}));
    EXPECT_FALSE(scalar.scalarValues.count(m1));

    ZQSolution empty;
    empty.status = zq::SOLVE_OPT_SUCCESS;
    // Written with try and catch because the message is compared too. The text is the one
    // libstdc++ gives for a failed `at` on an unordered map, so the check depends on that library
    // and on the lookup itself raising the error.
    try {
        zq::restoreMergedValues(empty, record);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "_Map_base::at");
    }
}

TEST(PassList, TwentyEightNamedPositionsOfStandIns) {
    const auto passes = zq::makeStandardPassList();
    ASSERT_EQ(passes.size(), 28u);
    // Positions count from 1. PropagateTrans and ComputableTrans each stand at two places, and a
    // pass keeps what it needs for recovery in its own object, so the two places cannot share one.
    const std::vector<std::pair<int, std::string>> spots = {
        {1, "SimplifyTrans"},        {2, "RemoveUnUsedVarTrans"}, {5, "ComputableTrans"}, {6, "PropagateTrans"},
        {8, "PropagateTrans"},       {16, "MergeLinObjTrans"},    {23, "ConstrUnSatCheck"}, {26, "BipartiteTrans"},
        {27, "ComputableTrans"},     {28, "RemoveObjShiftTrans"},
    };
    for (const auto& [position, name] : spots) EXPECT_EQ(passes[position - 1]->name(), name) << position;
    zq::RawModel model;
    AdmmSettings settings = zq::support::productSettings();
    for (const auto& pass : passes) {
        EXPECT_NE(pass.get(), nullptr);
        // Passes with a factory do real work and are left out here. The others must return 0 and
        // not report themselves as applied, so that recovery passes over them.
        if (zq::hasPassFactory(pass->name())) continue;
        EXPECT_EQ(pass->run(model, settings), 0) << pass->name();
        EXPECT_FALSE(pass->applied) << pass->name();
    }
    // Every position is its own object.
    EXPECT_NE(passes[5].get(), passes[7].get());
}

}  // namespace

}  // namespace model_transfer_test
