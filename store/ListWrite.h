// A whole list written in one framed operation: one compiled statement, one transaction, and
// each entry undone alone when it fails on its own.
//
// Thread rules: as the frame's (store/OperationFrame.h).
#ifndef VAULTRY_STORE_LISTWRITE_H
#define VAULTRY_STORE_LISTWRITE_H

#include <cstdint>
#include <vector>

#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/OperationFrame.h"
#include "store/OwnKeyLookup.h"

namespace vaultry {

// What an entry's own failure in a list does to the entries after it.
enum class AfterEntryFailure { GoOn, Stop };

class ListWrite {
public:
    // Compiles sql once, then for each entry in order lets bind(statement, entry) -> bool fill
    // the parameters and runs the statement once, undone alone when it fails on its own (see
    // EntrySavepoint). bind returns false to refuse an entry before it reaches the engine. An
    // insert refused by a constraint while the entry's own key is stored is the intended skip
    // and counts as stored (see OwnKeyLookup). An entry refused or met by a failure of its own
    // (CppSQLite3Exception::IsStatementFailure, the transaction still open) is rolled back alone
    // and makes the result 0; the entries after it are stored too, or with Stop not written. Any
    // other failure is the transaction's (busy file, I/O error, full disk, refused commit): the
    // list ends at once with 0 and none of it is stored, so a locked file costs one busy wait,
    // not one per entry. 1 means every entry is stored or skipped and committed. An empty list
    // touches no file and gives 1.
    template <class List, class Bind>
    static int Run(OperationFrame& frame, const char16_t* sql, const List& entries,
                   AfterEntryFailure after, Bind&& bind);

private:
    // The work between begin and commit; its statements are released when it returns.
    template <class List, class Bind>
    static int Write(OperationFrame& frame, const char16_t* sql, const List& entries,
                     AfterEntryFailure after, Bind& bind);
};

// Where an entry's own failure is undone. One statement on a table without triggers either
// completes or changes nothing: the engine checks every constraint before it writes, and undoes
// a statement that fails later through a statement journal of its own, a savepoint it opens
// for exactly the statements that need one. A trigger of another writer may have written
// before it refuses the entry, and with RAISE(FAIL) the engine keeps what it wrote (the refusal
// reads as a taken key); on such a table each entry runs in an explicit savepoint. Savepoints
// everywhere would cost a copy of every page an entry touches into the savepoint's journal: about a
// third of a list's time.
class EntrySavepoint {
public:
    // triggers is the connection's kept lookup of the table's triggers.
    EntrySavepoint(CppSQLite3DB& db, CppSQLite3Statement& triggers, const char16_t* table)
        : m_db(db) {
        const StatementUse use(triggers);
        triggers.BindText(1, table);
        const CppSQLite3Query count = triggers.ExecuteQuery();
        if (!count.Eof() && count.ReadInt(0) > 0) {
            m_open = db.CompileStatement(u"savepoint vaultry_entry;");
            m_release = db.CompileStatement(u"release vaultry_entry;");
            m_explicit = true;
        }
    }

    void Open() {
        if (m_explicit) {
            m_open.Execute();
        }
    }
    // ROLLBACK TO keeps the savepoint open; the entry still ends with its release.
    void RollBack() {
        if (m_explicit) {
            m_db.Execute(u"rollback to vaultry_entry;");
        }
    }
    void Release() {
        if (m_explicit) {
            m_release.Execute();
        }
    }

private:
    CppSQLite3DB& m_db;
    bool m_explicit = false;
    CppSQLite3Statement m_open;
    CppSQLite3Statement m_release;
};

template <class List, class Bind>
int ListWrite::Run(OperationFrame& frame, const char16_t* sql, const List& entries,
                   AfterEntryFailure after, Bind&& bind) {
    if (entries.empty()) {
        return 1;
    }
    // The entries are reported once the list's transaction has ended, so an observer that calls
    // back into the store runs outside it, and under the same hold of the lock as the list, so a
    // report says what the list met (another thread's OpenDb would change the path it names).
    const CLockMgr<CCSWrapper> hold(frame.m_lock);
    std::vector<OperationFrame::EntryFailure> kept;
    frame.m_entryFailures = &kept;
    // The write lock is taken at the begin, where the busy timeout applies: a transaction that
    // read first and then met a writer's lock would fail at once, without waiting.
    const int result = frame.Attempt([&] {
        frame.m_connection.Statement(u"begin immediate transaction;").Execute();
        const int written = Write(frame, sql, entries, after, bind);
        frame.Commit();
        return written;
    });
    frame.ReportEntries();
    frame.m_entryFailures = nullptr;
    return result;
}

template <class List, class Bind>
int ListWrite::Write(OperationFrame& frame, const char16_t* sql, const List& entries,
                     AfterEntryFailure after, Bind& bind) {
    CppSQLite3DB& db = frame.m_db;
    const TableSchema& table = frame.m_table;
    EntrySavepoint savepoint(
        db,
        frame.m_connection.Statement(
            u"select count(*) from sqlite_master where type = 'trigger' and tbl_name = ?;"),
        table.name);
    // Each run resets it, failed or not.
    CppSQLite3Statement& statement = frame.m_connection.Statement(sql);
    OwnKeyLookup ownKey(db, table, sql);
    int result = 1;
    int64_t index = -1;
    for (const auto& entry : entries) {
        ++index;
        bool stored = true;
        savepoint.Open();
        try {
            stored = bind(statement, entry);
            if (stored) {
                statement.Execute();
            } else {
                frame.KeepEntryFailure(index, VAULTRY_REASON_REFUSED_ARGUMENT, nullptr,
                                       VAULTRY_ACTION_REFUSED);
            }
        } catch (const CppSQLite3Exception& error) {
            // After some failures the engine ends the transaction itself; then there is no entry
            // left to roll back alone, and the failure is the transaction's.
            if (!error.IsStatementFailure() || !db.IsInTransaction()) {
                throw;
            }
            const int code = ObserverSet() ? sqlite::ExtendedCode(error) : 0;
            savepoint.RollBack();
            stored = error.IsConstraint() &&
                     ownKey.Stored([&](CppSQLite3Statement& lookup) { bind(lookup, entry); });
            if (!stored) {
                frame.KeepEntryFailure(index, VAULTRY_REASON_ENGINE, &error,
                                       VAULTRY_ACTION_ENTRY_UNDONE, code);
            }
        }
        savepoint.Release();
        if (!stored) {
            result = 0;
            if (after == AfterEntryFailure::Stop) {
                break;
            }
        }
    }
    return result;
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_LISTWRITE_H
