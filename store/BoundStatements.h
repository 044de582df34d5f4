// Statements keyed by host text: the text always reaches the engine as a bound parameter, never
// inside the SQL. QueryByText runs the kept statement of the work's connection (one of constant
// text), reset before it returns; the key is read where it lies while it runs.
#ifndef VAULTRY_STORE_BOUNDSTATEMENTS_H
#define VAULTRY_STORE_BOUNDSTATEMENTS_H

#include <string>

#include "store/Connection.h"
#include "store/FrameView.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

// Runs a SELECT of constant text whose parameter 1 is key and returns read(query), the query
// standing on the first row or at its end. Whatever read copies out must be copied before it
// returns. REQUIRES: inside the view's work.
template <class Read>
auto QueryByText(const FrameView& view, const char16_t* sql, const std::u16string& key,
                 Read&& read) {
    const StatementUse statement = view.Statement(sql);
    statement->BindStaticText(1, key);
    const CppSQLite3Query query = statement->ExecuteQuery();
    return read(query);
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_BOUNDSTATEMENTS_H
