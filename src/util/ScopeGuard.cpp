#include "util/ScopeGuard.h"

#include <utility>

namespace util {

ScopeGuard::ScopeGuard(std::function<void()> start, std::function<void()> end)
    : start_(std::move(start)), end_(std::move(end)) {
    if (start_) start_();
}

ScopeGuard::~ScopeGuard() {
    if (end_) {
        try {
            end_();
        } catch (...) {
            // A destructor must not throw; the clean-up failure has nowhere to go.
        }
    }
    start_ = nullptr;
    end_ = nullptr;
}

}  // namespace util
