// Small helpers for zero-terminated UTF-16 text inside the access layer.
#ifndef VAULTRY_SQLITE_UTF16_H
#define VAULTRY_SQLITE_UTF16_H

#include <cstddef>

namespace vaultry::sqlite {

inline std::size_t Utf16Length(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return length;
}

}  // namespace vaultry::sqlite

#endif  // VAULTRY_SQLITE_UTF16_H
