// The stored form of a layout list entry: the first three columns of a row of LayoutConfigBlob
// selected as "name , nIndex , nDefault ...", as the host's _LayoutInfo. The list members and
// the inspection tool (which selects the type and the blob after them) both decode through it.
// A NULL name reads as the empty text, NULL numbers as 0; the name ends at its first zero unit.
// Throws CppSQLite3Exception when the engine cannot hand over the name.
#ifndef VAULTRY_CONFIG_LAYOUTROWS_H
#define VAULTRY_CONFIG_LAYOUTROWS_H

#include "vaultry/CppSQLite3.h"
#include "vaultry/Vaultry.h"

namespace vaultry::config {

inline _LayoutInfo DecodeLayout(const CppSQLite3Query& row) {
    _LayoutInfo entry;
    entry.strName = row.ReadText(0, u"");
    entry.nIndex = row.ReadInt(1, 0);
    entry.nDefault = row.ReadInt(2, 0);
    return entry;
}

}  // namespace vaultry::config

#endif  // VAULTRY_CONFIG_LAYOUTROWS_H
