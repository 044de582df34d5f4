// Statements keyed by host text: the text always reaches the engine as a bound parameter, never
// inside the SQL. ExecuteWithTexts finalizes its statement explicitly before returning, so a
// finalization failure is thrown (a destructor would swallow it) and nothing outlives the call.
// QueryByText runs the kept statement of the store's connection on db (one of constant text),
// reset before it returns.
#ifndef VAULTRY_STORE_BOUNDSTATEMENTS_H
#define VAULTRY_STORE_BOUNDSTATEMENTS_H

#include <initializer_list>
#include <string>

#include "store/Connection.h"
#include "store/ConnectionTable.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

// Runs a write once with texts bound to parameters 1, 2, ... in order. Throws
// CppSQLite3Exception on failure (19 for a constraint violation).
inline void ExecuteWithTexts(CppSQLite3DB& db, const char16_t* sql,
                             std::initializer_list<const std::u16string*> texts) {
    CppSQLite3Statement statement;
    statement = db.CompileStatement(sql);
    int index = 1;
    for (const std::u16string* text : texts) {
        statement.BindText(index++, text->c_str());
    }
    statement.Execute();
    statement.Finalize();
}

// Runs a SELECT of constant text whose parameter 1 is key and returns read(query), the query
// standing on the first row or at its end. Whatever read copies out must be copied before it
// returns. REQUIRES: db is one of the store's connections, open.
template <class Read>
auto QueryByText(CppSQLite3DB& db, const char16_t* sql, const std::u16string& key, Read&& read) {
    const StatementUse statement(Connections::Owning(db).Statement(sql));
    statement->BindText(1, key);
    const CppSQLite3Query query = statement->ExecuteQuery();
    return read(query);
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_BOUNDSTATEMENTS_H
