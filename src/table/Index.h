// The interface every index class of a table implements, and the list in which
// a table keeps its indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Varnel::DB {

class Table;
class RowRef;

class Index {
public:
    virtual ~Index() = default;

    // A new index of the same class on the same columns of `target`; with
    // `fill` it holds every live row of target.
    virtual std::unique_ptr<Index> clone(Table* target, bool fill) const = 0;
    // Frees the index's storage.
    virtual void release() = 0;
    // Adds the row (update false) or moves the row's entries to the values of
    // its pending cells (update true).
    virtual void insert(const RowRef& row, bool update) = 0;
    virtual int noop() const { return 0; }
    // Empties the index back to its initial capacity.
    virtual void reset() = 0;
    // Throws when insert(row, update) would be refused; changes nothing. A
    // table checks every index before it changes any, so a refused insert or
    // update leaves all of them untouched.
    virtual void checkInsert(const RowRef& row, bool update) const {}
    // Whether checkInsert can refuse a plain (non-update) insert.
    bool checksPlainInserts() const { return checksPlainInserts_; }

protected:
    bool checksPlainInserts_ = false;
};

class IndexList {
public:
    explicit IndexList(Table* owner) : owner_(owner) {}
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;
    ~IndexList() { clear(); }

    void add(std::unique_ptr<Index> index) {
        checksPlainInserts_ = checksPlainInserts_ || index->checksPlainInserts();
        indexes_.push_back(std::move(index));
    }
    Index* at(int32_t i) const {
        return i >= 0 && i < size() ? indexes_[static_cast<std::size_t>(i)].get() : nullptr;
    }
    int32_t size() const { return static_cast<int32_t>(indexes_.size()); }
    bool empty() const { return indexes_.empty(); }

    void insertRow(const RowRef& row, bool update);
    void resetAll();
    // Clones every index onto `target`, in order, into `out`.
    void copyOnto(Table* target, bool fill, IndexList& out) const;
    // Releases and destroys every index.
    void clear();

private:
    std::vector<std::unique_ptr<Index>> indexes_;
    Table* owner_;
    bool checksPlainInserts_ = false;
};

}  // namespace Varnel::DB
