// Where a stored UTF-16 text ends. The store's texts end at their first zero unit: that is where
// a host's pointer form ends and where the engine stops a text bound without a length, so a
// text read by its byte count or bound with its length is cut there too. Not part of the access
// layer's interface; the layers above may use it for UTF-16 they hold as bytes.
#ifndef VAULTRY_SQLITE_TEXTUNITS_H
#define VAULTRY_SQLITE_TEXTUNITS_H

#include <cstddef>

namespace vaultry::sqlite {

// The number of units before the first zero unit among the first `units` units at bytes
// (`units` when there is none). bytes may have any alignment and either byte order: a zero
// unit is two zero bytes at an even offset.
std::size_t UnitsBeforeZero(const void* bytes, std::size_t units);

}  // namespace vaultry::sqlite

#endif  // VAULTRY_SQLITE_TEXTUNITS_H
