// Text form of the raw model, for diagnostics: the objective as a sum of its
// terms, then the constraints, and the values of the matrices the model uses.
#include <ostream>
#include <cstdint>
#include <set>

#include "matrix/Matrix.h"
#include "rawmodel/RawModel.h"

namespace zq {

std::ostream& RawModel::dump(std::ostream& os, DumpContext ctx) const {
    // A NaN constant is written, like any other non-zero one.
    const bool hasConstant = !(objConstant == 0.0);
    if (!objTerms.empty() || hasConstant) {
        os << (objSense == 0 ? "MIN:\n" : "MAX:\n");
        os << "sum(\n";
        bool first = true;
        for (const auto& f : objTerms) {
            if (!first) os << ",\n";
            first = false;
            if (f) f->dump(os, ctx);
        }
        if (hasConstant) {
            if (!objTerms.empty()) os << ",\n";
            os << " " << objConstant;
        }
        os << "\n);\n";
    }
    if (!constraints.empty()) {
        os << "S.T.:\n";
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            if (i > 0) os << ",\n";
            constraints[i].dump(os, ctx);
        }
        os << ";\n";
    }
    return os;
}

std::ostream& RawModel::printMatrixData(std::ostream& os) const {
    os << "\n";
    std::set<ValuePtr> values;
    for (const auto& f : objTerms)
        if (f) f->collectParams(values);
    for (const auto& c : constraints) c.body.collectFactors(values);
    // Copies of one matrix keep its id: each is written once.
    std::set<std::uint64_t> written;
    for (const auto& v : values) {
        if (!v || dynamic_cast<const brask::Matrix*>(v.get()) == nullptr) continue;
        if (!written.insert(v->key().word).second) continue;
        v->dump(os, kDumpBrief) << " = ";
        v->dump(os, 0) << "\n";
    }
    return os;
}

}  // namespace zq
