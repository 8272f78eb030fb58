/*
 * Parses a model text file line by line into a scratch model and hands the contents over only
 * after all checks have passed. ModelReader::read() takes the header, then one section after
 * another, sending each indented line to the routine for its section. A line at the first column
 * ends a section and stays buffered for the main loop. References are stored as the file gives
 * them: range and shape ordinals become store rows when their section ends, the others are checked
 * by validate(). The expressions are refreshed last. The first refusal is recorded with its line
 * and returned as a code.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/ModelFile.h"
#include "sdk/SdkModel.h"

namespace {

// A position in this array is the operator's code, as exprEntry stores the loop index, so the
// order must not change.
const char* const kOperatorNames[] = {"NOP", "NEG", "TRS", "SLC", "RSP", "ADD",
                                      "SUB", "MUL", "DIV", "MML", "POW"};
// A position here is the sense code that constrEntry stores, so this order is fixed as well.
const char* const kSenseNames[] = {"LE", "EQ", "GE", "NSD", "PSD"};
// Must keep the order of the Section enum, since read() uses the matching position as the section
// number.
const char* const kSections[] = {"CONSTR", "EXPR", "VAR", "PARAM", "RANGE", "SHAPE", "DENSE", "SPARSE"};
enum Section { CONSTR, EXPR, VAR, PARAM, RANGE, SHAPE, DENSE, SPARSE, SECTION_COUNT };
constexpr const char* kSectionList = "(CONSTR, EXPR, VAR, PARAM, RANGE, SHAPE, DENSE or SPARSE)";
constexpr int kPowerFunction = 203;
constexpr const char* kPowerFunctionName = "PWR";

// Turns a reference letter into its kind code by its position in "RASDPVE", in either case: 'v'
// becomes 'V' and gives 5. Other characters give -1.
int kindOfLetter(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const char* letters = "RASDPVE";
    const char* p = std::strchr(letters, c);
    // strchr also finds the terminating zero of the string, so a zero character has to be excluded
    // here or it would count as kind 7.
    return (p && c) ? static_cast<int>(p - letters) : -1;
}

// Tests a prefix, not equality, so a longer spelling passes: "minimize" matches "MIN" when case is
// ignored. The token is not zero-terminated, which is why its length is passed and compared first.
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

// The token of a line that starts at or after `from`, quoted for messages
// (at most 40 characters).
std::string quotedToken(const LineBuffer& line, int from) {
    int start = from;
    while (start < line.length() && LineBuffer::isBlank(line.data()[start])) ++start;
    int end = start;
    while (end < line.length() && !LineBuffer::isBlank(line.data()[end]) && end - start < 40) ++end;
    std::string text(1, '"');
    text.append(line.data() + start, static_cast<std::size_t>(end - start));
    text.push_back('"');
    return text;
}

// One reader serves one file: its flags, line records and row maps are gathered during read() and
// are not reset. It fills the model it is given directly, so a failed read leaves that model half
// filled; readModel therefore passes a scratch one.
class ModelReader {
public:
    ModelReader(SdkModel& m, ADMM::IStream& in) : m_(m), in_(in) {}

    int read() {
        if (int code = header()) return code;
        for (;;) {
            // The line that ended the header or the last section is still in line_ when needLine_
            // is false; reading another one then would lose a section name.
            if (needLine_ && !nextLine()) break;
            needLine_ = true;
            // Cleared so that a refusal of the section name itself is not reported as belonging to
            // a record of the section before.
            section_ = -1;
            if (line_.length() == 0 || line_.firstNonBlank() == line_.length())
                return fail(ADMM_IO_BAD_FIELD, std::string("a blank line where a section name ") + kSectionList +
                                                   " must stand");
            if (line_.firstNonBlank() != 0)
                return fail(ADMM_IO_BAD_FIELD, std::string("a section name ") + kSectionList +
                                                   " must start at the first column");
            int section = -1;
            for (int s = 0; s < SECTION_COUNT && section < 0; ++s)
                if (line_.matchPrefix(kSections[s], true)) section = s;
            if (section < 0)
                return fail(ADMM_IO_BAD_FIELD, quotedToken(line_, 0) + " is not a section name " + kSectionList);
            // One section of each kind: references are resolved per section.
            if (seen_[section])
                return fail(ADMM_IO_BAD_FIELD, std::string("a second ") + kSections[section] + " section");
            seen_[section] = true;
            section_ = section;
            record_ = -1;
            if (int code = runSection(section)) return code;
        }
        // The loop also ends when the input fails, so a broken read must be told apart from a
        // normal end before the contents are judged.
        if (in_.failed()) return failAt(0, ADMM_IO_ERROR, "the file could not be read to its end");
        // Must come before refreshExpr, which works through the operands and relies on their
        // references naming existing rows.
        if (int code = validate()) return code;
        const int exprs = m_.store->rowCount(TABLE_EXPR);
        // Ascending order matters: exprEntry admits only references to earlier expressions, so the
        // operands of expression e have been refreshed by the time its turn comes.
        for (int e = 0; e < exprs; ++e)
            if (int code = m_.refreshExpr(e))
                return failAt(lineOf(exprLines_, e), code,
                              "EXPR record " + std::to_string(e) +
                                  (code == ADMM_SHAPE_MISMATCHED
                                       ? std::string(": the shapes of its operands do not combine")
                                       : ": its operands do not suit its operator or function (" +
                                             std::string(admm_explain_err(code)) + ")"));
        return ADMM_OKAY;
    }

    // What was wrong and where, after a refusal.
    const std::string& why() const { return why_; }

private:
    // A line cut short by a read error is not parsed: the input has failed.
    bool nextLine() {
        if (!readLine(in_, line_) || in_.failed()) return false;
        ++lineNo_;
        return true;
    }

    // Records the first refusal: "line N, SECTION record K: what" (line 0:
    // no line).
    int failAt(int line, int code, const std::string& what) {
        // Only the first message is kept, because it names the cause; the code is passed through
        // so that callers can return the call directly.
        if (why_.empty()) why_ = (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + what;
        return code;
    }
    // A refusal at the current line, naming the record being read.
    int fail(int code, const std::string& what) {
        std::string where;
        if (section_ >= 0 && record_ >= 0)
            where = std::string(kSections[section_]) + " record " + std::to_string(record_) + ": ";
        return failAt(lineNo_, code, where + what);
    }
    // A code from the store or a shape check, with its name.
    int failCode(int code, const std::string& what) {
        return fail(code, what + " (" + admm_explain_err(code) + ")");
    }
    // Gives 0 for an index with no recorded line, which failAt takes as no line at all and leaves
    // out of the message.
    static int lineOf(const std::vector<int>& lines, int index) {
        return index >= 0 && static_cast<std::size_t>(index) < lines.size() ? lines[static_cast<std::size_t>(index)]
                                                                               : 0;
    }

    // Reads the MODEL line and the optional indented objective line after it. Without the second
    // line the sense stays as it was and no objective is set.
    int header() {
        if (!nextLine())
            return in_.failed() ? failAt(0, ADMM_IO_ERROR, "the file could not be read")
                                : failAt(0, ADMM_UNEXPECTED_EOF, "the file is empty: it must start with MODEL");
        int start, len;
        if (!line_.nextToken(start, len) || !tokenIs(start, len, "MODEL"))
            return fail(ADMM_IO_BAD_FIELD, "the file must start with MODEL and the model's name");
        // The name may be left out; the model then keeps the one it came with.
        if (line_.nextToken(start, len)) {
            const std::string name(line_.data() + start, static_cast<std::size_t>(len));
            if (int code = m_.setName(name.c_str())) return failCode(code, "the model name is refused");
        }
        // A file that holds nothing but the MODEL line is a valid empty model.
        if (!nextLine()) {
            needLine_ = true;
            atEof_ = true;
            return in_.failed() ? failAt(0, ADMM_IO_ERROR, "the file could not be read to its end") : ADMM_OKAY;
        }
        // A line that is not indented belongs to the first section, so it is left in the buffer
        // for read().
        if (line_.length() == 0 || line_.firstNonBlank() == 0) {
            needLine_ = false;
            return ADMM_OKAY;
        }
        if (!line_.nextToken(start, len)) return fail(ADMM_IO_BAD_FIELD, "an indented line must hold MIN or MAX and the objective");
        const char* tok = line_.data() + start;
        if (tokenStartsWith(tok, len, "MIN", true)) m_.sense = 1;
        else if (tokenStartsWith(tok, len, "MAX", true)) m_.sense = -1;
        else return fail(ADMM_IO_BAD_FIELD, quotedToken(line_, start) + " is neither MIN nor MAX");
        int kind, ordinal;
        if (!readRef(kind, ordinal) || kind != ADMM_KIND_E)
            return fail(ADMM_IO_BAD_FIELD, "the objective must be an expression reference such as E0");
        // No expression has been read yet, so the ordinal is stored unchecked; validate() tests it
        // with the recorded line once the file is complete.
        m_.objective = ordinal;
        hasObjective_ = true;
        objectiveLine_ = lineNo_;
        return ADMM_OKAY;
    }

    // Asks for the whole word in either case, by comparing lengths first: "model" passes, "MODELS"
    // does not.
    bool tokenIs(int start, int len, const char* word) const {
        return len == static_cast<int>(std::strlen(word)) &&
               tokenStartsWith(line_.data() + start, len, word, true);
    }

    // Reads a letter and an index of at least 0, such as E1, without asking whether the entity
    // exists, since it may be defined further down. The outputs have no meaning after a false
    // return.
    bool readRef(int& kind, int& ordinal) {
        line_.skipSpaces();
        char c;
        if (!line_.getChar(c)) return false;
        kind = kindOfLetter(c);
        if (kind < 0) return false;
        if (!line_.parseInt(ordinal) || ordinal < 0) return false;
        // Moves past trailing blanks so that a loop on atEnd() stops after the last reference of a
        // line.
        line_.skipSpaces();
        return true;
    }

    // Reads sizes in round brackets and leaves the line after the closing one. In "(2, 3)" the
    // prefix parse takes 2, the next token is "," alone, then 3 and ")" follow. In "(2,3)" the
    // token after 2 is ",3)", three characters long, so the shape is refused.
    int readShape(SdkShape& shape) {
        shape = SdkShape();
        line_.skipSpaces();
        char c;
        const char* form = "a shape is written as (n, m, ...): whole sizes of at least 0, each comma followed by a "
                           "blank";
        if (!line_.getChar(c) || c != '(') return fail(ADMM_IO_BAD_SHAPE, form);
        for (;;) {
            int dim;
            // No number here means the bracket must close at once, which accepts "()" as the
            // scalar shape and also a comma before the closing bracket, as in "(3, )".
            if (!line_.parseIntPrefix(dim)) {
                line_.skipSpaces();
                if (!line_.getChar(c) || c != ')') return fail(ADMM_IO_BAD_SHAPE, form);
                line_.skipSpaces();
                return checkedCount(shape);
            }
            if (dim < 0) return fail(ADMM_IO_BAD_SHAPE, form);
            shape.push(dim);
            int start, len;
            if (!line_.nextToken(start, len) || len != 1) return fail(ADMM_IO_BAD_SHAPE, form);
            if (line_.data()[start] == ')') return checkedCount(shape);
            if (line_.data()[start] != ',') return fail(ADMM_IO_BAD_SHAPE, form);
        }
    }

    // The default limit is that of a tensor; the callers that need the limit for model data call
    // this a second time with their own.
    int checkedCount(const SdkShape& shape, int64_t limit = sdk::kMaxTensorElements) {
        if (int code = sdk::checkElementCount(shape, limit))
            return failCode(code, "the shape " + sdk::shapeText(shape) + " has too many elements");
        return ADMM_OKAY;
    }

    // Takes the indented lines up to the next line at the first column or the end of the file.
    // Both ways out go through endSection, which has to run to map ordinals.
    int runSection(int section) {
        // DENSE and SPARSE share this flag, so it is set again for each section.
        denseHeaders_ = true;
        for (;;) {
            if (!nextLine()) {
                if (in_.failed()) return failAt(0, ADMM_IO_ERROR, "the file could not be read to its end");
                return endSection(section);
            }
            // An empty line ends the section too and is then refused by read(). A line of blanks
            // has a nonzero length and no text at its start, so it goes on to entry() as a record.
            if (line_.length() == 0 || line_.firstNonBlank() == 0) {
                needLine_ = false;
                return endSection(section);
            }
            // read() sets the count to -1 at the start of a section, so the first record is number
            // 0, the same number by which references name it.
            ++record_;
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
                if (int code = m_.store->appendShape(shape, index)) return failCode(code, "the shape is refused");
                // Shapes of variables, parameters and data use the same store table, so the
                // position in the file need not be the store row; endSection needs this list to
                // translate one into the other.
                shapeRows_.push_back(index);
                return ADMM_OKAY;
            }
            case DENSE: return denseEntry();
            default: return sparseEntry();
        }
    }

    // Reads a sense and two references; "LE E1 D0" is stored as index 1 of kind E, index 0 of kind
    // D and sense 0.
    int constrEntry() {
        int start, len;
        if (!line_.nextToken(start, len)) return fail(ADMM_IO_BAD_FIELD, "a constraint needs a sense");
        int sense = -1;
        for (int s = 0; s < 5 && sense < 0; ++s)
            if (tokenStartsWith(line_.data() + start, len, kSenseNames[s], true) &&
                (s < 3 || len >= 3))
                sense = s;
        // "NSD" and "PSD" share no two-letter prefix with the others.
        if (sense < 0) {
            // Accepts the matrix senses in a two-letter form as well, which the loop above cannot
            // match because it wants the full three letters.
            if (tokenStartsWith(line_.data() + start, len, "NS", true)) sense = ADMM_NSD;
            else if (tokenStartsWith(line_.data() + start, len, "PS", true)) sense = ADMM_PSD;
        }
        if (sense < 0)
            return fail(ADMM_IO_BAD_FIELD, quotedToken(line_, start) + " is not a constraint sense (LE, EQ, GE, NSD or PSD)");
        int lk, li, rk, ri;
        if (!readRef(lk, li) || !readRef(rk, ri))
            return fail(ADMM_IO_BAD_FIELD, "a constraint needs two references, such as E1 D0, after its sense");
        // The braces follow the field order of SdkConstraint, index before kind on both sides,
        // while readRef gives the kind first.
        m_.constraints.push_back({li, lk, ri, rk, sense});
        constrLines_.push_back(lineNo_);
        return ADMM_OKAY;
    }

    int exprEntry() {
        int start, len;
        if (!line_.nextToken(start, len)) return fail(ADMM_IO_BAD_FIELD, "an expression needs an operator or function tag");
        const char* tok = line_.data() + start;
        int code = -1;
        // Names are tried in a fixed order and the first match wins: operators in either case,
        // then the power function, then the catalogue tags, these two with exact case. As prefixes
        // are compared, a token that begins with an operator's name is taken as that operator.
        for (int op = 0; op <= ADMM_OP_POW && code < 0; ++op)
            if (tokenStartsWith(tok, len, kOperatorNames[op], true)) code = op;
        if (code < 0 && tokenStartsWith(tok, len, kPowerFunctionName, false)) code = kPowerFunction;
        if (code < 0)
            for (const auto& [c, info] : FunctionCatalog::instance().entries())
                if (info.tag[0] && tokenStartsWith(tok, len, info.tag, false)) {
                    code = c;
                    break;
                }
        if (code < 0) return fail(ADMM_IO_BAD_FIELD, quotedToken(line_, start) + " is not an operator or function tag");
        std::vector<int> kinds, ordinals;
        // The row this expression will get, as EXPR records are appended in file order; it is the
        // limit for references to other expressions.
        const int self = m_.store->rowCount(TABLE_EXPR);
        while (!line_.atEnd()) {
            int kind, ordinal;
            if (!readRef(kind, ordinal))
                return fail(ADMM_IO_BAD_FIELD, "operand " + std::to_string(kinds.size()) +
                                                   " is not a reference (a letter of R, A, S, D, P, V, E and an "
                                                   "index, such as V0)");
            // An expression refers to earlier ones only: no cycles.
            if (kind == ADMM_KIND_E && ordinal >= self)
                return fail(ADMM_IO_BAD_FIELD, "operand " + std::to_string(kinds.size()) + " refers to E" +
                                                   std::to_string(ordinal) + ", which is not an earlier expression");
            kinds.push_back(kind);
            ordinals.push_back(ordinal);
        }
        const int n = static_cast<int>(kinds.size());
        // Operators up to TRS take one operand and the rest two. For functions the hundreds of the
        // code give the count, so 203 takes 2; a 9 there stands for any number from 1 up.
        const int arity = code <= ADMM_OP_POW ? (code <= ADMM_OP_TRS ? 1 : 2) : code / 100;
        if ((arity != 9 && n != arity) || (arity == 9 && n < 1))
            return fail(ADMM_BAD_ARG_NUM, quotedToken(line_, start) + " takes " +
                                              (arity == 9 ? std::string("at least 1") : std::to_string(arity)) +
                                              " operand" + (arity == 1 ? "" : "s") + ", not " + std::to_string(n));
        // The operands of an expression lie in one unbroken run of rows, which the expression
        // stores as a first row and a count; nothing else may append operands between here and
        // appendExpr.
        const int first = m_.store->rowCount(TABLE_OPERAND);
        for (int i = 0; i < n; ++i) {
            int row;
            if (int rc = m_.store->appendOperand(ordinals[static_cast<std::size_t>(i)],
                                                 kinds[static_cast<std::size_t>(i)], row))
                return failCode(rc, "operand " + std::to_string(i) + " is refused");
            // Range and shape operands still hold ordinals of the file and wait for endSection.
            // The three lists filled here grow with the operand table, one item per row, because
            // endSection and validate() index them by operand row.
            pending_.push_back(kinds[static_cast<std::size_t>(i)] == ADMM_KIND_R ||
                               kinds[static_cast<std::size_t>(i)] == ADMM_KIND_A);
            operandLines_.push_back(lineNo_);
            operandOwner_.push_back({self, i});
        }
        int index;
        exprLines_.push_back(lineNo_);
        // The operands may refer to sections still to come, so nothing is derived from them here;
        // read() refreshes the expression after validation.
        if (int rc = m_.store->appendExpr(0, 0, code, n, first, index)) return failCode(rc, "the expression is refused");
        return ADMM_OKAY;
    }

    // Reads a variable or a parameter: shape, attribute mask, name. The name is tested for form
    // and for duplicates before anything is appended to the store.
    int namedEntry(bool param) {
        SdkShape shape;
        if (int code = readShape(shape)) return code;
        // readShape has already applied the tensor limit; this applies the limit for elements of a
        // model.
        if (int code = checkedCount(shape, sdk::kMaxModelElements)) return code;
        int attrs, start, len;
        if (!line_.parseInt(attrs)) return fail(ADMM_IO_BAD_FIELD, "the attribute mask after the shape must be a whole number");
        if (!line_.nextToken(start, len)) return fail(ADMM_IO_BAD_FIELD, "the name after the attribute mask is missing");
        const std::string name(line_.data() + start, static_cast<std::size_t>(len));
        int shapeIndex, index;
        // The rule of the C interface; a leading "$" is read back, as the
        // writer writes the generated names of unnamed variables.
        if (!ModelStore::isValidName(name.c_str()))
            return fail(ADMM_INVALID_NAME, "the name \"" + name + "\" is not a valid name");
        // Names are compared within their own table: a parameter against parameters, a variable
        // against variables.
        if (param) {
            int existing;
            if (m_.store->findParam(name.c_str(), existing) == ADMM_OKAY)
                return fail(ADMM_NAME_DUPLICATED, "a second parameter named \"" + name + "\"");
        } else if (m_.store->findVar(name.c_str()) >= 0) {
            return fail(ADMM_NAME_DUPLICATED, "a second variable named \"" + name + "\"");
        }
        if (int code = m_.store->appendShape(shape, shapeIndex)) return failCode(code, "the shape is refused");
        const int code = param ? m_.store->appendParam(shapeIndex, name.c_str(), attrs, index)
                               : m_.store->appendVar(shapeIndex, name.c_str(), attrs, index);
        return code ? failCode(code, std::string(param ? "the parameter" : "the variable") + " is refused") : code;
    }

    // Reads one row of a range. A range can span several rows, each but the last having hasnext
    // set to 1.
    int rangeEntry() {
        SliceRow row;
        if (!line_.parseInt(row.start) || !line_.parseInt(row.stop) || !line_.parseInt(row.step) ||
            !line_.parseInt(row.hasnext) || (row.hasnext != 0 && row.hasnext != 1))
            return fail(ADMM_IO_BAD_FIELD, "a range row holds four whole numbers: start, stop, step and 0 or 1 "
                                           "(whether another row follows)");
        int index;
        if (int code = m_.store->appendSliceRow(row, index)) return failCode(code, "the range row is refused");
        // Only the first row of a range is noted, since an R reference names a whole range. With
        // hasnext values 1, 1, 0, 0 the first and the fourth row are noted, so R1 leads to the
        // fourth.
        if (startsNewRange_) rangeRows_.push_back(index);
        startsNewRange_ = row.hasnext == 0;
        lastHasNext_ = row.hasnext;
        lastRangeLine_ = lineNo_;
        return ADMM_OKAY;
    }

    // A header line of the data sections starts with its shape, "(...)". A
    // line of blanks has no first character to look at.
    bool opensWithShape() const {
        const int first = line_.firstNonBlank();
        return first < line_.length() && line_.data()[first] == '(';
    }

    // Headers come first and say where their values begin in one common run of numbers. With
    // headers "(2) 0" and "(3) 2" followed by five values, D0 takes the first two and D1 the other
    // three. Whether enough values exist can only be checked in validate().
    int denseEntry() {
        if (denseHeaders_ && opensWithShape()) {
            SdkShape shape;
            if (int code = readShape(shape)) return code;
            if (int code = checkedCount(shape, sdk::kMaxModelElements)) return code;
            int start, shapeIndex, index;
            if (!line_.parseInt(start) || start < 0)
                return fail(ADMM_IO_BAD_FIELD, "the first value's position after the shape must be a whole number "
                                               "of at least 0");
            if (int code = m_.store->appendShape(shape, shapeIndex)) return failCode(code, "the shape is refused");
            denseLines_.push_back(lineNo_);
            if (int code = m_.store->appendDense(shapeIndex, start, index)) return failCode(code, "the data are refused");
            return ADMM_OKAY;
        }
        if (opensWithShape())
            return fail(ADMM_IO_BAD_FIELD, "a header (shape and first position) after a line of values: every "
                                           "header of the section comes first");
        // From the first line of values on, a further header is refused by the test above.
        denseHeaders_ = false;
        line_.skipSpaces();
        // Line breaks among the values carry no meaning: each value goes to the next data row,
        // however many a line holds.
        for (int k = 0; !line_.atEnd(); ++k) {
            double v;
            if (!line_.parseDouble(v))
                return fail(ADMM_IO_BAD_FIELD, "value " + std::to_string(k) + " of the line is not a number");
            line_.skipSpaces();
            int first;
            if (int code = m_.store->appendData(&v, 1, first)) return failCode(code, "the value is refused");
        }
        return ADMM_OKAY;
    }

    // As for dense data, headers come first, here with an entry count and a first position. The
    // lines after them hold pairs of flat index and value, so "0 1.5 4 2" gives two entries, at
    // indices 0 and 4.
    int sparseEntry() {
        if (denseHeaders_ && opensWithShape()) {
            SdkShape shape;
            if (int code = readShape(shape)) return code;
            int count, start, shapeIndex, index;
            if (!line_.parseInt(count) || !line_.parseInt(start) || count < 0 || start < 0)
                return fail(ADMM_IO_BAD_FIELD, "the shape must be followed by the entry count and the first "
                                               "entry's position, whole numbers of at least 0");
            if (int code = m_.store->appendShape(shape, shapeIndex)) return failCode(code, "the shape is refused");
            sparseLines_.push_back(lineNo_);
            if (int code = m_.store->appendSparse(shapeIndex, count, start, index))
                return failCode(code, "the data are refused");
            return ADMM_OKAY;
        }
        if (opensWithShape())
            return fail(ADMM_IO_BAD_FIELD, "a header (shape, entry count and first position) after a line of "
                                           "entries: every header of the section comes first");
        denseHeaders_ = false;
        line_.skipSpaces();
        for (int k = 0; !line_.atEnd(); ++k) {
            long long ind;
            double v;
            if (!line_.parseInt64(ind))
                return fail(ADMM_IO_BAD_FIELD, "entry " + std::to_string(k) + " of the line must start with a whole index");
            // Only the sign can be judged here, as the entry is not yet tied to a shape;
            // validate() checks the upper bound.
            if (ind < 0) return fail(ADMM_INVALID_IDX, "entry " + std::to_string(k) + " of the line has a negative index");
            if (!line_.parseDouble(v))
                return fail(ADMM_IO_BAD_FIELD, "the value of entry " + std::to_string(k) + " of the line is not a number");
            line_.skipSpaces();
            int row;
            if (int code = m_.store->appendEntry(ind, v, row)) return failCode(code, "the entry is refused");
        }
        return ADMM_OKAY;
    }

    // Maps the file's range or shape ordinals of the operands (and of the
    // constraint sides, for shapes) to store rows.
    int endSection(int section) {
        if (section != RANGE && section != SHAPE) return ADMM_OKAY;
        // A range that ends with hasnext still set would lead a reader of the rows past the last
        // one.
        if (section == RANGE && lastHasNext_ != 0)
            return failAt(lastRangeLine_, ADMM_IO_BAD_FIELD,
                          "the last range row says another row follows, but the RANGE section ends");
        const int kind = section == RANGE ? ADMM_KIND_R : ADMM_KIND_A;
        const std::vector<int>& rows = section == RANGE ? rangeRows_ : shapeRows_;
        // Replaces the ordinal in place and returns false when the section has no such record,
        // leaving the ordinal unchanged for the message.
        auto map = [&](int& ordinal) {
            if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= rows.size()) return false;
            ordinal = rows[static_cast<std::size_t>(ordinal)];
            return true;
        };
        for (std::size_t r = 0; r < pending_.size(); ++r) {
            if (!pending_[r]) continue;
            OperandRow op;
            m_.store->operandAt(static_cast<int>(r), op);
            // The other of the two kinds stays pending until its own section ends.
            if (op.type != kind) continue;
            int ordinal = op.ref;
            if (!map(ordinal))
                return failAt(lineOf(operandLines_, static_cast<int>(r)), ADMM_IO_BAD_FIELD,
                              operandText(static_cast<int>(r)) + " refers to " + refText(kind, op.ref) + ", but the " +
                                  kSections[section] + " section holds " +
                                  counted(static_cast<int>(rows.size()), kind == ADMM_KIND_R ? "range" : "shape"));
            if (int code = m_.store->setOperand(static_cast<int>(r), kind, ordinal))
                return failAt(lineOf(operandLines_, static_cast<int>(r)), code,
                              operandText(static_cast<int>(r)) + " is refused");
            // Marks the row as mapped, so that validate() does not report it as unresolved and no
            // later pass takes the store row for an ordinal of the file.
            pending_[r] = false;
        }
        // Constraint sides have no pending flag and are changed in place. This must happen only
        // once per file, which holds because read() refuses a second SHAPE section. Range sides
        // are left out because validate() refuses them.
        if (kind == ADMM_KIND_A)
            for (std::size_t i = 0; i < m_.constraints.size(); ++i) {
                SdkConstraint& c = m_.constraints[i];
                if ((c.lhsKind == kind && !map(c.lhsIndex)) || (c.rhsKind == kind && !map(c.rhsIndex)))
                    return failAt(lineOf(constrLines_, static_cast<int>(i)), ADMM_IO_BAD_FIELD,
                                  "CONSTR record " + std::to_string(i) + " refers to a shape the SHAPE section "
                                                                         "does not hold");
            }
        shapesMapped_ = shapesMapped_ || kind == ADMM_KIND_A;
        return ADMM_OKAY;
    }

    // Covers the kinds whose file ordinal is also the store row. Ranges and shapes give false, so
    // callers must deal with those two kinds before asking.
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
    static std::string refText(int kind, int index) {
        // The reverse of kindOfLetter: kind 3 with index 2 gives "D2". A kind outside 0 to 6 is
        // shown as R so that the lookup stays inside the string.
        std::string text(1, "RASDPVE"[kind >= 0 && kind <= 6 ? kind : 0]);
        text.append(std::to_string(index));
        return text;
    }

    // "1 shape", "3 shapes", "2 entries".
    static std::string counted(int n, const std::string& noun) {
        if (n == 1) return "1 " + noun;
        // A noun in y changes its ending, so 2 of "entry" become "2 entries".
        if (noun.size() > 1 && noun.back() == 'y') return std::to_string(n) + " " + noun.substr(0, noun.size() - 1) + "ies";
        return std::to_string(n) + " " + noun + "s";
    }

    // What the file holds of a kind, for messages.
    std::string holds(int kind) const {
        const ModelStore& s = *m_.store;
        const int table = kind == ADMM_KIND_S   ? TABLE_SPARSE
                          : kind == ADMM_KIND_D ? TABLE_DENSE
                          : kind == ADMM_KIND_P ? TABLE_PARAM
                          : kind == ADMM_KIND_V ? TABLE_VAR
                                                : TABLE_EXPR;
        // Indexed by kind; the first two places are empty because ranges and shapes are not
        // counted here.
        static const char* const kNouns[] = {"", "", "sparse data entry", "dense data entry", "parameter", "variable",
                                             "expression"};
        return counted(s.rowCount(table), kNouns[kind >= 2 && kind <= 6 ? kind : 6]);
    }

    // "EXPR record 2: operand 1", the operand row r of the store.
    std::string operandText(int r) const {
        if (r < 0 || static_cast<std::size_t>(r) >= operandOwner_.size()) return "an operand";
        const auto [expr, at] = operandOwner_[static_cast<std::size_t>(r)];
        return "EXPR record " + std::to_string(expr) + ": operand " + std::to_string(at);
    }

    // Runs after the last section, because references may point to sections further down. It
    // checks the objective, the constraint sides, the operands, and then the extents of the dense
    // and sparse data, stopping at the first error.
    int validate() {
        const ModelStore& s = *m_.store;
        // The flag is needed because a model without an objective is valid and has no reference to
        // check.
        if (hasObjective_ && !refValid(ADMM_KIND_E, m_.objective))
            return failAt(objectiveLine_, ADMM_IO_BAD_FIELD,
                          "the objective refers to " + refText(ADMM_KIND_E, m_.objective) + ", but the file holds " +
                              holds(ADMM_KIND_E));
        for (std::size_t i = 0; i < m_.constraints.size(); ++i) {
            const SdkConstraint& c = m_.constraints[i];
            const int line = lineOf(constrLines_, static_cast<int>(i));
            const std::string record = "CONSTR record " + std::to_string(i) + ": ";
            if (c.lhsKind == ADMM_KIND_R || c.rhsKind == ADMM_KIND_R)
                return failAt(line, ADMM_IO_BAD_FIELD, record + "a range is not a constraint side");
            for (auto [kind, index] : {std::pair<int, int>{c.lhsKind, c.lhsIndex}, {c.rhsKind, c.rhsIndex}}) {
                if (kind == ADMM_KIND_A ? !shapesMapped_ : !refValid(kind, index))
                    return failAt(line, ADMM_IO_BAD_FIELD,
                                  record + (kind == ADMM_KIND_A ? std::string("a shape side needs a SHAPE section")
                                                                : "the side " + refText(kind, index) +
                                                                      " names nothing the file holds (it holds " +
                                                                      holds(kind) + ")"));
            }
        }
        for (std::size_t r = 0; r < pending_.size(); ++r) {
            OperandRow op;
            s.operandAt(static_cast<int>(r), op);
            const int line = lineOf(operandLines_, static_cast<int>(r));
            if (op.type == ADMM_KIND_R || op.type == ADMM_KIND_A) {
                // Still pending means that no matching section came after the EXPR section. One
                // placed before it does not count, as there were no operands to map when it ended.
                if (pending_[r])  // no section resolved it
                    return failAt(line, ADMM_IO_BAD_FIELD,
                                  operandText(static_cast<int>(r)) + " refers to " + refText(op.type, op.ref) +
                                      ", but no " + (op.type == ADMM_KIND_R ? "RANGE" : "SHAPE") +
                                      " section follows the expressions");
            } else if (!refValid(op.type, op.ref)) {
                return failAt(line, ADMM_IO_BAD_FIELD,
                              operandText(static_cast<int>(r)) + " refers to " + refText(op.type, op.ref) +
                                  ", but the file holds " + holds(op.type));
            }
        }
        const int64_t dataRows = s.rowCount(TABLE_DATA);
        for (int d = 0; d < s.rowCount(TABLE_DENSE); ++d) {
            DenseRow row;
            SdkShape shape;
            s.denseAt(d, row);
            const int line = lineOf(denseLines_, d);
            const std::string name = refText(ADMM_KIND_D, d) + ": ";
            if (s.shapeAt(row.shape, shape)) return failAt(line, ADMM_IO_BAD_FIELD, name + "no shape");
            // Written as a subtraction so that a large start plus a large count cannot overflow. A
            // shape (2, 3) from position 4 needs 6 values; with 9 in the section only 5 are left
            // and it is refused, with 10 it fits.
            if (row.data < 0 || shape.elementCount() > dataRows - row.data)
                return failAt(line, ADMM_IO_BAD_FIELD,
                              name + "the data of shape " + sdk::shapeText(shape) + " need " +
                                  counted(static_cast<int>(std::min<int64_t>(shape.elementCount(), INT32_MAX)),
                                          "value") +
                                  " from position " + std::to_string(row.data) + ", but the DENSE section holds " +
                                  counted(static_cast<int>(dataRows), "value"));
        }
        const int64_t entryRows = s.rowCount(TABLE_ENTRY);
        for (int i = 0; i < s.rowCount(TABLE_SPARSE); ++i) {
            SparseRow row;
            SdkShape shape;
            s.sparseAt(i, row);
            const int line = lineOf(sparseLines_, i);
            const std::string name = refText(ADMM_KIND_S, i) + ": ";
            if (s.shapeAt(row.shape, shape)) return failAt(line, ADMM_IO_BAD_FIELD, name + "no shape");
            // The same test for entries: 3 entries from position 2 do not fit into 4 rows, as only
            // 2 are left. It must come before the loop below, which reads the rows it has
            // admitted.
            if (row.nzs < 0 || row.entry < 0 || row.nzs > entryRows - row.entry)
                return failAt(line, ADMM_IO_BAD_FIELD,
                              name + "the data need " + counted(row.nzs, "entry") + " from position " +
                                  std::to_string(row.entry) + ", but the SPARSE section holds " +
                                  counted(static_cast<int>(entryRows), "entry"));
            const int64_t count = shape.elementCount();
            for (int k = 0; k < row.nzs; ++k) {
                EntryRow e;
                s.entryAt(row.entry + k, e);
                // Indices are flat positions in the shape, so (2, 3) allows 0 to 5. A shape with a
                // zero size has no elements and admits no entry at all.
                if (e.ind < 0 || e.ind >= count)
                    return failAt(line, ADMM_INVALID_IDX,
                                  name + "entry " + std::to_string(k) + " has the index " + std::to_string(e.ind) +
                                      ", outside the shape " + sdk::shapeText(shape));
            }
        }
        return ADMM_OKAY;
    }

    // Both references belong to the caller and must outlive the reader.
    SdkModel& m_;
    ADMM::IStream& in_;
    LineBuffer line_;
    // False while line_ holds a line that was read but not yet handled.
    bool needLine_ = true;
    bool atEof_ = false;
    bool hasObjective_ = false;
    bool seen_[SECTION_COUNT] = {};
    // True until the current DENSE or SPARSE section has shown its first line of data.
    bool denseHeaders_ = true;
    bool startsNewRange_ = true;
    // Starts at 0 so that a RANGE section without rows passes the check in endSection.
    int lastHasNext_ = 0;
    bool shapesMapped_ = false;
    // Indexed by the ordinal in the file, giving the store row: the first row of a range, or the
    // row of a shape.
    std::vector<int> rangeRows_, shapeRows_;
    std::vector<char> pending_;  // per operand row: an R or A ordinal not yet mapped
    // Where each record was read, for messages.
    int lineNo_ = 0;
    // With record_ this gives the place named in messages; -1 in either means that no record is
    // being read and none is named.
    int section_ = -1;
    int record_ = -1;
    int objectiveLine_ = 0;
    int lastRangeLine_ = 0;
    // Indexed by store row, or by position for the constraints, which works because a line is
    // noted for each record in the order of appending.
    std::vector<int> constrLines_, exprLines_, operandLines_, denseLines_, sparseLines_;
    std::vector<std::pair<int, int>> operandOwner_;  // per operand row: (expression, position)
    std::string why_;
};

}  // namespace

// A negative objective means that none is set; expression 0 is a real one.
bool modelIsEmpty(const SdkModel& model) {
    for (int t = 0; t < STORE_TABLE_COUNT; ++t)
        if (model.store->rowCount(t) != 0) return false;
    return model.constraints.empty() && model.objective < 0;
}

int readModel(SdkModel& model, ADMM::IStream& in, std::string* why) {
    if (!modelIsEmpty(model)) {
        if (why) *why = "the model to read into is not empty: a file is read only into a new model";
        return ADMM_IO_BAD_FIELD;
    }
    auto scratch = std::make_unique<SdkModel>();
    // Carried over because the file may leave out the name or the objective line; the model then
    // keeps its own name and sense.
    scratch->name = model.name;
    scratch->sense = model.sense;
    ModelReader reader(*scratch, in);
    if (int code = reader.read()) {
        // A code can come back without a recorded message, and the general text of the code is
        // then used so that the caller gets a reason.
        if (why) *why = reader.why().empty() ? std::string(admm_explain_err(code)) : reader.why();
        return code;
    }
    // From here on nothing can be refused. The store and dedup change over as a pair, so the model
    // does not end up with one from the file and one of its own; the old pair is destroyed with
    // scratch. Options and other settings of the model are not touched.
    std::swap(model.store, scratch->store);
    std::swap(model.dedup, scratch->dedup);
    model.constraints = std::move(scratch->constraints);
    model.objective = scratch->objective;
    model.sense = scratch->sense;
    model.name = std::move(scratch->name);
    return ADMM_OKAY;
}
