#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/ModelFile.h"
#include "sdk/SdkModel.h"

namespace {

const char* const kOperatorNames[] = {"NOP", "NEG", "TRS", "SLC", "RSP", "ADD",
                                      "SUB", "MUL", "DIV", "MML", "POW"};
const char* const kSenseNames[] = {"LE", "EQ", "GE", "NSD", "PSD"};
const char* const kSections[] = {"CONSTR", "EXPR", "VAR", "PARAM", "RANGE", "SHAPE", "DENSE", "SPARSE"};
enum Section { CONSTR, EXPR, VAR, PARAM, RANGE, SHAPE, DENSE, SPARSE, SECTION_COUNT };
constexpr int kPowerFunction = 203;
constexpr const char* kPowerFunctionName = "PWR";

int kindOfLetter(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const char* letters = "RASDPVE";
    const char* p = std::strchr(letters, c);
    return (p && c) ? static_cast<int>(p - letters) : -1;
}

bool tokenStartsWith(const char* tok, int len, const char* word, bool ignoreCase) {
    const int n = static_cast<int>(std::strlen(word));
    if (len < n) return false;
    for (int i = 0; i < n; ++i) {
        char a = tok[i], b = word[i];
        if (ignoreCase) {
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
            if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        }
        if (a != b) return false;
    }
    return true;
}

class ModelReader {
public:
    ModelReader(SdkModel& m, ADMM::IStream& in) : m_(m), in_(in) {}

    int read() {
        if (int code = header()) return code;
        for (;;) {
            if (needLine_ && !nextLine()) break;
            needLine_ = true;
            if (line_.length() == 0 || line_.firstNonBlank() != 0) return ADMM_IO_BAD_FIELD;
            int section = -1;
            for (int s = 0; s < SECTION_COUNT && section < 0; ++s)
                if (line_.matchPrefix(kSections[s], true)) section = s;
            if (section < 0) return ADMM_IO_BAD_FIELD;
            // One section of each kind: references are resolved per section.
            if (seen_[section]) return ADMM_IO_BAD_FIELD;
            seen_[section] = true;
            if (int code = runSection(section)) return code;
        }
        if (in_.failed()) return ADMM_IO_ERROR;
        if (int code = validate()) return code;
        const int exprs = m_.store->rowCount(TABLE_EXPR);
        for (int e = 0; e < exprs; ++e)
            if (int code = m_.refreshExpr(e)) return code;
        return ADMM_OKAY;
    }

private:
    // A line cut short by a read error is not parsed: the input has failed.
    bool nextLine() { return readLine(in_, line_) && !in_.failed(); }

    int header() {
        if (!nextLine()) return in_.failed() ? ADMM_IO_ERROR : ADMM_UNEXPECTED_EOF;
        int start, len;
        if (!line_.nextToken(start, len) || !tokenIs(start, len, "MODEL")) return ADMM_IO_BAD_FIELD;
        if (line_.nextToken(start, len)) {
            const std::string name(line_.data() + start, static_cast<std::size_t>(len));
            if (int code = m_.setName(name.c_str())) return code;
        }
        if (!nextLine()) {
            needLine_ = true;
            atEof_ = true;
            return in_.failed() ? ADMM_IO_ERROR : ADMM_OKAY;
        }
        if (line_.length() == 0 || line_.firstNonBlank() == 0) {
            needLine_ = false;
            return ADMM_OKAY;
        }
        if (!line_.nextToken(start, len)) return ADMM_IO_BAD_FIELD;
        const char* tok = line_.data() + start;
        if (tokenStartsWith(tok, len, "MIN", true)) m_.sense = 1;
        else if (tokenStartsWith(tok, len, "MAX", true)) m_.sense = -1;
        else return ADMM_IO_BAD_FIELD;
        int kind, ordinal;
        if (!readRef(kind, ordinal) || kind != ADMM_KIND_E) return ADMM_IO_BAD_FIELD;
        m_.objective = ordinal;
        hasObjective_ = true;
        return ADMM_OKAY;
    }

    bool tokenIs(int start, int len, const char* word) const {
        return len == static_cast<int>(std::strlen(word)) &&
               tokenStartsWith(line_.data() + start, len, word, true);
    }

    bool readRef(int& kind, int& ordinal) {
        line_.skipSpaces();
        char c;
        if (!line_.getChar(c)) return false;
        kind = kindOfLetter(c);
        if (kind < 0) return false;
        if (!line_.parseInt(ordinal) || ordinal < 0) return false;
        line_.skipSpaces();
        return true;
    }

    int readShape(SdkShape& shape) {
        shape = SdkShape();
        line_.skipSpaces();
        char c;
        if (!line_.getChar(c) || c != '(') return ADMM_IO_BAD_SHAPE;
        for (;;) {
            int dim;
            if (!line_.parseIntPrefix(dim)) {
                line_.skipSpaces();
                if (!line_.getChar(c) || c != ')') return ADMM_IO_BAD_SHAPE;
                line_.skipSpaces();
                return sdk::checkElementCount(shape, sdk::kMaxTensorElements);
            }
            if (dim < 0) return ADMM_IO_BAD_SHAPE;
            shape.push(dim);
            int start, len;
            if (!line_.nextToken(start, len) || len != 1) return ADMM_IO_BAD_SHAPE;
            if (line_.data()[start] == ')') return sdk::checkElementCount(shape, sdk::kMaxTensorElements);
            if (line_.data()[start] != ',') return ADMM_IO_BAD_SHAPE;
        }
    }

    int runSection(int section) {
        denseHeaders_ = true;
        for (;;) {
            if (!nextLine()) {
                if (in_.failed()) return ADMM_IO_ERROR;
                return endSection(section);
            }
            if (line_.length() == 0 || line_.firstNonBlank() == 0) {
                needLine_ = false;
                return endSection(section);
            }
            if (int code = entry(section)) return code;
        }
    }

    int entry(int section) {
        switch (section) {
            case CONSTR: return constrEntry();
            case EXPR: return exprEntry();
            case VAR: return namedEntry(false);
            case PARAM: return namedEntry(true);
            case RANGE: return rangeEntry();
            case SHAPE: {
                SdkShape shape;
                if (int code = readShape(shape)) return code;
                int index;
                if (int code = m_.store->appendShape(shape, index)) return code;
                shapeRows_.push_back(index);
                return ADMM_OKAY;
            }
            case DENSE: return denseEntry();
            default: return sparseEntry();
        }
    }

    int constrEntry() {
        int start, len;
        if (!line_.nextToken(start, len)) return ADMM_IO_BAD_FIELD;
        int sense = -1;
        for (int s = 0; s < 5 && sense < 0; ++s)
            if (tokenStartsWith(line_.data() + start, len, kSenseNames[s], true) &&
                (s < 3 || len >= 3))
                sense = s;
        // "NSD" and "PSD" share no two-letter prefix with the others.
        if (sense < 0) {
            if (tokenStartsWith(line_.data() + start, len, "NS", true)) sense = ADMM_NSD;
            else if (tokenStartsWith(line_.data() + start, len, "PS", true)) sense = ADMM_PSD;
        }
        if (sense < 0) return ADMM_IO_BAD_FIELD;
        int lk, li, rk, ri;
        if (!readRef(lk, li) || !readRef(rk, ri)) return ADMM_IO_BAD_FIELD;
        m_.constraints.push_back({li, lk, ri, rk, sense});
        return ADMM_OKAY;
    }

    int exprEntry() {
        int start, len;
        if (!line_.nextToken(start, len)) return ADMM_IO_BAD_FIELD;
        const char* tok = line_.data() + start;
        int code = -1;
        for (int op = 0; op <= ADMM_OP_POW && code < 0; ++op)
            if (tokenStartsWith(tok, len, kOperatorNames[op], true)) code = op;
        if (code < 0 && tokenStartsWith(tok, len, kPowerFunctionName, false)) code = kPowerFunction;
        if (code < 0)
            for (const auto& [c, info] : FunctionCatalog::instance().entries())
                if (info.tag[0] && tokenStartsWith(tok, len, info.tag, false)) {
                    code = c;
                    break;
                }
        if (code < 0) return ADMM_IO_BAD_FIELD;
        std::vector<int> kinds, ordinals;
        const int self = m_.store->rowCount(TABLE_EXPR);
        while (!line_.atEnd()) {
            int kind, ordinal;
            if (!readRef(kind, ordinal)) return ADMM_IO_BAD_FIELD;
            // An expression refers to earlier ones only: no cycles.
            if (kind == ADMM_KIND_E && ordinal >= self) return ADMM_IO_BAD_FIELD;
            kinds.push_back(kind);
            ordinals.push_back(ordinal);
        }
        const int n = static_cast<int>(kinds.size());
        const int arity = code <= ADMM_OP_POW ? (code <= ADMM_OP_TRS ? 1 : 2) : code / 100;
        if (arity != 9 && n != arity) return ADMM_BAD_ARG_NUM;
        if (arity == 9 && n < 1) return ADMM_BAD_ARG_NUM;
        const int first = m_.store->rowCount(TABLE_OPERAND);
        for (int i = 0; i < n; ++i) {
            int row;
            if (int rc = m_.store->appendOperand(ordinals[static_cast<std::size_t>(i)],
                                                 kinds[static_cast<std::size_t>(i)], row))
                return rc;
            pending_.push_back(kinds[static_cast<std::size_t>(i)] == ADMM_KIND_R ||
                               kinds[static_cast<std::size_t>(i)] == ADMM_KIND_A);
        }
        int index;
        return m_.store->appendExpr(0, 0, code, n, first, index);
    }

    int namedEntry(bool param) {
        SdkShape shape;
        if (int code = readShape(shape)) return code;
        if (int code = sdk::checkElementCount(shape)) return code;
        int attrs, start, len;
        if (!line_.parseInt(attrs)) return ADMM_IO_BAD_FIELD;
        if (!line_.nextToken(start, len)) return ADMM_IO_BAD_FIELD;
        const std::string name(line_.data() + start, static_cast<std::size_t>(len));
        int shapeIndex, index;
        // The rule of the C interface; a leading "$" is read back, as the
        // writer writes the generated names of unnamed variables.
        if (!ModelStore::isValidName(name.c_str())) return ADMM_INVALID_NAME;
        if (param) {
            int existing;
            if (m_.store->findParam(name.c_str(), existing) == ADMM_OKAY) return ADMM_NAME_DUPLICATED;
        } else if (m_.store->findVar(name.c_str()) >= 0) {
            return ADMM_NAME_DUPLICATED;
        }
        if (int code = m_.store->appendShape(shape, shapeIndex)) return code;
        if (param) return m_.store->appendParam(shapeIndex, name.c_str(), attrs, index);
        return m_.store->appendVar(shapeIndex, name.c_str(), attrs, index);
    }

    int rangeEntry() {
        SliceRow row;
        if (!line_.parseInt(row.start) || !line_.parseInt(row.stop) || !line_.parseInt(row.step) ||
            !line_.parseInt(row.hasnext) || (row.hasnext != 0 && row.hasnext != 1))
            return ADMM_IO_BAD_FIELD;
        int index;
        if (int code = m_.store->appendSliceRow(row, index)) return code;
        if (startsNewRange_) rangeRows_.push_back(index);
        startsNewRange_ = row.hasnext == 0;
        lastHasNext_ = row.hasnext;
        return ADMM_OKAY;
    }

    // A header line of the data sections starts with its shape, "(...)". A
    // line of blanks has no first character to look at.
    bool opensWithShape() const {
        const int first = line_.firstNonBlank();
        return first < line_.length() && line_.data()[first] == '(';
    }

    int denseEntry() {
        if (denseHeaders_ && opensWithShape()) {
            SdkShape shape;
            if (int code = readShape(shape)) return code;
            if (int code = sdk::checkElementCount(shape)) return code;
            int start, shapeIndex, index;
            if (!line_.parseInt(start) || start < 0) return ADMM_IO_BAD_FIELD;
            if (int code = m_.store->appendShape(shape, shapeIndex)) return code;
            return m_.store->appendDense(shapeIndex, start, index);
        }
        denseHeaders_ = false;
        line_.skipSpaces();
        while (!line_.atEnd()) {
            double v;
            if (!line_.parseDouble(v)) return ADMM_IO_BAD_FIELD;
            line_.skipSpaces();
            int first;
            if (int code = m_.store->appendData(&v, 1, first)) return code;
        }
        return ADMM_OKAY;
    }

    int sparseEntry() {
        if (denseHeaders_ && opensWithShape()) {
            SdkShape shape;
            if (int code = readShape(shape)) return code;
            int count, start, shapeIndex, index;
            if (!line_.parseInt(count) || !line_.parseInt(start) || count < 0 || start < 0)
                return ADMM_IO_BAD_FIELD;
            if (int code = m_.store->appendShape(shape, shapeIndex)) return code;
            return m_.store->appendSparse(shapeIndex, count, start, index);
        }
        denseHeaders_ = false;
        line_.skipSpaces();
        while (!line_.atEnd()) {
            long long ind;
            double v;
            if (!line_.parseInt64(ind)) return ADMM_IO_BAD_FIELD;
            if (ind < 0) return ADMM_INVALID_IDX;
            if (!line_.parseDouble(v)) return ADMM_IO_BAD_FIELD;
            line_.skipSpaces();
            int row;
            if (int code = m_.store->appendEntry(ind, v, row)) return code;
        }
        return ADMM_OKAY;
    }

    // Maps the file's range or shape ordinals of the operands (and of the
    // constraint sides, for shapes) to store rows.
    int endSection(int section) {
        if (section != RANGE && section != SHAPE) return ADMM_OKAY;
        if (section == RANGE && lastHasNext_ != 0) return ADMM_IO_BAD_FIELD;  // unterminated range
        const int kind = section == RANGE ? ADMM_KIND_R : ADMM_KIND_A;
        const std::vector<int>& rows = section == RANGE ? rangeRows_ : shapeRows_;
        auto map = [&](int& ordinal) {
            if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= rows.size()) return false;
            ordinal = rows[static_cast<std::size_t>(ordinal)];
            return true;
        };
        for (std::size_t r = 0; r < pending_.size(); ++r) {
            if (!pending_[r]) continue;
            OperandRow op;
            m_.store->operandAt(static_cast<int>(r), op);
            if (op.type != kind) continue;
            int ordinal = op.ref;
            if (!map(ordinal)) return ADMM_IO_BAD_FIELD;
            if (int code = m_.store->setOperand(static_cast<int>(r), kind, ordinal)) return code;
            pending_[r] = false;
        }
        if (kind == ADMM_KIND_A)
            for (SdkConstraint& c : m_.constraints) {
                if (c.lhsKind == kind && !map(c.lhsIndex)) return ADMM_IO_BAD_FIELD;
                if (c.rhsKind == kind && !map(c.rhsIndex)) return ADMM_IO_BAD_FIELD;
            }
        shapesMapped_ = shapesMapped_ || kind == ADMM_KIND_A;
        return ADMM_OKAY;
    }

    bool refValid(int kind, int index) const {
        const ModelStore& s = *m_.store;
        switch (kind) {
            case ADMM_KIND_S: return index >= 0 && index < s.rowCount(TABLE_SPARSE);
            case ADMM_KIND_D: return index >= 0 && index < s.rowCount(TABLE_DENSE);
            case ADMM_KIND_P: return index >= 0 && index < s.rowCount(TABLE_PARAM);
            case ADMM_KIND_V: return index >= 0 && index < s.rowCount(TABLE_VAR);
            case ADMM_KIND_E: return index >= 0 && index < s.rowCount(TABLE_EXPR);
            default: return false;
        }
    }

    // Every reference, start and count of the file must name what the file
    // holds before anything reads through it.
    int validate() {
        const ModelStore& s = *m_.store;
        if (hasObjective_ && !refValid(ADMM_KIND_E, m_.objective)) return ADMM_IO_BAD_FIELD;
        for (const SdkConstraint& c : m_.constraints) {
            if (c.lhsKind == ADMM_KIND_R || c.rhsKind == ADMM_KIND_R) return ADMM_IO_BAD_FIELD;
            if (c.lhsKind == ADMM_KIND_A ? !shapesMapped_ : !refValid(c.lhsKind, c.lhsIndex))
                return ADMM_IO_BAD_FIELD;
            if (c.rhsKind == ADMM_KIND_A ? !shapesMapped_ : !refValid(c.rhsKind, c.rhsIndex))
                return ADMM_IO_BAD_FIELD;
        }
        for (std::size_t r = 0; r < pending_.size(); ++r) {
            OperandRow op;
            s.operandAt(static_cast<int>(r), op);
            if (op.type == ADMM_KIND_R || op.type == ADMM_KIND_A) {
                if (pending_[r]) return ADMM_IO_BAD_FIELD;  // no section resolved it
            } else if (!refValid(op.type, op.ref)) {
                return ADMM_IO_BAD_FIELD;
            }
        }
        const int64_t dataRows = s.rowCount(TABLE_DATA);
        for (int d = 0; d < s.rowCount(TABLE_DENSE); ++d) {
            DenseRow row;
            SdkShape shape;
            s.denseAt(d, row);
            if (s.shapeAt(row.shape, shape)) return ADMM_IO_BAD_FIELD;
            if (row.data < 0 || shape.elementCount() > dataRows - row.data) return ADMM_IO_BAD_FIELD;
        }
        const int64_t entryRows = s.rowCount(TABLE_ENTRY);
        for (int i = 0; i < s.rowCount(TABLE_SPARSE); ++i) {
            SparseRow row;
            SdkShape shape;
            s.sparseAt(i, row);
            if (s.shapeAt(row.shape, shape)) return ADMM_IO_BAD_FIELD;
            if (row.nzs < 0 || row.entry < 0 || row.nzs > entryRows - row.entry) return ADMM_IO_BAD_FIELD;
            const int64_t count = shape.elementCount();
            for (int k = 0; k < row.nzs; ++k) {
                EntryRow e;
                s.entryAt(row.entry + k, e);
                if (e.ind < 0 || e.ind >= count) return ADMM_INVALID_IDX;
            }
        }
        return ADMM_OKAY;
    }

    SdkModel& m_;
    ADMM::IStream& in_;
    LineBuffer line_;
    bool needLine_ = true;
    bool atEof_ = false;
    bool hasObjective_ = false;
    bool seen_[SECTION_COUNT] = {};
    bool denseHeaders_ = true;
    bool startsNewRange_ = true;
    int lastHasNext_ = 0;
    bool shapesMapped_ = false;
    std::vector<int> rangeRows_, shapeRows_;
    std::vector<char> pending_;  // per operand row: an R or A ordinal not yet mapped
};

}  // namespace

bool modelIsEmpty(const SdkModel& model) {
    for (int t = 0; t < STORE_TABLE_COUNT; ++t)
        if (model.store->rowCount(t) != 0) return false;
    return model.constraints.empty() && model.objective < 0;
}

int readModel(SdkModel& model, ADMM::IStream& in) {
    if (!modelIsEmpty(model)) return ADMM_IO_BAD_FIELD;
    auto scratch = std::make_unique<SdkModel>();
    scratch->name = model.name;
    scratch->sense = model.sense;
    if (int code = ModelReader(*scratch, in).read()) return code;
    std::swap(model.store, scratch->store);
    std::swap(model.dedup, scratch->dedup);
    model.constraints = std::move(scratch->constraints);
    model.objective = scratch->objective;
    model.sense = scratch->sense;
    model.name = std::move(scratch->name);
    return ADMM_OKAY;
}
