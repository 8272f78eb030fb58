/*
 * Turns a model into sectioned text: a header with name and objective, then constraints,
 * expressions and the entities they draw on. A first pass collects the entities in use and numbers
 * them per kind from 0; the sections then refer to an entity by kind letter and ordinal, so store
 * indices never reach the text. Dense and sparse data that several tensors share is merged and
 * written once, with recomputed start offsets. At the file level, a regular file is written beside
 * its target and renamed over it, while a link, pipe or device is written in place.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/ModelFile.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "util/Log.h"

namespace {

// Indexed directly by operator code from 0 to ADMM_OP_POW, so the order must follow the numeric
// codes.
const char* const kOperatorNames[] = {"NOP", "NEG", "TRS", "SLC", "RSP", "ADD",
                                      "SUB", "MUL", "DIV", "MML", "POW"};
// Indexed by constraint sense; constrs() checks the range before it looks here.
const char* const kSenseNames[] = {"LE", "EQ", "GE", "NSD", "PSD"};
// Indexed by entity kind, in step with maps_.
const char kKindLetters[] = "RASDPVE";

// The power function shares its catalogue tag with the POW operator; it is
// written under a name of its own so that it reads back as itself.
constexpr int kPowerFunction = 203;
constexpr const char* kPowerFunctionName = "PWR";

// Translates store indices to the ordinals used in the text. With total 6 and used {2, 5}, ordinal
// is {-1, -1, 0, -1, -1, 1}.
struct OrdinalMap {
    int total = 0;
    std::vector<int> used;
    std::vector<int> ordinal;  // per store index, -1 when unused
};

// A run of store rows, half open: end is the first row past it.
struct Interval {
    int64_t start, end;
};

// Joins intervals that overlap or touch: [0,4), [2,6), [6,8), [10,12) become [0,8), [10,12). The
// argument is a copy, so the caller's list keeps its row order, which compactStarts relies on.
std::vector<Interval> sortMerge(std::vector<Interval> v) {
    std::sort(v.begin(), v.end(), [](const Interval& a, const Interval& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<Interval> merged;
    for (const Interval& i : v) {
        if (!merged.empty() && i.start <= merged.back().end) merged.back().end = std::max(merged.back().end, i.end);
        else merged.push_back(i);
    }
    return merged;
}

// Each interval's start among the values written once each, in row order.
std::vector<int64_t> compactStarts(const std::vector<Interval>& v, const std::vector<Interval>& merged) {
    // shift[k] is the number of unwritten rows before merged interval k. For [3,7) and [10,12) the
    // shifts are 3 and 3 + 10 - 7 = 6, so a start at row 11 becomes offset 5.
    std::vector<int64_t> shift(merged.size());
    for (std::size_t k = 0; k < merged.size(); ++k)
        shift[k] = k == 0 ? merged[0].start : shift[k - 1] + merged[k].start - merged[k - 1].end;
    std::vector<int64_t> starts;
    starts.reserve(v.size());
    for (const Interval& i : v) {
        // Finds the first merged interval that starts after i.start; the one before it holds i.
        // This needs merged to be built from the same intervals as v, otherwise there may be no
        // interval before it and the index would wrap.
        auto it = std::upper_bound(merged.begin(), merged.end(), i.start,
                                   [](int64_t s, const Interval& m) { return s < m.start; });
        const std::size_t k = static_cast<std::size_t>(it - merged.begin()) - 1;
        starts.push_back(i.start - shift[k]);
    }
    return starts;
}

class ModelWriter {
public:
    ModelWriter(const SdkModel& m, ADMM::OStream& out) : m_(m), out_(out) {}

    // Numbers the entities of all kinds before the first byte goes out, because expressions and
    // constraints refer to entities whose sections come later. Sections without entries are left
    // out entirely.
    int write() {
        for (int kind = ADMM_KIND_R; kind <= ADMM_KIND_E; ++kind) {
            OrdinalMap& map = maps_[kind];
            if (int code = m_.listUsedEntities(kind, map.total, map.used)) return code;
            map.ordinal.assign(static_cast<std::size_t>(map.total), -1);
            for (std::size_t i = 0; i < map.used.size(); ++i)
                map.ordinal[static_cast<std::size_t>(map.used[i])] = static_cast<int>(i);
        }
        out_.writeStr("MODEL");
        // An empty name reads back as none: it is not written.
        if (m_.name && !m_.name->empty()) out_.writeIndented(m_.name->c_str(), 1);
        // A negative objective index means the model has none, and the line is skipped.
        if (m_.objective >= 0) {
            out_.writeLine("");
            out_.writeIndented(m_.sense > 0 ? "MIN" : "MAX", 2);
            if (int code = writeRef(m_.objective, ADMM_KIND_E, 1)) return code;
        }
        // Failures collect in the stream's flag, so this one test covers the header and objective
        // writes above.
        if (out_.failed()) return ADMM_IO_ERROR;
        // Constraints are not a numbered kind: they are written in model order and nothing refers
        // to them.
        if (!m_.constraints.empty())
            if (int code = section("CONSTR", &ModelWriter::constrs)) return code;
        if (!maps_[ADMM_KIND_E].used.empty())
            if (int code = section("EXPR", &ModelWriter::exprs)) return code;
        if (!maps_[ADMM_KIND_V].used.empty())
            if (int code = section("VAR", &ModelWriter::vars)) return code;
        if (!maps_[ADMM_KIND_P].used.empty())
            if (int code = section("PARAM", &ModelWriter::params)) return code;
        if (!maps_[ADMM_KIND_R].used.empty())
            if (int code = section("RANGE", &ModelWriter::ranges)) return code;
        if (!maps_[ADMM_KIND_A].used.empty())
            if (int code = section("SHAPE", &ModelWriter::shapes)) return code;
        if (!maps_[ADMM_KIND_D].used.empty())
            if (int code = section("DENSE", &ModelWriter::dense)) return code;
        if (!maps_[ADMM_KIND_S].used.empty())
            if (int code = section("SPARSE", &ModelWriter::sparse)) return code;
        return out_.failed() ? ADMM_IO_ERROR : ADMM_OKAY;
    }

private:
    // Writes the keyword on a line of its own and lets body add the entries. The line break comes
    // first because entries begin with a break instead of ending with one.
    int section(const char* keyword, int (ModelWriter::*body)()) {
        out_.writeLine("");
        if (!out_.writeStr(keyword)) return ADMM_IO_ERROR;
        if (int code = (this->*body)()) return code;
        return out_.failed() ? ADMM_IO_ERROR : ADMM_OKAY;
    }

    // Ends the previous line and indents the new one. Callers may ignore the result, since a
    // failure stays visible in the stream's flag.
    bool entry() {
        out_.writeLine("");
        return out_.writeSpaces(2);
    }

    // Writes the kind's letter directly followed by the ordinal, such as E0 for the first used
    // expression. Only entities found by the numbering pass in write() can be referred to.
    int writeRef(int index, int kind, int indent) {
        if (kind < ADMM_KIND_R || kind > ADMM_KIND_E) {
            util::logErr("Unexpected arg type %d\n", kind);
            return ADMM_INTERNAL_ERROR;
        }
        const OrdinalMap& map = maps_[kind];
        // The range test must come before the lookup; an ordinal of -1 means the entity was not
        // listed as used, so the text would have no entry for it.
        if (index < 0 || index >= map.total || map.ordinal[static_cast<std::size_t>(index)] < 0)
            return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, "ModelIO", __LINE__);
        // The closing zero is needed because writeIndented measures the text with strlen here.
        const char letter[2] = {kKindLetters[kind], 0};
        out_.writeIndented(letter, indent);
        if (!out_.writeInt(map.ordinal[static_cast<std::size_t>(index)])) return ADMM_IO_ERROR;
        return ADMM_OKAY;
    }

    // Writes the dimensions in parentheses, such as (2, 3); rank 0 gives ().
    int writeShape(int shapeIndex) {
        SdkShape shape;
        // Reported at the line the format has always named for it.
        if (int code = m_.store->shapeAt(shapeIndex, shape)) return sdk::reportInconsistency(code, "ModelIO", 1255);
        out_.writeStr("(");
        for (int i = 0; i < shape.rank(); ++i) {
            if (i > 0) out_.writeStr(", ");
            out_.writeInt(shape.dim(i));
        }
        return out_.writeStr(")") ? ADMM_OKAY : ADMM_IO_ERROR;
    }

    // One line per constraint: sense, left reference, right reference, such as "LE E0 D1".
    int constrs() {
        for (const SdkConstraint& c : m_.constraints) {
            if (c.sense < ADMM_LE || c.sense > ADMM_PSD)
                return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, "ModelIO", __LINE__);
            entry();
            out_.writeStr(kSenseNames[c.sense]);
            if (int code = writeRef(c.lhsIndex, c.lhsKind, 1)) return code;
            if (int code = writeRef(c.rhsIndex, c.rhsKind, 1)) return code;
            if (out_.failed()) return ADMM_IO_ERROR;
        }
        return ADMM_OKAY;
    }

    // One line per used expression, in ordinal order: the operator or function name, then its
    // operands. A reference such as E4 therefore means the fifth line of this section.
    int exprs() {
        std::vector<int> idx, kinds;
        for (int e : maps_[ADMM_KIND_E].used) {
            ExprRow row;
            if (int code = m_.exprOperands(e, row, idx, kinds)) return code;
            // Codes from this base upwards have no name that could be written, so the whole write
            // is refused.
            if (row.opr >= ADMM_UDF_CODE_BASE) return ADMM_IO_BAD_FIELD;
            const char* name = nullptr;
            // The power function is tested before the catalogue, which would return the tag it
            // shares with POW.
            if (row.opr >= 0 && row.opr <= ADMM_OP_POW) name = kOperatorNames[row.opr];
            else if (row.opr == kPowerFunction) name = kPowerFunctionName;
            else if (const FunInfo* info = FunctionCatalog::instance().find(row.opr)) name = info->tag;
            else return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, "ModelIO", __LINE__);
            entry();
            out_.writeStr(name);
            for (std::size_t i = 0; i < idx.size(); ++i)
                if (int code = writeRef(idx[i], kinds[i], 1)) return code;
            if (out_.failed()) return ADMM_IO_ERROR;
        }
        return ADMM_OKAY;
    }

    int vars() {
        for (int v : maps_[ADMM_KIND_V].used) {
            VarRow row;
            if (int code = m_.store->varAt(v, row)) return code;
            if (int code = shapedEntry(row.shape, row.attrs, row.name)) return code;
        }
        return ADMM_OKAY;
    }

    int params() {
        for (int p : maps_[ADMM_KIND_P].used) {
            ParamRow row;
            if (int code = m_.store->paramAt(p, row)) return code;
            if (int code = shapedEntry(row.shape, row.attrs, row.name)) return code;
        }
        return ADMM_OKAY;
    }

    // Common line of variables and parameters: shape, attributes, name, as in "(2, 3) 0 x". A null
    // name is written as empty text.
    int shapedEntry(int shape, int attrs, const char* name) {
        entry();
        if (int code = writeShape(shape)) return code;
        out_.writeStr(" ");
        out_.writeInt(attrs);
        out_.writeStr(" ");
        return out_.writeStr(name ? name : "") ? ADMM_OKAY : ADMM_IO_ERROR;
    }

    // Each used index is the first row of a chain, and its ordinal counts chains, not lines: if
    // the first chain has three rows, R1 starts on the fourth line.
    int ranges() {
        for (int r : maps_[ADMM_KIND_R].used) {
            // The rows of a chain lie next to each other in the store. From r = 4 with hasnext 1,
            // 1, 0 this writes rows 4, 5 and 6.
            for (int i = r;; ++i) {
                SliceRow row;
                if (int code = m_.store->sliceAt(i, row)) return code;
                entry();
                out_.writeInt(row.start);
                out_.writeStr(" ");
                out_.writeInt(row.stop);
                out_.writeStr(" ");
                out_.writeInt(row.step);
                out_.writeStr(" ");
                if (!out_.writeInt(row.hasnext != 0 ? 1 : 0)) return ADMM_IO_ERROR;
                if (row.hasnext == 0) break;
            }
        }
        return ADMM_OKAY;
    }

    int shapes() {
        for (int a : maps_[ADMM_KIND_A].used) {
            entry();
            if (int code = writeShape(a)) return code;
        }
        return ADMM_OKAY;
    }

    // Writes a shape and start offset per tensor, then the pooled values. Tensors on rows [10,14)
    // and [12,18) get starts 0 and 2 over eight values, not ten.
    int dense() {
        const std::vector<int>& used = maps_[ADMM_KIND_D].used;
        std::vector<Interval> intervals;
        std::vector<int> shapes;
        const int64_t dataRows = m_.store->rowCount(TABLE_DATA);
        for (int d : used) {
            DenseRow row;
            if (int code = m_.store->denseAt(d, row)) return code;
            SdkShape shape;
            if (int code = m_.store->shapeAt(row.shape, shape))
                return sdk::reportInconsistency(code, "ModelIO", __LINE__);
            const int64_t n = shape.elementCount();
            // Comparing with the rows left, not with a sum, keeps a huge element count from
            // overflowing.
            if (row.data < 0 || n > dataRows - row.data)
                return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, "ModelIO", __LINE__);
            intervals.push_back({row.data, row.data + n});
            shapes.push_back(row.shape);
        }
        const std::vector<Interval> merged = sortMerge(intervals);
        const std::vector<int64_t> starts = compactStarts(intervals, merged);
        for (std::size_t i = 0; i < used.size(); ++i) {
            entry();
            if (int code = writeShape(shapes[i])) return code;
            out_.writeStr(" ");
            if (!out_.writeInt64(starts[i])) return ADMM_IO_ERROR;
        }
        // k runs on across the merged intervals, so lines hold five values whatever the interval
        // borders; eight values give lines of five and three.
        int64_t k = 0;
        for (const Interval& m : merged) {
            for (int64_t r = m.start; r < m.end; ++r, ++k) {
                const double* value = nullptr;
                if (int code = m_.store->dataAt(static_cast<int>(r), &value)) return code;
                if (k % 5 == 0) entry();
                else out_.writeStr(" ");
                if (!out_.writeDouble(*value)) return ADMM_IO_ERROR;
            }
        }
        return ADMM_OKAY;
    }

    // Same scheme as dense(), but the length is the stored nonzero count instead of the shape's
    // element count, and the pool holds index and value pairs.
    int sparse() {
        const std::vector<int>& used = maps_[ADMM_KIND_S].used;
        std::vector<Interval> intervals;
        std::vector<SparseRow> rows;
        const int64_t entryRows = m_.store->rowCount(TABLE_ENTRY);
        for (int s : used) {
            SparseRow row;
            if (int code = m_.store->sparseAt(s, row)) return code;
            // With no nonzeros the entry index is not looked at, so it may hold anything.
            if (row.nzs < 0 || (row.nzs > 0 && (row.entry < 0 || row.nzs > entryRows - row.entry)))
                return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, "ModelIO", __LINE__);
            const int64_t first = row.nzs > 0 ? row.entry : 0;
            intervals.push_back({first, first + row.nzs});
            rows.push_back(row);
        }
        // Empty intervals take no part in the merge; their start is 0.
        std::vector<Interval> nonEmpty;
        for (const Interval& i : intervals)
            if (i.end > i.start) nonEmpty.push_back(i);
        const std::vector<Interval> merged = sortMerge(nonEmpty);
        const std::vector<int64_t> compact = compactStarts(nonEmpty, merged);
        std::size_t next = 0;
        for (std::size_t i = 0; i < used.size(); ++i) {
            // compact has elements for the non-empty tensors only, in the same order, so next
            // advances only on those. Counts 2, 0, 3 take compact[0], 0 and compact[1].
            const int64_t start = intervals[i].end > intervals[i].start ? compact[next++] : 0;
            entry();
            if (int code = writeShape(rows[i].shape)) return code;
            out_.writeStr(" ");
            out_.writeInt(rows[i].nzs);
            out_.writeStr(" ");
            if (!out_.writeInt64(start)) return ADMM_IO_ERROR;
        }
        // Two index and value pairs go on a line, counted across intervals.
        int64_t k = 0;
        for (const Interval& m : merged) {
            for (int64_t r = m.start; r < m.end; ++r, ++k) {
                EntryRow e;
                if (int code = m_.store->entryAt(static_cast<int>(r), e)) return code;
                if (k % 2 == 0) entry();
                else out_.writeStr(" ");
                out_.writeInt64(e.ind);
                out_.writeStr(" ");
                if (!out_.writeDouble(e.val)) return ADMM_IO_ERROR;
            }
        }
        return ADMM_OKAY;
    }

    // Model and stream are borrowed and must outlive the writer.
    const SdkModel& m_;
    ADMM::OStream& out_;
    // One map per kind; a new kind needs a larger array, a letter in kKindLetters and a wider loop
    // in write().
    OrdinalMap maps_[7];
};

// 0666 less the process's umask, as a newly created file would get.
mode_t newFileMode() {
    // The umask can only be read by setting it, so the old value is put back at once. A umask of
    // 027 gives mode 0640.
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int writeModel(const SdkModel& model, ADMM::OStream& out) {
    return ModelWriter(model, out).write();
}

int writeModelFile(const SdkModel& model, const char* path) {
    // The codec comes from the final path; the temporary name's added suffix would hide a ".gz".
    const ADMM::FileCodec codec = ADMM::codecOfName(path);
    struct stat st {};
    // lstat looks at a link itself, so a link counts as not regular and is written through instead
    // of being replaced.
    const bool exists = lstat(path, &st) == 0;
    // Devices, pipes and links are written in place; a regular file is
    // replaced only once the new one is complete.
    if (exists && !S_ISREG(st.st_mode)) {
        // There is no O_CREAT, so a link whose target is gone fails here.
        int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return ADMM_IO_ERROR;
        ADMM::File* file = ADMM::openModelFd(fd, codec, false);
        int code = ADMM_IO_ERROR;
        if (file->isOpen()) {
            ADMM::OFileStream stream(file);
            code = writeModel(model, stream);
        }
        // Closing by hand is the only way to see a late write failure; the destructor cannot
        // report it. An error from the writer takes precedence.
        const bool closed = file->close();
        delete file;
        return code ? code : (closed ? ADMM_OKAY : ADMM_IO_ERROR);
    }
    // The temporary file sits in the target's directory, because rename cannot cross file systems.
    // mkstemp fills in the X's within tmp itself, so tmp then holds the real name.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return ADMM_IO_ERROR;
    // mkstemp creates files with mode 0600; this gives the new file the replaced file's
    // permissions, or the usual ones for a new file.
    fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode());
    ADMM::File* file = ADMM::openModelFd(fd, codec, false);
    int code = ADMM_IO_ERROR;
    if (file->isOpen()) {
        ADMM::OFileStream stream(file);
        code = writeModel(model, stream);
    }
    const bool closed = file->close();
    delete file;
    if (code == ADMM_OKAY && !closed) code = ADMM_IO_ERROR;
    // The rename comes only after a successful close, so path never names a half-written file.
    if (code == ADMM_OKAY && std::rename(tmp.c_str(), path) != 0) code = ADMM_IO_ERROR;
    // On failure the temporary file is removed and an existing target keeps its old content.
    if (code != ADMM_OKAY) unlink(tmp.c_str());
    return code;
}
