// Result of an index query: walks the rows an index holds for a key and skips
// deleted ones. Copies share one walk.
#pragma once

#include <cstdint>

namespace Varnel::DB {

class Table;

// The walk behind a cursor; filled in by the index that answers the query.
struct CursorState {
    int32_t refCount = 1;
    const void* storage = nullptr;  // the index storage walked, if any
    int32_t node = -1;              // current position in storage
    int32_t stop = -1;              // position at which the walk ends, -1 for none
    bool (*hasNext)(const CursorState&) = nullptr;
    int32_t (*next)(CursorState&) = nullptr;  // the next physical row
};

class Cursor {
public:
    Cursor() = default;  // yields nothing
    // Takes over `state` (its count already 1).
    Cursor(Table* table, CursorState* state, int32_t end = -1)
        : table_(table), state_(state), end_(end) {}
    Cursor(const Cursor& other);
    Cursor& operator=(const Cursor& other);
    ~Cursor();

    // Advances to the next live row; false when the walk is over.
    bool next();
    // Physical row last yielded, -1 before the first step.
    int32_t current() const { return current_; }
    Table* table() const { return table_; }
    int32_t end() const { return end_; }

private:
    void drop();

    Table* table_ = nullptr;
    CursorState* state_ = nullptr;
    int32_t current_ = -1;
    int32_t end_ = -1;
};

}  // namespace Varnel::DB
