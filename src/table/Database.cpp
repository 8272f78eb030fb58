/*
 * Owns a list of tables and carries out the work that has to span them, such as deep copying and
 * compaction. A copy is built beside the current tables and then takes their place, with
 * references among the source tables redirected to their copies. Compaction goes over the whole
 * list in stages: drop dangling rows, renumber references, then move rows.
 */
#include "table/Database.h"

#include <algorithm>
#include <unordered_map>

namespace Varnel::DB {

Database::~Database() { destroyTables(); }

void Database::destroyTables() {
    for (auto& t : tables_) t.reset();
    tables_.clear();
}

Table* Database::createTable(const ColumnSpec* columns, uint64_t count, const char* name) {
    // The empty slot comes first, so the vector has already grown when the table is built; if the
    // constructor throws, the slot is removed and tableCount() is as before.
    tables_.push_back(nullptr);
    try {
        tables_.back() = std::make_unique<Table>(columns, count, name);
    } catch (...) {
        tables_.pop_back();
        throw;
    }
    return tables_.back().get();
}

void Database::copyFrom(const Database& other) { copyFrom(other, {}); }

void Database::copyFrom(const Database& other, const std::vector<int32_t>& sharingRows) {
    if (this == &other) return;
    std::vector<std::unique_ptr<Table>> copies;
    copies.reserve(other.tables_.size());
    std::unordered_map<const Table*, Table*> moved;
    for (const auto& t : other.tables_) {
        const auto at = static_cast<int32_t>(copies.size());
        if (std::find(sharingRows.begin(), sharingRows.end(), at) != sharingRows.end())
            copies.push_back(std::make_unique<Table>(*t, Table::ShareRows{}));
        else
            copies.push_back(std::make_unique<Table>(*t));
        moved[t.get()] = copies.back().get();
    }
    // A second pass, because a table may refer to one copied after it. Tables outside other are
    // not in the map and stay as they are.
    for (auto& t : copies) {
        for (ColumnSpec& c : t->columns_) {
            auto it = moved.find(c.referencedTable_);
            if (it != moved.end()) c.referencedTable_ = it->second;
        }
        for (Table::BackReference& b : t->backReferences_) {
            auto it = moved.find(b.referencingTable);
            if (it != moved.end()) b.referencingTable = it->second;
        }
    }
    // The old tables go only now, so an exception while copying leaves them in place.
    destroyTables();
    tables_ = std::move(copies);
}

void Database::clearAll() {
    for (auto& t : tables_) t->clear();
}

void Database::compact() {
    // Drop dangling rows until none is left: a dropped row may be referenced in turn.
    for (bool dropped = true; dropped;) {
        dropped = false;
        // The |= runs every table in each pass. With tables A, B, C, where A refers to B and B to
        // a deleted row of C, pass one drops B's row, pass two A's, and pass three ends the loop.
        for (auto& t : tables_) dropped |= t->dropDanglingRows();
    }
    // Renumber every reference while all tables still know their deleted rows,
    // then move the rows; the order of the tables does not matter any more.
    std::vector<Table*> all;
    all.reserve(tables_.size());
    for (auto& t : tables_) all.push_back(t.get());
    std::vector<char> rewritten(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) rewritten[i] = all[i]->rewriteReferences(&all);
    for (std::size_t i = 0; i < all.size(); ++i) all[i]->compactRows(rewritten[i] != 0);
}

}  // namespace Varnel::DB
