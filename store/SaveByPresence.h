// The savers' choice between update and insert, shared by every member that saves by key
// (configuration blobs, layouts, news).
#ifndef VAULTRY_STORE_SAVEBYPRESENCE_H
#define VAULTRY_STORE_SAVEBYPRESENCE_H

namespace vaultry {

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

}  // namespace vaultry

#endif  // VAULTRY_STORE_SAVEBYPRESENCE_H
