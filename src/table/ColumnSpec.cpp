/*
 * Describes a table column by a type code, from which the constructor derives the stored width
 * and, for blobs, the copy and release callbacks. The factory functions build on that constructor
 * and add a default value, custom blob callbacks or a referenced table. The text helpers at the
 * end copy and free C strings.
 */
#include "table/ColumnSpec.h"

#include <cstdlib>
#include <string>

#include "table/TableError.h"

// The file name this source reports its errors under.
constexpr const char* kColumnSpecSource = "ColumnSpec.cpp";

namespace Varnel::DB {

namespace {

// Stores the caller's pointer itself, so the blob must outlive its use in the table; dropNothing
// is its counterpart and frees nothing.
void* keepBlob(const RowRef&, int32_t, void* blob) { return blob; }
void dropNothing(const RowRef&, int32_t, void*) {}

}  // namespace

ColumnSpec::ColumnSpec(int32_t type, const char* /*name*/) : type_(type) {
    switch (type) {
        case 0: width_ = 4; break;
        case 1:
        case 2:
        case 3: width_ = 8; break;
        case 4:
            width_ = 8;
            copyBlob_ = keepBlob;
            freeBlob_ = dropNothing;
            break;
        // A code outside 0 to 4 throws, so no spec exists without a width.
        default:
            throw TableError(kColumnSpecSource, __LINE__,
                             "unknown column type " + std::to_string(type));
    }
}

// The C++ type of the value picks the column type: an int32_t gives type 0, an int64_t type 1 and
// a double type 2.
ColumnSpec ColumnSpec::withDefault(int32_t value, const char* name) {
    ColumnSpec c(0, name);
    c.hasDefault_ = true;
    c.defaultInt32_ = value;
    return c;
}

ColumnSpec ColumnSpec::withDefault(int64_t value, const char* name) {
    ColumnSpec c(1, name);
    c.hasDefault_ = true;
    c.defaultInt64_ = value;
    return c;
}

ColumnSpec ColumnSpec::withDefault(double value, const char* name) {
    ColumnSpec c(2, name);
    c.hasDefault_ = true;
    c.defaultDouble_ = value;
    return c;
}

ColumnSpec ColumnSpec::blob(CopyBlobFn copy, FreeBlobFn release, const char* name) {
    ColumnSpec c(4, name);
    // Each callback falls back separately, so a copy function that allocates needs a matching
    // release.
    c.copyBlob_ = copy ? copy : keepBlob;
    c.freeBlob_ = release ? release : dropNothing;
    return c;
}

// The reference is held in a column of type 0, so it is 4 bytes wide.
ColumnSpec ColumnSpec::reference(Table* other, const char* name) {
    ColumnSpec c(0, name);
    c.referencedTable_ = other;
    return c;
}

char* copyText(const char* text) {
    if (!text) return nullptr;
    // Counts the terminating zero: "abc" takes 4 bytes. The memory comes from malloc, so it has to
    // be released with freeText and not with delete.
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text, n);
    return copy;
}

void freeText(char* text) { std::free(text); }

}  // namespace Varnel::DB
