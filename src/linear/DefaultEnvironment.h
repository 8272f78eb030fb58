// The symbol table of a model: variables and parameters filed by key and found
// by name, a table of names with numbers, and the set of every number handed
// out through that table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "expr/IdAble.h"
#include "vars/Var.h"

namespace zq {

class Param;
class Linear;

// Key hash of the symbol table: the key's index, moved down by 2^31 for the
// odd kinds.
struct EnvironmentKeyHash {
    std::size_t operator()(const ID& key) const noexcept {
        const std::int64_t shift = (key.word & 1u) ? -(std::int64_t(1) << 31) : 0;
        return static_cast<std::size_t>(static_cast<std::int64_t>(key.word >> 10) + shift);
    }
};

using VarTable = std::unordered_map<ID, Var, EnvironmentKeyHash>;
using ParamTable = std::unordered_map<ID, std::shared_ptr<Param>, EnvironmentKeyHash>;
using NameTable = std::unordered_map<std::string, std::int64_t>;
using NumberSet = std::unordered_set<std::int64_t>;

class Environment {
public:
    virtual ~Environment() = default;

    // Files a copy under the key of the storage the view belongs to (the
    // invalid key for a Var without a view); replaces an existing entry.
    virtual void addVar(const Var& v) = 0;
    // Key of the first variable whose storage's display name is `name`, or
    // the invalid key.
    virtual ID findVarKey(const std::string& name) const = 0;
    // Throws std::out_of_range "_Map_base::at" for a missing key.
    virtual Var getVar(ID key) const = 0;
    virtual Memory getMemory(ID key) const = 0;
    virtual bool hasVar(const std::string& name) const = 0;
    virtual bool hasVar(ID key) const = 0;
    virtual VarTable vars() const = 0;

    virtual void addParam(const std::shared_ptr<Param>& p) = 0;
    // Key of the first parameter with that own name, or the invalid key.
    virtual ID findParamKey(const std::string& name) const = 0;
    // An empty handle for a missing key.
    virtual std::shared_ptr<Param> getParam(ID key) const = 0;
    virtual bool hasParam(ID key) const = 0;
    virtual bool hasParam(const std::string& name) const = 0;
    virtual ParamTable params() const = 0;

    // Enters the number into the id set, then names it.
    virtual void setName(const std::string& name, std::int64_t value) = 0;
    virtual bool hasName(const std::string& name) const = 0;
    // Throws std::out_of_range "_Map_base::at" for a missing name.
    virtual std::int64_t getName(const std::string& name) const = 0;
    virtual NameTable names() const = 0;
    virtual NumberSet ids() const = 0;

    // Adds the other table's variables, parameters and names through this
    // table's own operations.
    virtual void merge(const Environment& other) = 0;
    // Empties variables, parameters and names; the id set keeps its numbers.
    virtual void clear() = 0;

    // Files every variable of the form as its whole storage, and every
    // parameter the form mentions.
    void addFromLinear(const Linear& form);
};

class DefaultEnvironment : public Environment {
public:
    DefaultEnvironment();

    void addVar(const Var& v) override;
    ID findVarKey(const std::string& name) const override;
    Var getVar(ID key) const override;
    Memory getMemory(ID key) const override;
    bool hasVar(const std::string& name) const override;
    bool hasVar(ID key) const override;
    VarTable vars() const override { return variables; }

    void addParam(const std::shared_ptr<Param>& p) override;
    ID findParamKey(const std::string& name) const override;
    std::shared_ptr<Param> getParam(ID key) const override;
    bool hasParam(ID key) const override;
    bool hasParam(const std::string& name) const override;
    ParamTable params() const override { return parameters; }

    void setName(const std::string& name, std::int64_t value) override;
    bool hasName(const std::string& name) const override;
    std::int64_t getName(const std::string& name) const override;
    NameTable names() const override { return nameValues; }
    NumberSet ids() const override { return idSet; }

    void merge(const Environment& other) override;
    void clear() override;

    VarTable variables;
    ParamTable parameters;
    NameTable nameValues;
    NumberSet idSet;
};

}  // namespace zq
