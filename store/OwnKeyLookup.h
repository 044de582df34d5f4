// Whether a write that a constraint refused was refused only because its entry is already
// stored: the one decision that lets an insert's refusal count as success.
//
// Thread rules: a lookup is a local object of one framed operation, under the store lock.
#ifndef VAULTRY_STORE_OWNKEYLOOKUP_H
#define VAULTRY_STORE_OWNKEYLOOKUP_H

#include "store/ConnectionTable.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

// Whether sql is an insert, the one write whose refusal can mean "already stored".
bool IsInsert(const char16_t* sql);

// Whether a write that a constraint refused is the intended skip: an insert whose own key (the
// connection table's key of the frame's table) is already stored. The decision is by what is
// stored, not by which constraint fired: a trigger, a CHECK or a unique index that another writer
// added refuses an entry whose key is absent, and reporting that as stored would lose it; a
// trigger that fires before the key check refuses an entry whose key is present, which is there.
// An update or a delete changed nothing it was asked to, so for them it is never a skip. The
// lookup is compiled at its first use: a write that meets no constraint costs nothing more.
class OwnKeyLookup {
public:
    OwnKeyLookup(CppSQLite3DB& db, const TableSchema& table, const char16_t* sql)
        : m_db(db), m_sql(table.ownKeyLookup), m_applies(m_sql != nullptr && IsInsert(sql)) {}

    // Whether a refusal or a write that changed no row can be the skip: an insert of a table
    // whose key is known.
    bool Applies() const { return m_applies; }

    // bind(statement) fills the lookup as it filled the insert. A transaction that the failure
    // ended (a trigger's RAISE(ROLLBACK)) has lost the entry's context: no skip. Throws
    // CppSQLite3Exception when the lookup itself fails.
    template <class Bind>
    bool Stored(Bind&& bind) {
        if (!m_applies || !m_db.IsInTransaction()) {
            return false;
        }
        if (!m_compiled) {
            m_lookup = m_db.CompileStatement(m_sql);
            m_compiled = true;
        }
        bind(m_lookup);
        bool stored = false;
        {
            const CppSQLite3Query count = m_lookup.ExecuteQuery();
            stored = !count.Eof() && count.ReadInt(0) > 0;
        }
        m_lookup.Reset();
        return stored;
    }

private:
    CppSQLite3DB& m_db;
    const char16_t* m_sql;
    bool m_applies;
    bool m_compiled = false;
    CppSQLite3Statement m_lookup;
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_OWNKEYLOOKUP_H
