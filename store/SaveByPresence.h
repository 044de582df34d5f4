// The savers' choice between update and insert by key: as one framed operation that looks by
// updating (UpdateOrInsert), or as a lookup and a write under one hold of the store lock
// (SaveByPresence).
//
// Thread rules: as the frame's (store/OperationFrame.h).
#ifndef VAULTRY_STORE_SAVEBYPRESENCE_H
#define VAULTRY_STORE_SAVEBYPRESENCE_H

#include <string_view>

#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/OperationFrame.h"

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

// A save of one entry by its key, in one framed operation. The update, whose key columns are
// those the insert's own-key lookup counts, runs first as a transaction of its own: for a stored
// key that one statement is the whole save. When it changed no row, a transaction runs the
// update again and, only when that still changes none, the insert: the write lock taken by that
// update keeps another writer from storing the key in between, so the insert never meets a row
// the host meant to overwrite. An insert that a constraint refuses while the key is stored counts
// as stored, as RunWrite's does (a trigger of another writer that ignores the update).
//
// Returns 1 when the entry is stored, 0 after a failure, taking the frame's failure path: the
// frame is a write's. A failure of the first update writes nothing, whatever it meets.
class UpdateOrInsert {
public:
    // bindUpdate(statement) and bindInsert(statement) fill updateSql's and insertSql's
    // parameters; each may run more than once. The update, run on every save, is best a
    // constant view (not measured on each use).
    template <class BindUpdate, class BindInsert>
    static int Run(OperationFrame& frame, std::u16string_view updateSql, BindUpdate&& bindUpdate,
                   const char16_t* insertSql, BindInsert&& bindInsert) {
        return frame.Attempt([&] {
            if (Update(frame, updateSql, bindUpdate) > 0) {
                return 1;
            }
            frame.Begin();
            int result = 1;
            if (Update(frame, updateSql, bindUpdate) == 0) {
                result = frame.Write(insertSql, bindInsert, 1);
            }
            frame.Commit();
            return result;
        });
    }

private:
    // The rows the update changed.
    template <class Bind>
    static int Update(OperationFrame& frame, std::u16string_view sql, Bind& bind) {
        CppSQLite3Statement& update = frame.m_connection.Statement(sql);
        bind(update);
        return update.Execute();
    }
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_SAVEBYPRESENCE_H
