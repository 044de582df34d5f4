// What the configuration members (blobs, named layouts, layout lists) have in common beyond the
// frame: the saver's choice between update and insert, and copying a stored blob out to the host.
#ifndef VAULTRY_CONFIG_CONFIGSTORAGE_H
#define VAULTRY_CONFIG_CONFIGSTORAGE_H

#include <cstring>

#include "OperationFrame.h"

namespace vaultry::config {

// Result of a presence lookup run through the frame. A failed lookup is 0 like every framed
// failure, so a saver can tell "not stored" from "could not look".
enum Presence : int { kLookupFailed = 0, kPresent = 1, kAbsent = 2 };

// The savers' choice, made while the caller holds the store lock so no other thread can store
// or remove the key between the lookup and the write. A failed lookup writes nothing: inserting
// over a row that is in fact there would be absorbed as a key conflict and reported as stored.
template <class Update, class Insert>
int SaveByPresence(int presence, Update&& update, Insert&& insert) {
    switch (presence) {
        case kPresent:
            return update();
        case kAbsent:
            return insert();
        default:
            return 0;
    }
}

// Copies column 0 of the current row (a stored blob) into buffer and sets length to its size;
// a query past its end, SQL NULL and an empty blob all give length 0. A null buffer only reports
// the length. Returns 1 when the blob has at least one byte. REQUIRES: buffer, when not null,
// holds the stored length.
inline int CopyBlob(const CppSQLite3Query& query, void* buffer, int& length) {
    length = 0;
    if (!query.Eof()) {
        const unsigned char* bytes = query.ReadBlob(0, length);
        if (buffer != nullptr && length > 0) {
            std::memcpy(buffer, bytes, static_cast<std::size_t>(length));
        }
    }
    return length > 0 ? 1 : 0;
}

}  // namespace vaultry::config

#endif  // VAULTRY_CONFIG_CONFIGSTORAGE_H
