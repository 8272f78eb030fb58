/*
 * Reads the cells of one row and gathers changes to it. Getters and setters first pass through
 * checkedCell, which checks table, column, type and row. On a reference from newRow the setters
 * write straight into the table; on others they append to pending_, and the stored cells keep
 * their values until commit hands the reference to the table's applyRow. Pending texts belong to
 * the reference, so copying duplicates them, moving takes them over, and dropping pending cells
 * frees them.
 */
#include "table/RowRef.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "table/Table.h"
#include "table/TableError.h"

// The file name this source reports its errors under.
constexpr const char* kRowRefSource = "RowRef.cpp";

namespace Varnel::DB {

namespace {

// These must equal the numeric values of ColumnType, because checkedCell compares them with the
// column's type cast to int.
constexpr int kInt32 = 0, kInt64 = 1, kDouble = 2, kString = 3, kBlob = 4;

uint64_t pointerBits(const void* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Copies pending cells, taking fresh copies of their texts.
std::vector<RowRef::PendingCell> clonePending(const Table* table,
                                              const std::vector<RowRef::PendingCell>& from) {
    // With the space reserved up front, push_back cannot throw, so a fresh text is not lost
    // between its copy and its entry in out. If a later copy throws, the handler frees the texts
    // already made.
    std::vector<RowRef::PendingCell> out;
    out.reserve(from.size());
    try {
        for (const RowRef::PendingCell& p : from) {
            RowRef::PendingCell q = p;
            if (table->column(p.column).isString()) q.setText(copyText(p.asText()));
            out.push_back(q);
        }
    } catch (...) {
        for (const RowRef::PendingCell& q : out)
            if (table->column(q.column).isString()) freeText(q.asText());
        throw;
    }
    return out;
}

}  // namespace

RowRef::RowRef(Table* table, int32_t logicalRow)
    : row_(logicalRow < 0 ? -1 : table->toPhysical(logicalRow)), table_(table) {}

// appendRow returns a physical row, hence the PhysicalRow constructor, which skips the translation
// from logical numbers.
RowRef RowRef::newRow(Table* table) {
    const int32_t r = table->appendRow(nullptr);
    table->reserved_ = false;
    table->rowCount_ += 1;
    RowRef ref(table, PhysicalRow{r});
    ref.inPlace_ = true;
    return ref;
}

// The copy goes through other.table_ because pending_ is declared, and so initialized, before this
// object's own table_.
RowRef::RowRef(const RowRef& other)
    : pending_(other.pending_.empty() ? std::vector<PendingCell>{}
                                      : clonePending(other.table_, other.pending_)),
      row_(other.row_),
      table_(other.table_),
      inPlace_(other.inPlace_) {}

RowRef::RowRef(RowRef&& other) noexcept
    : pending_(std::move(other.pending_)),
      row_(other.row_),
      table_(other.table_),
      inPlace_(other.inPlace_) {
    other.pending_.clear();
}

RowRef& RowRef::operator=(const RowRef& other) {
    if (this == &other) return *this;
    // Copied before anything is freed, so that a throw leaves this reference as it was.
    std::vector<PendingCell> copy =
        other.pending_.empty() ? std::vector<PendingCell>{} : clonePending(other.table_, other.pending_);
    freePendingTexts();
    pending_ = std::move(copy);
    row_ = other.row_;
    table_ = other.table_;
    inPlace_ = other.inPlace_;
    return *this;
}

RowRef& RowRef::operator=(RowRef&& other) noexcept {
    if (this == &other) return *this;
    // This has to precede the change of table_, since the old table's column types tell which
    // pending cells are texts.
    freePendingTexts();
    pending_ = std::move(other.pending_);
    other.pending_.clear();
    row_ = other.row_;
    table_ = other.table_;
    inPlace_ = other.inPlace_;
    return *this;
}

// Looks up column types in the table, so the table must outlive a reference that still has pending
// cells.
void RowRef::freePendingTexts() {
    for (const PendingCell& p : pending_)
        if (table_->column(p.column).isString()) freeText(p.asText());
    pending_.clear();
}

int32_t RowRef::logicalRow() const { return table_->toLogical(row_); }

int32_t RowRef::columnCount() const { return table_->columnCount(); }

// Searches backwards because setting a column twice leaves two cells: after setInt(2, 5) and
// setInt(2, 9) the cell with 9 is found. The pointer leads into pending_ and does not survive a
// later setter call that adds a cell.
const RowRef::PendingCell* RowRef::pendingFor(int32_t column) const {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->column == column) return &*it;
    return nullptr;
}

const unsigned char* RowRef::checkedCell(int32_t column, int type) const {
    if (!table_) throw TableError(kRowRefSource, __LINE__, "row reference without a table");
    if (column < 0 || column >= table_->columnCount())
        throw TableError(kRowRefSource, __LINE__, "no column " + std::to_string(column));
    if (static_cast<int>(table_->column(column).type()) != type)
        throw TableError(kRowRefSource, __LINE__,
                         "column " + std::to_string(column) + " has another type");
    if (row_ < 0 || row_ >= table_->physicalRowCount())
        throwRowNotInTable(kRowRefSource, __LINE__, row_);
    // A read: the const access, which leaves shared rows where they are.
    return static_cast<const Table*>(table_)->cell(row_, column);
}

int32_t RowRef::getInt(int32_t column) const { return loadCell<int32_t>(checkedCell(column, kInt32)); }

int64_t RowRef::getInt64(int32_t column) const {
    return loadCell<int64_t>(checkedCell(column, kInt64));
}

double RowRef::getDouble(int32_t column) const {
    return loadCell<double>(checkedCell(column, kDouble));
}

const char* RowRef::getString(int32_t column) const {
    return loadCell<const char*>(checkedCell(column, kString));
}

void* RowRef::getBlob(int32_t column) const { return loadCell<void*>(checkedCell(column, kBlob)); }

// The cell holds a physical row of the referenced table, as setReference stored it; a column
// without such a table gives its plain value.
int32_t RowRef::getReference(int32_t column) const {
    const int32_t v = getInt(column);
    const Table* other = table_->column(column).referencedTable();
    return other ? other->toLogical(v) : v;
}

// The check runs in both modes, so a wrong column or type throws here and not at commit. An Int32
// is narrowed before it is stored, to match the type getInt loads; the other types store all 64
// bits.
void RowRef::set(int32_t column, int type, uint64_t bits) {
    unsigned char* at = const_cast<unsigned char*>(checkedCell(column, type));
    if (inPlace_) {
        if (type == kInt32) storeCell(at, static_cast<int32_t>(static_cast<uint32_t>(bits)));
        else storeCell(at, bits);
    } else {
        pending_.push_back({column, bits});
    }
}

// The cast to uint32_t prevents sign extension: -1 becomes 0x00000000ffffffff, from which asInt32
// gets -1 back.
void RowRef::setInt(int32_t column, int32_t value) {
    set(column, kInt32, static_cast<uint32_t>(value));
}

void RowRef::setInt64(int32_t column, int64_t value) {
    set(column, kInt64, static_cast<uint64_t>(value));
}

void RowRef::setDouble(int32_t column, double value) {
    set(column, kDouble, std::bit_cast<uint64_t>(value));
}

void RowRef::setBlob(int32_t column, void* blob) { set(column, kBlob, pointerBits(blob)); }

void RowRef::setString(int32_t column, const char* text) {
    unsigned char* at = const_cast<unsigned char*>(checkedCell(column, kString));
    // Copied before the old text is freed, so `text` may be the string the cell holds now. Until
    // released, the copy is freed automatically on a throw.
    std::unique_ptr<char, void (*)(char*)> copy(copyText(text), freeText);
    if (inPlace_) {
        freeText(loadCell<char*>(at));
        storeCell(at, copy.release());
    } else {
        // Ownership passes on after push_back has succeeded; if it throws, `copy` still frees the
        // text.
        pending_.push_back({column, pointerBits(copy.get())});
        copy.release();
    }
}

void RowRef::setReference(int32_t column, int32_t row) {
    // Checks the column before table_->column uses it; setInt checks again when it stores.
    checkedCell(column, kInt32);
    const Table* other = table_->column(column).referencedTable();
    setInt(column, other ? other->toPhysical(row) : row);
}

// A new row goes to applyRow even if no setter was called, since it still has to enter the
// indexes. If applyRow throws, inPlace_ keeps its value.
void RowRef::commit() {
    if (!inPlace_ && pending_.empty()) return;
    table_->applyRow(*this);
    // The new row is indexed now; later changes go through the indexes as updates.
    inPlace_ = false;
}

bool RowRef::deleteRow() { return table_->deletePhysicalRow(row_); }

// Builds the line in a heap buffer that doubles as needed. `length` leaves out the final zero
// byte, which sits at buffer[length] after each field and is overwritten by the next one.
char* RowRef::printRow(std::size_t* bufferSize) const {
    if (!table_ || row_ < 0 || row_ >= table_->physicalRowCount())
        throwRowNotInTable(kRowRefSource, __LINE__, row_);
    std::size_t size = 1024;
    std::unique_ptr<char[]> buffer(new char[size]);
    std::size_t length = 1;
    buffer[0] = '|';
    buffer[1] = '\0';
    auto reserve = [&](std::size_t estimate) {
        // Keeps length + estimate below size. With length 1 and an estimate of 2010, 1024 bytes
        // grow to 2048.
        if (length + estimate < size) return;
        std::size_t grown = size;
        while (length + estimate >= grown) grown *= 2;
        std::unique_ptr<char[]> bigger(new char[grown]);
        std::memcpy(bigger.get(), buffer.get(), length + 1);
        buffer = std::move(bigger);
        size = grown;
    };
    // Large enough for the longest %f output: a sign, 309 digits, the point and 6 decimals make
    // 317 characters, plus 3 for the spaces and the bar.
    char field[600];
    for (int32_t c = 0; c < table_->columnCount(); ++c) {
        const ColumnSpec& col = table_->column(c);
        const unsigned char* at = static_cast<const Table*>(table_)->cell(row_, c);
        const char* text = field;
        std::size_t n = 0;
        switch (col.type()) {
            case ColumnType::Int32:
                reserve(20);
                n = std::snprintf(field, sizeof field, " %d |", getReference(c));
                break;
            case ColumnType::Int64:
                reserve(20);
                n = std::snprintf(field, sizeof field, " %" PRId64 " |", loadCell<int64_t>(at));
                break;
            case ColumnType::Double:
                reserve(512);
                n = std::snprintf(field, sizeof field, " %f |", loadCell<double>(at));
                break;
            case ColumnType::Blob:
                reserve(20);
                n = std::snprintf(field, sizeof field, " %p |", loadCell<void*>(at));
                break;
            case ColumnType::String: {
                const char* s = loadCell<const char*>(at);
                const std::size_t len = s ? std::strlen(s) : 0;
                reserve(10 + len);
                // Written in three pieces: the text may be longer than `field`.
                if (!s) s = "(null)";
                // The 3 stands for the leading space and " |". For "ab" total is 5: the space at
                // offset 0, the text at 1 and 2, " |" at 3 and 4, and the zero byte at 5, where
                // the next field starts.
                const std::size_t total = std::strlen(s) + 3;
                reserve(total + 1);
                buffer[length] = ' ';
                std::memcpy(buffer.get() + length + 1, s, total - 3);
                std::memcpy(buffer.get() + length + total - 2, " |", 3);
                length += total;
                continue;
            }
        }
        // The estimates can fall a few bytes short (INT64_MIN, pointers).
        reserve(n + 1);
        std::memcpy(buffer.get() + length, text, n + 1);
        length += n;
    }
    if (bufferSize) *bufferSize = size;
    return buffer.release();
}

}  // namespace Varnel::DB
