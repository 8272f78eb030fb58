// The process-wide registry of user-defined functions. A record's code is
// 10000 plus its position; records are never removed, so a code stays valid
// for the life of the process. The registry never calls the callbacks.
#pragma once

#include <deque>
#include <string>

#include "admm.h"

struct UdfRecord {
    std::string name;
    admm_udf_value_fn fn = nullptr;
    admm_udf_prox_fn prox = nullptr;
    admm_udf_grad_fn grad = nullptr;
};

class UdfRegistry {
public:
    // The registry, created empty on first use.
    static UdfRegistry& instance();

    // Appends a record; the code handed back is 10000 plus its position.
    int add(UdfRecord record);
    // The record of a code, null when code - 10000 is not a position.
    const UdfRecord* find(int code) const;
    int size() const { return static_cast<int>(records_.size()); }

private:
    std::deque<UdfRecord> records_;  // never moves a record: names handed out stay valid
};
