#include "transfer/PassList.h"

#include <unordered_map>

#include "transfer/MergeQPTrans.h"

namespace zq {

namespace {

// The passes that exist, by class name. A new pass replaces its stand-in by
// adding its factory here; every position of that name then gets the real pass.
const std::unordered_map<std::string, PassFactory>& passFactories() {
    static const std::unordered_map<std::string, PassFactory> factories = {
        {"MergeQPTrans", [] { return std::unique_ptr<ModelTransfer>(std::make_unique<MergeQPTrans>()); }},
    };
    return factories;
}

}  // namespace

bool hasPassFactory(const std::string& className) {
    return passFactories().count(className) != 0;
}

std::unique_ptr<ModelTransfer> makePass(const std::string& className) {
    const auto& factories = passFactories();
    auto it = factories.find(className);
    if (it != factories.end()) return it->second();
    return std::make_unique<PlaceholderPass>(className);
}

std::vector<std::unique_ptr<ModelTransfer>> makeStandardPassList() {
    std::vector<std::unique_ptr<ModelTransfer>> passes;
    passes.reserve(kStandardPassNames.size());
    for (const char* name : kStandardPassNames) passes.push_back(makePass(name));
    return passes;
}

}  // namespace zq
