/*
 * Tells inserts from other statements by their first letters, in either case; a shorter text stops
 * at its terminator.
 */
#include "store/OwnKeyLookup.h"

namespace vaultry {

bool IsInsert(const char16_t* sql) {
    while (*sql == u' ' || *sql == u'\t' || *sql == u'\n' || *sql == u'\r') {
        ++sql;
    }
    for (const char16_t* word = u"insert"; *word != u'\0'; ++word, ++sql) {
        if (*sql != *word && *sql != *word - (u'a' - u'A')) {
            return false;
        }
    }
    return true;
}

}  // namespace vaultry
