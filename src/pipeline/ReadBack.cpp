// Read-back of the model's entities and the hand-back of the solver's values.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "admm.h"
#include "rawmodel/ZQSolution.h"
#include "expr/ArrayLayout.h"
#include "pipeline/ErrorSites.h"
#include "pipeline/ModelEntityTables.h"
#include "pipeline/ReadBack.h"
#include "sdk/SdkModel.h"
#include "tree/ENode.h"
#include "util/MyException.h"

namespace zq {
namespace {

// The number is one the caller chooses to identify the failed read, not the position of this
// throw. It goes both into the exception and into the text.
[[noreturn]] void readFailed(int line, const std::string& what) {
    throw CPythonGetError("PyInterface", line, what + " (PyInterface:" + std::to_string(line) + ")");
}

const char* kindName(int kind) {
    switch (kind) {
        case ADMM_KIND_S: return "sparse data";
        case ADMM_KIND_D: return "dense data";
        case ADMM_KIND_P: return "parameter";
        case ADMM_KIND_V: return "variable";
        default: return "expression";
    }
}

// The listed entities of one kind: the count alone first, then the indices.
std::vector<int> listEntities(SdkModel* h, int kind, int line) {
    // The -1 tells a call that wrote no count from an empty list, which is a valid result of 0.
    int total = 0, count = -1;
    admm_list_entities(h, kind, &total, &count, nullptr);
    if (count < 0) readFailed(line, std::string("The ") + kindName(kind) + " entities could not be listed");
    std::vector<int> out(static_cast<std::size_t>(count), 0);
    if (count > 0) {
        // The second call gets the size of the buffer through again. A different count on return
        // means the indices in out do not match the list, so the read is refused.
        int again = count;
        admm_list_entities(h, kind, &total, &again, out.data());
        if (again != count)
            readFailed(line, std::string("The ") + kindName(kind) + " entities changed while being listed");
    }
    return out;
}

// A dimension count and then the dimensions, read through one getter.
template <class Get>
std::vector<int> readShape(int kind, int index, int countLine, int dimsLine, Get get) {
    // The getter runs twice, first with a null buffer for the count, then with a buffer of exactly
    // that size. A scalar has 0 dimensions and yields an empty shape.
    int ndim = -1;
    if (get(&ndim, nullptr) != 0 || ndim < 0)
        readFailed(countLine, std::string("The shape of ") + kindName(kind) + " " + std::to_string(index) +
                                  " could not be read");
    std::vector<int> shape(static_cast<std::size_t>(ndim), 0);
    int again = ndim;
    if (get(&again, shape.data()) != 0 || again != ndim)
        readFailed(dimsLine, std::string("The dimensions of ") + kindName(kind) + " " + std::to_string(index) +
                                 " could not be read");
    for (int d : shape)
        if (d < 0)
            readFailed(dimsLine, std::string("The ") + kindName(kind) + " " + std::to_string(index) +
                                     " has a negative dimension");
    return shape;
}

// Rebuilds one table from scratch, so entries of an earlier read do not survive. The getter is a
// plain function pointer with a common signature, and the three line numbers only label the errors
// of the list, count and dimension reads.
void readEntries(SdkModel* h, int kind, int entryKind, int listLine, int countLine, int dimsLine,
                 std::map<int, EntityEntry>& table, int (*get)(SdkModel*, int, int*, int*)) {
    table.clear();
    for (int index : listEntities(h, kind, listLine)) {
        EntityEntry e;
        e.tag = index;
        e.kind = entryKind;
        e.shape = readShape(kind, index, countLine, dimsLine,
                            [&](int* ndim, int* dims) { return get(h, index, ndim, dims); });
        table[index] = std::move(e);
    }
}

// The property of an attribute mask. Implied attributes are absorbed by the
// stronger one (a semidefinite or diagonal matrix is symmetric); any other
// combination cannot be expressed by one property and is refused rather
// than dropped.
int propertyOf(int attrs, int index, const std::string& name) {
    // Only the low six bits choose the property, so 65 is treated like 1. The error text below
    // still shows the full value.
    const int mask = attrs & 63;
    switch (mask) {
        case 0: return NONE;
        case ADMM_ATTR_NONNEG: return NONNEG;
        case ADMM_ATTR_NONPOS: return NONPOS;
        case ADMM_ATTR_SYMMETRIC: return SYM;
        case ADMM_ATTR_DIAG:
        case ADMM_ATTR_DIAG | ADMM_ATTR_SYMMETRIC: return DIAG;
        case ADMM_ATTR_PSD:
        case ADMM_ATTR_PSD | ADMM_ATTR_SYMMETRIC: return PSD;
        case ADMM_ATTR_NSD:
        case ADMM_ATTR_NSD | ADMM_ATTR_SYMMETRIC: return NSD;
        // For example, nonnegative together with symmetric ends here, since neither implies the
        // other.
        default:
            readFailed(108, "Variable \"" + (name.empty() ? std::to_string(index) : name) +
                                "\" combines attributes that one variable cannot carry (mask " +
                                std::to_string(attrs) + ")");
    }
}

}  // namespace

// The empty shape gives 1, any zero dimension gives 0, and {2, 3, 4} gives 24. Dimensions must not
// be negative, because the unsigned cast would turn them into huge factors; the readers here
// reject those beforehand.
std::uint64_t elementCount(const std::vector<int>& shape) {
    std::uint64_t n = 1;
    for (int d : shape) n *= static_cast<std::uint64_t>(d);
    return n;
}

// Works in two passes: the first reads and checks every variable and claims the user names, the
// second creates the storages. If the first pass throws, varMemories stays empty while varEntries
// holds the variables read so far.
void readVariables(SdkModel* h, ModelEntityTables& tables) {
    tables.varMemories.clear();
    tables.varEntries.clear();
    std::set<std::string> taken;
    std::vector<int> indices = listEntities(h, ADMM_KIND_V, 234);
    for (int index : indices) {
        EntityEntry e;
        e.tag = index;
        e.kind = Variable;
        int ndim = -1, attrs = 0;
        const char* name = nullptr;
        if (admm_get_var(h, index, &ndim, nullptr, &name, &attrs) != 0 || ndim < 0)
            readFailed(86, "Variable " + std::to_string(index) + " could not be read");
        // The name is copied before the getter is called again, so nothing here depends on how
        // long the returned pointer stays valid.
        if (name) e.name = name;
        e.shape.assign(static_cast<std::size_t>(ndim), 0);
        int again = ndim;
        if (admm_get_var(h, index, &again, e.shape.data(), nullptr, nullptr) != 0 || again != ndim)
            readFailed(108, "The dimensions of variable " + std::to_string(index) + " could not be read");
        for (int d : e.shape)
            if (d < 0) readFailed(108, "Variable " + std::to_string(index) + " has a negative dimension");
        e.property = propertyOf(attrs, index, e.name);
        // These properties need exactly two equal dimensions. A scalar, a 3x4 matrix and a 5x3x3
        // batch are all refused.
        if ((e.property == SYM || e.property == DIAG || e.property == PSD || e.property == NSD) &&
            (e.shape.size() != 2 || e.shape[0] != e.shape[1]))
            throw PSDNOTSQUARDError(pipeline_error::kStructuredNotSquare,
                                    "Variable \"" + (e.name.empty() ? std::to_string(index) : e.name) +
                                        "\" has a symmetric, diagonal or semidefinite attribute but is not a "
                                        "square matrix");
        // The second pass narrows this count to a 32-bit integer, so larger variables have to be
        // refused here.
        if (elementCount(e.shape) > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            throw std::length_error("Variable \"" + (e.name.empty() ? std::to_string(index) : e.name) +
                                    "\" has more elements than a variable can hold");
        // User names are all taken before any name is generated.
        if (!e.name.empty() && !taken.insert(e.name).second)
            readFailed(252, "Two variables are named \"" + e.name + "\"");
        // The entry is moved from here, so the checks and messages that use its name must stay
        // above.
        tables.varEntries[index] = std::move(e);
    }
    for (int index : indices) {
        const EntityEntry& e = tables.varEntries.at(index);
        std::string name = e.name;
        if (name.empty()) {
            // If a user already named a variable "x3", the unnamed variable 3 becomes "xx3". The
            // result is added to taken, so later generated names avoid it as well.
            std::string prefix = "x";
            while (taken.count(prefix + std::to_string(index))) prefix += "x";
            name = prefix + std::to_string(index);
            taken.insert(name);
        }
        const auto n = static_cast<std::int32_t>(elementCount(e.shape));
        // A matrix takes its key from the flat storage of the same name and size and adds its rows
        // and columns. Every other rank stays flat: {2, 3} becomes 2 by 3, while {4, 2, 3} becomes
        // 24 elements.
        Memory mem = e.shape.size() == 2 ? Memory(Memory(name, n).key, name, e.shape[0], e.shape[1]) : Memory(name, n);
        tables.varMemories.insert_or_assign(index, std::move(mem));
    }
}

// Each lambda passes null for the outputs that are not needed here. They must capture nothing, or
// they would not convert to the function pointer readEntries takes.
void readEntityEntries(SdkModel* h, ModelEntityTables& tables) {
    readEntries(h, ADMM_KIND_E, Operator, 262, 119, 125, tables.exprEntries, [](SdkModel* m, int i, int* nd, int* d) {
        return admm_get_expr(m, i, nullptr, nd, d, nullptr, nullptr, nullptr, nullptr);
    });
    readEntries(h, ADMM_KIND_P, OpaqueLeaf, 279, 136, 140, tables.paramEntries,
                [](SdkModel* m, int i, int* nd, int* d) { return admm_get_param(m, i, nd, d, nullptr, nullptr); });
    readEntries(h, ADMM_KIND_D, DenseTensor, 308, 152, 156, tables.denseEntries,
                [](SdkModel* m, int i, int* nd, int* d) { return admm_get_dense(m, i, nd, d, nullptr); });
    readEntries(h, ADMM_KIND_S, SparseTensor, 338, 167, 172, tables.sparseEntries,
                [](SdkModel* m, int i, int* nd, int* d) {
                    return admm_get_sparse(m, i, nd, d, nullptr, nullptr, nullptr);
                });
}

// Needs tables completed by readVariables: an entry without a storage makes at() throw. Both maps
// iterate in ascending index order, which makes the end the right insertion hint. The name comes
// from the storage because the entry's own name is empty for unnamed variables.
VarDirectory makeVarDirectory(const ModelEntityTables& tables) {
    VarDirectory dir;
    for (const auto& [index, mem] : tables.varMemories) dir.memories.emplace_hint(dir.memories.end(), index, mem);
    for (const auto& [index, e] : tables.varEntries)
        dir.declarations.emplace_hint(dir.declarations.end(), index,
                                      ENodeHeader{e.tag, e.kind, e.property, tables.varMemories.at(index).name(), e.shape});
    return dir;
}

// Below two dimensions both orders agree and a plain copy is enough. Otherwise each trailing
// matrix is reordered by itself: for {2, 2} the solver's 1, 2, 3, 4 becomes 1, 3, 2, 4.
void copyVariableValues(double* dst, const double* src, const std::vector<int>& shape) {
    const std::size_t r = shape.size();
    if (r < 2) {
        std::copy(src, src + elementCount(shape), dst);
        return;
    }
    const auto rows = static_cast<std::size_t>(shape[r - 2]), cols = static_cast<std::size_t>(shape[r - 1]);
    const std::size_t block = rows * cols;
    // An empty matrix has nothing to copy and would make the division below divide by zero.
    if (block == 0) return;
    // For {5, 2, 3} a block has 6 of the 30 elements, which gives 5 blocks.
    const std::uint64_t blocks = elementCount(shape) / block;
    for (std::uint64_t b = 0; b < blocks; ++b)
        colMajorToRowMajor(dst + b * block, src + b * block, static_cast<int>(rows), static_cast<int>(cols));
}

// Walks the directory and the buffers in step. A variable with neither vector nor scalar values
// leaves its buffer untouched.
void copyValues(const ZQSolution& sol, const VarDirectory& dir, const std::map<int, ENodeHeader>& decl,
                SolveResult* result) {
    if (!result->buffers) return;
    int slot = 0;
    for (const auto& [index, mem] : dir.memories) {
        // One buffer per used variable, in ascending variable order.
        if (slot >= result->slotCount) break;
        // The slot advances even for a null buffer, so skipping one variable does not shift the
        // ones after it.
        double* dst = result->buffers[slot++];
        if (!dst) continue;
        const std::vector<int>& shape = decl.at(index).shape;
        if (auto v = sol.vectorValues.find(mem); v != sol.vectorValues.end()) {
            const std::vector<double>& values = v->second;
            // Reordering needs exactly the declared number of values, so a matrix of another size
            // is not written. Below two dimensions the common leading part is copied.
            if (values.size() == elementCount(shape)) copyVariableValues(dst, values.data(), shape);
            else if (shape.size() < 2) std::copy_n(values.data(), std::min<std::size_t>(values.size(), elementCount(shape)), dst);
            continue;
        }
        if (auto s = sol.scalarValues.find(mem); s != sol.scalarValues.end()) dst[0] = s->second;
    }
}

}  // namespace zq
