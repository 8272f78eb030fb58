/*
 * Lets copied cursors share one reference-counted walk and passes on only its live rows.
 */
#include "table/Cursor.h"

#include "table/Table.h"

namespace Varnel::DB {

Cursor::Cursor(const Cursor& other)
    : table_(other.table_), state_(other.state_), current_(other.current_), end_(other.end_) {
    if (state_) ++state_->refCount;
}

// Copies share the walk's position but not current_: stepping one moves the walk on for the
// others, while their current() stays.
Cursor& Cursor::operator=(const Cursor& other) {
    if (this == &other) return *this;
    if (other.state_) ++other.state_->refCount;
    drop();
    table_ = other.table_;
    state_ = other.state_;
    current_ = other.current_;
    end_ = other.end_;
    return *this;
}

Cursor::~Cursor() { drop(); }

void Cursor::drop() {
    if (state_ && --state_->refCount == 0) delete state_;
    state_ = nullptr;
}

bool Cursor::next() {
    if (!state_) return false;
    while (state_->hasNext(*state_)) {
        current_ = state_->next(*state_);
        // The end row stops the walk without being yielded, though current_ already names it.
        if (current_ == end_ && end_ != -1) return false;
        if (current_ != -1 && table_->toLogical(current_) != -1) return true;
    }
    return false;
}

}  // namespace Varnel::DB
