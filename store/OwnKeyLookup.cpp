/*
 * Turns a bound count query into yes or no.
 */
#include "store/OwnKeyLookup.h"

namespace vaultry {

bool CountsARow(CppSQLite3Statement& count) {
    bool found = false;
    {
        const CppSQLite3Query query = count.ExecuteQuery();
        found = !query.Eof() && query.ReadInt(0) > 0;
    }
    // Runs after query is destroyed; LazyCount binds this statement again.
    count.Reset();
    return found;
}

}  // namespace vaultry
