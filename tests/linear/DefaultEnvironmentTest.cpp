/*
 * Exercises the environment that files variables and parameters by key and integer names by
 * string. A table of small scenarios runs against a fresh environment per row, covering
 * replacement, absent entries, clearing, merging and lookup by display name. The later tests pin
 * the key hash, check that a merge goes through the virtual adders of the receiver, and fill an
 * environment from a linear form. Storages and a parameter created at the top of a test are
 * captured by reference, so scenarios share them but not the environment.
 */
#include "linear/DefaultEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "expr/Param.h"
#include "linear/Linear.h"

namespace default_environment_test {

namespace {

using zq::DefaultEnvironment;
using zq::ID;
using zq::Memory;
using zq::RangeList;
using zq::Var;

// Passes when the call throws std::out_of_range with the text libstdc++ uses for a failed
// unordered_map::at, so a lookup with its own message would fail here. An exception of another
// type is not caught and fails the test through gtest.
void expectMissing(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "_Map_base::at");
    }
}

TEST(DefaultEnvironment, EdgeCases) {
    const Memory x("x", 6);
    const Memory unnamed(ID::make(987654, Memory::kNamedMatrix), 4);  // display name "$987654"
    auto p = std::make_shared<zq::ScalarParam>("p", 2.0);

    struct Row {
        const char* name;
        std::function<void(DefaultEnvironment&)> check;
    };
    const Row rows[] = {
        {"two slices of one storage file one entry, the later one",
         [&](DefaultEnvironment& env) {
             // Both slices carry the key of x, so the second addVar replaces the first: one entry
             // remains, with range 3 to 5 rather than a union with 0 to 2.
             env.addVar(Var(x, RangeList{{0, 2}}));
             env.addVar(Var(x, RangeList{{3, 5}}));
             EXPECT_EQ(env.vars().size(), 1u);
             EXPECT_EQ(env.getVar(x.key).normalizedRanges(), (RangeList{{3, 5}}));
             EXPECT_EQ(env.getMemory(x.key), x);
             EXPECT_EQ(env.findVarKey("x"), x.key);
         }},
        {"missing entries",
         [&](DefaultEnvironment& env) {
             // Absence is reported in three ways: a find by name returns a key with this fixed
             // word, getParam returns null, and getVar, getMemory and getName throw.
             EXPECT_EQ(env.findVarKey("nobody").word, 0x3ffffffffffffc0aull);
             EXPECT_EQ(env.findParamKey("nobody").word, 0x3ffffffffffffc0aull);
             EXPECT_EQ(env.getParam(p->key()), nullptr);
             EXPECT_FALSE(env.hasVar(x.key));
             EXPECT_FALSE(env.hasParam(p->key()));
             EXPECT_FALSE(env.hasName("n"));
             expectMissing([&] { env.getVar(x.key); });
             expectMissing([&] { env.getMemory(x.key); });
             expectMissing([&] { env.getName("n"); });
         }},
        {"a Var without a view is filed under the invalid key",
         [&](DefaultEnvironment& env) {
             env.addVar(Var());
             EXPECT_TRUE(env.hasVar(ID::invalid()));
             EXPECT_FALSE(env.getVar(ID::invalid()).hasView());
             env.addParam(nullptr);  // nothing to file
             EXPECT_TRUE(env.params().empty());
         }},
        {"the id set outlives clear",
         [&](DefaultEnvironment& env) {
             env.addVar(Var(x));
             env.addParam(p);
             env.setName("a", 7);
             env.clear();
             // Number 7 is bound again under a new name after the clear. The name table must hold
             // just b, and the id set holds 7 once.
             env.setName("b", 7);
             EXPECT_EQ(env.ids(), (zq::NumberSet{7}));
             EXPECT_EQ(env.names(), (zq::NameTable{{"b", 7}}));
             EXPECT_TRUE(env.vars().empty());
             EXPECT_TRUE(env.params().empty());
         }},
        {"merge brings names and only the numbers they carry",
         [&](DefaultEnvironment& env) {
             DefaultEnvironment other;
             other.setName("n", 3);
             other.setName("z", 9);
             other.setName("z", 10);  // 9 stays in other's id set, carried by no name
             other.addVar(Var(x, RangeList{{1, 2}}));
             other.addParam(p);
             env.merge(other);
             EXPECT_EQ(env.getName("n"), 3);
             // The names of other are n = 3 and z = 10 at the time of the merge, so 9 must not
             // arrive although other.ids() still has it.
             EXPECT_EQ(env.ids(), (zq::NumberSet{3, 10}));
             EXPECT_EQ(env.getVar(x.key).normalizedRanges(), (RangeList{{1, 2}}));
             EXPECT_EQ(env.getParam(p->key()), p);
         }},
        {"display names: \"$\" and the key index for a storage without a name",
         [&](DefaultEnvironment& env) {
             env.addVar(Var(unnamed));
             env.addParam(p);
             EXPECT_EQ(env.findVarKey("$987654"), unnamed.key);
             EXPECT_TRUE(env.hasVar("$987654"));
             // The storage has an empty name but is reachable only through its "$" form, so the
             // empty string finds nothing.
             EXPECT_FALSE(env.hasVar(""));
             EXPECT_EQ(env.findParamKey("p"), p->key());
             EXPECT_TRUE(env.hasParam("p"));
             // Variables and parameters are looked up apart: p is known as a parameter, yet hasVar
             // does not see it.
             EXPECT_FALSE(env.hasVar("p"));
             std::string paramKeyName = "$";
             paramKeyName += std::to_string(p->key().index());
             EXPECT_FALSE(env.hasParam(paramKeyName));  // a parameter goes by its own name
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DefaultEnvironment env;
        row.check(env);
    }
}

TEST(DefaultEnvironment, KeyHashSeparatesOddKinds) {
    const zq::EnvironmentKeyHash hash;
    EXPECT_EQ(hash(ID::make(5, 6)), 5u);
    // For 9 the expected hash is 5 - 2^31, a negative number that the cast wraps modulo the range
    // of size_t. For 6 it is the index 5 itself, so equal indices with these two kinds land on
    // different hashes.
    EXPECT_EQ(hash(ID::make(5, 9)), static_cast<std::size_t>(5 - (std::int64_t(1) << 31)));
    EXPECT_EQ(DefaultEnvironment().variables.max_load_factor(), 1.0f);
}

// merge goes through the receiving table's own operations.
TEST(DefaultEnvironment, MergeUsesOverrides) {
    // The counters hide the base accessors of the same names, so env.vars below reads a count and
    // not the table. Each override forwards to the base, which keeps the merge filling the tables
    // as usual.
    struct Counting : DefaultEnvironment {
        int vars = 0, params = 0, names = 0;
        void addVar(const Var& v) override {
            ++vars;
            DefaultEnvironment::addVar(v);
        }
        void addParam(const std::shared_ptr<zq::Param>& p) override {
            ++params;
            DefaultEnvironment::addParam(p);
        }
        void setName(const std::string& n, std::int64_t v) override {
            ++names;
            DefaultEnvironment::setName(n, v);
        }
    };
    DefaultEnvironment other;
    other.addVar(Var(Memory("a", 2)));
    other.addVar(Var(Memory("b", 3)));
    other.addParam(std::make_shared<zq::ScalarParam>("q", 1.0));
    other.setName("k", 1);
    Counting env;
    env.merge(other);
    EXPECT_EQ(env.vars, 2);
    EXPECT_EQ(env.params, 1);
    EXPECT_EQ(env.names, 1);
}

TEST(DefaultEnvironment, AddFromLinearFilesWholeStoragesAndEveryParameter) {
    const Memory x("x", 6), y("y", 3);
    auto a = std::make_shared<zq::DenseMatParam>("A", 2, 2);
    auto s = std::make_shared<zq::DenseMatParam>("B", 2, 2);
    // The form views x through two slices and y through one. Filing must widen them to whole
    // storages: 0 to 6 for x, entered once, and 0 to 3 for y.
    zq::Linear form{Var(y, RangeList{{0, 2}})};
    form.addProductTerm(a, Var(x, RangeList{{1, 3}}));
    form.addProductTerm(s, Var(x, RangeList{{4, 6}}));

    DefaultEnvironment env;
    env.addFromLinear(form);
    // A named copy keeps the table alive while v refers into it in the loop.
    const zq::VarTable vars = env.vars();
    ASSERT_EQ(vars.size(), 2u);
    for (const Memory* m : {&x, &y}) {
        SCOPED_TRACE(m->name());
        const Var& v = vars.at(m->key);
        EXPECT_EQ(v.normalizedRanges(), (RangeList{{0, static_cast<std::uint64_t>(m->size)}}));
        EXPECT_EQ(v.rows(), m->size);
        EXPECT_EQ(v.cols(), 1);
    }
    const zq::ParamTable params = env.params();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at(a->key()), a);
    EXPECT_EQ(params.at(s->key()), s);
    EXPECT_EQ(env.findParamKey("A"), a->key());
}

}  // namespace

}  // namespace default_environment_test
