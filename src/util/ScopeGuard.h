// Runs a start action at construction and an end action at destruction.
#pragma once

#include <functional>

namespace util {

class ScopeGuard {
public:
    // Calls start at once when it is set; if it throws, nothing is kept and
    // the exception propagates.
    ScopeGuard(std::function<void()> start, std::function<void()> end);
    // Calls end when it is set; an exception from it is swallowed.
    ~ScopeGuard();

    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    std::function<void()> start_;
    std::function<void()> end_;
};

}  // namespace util
