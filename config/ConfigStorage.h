// What the configuration members (blobs, named layouts, layout lists) have in common beyond the
// frame: copying a stored blob out to the host, and writing a layout's placement.
#ifndef VAULTRY_CONFIG_CONFIGSTORAGE_H
#define VAULTRY_CONFIG_CONFIGSTORAGE_H

#include <cstring>
#include <string>
#include <string_view>

#include "vaultry/CppSQLite3.h"
#include "vaultry/Vaultry.h"

namespace vaultry::config {

// A negative length describes no bytes. Every member that takes host bytes refuses it with 0
// first, before it takes the lock, so nothing is opened, created or written.
constexpr bool RefusedLength(int length) {
    return length < 0;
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

// A layout's placement (index and default mark) by type and name: the partial update and the
// save-alls write it with the same statement.
inline constexpr char16_t kPlacementUpdate[] =
    u"Update LayoutConfigBlob set nindex = (?) ,nDefault=(?)    where id = (?) and name = (?);";

inline void BindPlacement(CppSQLite3Statement& update, E_DB_CONFIG_TYPE type,
                          const std::u16string& name, int index, int isDefault) {
    update.BindInt(1, index);
    update.BindInt(2, isDefault);
    update.BindInt(3, type);
    update.BindStaticText(4, name);
}

}  // namespace vaultry::config

#endif  // VAULTRY_CONFIG_CONFIGSTORAGE_H
