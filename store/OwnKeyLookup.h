// Whether a write that a constraint refused was refused only because its entry is already
// stored: the one decision that lets an insert's refusal count as success.
//
// Thread rules: a lookup is a local object of one framed operation, under the store lock.
#ifndef VAULTRY_STORE_OWNKEYLOOKUP_H
#define VAULTRY_STORE_OWNKEYLOOKUP_H

#include "store/StatementTable.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

// The lookups are rows of store/StatementTable.h, bound with the write's own bindings: an
// insert binds its columns in the table's order, so the key's columns (those the CREATE text
// makes the primary key or unique) are its first parameters, and each lookup selects the
// parameters it does not compare so that every binding has its place.
//
// An insert's count of the rows holding its own key; null for any other statement.
constexpr const char16_t* OwnKeyLookupOf(Slot write) {
    const StatementRow& row = RowOf(write);
    return row.kind == StatementKind::Insert ? SqlOf(*row.lookup) : nullptr;
}
// An update's or a delete's count of the rows its WHERE clause matches; null for any other.
constexpr const char16_t* MatchLookupOf(Slot write) {
    const StatementRow& row = RowOf(write);
    return row.kind == StatementKind::Update || row.kind == StatementKind::Delete
               ? SqlOf(*row.lookup)
               : nullptr;
}

// The first column of the statement's one row, as a count: the statement is run and reset.
// Throws CppSQLite3Exception when it fails.
bool CountsARow(CppSQLite3Statement& count);

// A count query compiled at its first use and kept for the lookup's life.
class LazyCount {
public:
    explicit LazyCount(CppSQLite3DB& db) : m_db(db) {}

    // Whether the count of sql, which bind(statement) fills, is above 0; sql is the same text on
    // every call. Throws CppSQLite3Exception when the query fails.
    template <class Bind>
    bool Counts(const char16_t* sql, Bind&& bind) {
        if (!m_compiled) {
            m_count = m_db.CompileStatement(sql);
            m_compiled = true;
        }
        bind(m_count);
        return CountsARow(m_count);
    }

private:
    CppSQLite3DB& m_db;
    bool m_compiled = false;
    CppSQLite3Statement m_count;
};

// Whether a write that a constraint refused is the intended skip: an insert whose own key (its
// row's lookup, store/StatementTable.h) is already stored. The decision is by what is
// stored, not by which constraint fired: a trigger, a CHECK or a unique index that another writer
// added refuses an entry whose key is absent, and reporting that as stored would lose it; a
// trigger that fires before the key check refuses an entry whose key is present, which is there.
// An update or a delete changed nothing it was asked to, so for them it is never a skip. The
// lookup is compiled at its first use: a write that meets no constraint costs nothing more.
class OwnKeyLookup {
public:
    OwnKeyLookup(CppSQLite3DB& db, Slot write)
        : m_db(db), m_sql(OwnKeyLookupOf(write)), m_applies(m_sql != nullptr), m_lookup(db) {}

    // Whether a refusal or a write that changed no row can be the skip: an insert.
    bool Applies() const { return m_applies; }

    // bind(statement) fills the lookup as it filled the insert. A transaction that the failure
    // ended (a trigger's RAISE(ROLLBACK)) has lost the entry's context: no skip. Throws
    // CppSQLite3Exception when the lookup itself fails.
    template <class Bind>
    bool Stored(Bind&& bind) {
        return m_applies && m_db.IsInTransaction() && m_lookup.Counts(m_sql, bind);
    }

private:
    CppSQLite3DB& m_db;
    const char16_t* m_sql;
    bool m_applies;
    LazyCount m_lookup;
};

// Whether an update or a delete that changed no row met a row it was meant for: one that another
// writer's trigger (RAISE(IGNORE)) or conflict clause dropped. Each member documents its result
// for a key that matches no row; a dropped row is a failure, since the file does not hold what
// the write was to leave. Compiled at its first use: only a write that changed no row asks.
class MatchLookup {
public:
    MatchLookup(CppSQLite3DB& db, Slot write) : m_sql(MatchLookupOf(write)), m_lookup(db) {}

    // bind(statement) fills the lookup as it filled the write; false for a write that is
    // neither an update nor a delete. Throws CppSQLite3Exception when the lookup itself fails.
    template <class Bind>
    bool Matched(Bind&& bind) {
        return m_sql != nullptr && m_lookup.Counts(m_sql, bind);
    }

private:
    const char16_t* m_sql;
    LazyCount m_lookup;
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_OWNKEYLOOKUP_H
