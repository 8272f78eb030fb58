// Column descriptions of the table engine and unaligned-safe access to cells.
#pragma once

#include <cstdint>
#include <cstring>

namespace Varnel::DB {

class Table;
class RowRef;

enum class ColumnType : int32_t { Int32 = 0, Int64 = 1, Double = 2, String = 3, Blob = 4 };

// Called when a table is copied: returns the blob to store in the destination row.
using CopyBlobFn = void* (*)(const RowRef& destination, int32_t column, void* blob);
// Called when a row's cells are released.
using FreeBlobFn = void (*)(const RowRef& row, int32_t column, void* blob);

// Rows are packed without alignment, so every cell goes through memcpy.
template <class T>
inline T loadCell(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <class T>
inline void storeCell(void* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

class ColumnSpec {
public:
    // A column of the given type code (0 to 4); any other code throws TableError.
    // The name only labels the column at the call site.
    ColumnSpec(int32_t type, const char* name);

    static ColumnSpec withDefault(int32_t value, const char* name = nullptr);
    static ColumnSpec withDefault(int64_t value, const char* name = nullptr);
    static ColumnSpec withDefault(double value, const char* name = nullptr);
    static ColumnSpec blob(CopyBlobFn copy, FreeBlobFn release, const char* name = nullptr);
    // An Int32 column whose cells hold row numbers of `other`.
    static ColumnSpec reference(Table* other, const char* name = nullptr);

    ColumnType type() const { return static_cast<ColumnType>(type_); }
    bool isInt32() const { return type_ == 0; }
    bool isInt64() const { return type_ == 1; }
    bool isDouble() const { return type_ == 2; }
    bool isString() const { return type_ == 3; }
    bool isBlob() const { return type_ == 4; }
    bool isReference() const { return referencedTable_ != nullptr; }
    bool hasDefault() const { return hasDefault_; }
    int32_t defaultInt32() const { return defaultInt32_; }
    int64_t defaultInt64() const { return defaultInt64_; }
    double defaultDouble() const { return defaultDouble_; }
    int64_t offset() const { return offset_; }
    int64_t width() const { return width_; }
    Table* referencedTable() const { return referencedTable_; }
    CopyBlobFn copyBlob() const { return copyBlob_; }
    FreeBlobFn freeBlob() const { return freeBlob_; }

    // Typed access to this column's cell inside a row's bytes.
    int32_t readInt32(const void* row) const { return loadCell<int32_t>(at(row)); }
    int64_t readInt64(const void* row) const { return loadCell<int64_t>(at(row)); }
    double readDouble(const void* row) const { return loadCell<double>(at(row)); }
    char* readString(const void* row) const { return loadCell<char*>(at(row)); }
    void* readBlob(const void* row) const { return loadCell<void*>(at(row)); }
    void writeInt32(void* row, int32_t v) const { storeCell(at(row), v); }
    void writeInt64(void* row, int64_t v) const { storeCell(at(row), v); }
    void writeDouble(void* row, double v) const { storeCell(at(row), v); }
    void writeString(void* row, char* v) const { storeCell(at(row), v); }
    void writeBlob(void* row, void* v) const { storeCell(at(row), v); }

private:
    friend class Table;
    friend class Database;

    const unsigned char* at(const void* row) const {
        return static_cast<const unsigned char*>(row) + offset_;
    }
    unsigned char* at(void* row) const { return static_cast<unsigned char*>(row) + offset_; }

    int32_t type_ = 0;
    bool hasDefault_ = false;
    int32_t defaultInt32_ = 0;
    int64_t defaultInt64_ = 0;
    double defaultDouble_ = 0.0;
    CopyBlobFn copyBlob_ = nullptr;
    FreeBlobFn freeBlob_ = nullptr;
    int64_t offset_ = 0;
    int64_t width_ = 4;
    Table* referencedTable_ = nullptr;
};

// Heap copy of a NUL-terminated text (null stays null), released with freeText.
// Strings owned by a table are allocated and freed this way.
char* copyText(const char* text);
void freeText(char* text);

}  // namespace Varnel::DB
