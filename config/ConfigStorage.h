// What the configuration members (blobs, named layouts, layout lists) have in common beyond the
// frame: copying a stored blob out to the host.
#ifndef VAULTRY_CONFIG_CONFIGSTORAGE_H
#define VAULTRY_CONFIG_CONFIGSTORAGE_H

#include <cstring>

#include "store/Connections.h"

namespace vaultry::config {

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
