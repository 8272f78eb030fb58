/*
 * Saves and loads a ComputeRecord as labelled text lines, gives ProximalFunction its shared
 * behaviour over the list vars, and answers classification questions about functions. The reader
 * consumes exactly the line order the writer emits, so the two must change together. The variable
 * methods work on views into memories: some walk vars as listed, others first gather the ranges by
 * memory through mergedVars. The predicates at the end take a possibly null pointer, answer false
 * for null, and rest on proxClass, asBasicPFun or asBatchScalar; the two that take a function list
 * build on mergedVars and these predicates.
 */
#include "prox/ProximalFunction.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include "prox/BasicPFun.h"
#include "prox/ErrorSites.h"
#include "prox/GeometryShapes.h"
#include "vars/FunctionNames.h"
#include "vars/MemSet.h"
#include "vars/VarIndexMap.h"

namespace zq {

// ---- ComputeRecord -----------------------------------------------------------

namespace {

bool sameDoubles(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;  // a NaN never matches
    }
    return true;
}

// An empty list still produces its newline. ComputeRecord::read takes one line per list, so
// dropping the blank line would shift each line after it.
template <class T>
void writeList(std::ostream& os, const std::vector<T>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) os << ", ";
        os << v[i];
    }
    os << '\n';
}

// Text after the first ':' with leading blanks removed; empty without ':'.
std::string labelValue(const std::string& line) {
    auto p = line.find(':');
    if (p == std::string::npos) return {};
    auto s = line.find_first_not_of(" \t", p + 1);
    return s == std::string::npos ? std::string() : line.substr(s);
}

// Carriage returns count as blanks, so a record with CRLF line ends still matches its separators
// and braces. It also removes the blank that write leaves after the opening brace.
std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool nextLine(std::istream& is, std::string& line) {
    return static_cast<bool>(std::getline(is, line));
}

[[noreturn]] void badRecord(const std::string& what) {
    throw std::invalid_argument("ComputeRecord::read: " + what);
}

// Reads the leading integer and ignores what follows it, so "12x" gives 12. A token without
// digits, the empty string included, leaves end at the start and is refused. errno is cleared
// first because strtol sets it on overflow but does not reset it on success.
long parseLong(const std::string& tok) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(tok.c_str(), &end, 10);
    if (end == tok.c_str() || errno == ERANGE) badRecord("not an integer: \"" + tok + "\"");
    return v;
}

// The tokens of a list line, commas read as blanks.
std::vector<std::string> listTokens(std::string line) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

}  // namespace

// The measured time and memory use do not take part, so two runs of the same problem can match. An
// object equals itself through the address test even when it holds a NaN, while a copy of it does
// not.
bool ComputeRecord::operator==(const ComputeRecord& o) const {
    if (this == &o) return true;
    if (name != o.name || tag1 != o.tag1 || tag2 != o.tag2) return false;
    if (optionData.size() != o.optionData.size()) return false;
    for (std::size_t k = 0; k < optionData.size(); ++k) {
        const auto& x = optionData[k];
        const auto& y = o.optionData[k];
        if (x.colPtr != y.colPtr || x.rowIdx != y.rowIdx || !sameDoubles(x.values, y.values)) {
            return false;
        }
    }
    return true;
}

// The tags are not written. Labels, separators and the number of lines per datum are what read
// checks, in this order.
std::ostream& ComputeRecord::write(std::ostream& os) const {
    os << "name: " << name << '\n';
    os << "compute_sec_time: " << compute_sec_time << '\n';
    os << "mem_usage: " << mem_usage << '\n';
    os << "---------------------\n";
    os << "Option Data Num: " << optionData.size() << '\n';
    for (const auto& d : optionData) {
        os << "{ \n";
        // An empty colPtr takes the short form, a header with two zeros and no list lines. It also
        // keeps colPtr.size() - 1 below from wrapping around at zero.
        if (d.colPtr.empty()) {
            os << d.matType << ", " << 0 << ", " << 0 << '\n';
        } else {
            // No blank follows the colons, which lets read split this line into exactly four
            // tokens. With colPtr 0, 2, 3 and three entries in each other list it says col:2,
            // nnz:3, nnx:3.
            os << "mat_type:" << d.matType << ", col:" << (d.colPtr.size() - 1)
               << ", nnz:" << d.rowIdx.size() << ", nnx:" << d.values.size() << '\n';
            writeList(os, d.colPtr);
            writeList(os, d.rowIdx);
            writeList(os, d.values);
        }
        os << "}\n";
    }
    os << "---------------------\n";
    return os;
}

// Throws std::invalid_argument on malformed structure. The data are collected in a local list and
// moved in at the end, so a failure leaves optionData empty, not half filled; name and the two
// measurements may already hold the new values by then. The tags keep their old values.
void ComputeRecord::read(std::istream& is) {
    optionData.clear();
    std::vector<ProxArgIndex> data;
    std::string line;
    // The label must stand at the very start of the line: rfind with position 0 tests that one
    // place and does not search further.
    auto expectLabel = [&](const char* label) {
        if (!nextLine(is, line) || line.rfind(label, 0) != 0) {
            badRecord(std::string("expected \"") + label + "\"");
        }
        return labelValue(line);
    };
    {
        // Extraction stops at the first blank, so only the first word of the label's value becomes
        // the name; an empty value gives an empty name.
        std::istringstream w(expectLabel("name:"));
        std::string word;
        w >> word;
        name = word;
    }
    // Unlike the counts, these two are not checked: text that is no number reads as 0.
    compute_sec_time = std::strtod(expectLabel("compute_sec_time:").c_str(), nullptr);
    mem_usage = std::strtod(expectLabel("mem_usage:").c_str(), nullptr);
    if (!nextLine(is, line) || trimmed(line) != "---------------------") badRecord("expected separator");
    long count = parseLong(expectLabel("Option Data Num:"));
    if (count < 0) badRecord("negative option count");
    for (long k = 0; k < count; ++k) {
        if (!nextLine(is, line) || trimmed(line) != "{") badRecord("expected \"{ \"");
        if (!nextLine(is, line)) badRecord("missing datum header");
        ProxArgIndex d;
        if (line.rfind("mat_type:", 0) == 0) {
            // Each count is the text after its ':'; the lists that follow must
            // hold exactly that many entries, so no count can drive a large
            // allocation on its own.
            auto toks = listTokens(line);
            if (toks.size() != 4) badRecord("bad datum header");
            long vals[4];
            // The position of a token decides its meaning; past mat_type the label words are not
            // compared. A token without ':' yields an empty text, which parseLong refuses.
            for (int i = 0; i < 4; ++i) vals[i] = parseLong(labelValue(toks[i]));
            d.matType = static_cast<std::int32_t>(vals[0]);
            // Column pointers have one entry more than there are columns: col:2 asks for three
            // entries in the first list.
            long expect[3] = {vals[1] + 1, vals[2], vals[3]};
            std::vector<std::string> lists[3];
            for (int i = 0; i < 3; ++i) {
                if (!nextLine(is, line)) badRecord("missing list line");
                lists[i] = listTokens(line);
                if (expect[i] < 0 || static_cast<long>(lists[i].size()) != expect[i]) {
                    badRecord("list length differs from its count");
                }
            }
            for (const auto& t : lists[0]) d.colPtr.push_back(static_cast<int>(parseLong(t)));
            for (const auto& t : lists[1]) d.rowIdx.push_back(static_cast<int>(parseLong(t)));
            for (const auto& t : lists[2]) d.values.push_back(std::strtod(t.c_str(), nullptr));
        } else {
            // The short form: only the matrix type is taken, and the datum keeps its three lists
            // empty.
            auto toks = listTokens(line);
            if (toks.empty()) badRecord("bad datum header");
            d.matType = static_cast<std::int32_t>(parseLong(toks[0]));
        }
        if (!nextLine(is, line) || trimmed(line) != "}") badRecord("expected \"}\"");
        data.push_back(std::move(d));
    }
    if (!nextLine(is, line) || trimmed(line) != "---------------------") badRecord("expected separator");
    optionData = std::move(data);
}

// ---- ProximalFunction ----------------------------------------------------------

std::ostream& ProximalFunction::dump(std::ostream& os, DumpContext ctx) const {
    // Written as a negated equality so that a NaN weight is printed too. A weight of 2 puts "2*"
    // before the function's own text.
    if (!(weight == 1.0)) os << weight << "*";
    return print(os, ctx);
}

namespace {

// The scalar views hand the vector function a pointer to a single number, so an operator that runs
// over more elements would reach past it.
void requireOneElement(const ProximalFunction& f) {
    if (f.operatorElements() > 1) {
        throw DimConsistentException(prox_error::kProximalFunction,
                                     "scalar view of a function with more than one element");
    }
}

template <class T>
ScalarFun<T> scalarValueView(const ProximalFunction& f) {
    // The check and the fetch of the vector function happen once, when the view is made; later
    // calls only run the captured function.
    requireOneElement(f);
    return [fn = f.getVecFun<T>()](T x) { return fn(&x); };
}

// The vector operator overwrites its argument, so the value goes through a one-element buffer and
// the result is read back from there.
template <class T>
ScalarProxFun<T> scalarProxView(const ProximalFunction& f) {
    requireOneElement(f);
    return [fn = f.getVecProxFun<T>()](T lambda, T v) {
        T buf[1] = {v};
        fn(lambda, buf);
        return buf[0];
    };
}

}  // namespace

std::unique_ptr<BlockGeometry> ProximalFunction::geometry(int length) const { return unknownGeometry(length); }

// Compares dynamic types alone; weights, variables and parameters are not looked at here.
bool ProximalFunction::batchesWith(const ProximalFunction& other) const { return typeid(*this) == typeid(other); }

DScalarFun ProximalFunction::getDFun() const { return scalarValueView<double>(*this); }
SScalarFun ProximalFunction::getSFun() const { return scalarValueView<float>(*this); }
DScalarProxFun ProximalFunction::getDProxFun() const { return scalarProxView<double>(*this); }
SScalarProxFun ProximalFunction::getSProxFun() const { return scalarProxView<float>(*this); }

Var ProximalFunction::mainVar() const { return vars.empty() ? Var() : vars.front(); }

// On an empty list this overload appends a default Var, so the size of vars goes from 0 to 1. The
// const overload returns an empty Var and leaves the list as it was.
Var ProximalFunction::mainVar() {
    if (vars.empty()) vars.emplace_back();
    return vars.front();
}

// Adds up the entries as listed, so a variable that appears twice is counted twice.
int ProximalFunction::numElements() const {
    int n = 0;
    for (const auto& v : vars) n += v.rows() * v.cols();
    return n;
}

int ProximalFunction::maxVarRows() const {
    int m = 0;
    for (const auto& v : vars) m = std::max(m, v.rows());
    return m;
}

// Offset of the first variable on the memory with this key, with the variables laid end to end in
// list order. After a 2 by 3 view, a 4 by 1 view on another memory starts at 6. An id of -1 asks
// for the first Var without a view; such entries take up no room. The result is -1 when nothing
// matches.
int ProximalFunction::varOffset(std::int64_t id) const {
    int offset = 0;
    for (const auto& v : vars) {
        if (!v.hasView()) {
            if (id == -1) return offset;
            continue;
        }
        if (static_cast<std::int64_t>(v.memory().keyIndex()) == id) return offset;
        offset += v.rows() * v.cols();
    }
    return -1;
}

bool ProximalFunction::hasVar(const Var& v) const {
    return std::any_of(vars.begin(), vars.end(), [&](const Var& x) { return x == v; });
}

bool ProximalFunction::usesMemory(const Memory& m) const {
    return std::any_of(vars.begin(), vars.end(), [&](const Var& x) { return x.memory() == m; });
}

void ProximalFunction::replaceMemory(const Memory& from, const Memory& to) {
    for (auto& v : vars) {
        if (v.hasView() && v.memory() == from) v.replaceMemory(from, to);
    }
}

void ProximalFunction::replaceVar(const Var& from, const Var& to) {
    for (auto& v : vars) {
        if (v == from) v = to;
    }
}

// Ranges after the first index are not hashed, so views that differ only there collide and
// equality has to tell them apart. Equal variables must agree on every folded field, or a hashed
// lookup would miss them.
std::size_t ProximalFunction::VarHash::operator()(const Var& v) const noexcept {
    std::uint64_t h = 0;
    auto fold = [&h](std::uint64_t x) { h ^= x + 0x9e3779b9ull + (h << 6) + (h >> 2); };
    if (!v.hasView()) return 0;
    fold(v.memory().keyWord());
    fold(v.view->firstIndex());
    fold(static_cast<std::uint64_t>(static_cast<std::int64_t>(v.rows())));
    fold(static_cast<std::uint64_t>(static_cast<std::int64_t>(v.cols())));
    return static_cast<std::size_t>(h);
}

void ProximalFunction::remapMemories(const MemoryMap& map) {
    // The lookups go by the variables as they stood before the first replacement, since
    // replaceMemory edits vars during the loop.
    const std::vector<Var> copy = vars;
    for (const auto& v : copy) {
        auto it = map.find(v.memory());
        if (it != map.end()) replaceMemory(it->first, it->second);
    }
}

void ProximalFunction::remapVars(const VarMap& map) {
    const std::vector<Var> copy = vars;
    for (const auto& v : copy) {
        auto it = map.find(v);
        if (it != map.end()) replaceVar(it->first, it->second);
    }
}

// Each view is tested against those before it and added afterwards; adding first would make it
// collide with itself. A view listed twice gives false, and an empty list gives true.
bool ProximalFunction::varsDisjoint() const {
    VarIndexMap seen;
    for (const auto& v : vars) {
        if (!v.hasView()) continue;
        if (seen.intersects(v)) return false;
        seen.add(v);
    }
    return true;
}

namespace {

// Accepts a single range from 0 to the memory's size, so callers have to join adjoining pieces
// first: for size 6, the pieces 0 to 3 and 3 to 6 are refused as two ranges.
bool isWholeRange(const RangeList& list, const Memory& m) {
    return list.size() == 1 && list[0].start == 0 &&
           list[0].end == static_cast<std::uint64_t>(m.size);
}

}  // namespace

// Walks vars in runs that share a memory, and each run must cover its memory completely. Variables
// on one memory therefore have to stand next to each other: halves of it separated by a variable
// on another memory give false. An empty list gives false as well.
bool ProximalFunction::coversWholeMemory() const {
    if (vars.empty()) return false;
    const Memory* current = nullptr;  // no valid Memory yet
    RangeList list;
    for (const auto& v : vars) {
        const Memory& m = v.memory();
        const bool haveCurrent = current && current->isValid();
        // The memory changes here, so the finished run is judged before its ranges are dropped.
        if (haveCurrent && m != *current) {
            compactRanges(list);
            if (!isWholeRange(list, *current)) return false;
            list.clear();
        }
        if (!haveCurrent || m != *current) current = &m;
        RangeList r = v.normalizedRanges();
        list.insert(list.end(), r.begin(), r.end());
    }
    // The loop judges a run only when the next one begins, so the last run is judged here.
    compactRanges(list);
    return current && isWholeRange(list, *current);
}

// Returns one Var per memory, holding the union of the ranges viewed in it. The order follows the
// map's ordering of Memory, not the order of vars, and entries without a view are left out.
std::vector<Var> ProximalFunction::mergedVars() const {
    std::map<Memory, RangeList> perMemory;
    for (const auto& v : vars) {
        if (!v.hasView()) continue;
        RangeList r = v.normalizedRanges();
        auto& list = perMemory[v.memory()];
        list.insert(list.end(), r.begin(), r.end());
    }
    std::vector<Var> out;
    out.reserve(perMemory.size());
    for (auto& [m, list] : perMemory) {
        // The merge expects sorted input, and the ranges arrive here in the order of vars.
        sortRanges(list);
        mergeSortedRanges(list);
        out.emplace_back(m, list);
    }
    return out;
}

bool ProximalFunction::containsVar(const Var& v) const {
    std::vector<Var> viewed;
    for (const auto& x : vars) {
        if (x.hasView()) viewed.push_back(x);  // a Var without a view holds no element
    }
    return contain(viewed, v);
}

// Order counts: the same variables listed in a different sequence do not match.
bool ProximalFunction::sameAs(const ProximalFunction& o) const {
    if (this == &o) return true;
    if (record != o.record || vars.size() != o.vars.size()) return false;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (!(vars[i] == o.vars[i])) return false;
    }
    return true;
}

// ---- classification ------------------------------------------------------------

namespace {

const ProximalFunction* stripWrappers(const ProximalFunction* f) {
    // A wrapper answers the function it holds; the shared pointer it returns
    // keeps pointing at an object the wrapper owns, so the raw pointer stays
    // valid while the outer function lives.
    while (f) {
        auto inner = f->wrappedFunction();
        if (!inner) return f;
        f = inner.get();
    }
    return nullptr;
}

bool isLogDetOrProjection(const ProximalFunction* f) {
    if (!f) return false;
    auto c = f->proxClass();
    return c == ProxClass::LogDetFamily || c == ProxClass::SemidefiniteProjection;
}

}  // namespace

// Looks through wrappers first, so a wrapped square counts as quadratic. Among basic functions,
// the affine ones and the square and identity kinds qualify.
bool isQuadraticFunction(const ProximalFunction* f) {
    f = stripWrappers(f);
    if (!f) return false;
    if (f->proxClass() == ProxClass::Quadratic) return true;
    if (const auto* b = f->asBasicPFun()) {
        return b->isAffine() || b->kind == PFUN_SQUARE || b->kind == PFUN_IDENTITY;
    }
    return false;
}

bool isQuadraticFunction(const ProxFunPtr& f) { return isQuadraticFunction(f.get()); }

bool isBatchScalar(const ProximalFunction* f) {
    return f && f->asBatchScalar() != nullptr;
}

bool isBatchScalar(const ProxFunPtr& f) { return isBatchScalar(f.get()); }

bool isSymmetricMatrixFunction(const ProximalFunction* f) { return isLogDetOrProjection(f); }

bool isSpectralDomainFunction(const ProximalFunction* f) { return isLogDetOrProjection(f); }

// Holds for the log-det family and for projection onto the positive cone, but not for projection
// onto the negative one.
bool domainImpliesPSD(const ProximalFunction* f) {
    if (!f) return false;
    return f->proxClass() == ProxClass::LogDetFamily || isPSDProjection(f);
}

bool domainImpliesNSD(const ProximalFunction*) { return false; }

// Together with isNSDProjection this splits the semidefinite projections by cone: for such a
// function exactly one of the two is true.
bool isPSDProjection(const ProximalFunction* f) {
    return f && f->proxClass() == ProxClass::SemidefiniteProjection && f->projectsOntoPositiveCone();
}

bool isNSDProjection(const ProximalFunction* f) {
    return f && f->proxClass() == ProxClass::SemidefiniteProjection && !f->projectsOntoPositiveCone();
}

// Variable bounds count only if at least one is reported finite; a bound indicator without one
// leaves the domain open.
bool restrictsDomain(const ProximalFunction* f) {
    if (!f) return false;
    if (isSymmetricMatrixFunction(f)) return true;
    return f->proxClass() == ProxClass::VarBoundIndicator && f->hasFiniteBound();
}

bool isIndicatorFunction(const ProximalFunction* f) {
    if (!f) return false;
    // For a basic function the kind alone decides, and proxClass is not consulted.
    if (const auto* b = f->asBasicPFun()) return isIndicatorPFunKind(static_cast<unsigned>(b->kind));
    auto c = f->proxClass();
    return c == ProxClass::HyperPlaneIndicator || c == ProxClass::VarBoundIndicator;
}

// True only for a linear basic function of one 1 by 1 variable that itself equals an entry of the
// list.
bool isLinearScalarTermOn(const ProximalFunction* f, const std::vector<Var>& list) {
    if (!f || f->vars.size() != 1) return false;
    const Var& v = f->vars.front();
    if (v.rows() != 1 || v.cols() != 1) return false;
    const auto* b = f->asBasicPFun();
    if (!b) return false;
    bool listed = std::any_of(list.begin(), list.end(), [&](const Var& x) { return x == v; });
    return listed && b->isLinear();
}

// One counterexample decides: a function that has v among its merged variables and is not
// quadratic. Null entries and functions without v are passed over, so an empty list gives true.
// Views that together make up v count as a use of v, because the comparison is made after merging.
bool functionsUseVarQuadratically(const ProxFunList& fs, const Var& v) {
    for (const auto& f : fs) {
        if (!f) continue;
        auto merged = f->mergedVars();
        bool uses = std::any_of(merged.begin(), merged.end(), [&](const Var& x) { return x == v; });
        if (uses && !isQuadraticFunction(f)) return false;
    }
    return true;
}

// A function whose sole merged variable is v must be a batch scalar one. If v appears beside other
// variables the function couples them, so the answer is false whatever its type.
bool functionsUseVarSeparably(const ProxFunList& fs, const Var& v) {
    for (const auto& f : fs) {
        if (!f) continue;
        auto merged = f->mergedVars();
        if (merged.size() == 1 && merged.front() == v) {
            if (!isBatchScalar(f)) return false;
            continue;
        }
        if (std::any_of(merged.begin(), merged.end(), [&](const Var& x) { return x == v; })) {
            return false;
        }
    }
    return true;
}

// Changes the function object itself, not a copy, and factors accumulate: a weight of 2 scaled by
// 3 becomes 6. A null pointer passes through unchanged.
ProxFunPtr scaleWeight(ProxFunPtr&& f, double factor) {
    if (f) f->weight *= factor;
    return std::move(f);
}

}  // namespace zq
