// Helpers shared by the access layer's classes; not part of its interface.
#ifndef VAULTRY_SQLITE_LAYERSUPPORT_H
#define VAULTRY_SQLITE_LAYERSUPPORT_H

#include <sqlite3.h>

#include <cstddef>

namespace vaultry::sqlite {

inline std::size_t Utf16Length(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return length;
}

// The connection's current message. It belongs to the connection and is never freed.
inline const char16_t* EngineMessage(sqlite3* db) {
    return static_cast<const char16_t*>(sqlite3_errmsg16(db));
}

}  // namespace vaultry::sqlite

#endif  // VAULTRY_SQLITE_LAYERSUPPORT_H
