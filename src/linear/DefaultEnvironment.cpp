/*
 * Keeps the variables, parameters and named numbers a model refers to, each in a hash map.
 * Variables are filed by the key of their Memory and parameters by their own key, so lookups by
 * key are direct, while lookups by name walk the whole map. Content arrives one item at a time,
 * from another environment through merge, or from a linear form through addFromLinear; the last
 * two go through the same add methods as single items. A missing variable or named number throws,
 * whereas a missing parameter gives a null pointer.
 */
#include "linear/DefaultEnvironment.h"

#include <set>
#include <stdexcept>

#include "expr/Param.h"
#include "expr/ValueInspect.h"
#include "linear/Linear.h"

namespace zq {

namespace {

// Same exception type and text as libstdc++ gives for std::unordered_map::at.
[[noreturn]] void missingEntry() { throw std::out_of_range("_Map_base::at"); }

}  // namespace

DefaultEnvironment::DefaultEnvironment() {
    variables.max_load_factor(1.0f);
    parameters.max_load_factor(1.0f);
    nameValues.max_load_factor(1.0f);
    idSet.max_load_factor(1.0f);
}

// A variable with the same key replaces the one filed earlier.
void DefaultEnvironment::addVar(const Var& v) { variables[v.memory().key] = v; }

ID DefaultEnvironment::findVarKey(const std::string& name) const {
    // The map has no fixed order, so if several variables share a name, whichever is met first is
    // returned. An unknown name gives the invalid ID instead of an exception.
    for (const auto& [key, v] : variables)
        if (v.memory().name() == name) return key;
    return ID::invalid();
}

Var DefaultEnvironment::getVar(ID key) const {
    auto it = variables.find(key);
    if (it == variables.end()) missingEntry();
    return it->second;
}

// Throws for an unknown key, as getVar does.
Memory DefaultEnvironment::getMemory(ID key) const { return getVar(key).memory(); }

bool DefaultEnvironment::hasVar(const std::string& name) const {
    for (const auto& entry : variables)
        if (entry.second.memory().name() == name) return true;
    return false;
}

bool DefaultEnvironment::hasVar(ID key) const { return variables.count(key) != 0; }

void DefaultEnvironment::addParam(const std::shared_ptr<Param>& p) {
    if (!p) return;  // an empty handle has no key to file it under
    parameters[p->key()] = p;
}

ID DefaultEnvironment::findParamKey(const std::string& name) const {
    for (const auto& [key, p] : parameters)
        if (p->name == name) return key;
    return ID::invalid();
}

std::shared_ptr<Param> DefaultEnvironment::getParam(ID key) const {
    auto it = parameters.find(key);
    return it == parameters.end() ? nullptr : it->second;
}

bool DefaultEnvironment::hasParam(ID key) const { return parameters.count(key) != 0; }

bool DefaultEnvironment::hasParam(const std::string& name) const {
    for (const auto& entry : parameters)
        if (entry.second->name == name) return true;
    return false;
}

void DefaultEnvironment::setName(const std::string& name, std::int64_t value) {
    idSet.insert(value);
    // Setting a name again replaces its number.
    nameValues[name] = value;
}

bool DefaultEnvironment::hasName(const std::string& name) const {
    return nameValues.count(name) != 0;
}

std::int64_t DefaultEnvironment::getName(const std::string& name) const {
    auto it = nameValues.find(name);
    if (it == nameValues.end()) missingEntry();
    return it->second;
}

void DefaultEnvironment::merge(const Environment& other) {
    // Where both sides hold the same key or name, the entry of the other environment wins.
    for (const auto& entry : other.vars()) addVar(entry.second);
    for (const auto& entry : other.params()) addParam(entry.second);
    for (const auto& [name, number] : other.names()) setName(name, number);
}

void DefaultEnvironment::clear() {
    variables.clear();
    parameters.clear();
    nameValues.clear();
}

void Environment::addFromLinear(const Linear& form) {
    std::set<Var> used;
    // Collecting into sets first means a variable or parameter used in several terms is added
    // once.
    form.collectVars(used);
    // The variable is rebuilt from its Memory, so what gets filed is a Var made from the Memory
    // and not the particular Var the form uses.
    for (const Var& v : used) addVar(Var(v.memory()));
    ParamSet params;
    form.collectParams(params);
    for (const auto& p : params) addParam(p);
}

}  // namespace zq
