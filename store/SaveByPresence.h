// The savers' choice between update and insert by key, under one hold of the store lock.
#ifndef VAULTRY_STORE_SAVEBYPRESENCE_H
#define VAULTRY_STORE_SAVEBYPRESENCE_H

#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"

namespace vaultry {

// Result of a presence lookup run through a frame. A failed lookup is 0 like every framed
// failure, so a saver can tell "not stored" from "could not look".
enum Presence : int { kLookupFailed = 0, kPresent = 1, kAbsent = 2 };

// lookup() -> Presence, then update() or insert(), all under one hold of the store lock, so no
// other thread can store or remove the key in between (each framed step takes the lock again,
// the lock being recursive). A failed lookup writes nothing: inserting over a row that is in
// fact there would be absorbed as a key conflict and reported as stored.
template <class Lookup, class Update, class Insert>
int SaveByPresence(CCSWrapper& storeLock, Lookup&& lookup, Update&& update, Insert&& insert) {
    const CLockMgr<CCSWrapper> hold(storeLock);
    switch (lookup()) {
        case kPresent:
            return update();
        case kAbsent:
            return insert();
        default:
            return 0;
    }
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_SAVEBYPRESENCE_H
