// A reference to one row of a table: reads its cells and collects changes
// (pending cells) that commit applies through the table, indexes included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Varnel::DB {

class Table;

// Tag for the constructor that takes a physical row as it is.
struct PhysicalRow {
    int32_t row;
};

class RowRef {
public:
    struct PendingCell {
        int32_t column;
        uint64_t bits;  // int32, int64, double, string or blob pointer

        int32_t asInt32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
        char* asText() const { return reinterpret_cast<char*>(static_cast<uintptr_t>(bits)); }
        void setText(char* text) { bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)); }
    };

    // A logical row of `table`; a negative row gives row -1.
    RowRef(Table* table, int32_t logicalRow);
    RowRef(Table* table, PhysicalRow row) : row_(row.row), table_(table) {}
    // Appends a row (counted at once); its setters write into the table until
    // commit, which enters it into the indexes. After that commit the
    // reference behaves like one made on the row by the constructor.
    static RowRef newRow(Table* table);

    RowRef(const RowRef& other);
    RowRef(RowRef&& other) noexcept;
    RowRef& operator=(const RowRef& other);
    RowRef& operator=(RowRef&& other) noexcept;
    ~RowRef() {
        if (!pending_.empty()) freePendingTexts();
    }

    int32_t row() const { return row_; }
    int32_t logicalRow() const;
    int32_t columnCount() const;
    Table* table() const { return table_; }
    bool inPlace() const { return inPlace_; }
    const std::vector<PendingCell>& pending() const { return pending_; }
    // The last pending cell of `column`, or null.
    const PendingCell* pendingFor(int32_t column) const;

    // Stored cells. A getter or setter whose column does not exist or has
    // another type, or whose row is not in the table, throws TableError.
    int32_t getInt(int32_t column) const;
    int64_t getInt64(int32_t column) const;
    double getDouble(int32_t column) const;
    const char* getString(int32_t column) const;  // the table's text, not a copy
    void* getBlob(int32_t column) const;
    // An Int32 cell; a reference column's in the referenced table's logical numbers.
    int32_t getReference(int32_t column) const;

    void setInt(int32_t column, int32_t value);
    void setInt64(int32_t column, int64_t value);
    void setDouble(int32_t column, double value);
    void setString(int32_t column, const char* text);  // copies the text
    void setBlob(int32_t column, void* blob);
    // Takes a logical row of the referenced table for a reference column.
    void setReference(int32_t column, int32_t row);

    // Applies the pending cells (or, for a new row, indexes it).
    void commit();
    // "| cell | cell |"; the caller frees the text with delete[].
    char* printRow(std::size_t* bufferSize = nullptr) const;  // bufferSize: bytes allocated
    // Marks the row deleted; false when it was not live.
    bool deleteRow();

private:
    friend class Table;

    const unsigned char* checkedCell(int32_t column, int type) const;
    void set(int32_t column, int type, uint64_t bits);
    void freePendingTexts();

    std::vector<PendingCell> pending_;
    int32_t row_ = -1;
    Table* table_ = nullptr;
    bool inPlace_ = false;
};

}  // namespace Varnel::DB
