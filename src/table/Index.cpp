/*
 * Passes each row operation on to a table's indexes in list order, with checks ahead of changes.
 */
#include "table/Index.h"

#include <string>

#include "table/RowRef.h"
#include "table/Table.h"
#include "table/TableError.h"

// The file name this source reports its errors under.
constexpr const char* kIndexSource = "Index.cpp";

namespace Varnel::DB {

void IndexList::insertRow(const RowRef& row, bool update) {
    if (!owner_->hasPhysicalRow(row.row())) throwRowNotInTable(kIndexSource, __LINE__, row.row());
    // The checks finish before the first index changes, so a duplicate found by the last index
    // leaves the earlier ones as they were. Plain inserts take this pass only when
    // checksPlainInserts_ is set.
    if (update || checksPlainInserts_)
        for (const auto& index : indexes_) index->checkInsert(row, update);
    for (const auto& index : indexes_) index->insert(row, update);
}

void IndexList::resetAll() {
    for (const auto& index : indexes_) index->reset();
}

void IndexList::copyOnto(Table* target, bool fill, IndexList& out) const {
    for (const auto& index : indexes_) out.add(index->clone(target, fill));
}

void IndexList::clear() {
    for (const auto& index : indexes_) index->release();
    indexes_.clear();
    checksPlainInserts_ = false;
}

}  // namespace Varnel::DB
