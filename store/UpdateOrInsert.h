// The savers' choice between update and insert by key, as one framed operation that looks by
// updating.
//
// Thread rules: as the frame's (store/OperationFrame.h).
#ifndef VAULTRY_STORE_UPDATEORINSERT_H
#define VAULTRY_STORE_UPDATEORINSERT_H

#include <string_view>

#include "store/OperationFrame.h"

namespace vaultry {

// A save of one entry by its key, in one framed operation: a form of the frame, built of its
// steps (OperationFrame::Steps). On a table without triggers the
// update, whose key columns are those the insert's own-key lookup counts, runs first as a
// transaction of its own: for a stored key that one statement is the whole save, and a failed
// one leaves nothing. When it changed no row, a transaction runs the update again and, only when
// that still changes none, the insert: the write lock taken by that update keeps another writer
// from storing the key in between, so the insert never meets a row the host meant to overwrite.
// On a table with triggers the first update would commit what a trigger wrote before it failed,
// so the save starts with the transaction.
//
// Returns 1 when the file holds the host's entry; 0, taking the frame's failure path (the frame
// is a write's), after a failure and when no write took the entry: an insert that a constraint
// refused or that changed no row means, after an update that changed none, a stored key whose
// update another writer's trigger or conflict clause dropped, or a new one refused.
class UpdateOrInsert {
public:
    // bindUpdate(statement) and bindInsert(statement) fill updateSql's and insertSql's
    // parameters; each may run more than once. The update, run on every save, is best a
    // constant view (not measured on each use).
    template <class BindUpdate, class BindInsert>
    static int Run(OperationFrame& frame, std::u16string_view updateSql, BindUpdate&& bindUpdate,
                   const char16_t* insertSql, BindInsert&& bindInsert) {
        OperationFrame::Steps steps(frame);
        return steps.Attempt([&] {
            CppSQLite3Statement& update = steps.Statement(updateSql);
            if (!steps.TableHasTriggers()) {
                bindUpdate(update);
                if (update.Execute() > 0) {
                    return 1;
                }
            }
            steps.Begin();
            bindUpdate(update);
            if (update.Execute() == 0) {
                CppSQLite3Statement& insert = steps.Statement(insertSql);
                bindInsert(insert);
                if (insert.Execute() == 0) {
                    OperationFrame::Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
                }
            }
            steps.Commit();
            return 1;
        });
    }
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_UPDATEORINSERT_H
