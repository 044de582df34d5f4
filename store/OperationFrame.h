// The operation frame: what one call does on success and on failure. Under the store lock it
// opens the member's connection on first use, creates the member's table when missing, runs the
// member's work, and turns a CppSQLite3Exception anywhere in it into the status 0 through the
// table's failure path for the access (store/ConnectionTable.h). Its forms:
//
//   Run, RunWrite      one framed operation: the work between "begin transaction;" and
//                      "commit transaction;" (every single write, loads of several statements);
//   RunRead            a load of one statement, which is its own transaction to the engine;
//   RunInStages        a work whose statements run partly outside its transactions, each such
//                      statement committed by the engine as it runs (the account and news
//                      savers' one statement of a stored key, the mail purge).
//
// What a member's result says about the file, which every form keeps:
//
//   1  the file holds every value the member writes for this call. For a saver of a stored key
//      that is the host's new value; for an insert-once member (deals, mails) the entry, or a
//      row with its key that was stored before the call (the intended skip).
//   0  nothing of the call remains in any table, the tables that another writer's triggers
//      write included. Two members keep a part on purpose: SaveUserHandInfo keeps the login
//      time when its setting update fails, and LoadEmails keeps the purge it ran before its
//      load failed.
//   A list: a failure of its own transaction stores nothing; a list that stops at its first
//      refused entry keeps the entries before it, one that goes on undoes the refused entry
//      alone. A refused entry's writes are undone with its triggers' writes, and the intended
//      skip counts only for a key stored before the call.
//   Flag updates, placements, deletes and renames give their documented result when no row
//      matches; a failed one leaves every table as it was.
//
// How the frame keeps it. A one-row statement on a table without triggers either completes or
// changes nothing: the engine checks every constraint before it writes and undoes a statement
// that fails later through a statement journal of its own. A trigger of another writer may have
// written before it fails the statement, and with RAISE(FAIL) the engine keeps what it wrote,
// committing it when the statement ran as its own transaction. So every write on a table with
// triggers runs inside an explicit transaction or savepoint that the failure path undoes (the
// savers' first update and the mail's first insert included), while a table without them keeps
// its single statements. The frame asks the connection (Connection::HasTriggers): sqlite_master,
// with the table's name compared without regard to letter case, looked up once and kept until
// the connection compiles another statement or forgets its statements. Another writer's schema
// change is seen at the next statement: every statement compiled before it, the look-up's own
// included, fails at its first step with a schema change, which forgets the statements and the
// answer and runs the attempt again. An insert that changed no row (a trigger's RAISE(IGNORE),
// an ignoring conflict clause) goes through the own-key rule (OwnKeyLookup) like one a
// constraint refused, after its own and its triggers' writes are undone; a saver's update that
// changed no row while its key is stored is a 0 (store/UpdateOrInsert.h), and so is any other
// update or delete that changed no row while a row it was meant for is stored (MatchLookup).
//
// The work sees its frame through a FrameView (store/FrameView.h): statements of constant text
// come from the connection, compiled once and kept; every failed attempt forgets them, so a
// retry compiles them again.
//
// Two more forms compose the frame's steps (OperationFrame::Steps) in their own order: a whole
// list in one transaction (store/ListWrite.h), and the savers' update of a stored key or insert
// of a new one in one framed operation (store/UpdateOrInsert.h).
//
// Only a refused close and exceptions that are not the access layer's (memory exhaustion) leave
// a frame; they leave with the failure path applied and the lock released.
//
// Thread rules: a frame is a local object of one call; the lock it holds serialises it with
// every other call of the process.
#ifndef VAULTRY_STORE_OPERATIONFRAME_H
#define VAULTRY_STORE_OPERATIONFRAME_H

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/EngineCodes.h"
#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/Connection.h"
#include "store/ConnectionTable.h"
#include "store/FailureReport.h"
#include "store/FrameView.h"
#include "store/OwnKeyLookup.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

class OperationFrame {
public:
    class Stages;
    class Savepoint;
    class Steps;

    // REQUIRES: connection, table and scratch outlive the frame. The frame takes the
    // connection's lock; the connection is opened when closed; table is created when its file
    // lacks it. Failures are reported for member (a report name, store/MemberNames.h) on the
    // connection's file. A frame for a write opens a connection that can only read again, and
    // fails at once where it still can only read (store/Connection.h).
    OperationFrame(Connection& connection, const TableSchema& table, FailurePath failure,
                   SqlScratch scratch, const char* member = "", Access access = Access::Read)
        : m_connection(connection),
          m_table(table),
          m_failure(failure),
          m_scratch(scratch),
          m_member(member),
          m_access(access) {}

    // How a failure reaches the host's observer (vaultry/Diagnostics.h): the store's own
    // failures outside a frame report here, and the frame's failure paths and the refusals the
    // same way after their own test. With no observer set a failure costs one load. REQUIRES:
    // the store lock, in the call's own hold, under which what the report carries was read (the
    // paths are the store's, which OpenDb assigns).
    static void Report(const FailureReport& report) {
        if (ObserverSet()) {
            Deliver(report);
        }
    }
    // A refusal before any file was touched, reported for member on the connection's file;
    // returns 0. It takes the lock for the path.
    static int Refuse(Connection& connection, const char* member, VaultryReason reason,
                      int64_t entry = -1);
    // The same for the frame's member, before the frame opens anything.
    int Refuse(VaultryReason reason, int64_t entry = -1) const {
        return Refuse(m_connection, m_member, reason, entry);
    }

    // One framed operation: runs work(FrameView&) -> int inside one transaction and returns its
    // result, or 0 after a failure. Statements and queries the work makes must be its local
    // objects or kept statements in a StatementUse, so they are finalized or reset before the
    // commit and before any failure path runs.
    template <class Work>
    int Run(Work&& work) {
        return Attempt([&] {
            Begin();
            FrameView view = View();
            const int result = work(view);
            Commit();
            return result;
        });
    }

    // A read of one statement: runs work(FrameView&) -> int with no transaction of its own and
    // returns its result, or 0 after a failure. A single statement is its own transaction to
    // the engine: it holds its shared lock from its first step to its reset, as it would
    // between begin and commit. REQUIRES: the work runs one statement and writes nothing.
    template <class Work>
    int RunRead(Work&& work) {
        return Attempt([&] {
            FrameView view = View();
            return work(view);
        });
    }

    // One framed operation whose work is one write: compiles sql, lets bind(statement) fill its
    // parameters and executes it once. Returns 1; onConflict when sql is an insert that a
    // constraint refused, or that changed no row, while a row with the entry's own key was
    // stored before (the intended skip: nothing changed, the transaction still commits); 0 after
    // any other failure, every other constraint and an insert that changed no row of a key not
    // stored included (see OwnKeyLookup). An update or a delete never skips; one that changed
    // no row gives 1, or 0 when a row it was meant for is stored (see MatchLookup).
    template <class Bind>
    int RunWrite(const char16_t* sql, Bind&& bind, int onConflict = 1);

    // A work that places its own transactions: runs work(Stages&) -> int with the connection
    // open and the table ensured, but no transaction begun. Statements the work runs outside a
    // part are committed by the engine one by one; Stages::Transaction runs a part between
    // begin and commit. A failure anywhere takes the failure path: what was committed before it
    // stays.
    template <class Work>
    int RunInStages(Work&& work);

    // Ends the work as a failure that the engine did not raise (a write that another writer's
    // trigger or conflict clause dropped): the failure path runs and the failure is reported
    // for the operation with reason and code 0. Only inside the frame's work.
    [[noreturn]] static void Decline(VaultryReason reason) { throw Declined{reason}; }

private:
    // What Decline throws; Attempt catches it.
    struct Declined {
        VaultryReason reason;
    };

    // Each attempt follows a schema change that another client committed; a file's schema
    // changes once per table it gains, so a few attempts always suffice.
    static constexpr int kSchemaAttempts = 5;

    // The frame around every form: lock, open, ensure the table, then attempt(); a failure
    // takes the failure path, and an attempt that met a schema change is run again.
    template <class Body>
    int Attempt(Body&& attempt);

    // RunWrite's work inside a transaction the caller began.
    template <class Bind>
    int Write(const char16_t* sql, Bind& bind, int onConflict);

    // What the work sees of the frame.
    FrameView View() { return FrameView(m_connection, m_table, m_scratch); }
    bool TableHasTriggers() { return m_connection.HasTriggers(m_table); }

    void Begin() { m_connection.Statement(u"begin transaction;").Execute(); }
    void Commit() { m_connection.Statement(u"commit transaction;").Execute(); }
    // Runs the kept statement of a constant text once.
    void Execute(std::u16string_view sql) { m_connection.Statement(sql).Execute(); }
    // Takes the failure path and says what it did to the connection.
    VaultryAction Fail();
    // The reports below are made only once an observer was seen set, each failure testing
    // that once (ObserverSet), under the lock.
    //
    // A list entry's failure, kept until the list's transaction has ended: an observer that
    // called back into the store within it would run inside the list's transaction. With an
    // error, its reason replaces reason.
    void KeepEntryFailure(int64_t index, VaultryReason reason, const CppSQLite3Exception* error,
                          VaultryAction action, int code = 0);
    // Reports the kept entry failures, in the order of the entries, and forgets them.
    void ReportEntries();
    // Reports the operation's failure, after the entries kept before it: the open's refusal of
    // what is not a file as such, a connection that can only read by why the file took no
    // writer, everything else as the engine or the access layer threw it; code is its extended
    // code, read before the failure path ran.
    void ReportFailure(const CppSQLite3Exception& error, int code, VaultryAction action,
                       bool opened);
    // Reports a declined work, after the entries kept before it.
    void ReportDeclined(VaultryReason reason, VaultryAction action);
    // A report of the frame's member on its file.
    FailureReport Failure(const std::u16string& path, VaultryReason reason,
                          VaultryAction action) const {
        return FailureReport::OnFile(m_member, m_connection.Id(), path, reason, action);
    }

    Connection& m_connection;
    const TableSchema& m_table;
    FailurePath m_failure;
    SqlScratch m_scratch;
    const char* m_member;
    Access m_access;
    // The entry failures of a list, kept only while an observer is set, in a list of
    // ListWrite::Run's own (a frame is copied as it is handed on, and a pointer costs nothing to
    // copy).
    struct EntryFailure {
        int64_t index;
        VaultryReason reason;
        int code;
        std::u16string message;
        VaultryAction action;
    };
    std::vector<EntryFailure>* m_entryFailures = nullptr;
};

// What a work run in stages may do: what any work sees of its frame, statements the engine
// commits one by one as they run, and parts in a transaction.
class OperationFrame::Stages : public FrameView {
public:
    // Runs part(FrameView&) between "begin transaction;" and "commit transaction;" and returns
    // its result. A failure inside ends the whole work through the failure path.
    template <class Part>
    auto Transaction(Part&& part) {
        m_frame.Begin();
        auto result = part(static_cast<FrameView&>(*this));
        m_frame.Commit();
        return result;
    }

    // Runs part(statement) on the kept statement of sql, a write on the frame's table, so that a
    // failure leaves nothing of it: alone, committed by the engine as it runs, on a table
    // without triggers, else between "begin transaction;" and "commit transaction;".
    template <class Part>
    auto Write(std::u16string_view sql, Part&& part) {
        CppSQLite3Statement& statement = m_connection.Statement(sql);
        if (TableHasTriggers()) {
            return Transaction([&](FrameView&) { return part(statement); });
        }
        return part(statement);
    }

    // The same for a part that reads before it writes, which takes the write lock at its begin.
    // A transaction holding only the read lock cannot wait for the write lock: where another
    // connection holds it, the engine refuses at once (SQLITE_BUSY, since that writer may be
    // waiting for this reader to end), so the write lock is taken first, waiting the busy
    // timeout as any write's.
    template <class Part>
    auto TransactionReadingFirst(Part&& part) {
        m_frame.Execute(u"begin immediate transaction;");
        auto result = part(static_cast<FrameView&>(*this));
        m_frame.Commit();
        return result;
    }

    // Inside Transaction: runs part(statement) on the kept statement of sql, a write on the
    // frame's table, so that its failure undoes its own writes alone, its triggers' included
    // (OperationFrame::Savepoint), and the transaction goes on without them. Returns that
    // failure, for the work to rethrow once the transaction has committed what stays, or null.
    // A failure that ended the transaction itself (a trigger's RAISE(ROLLBACK), an I/O error or
    // a full disk the engine rolled back) passes at once: nothing of the transaction stays.
    template <class Part>
    std::exception_ptr Alone(std::u16string_view sql, Part&& part);

    // RunWrite's write as a stage: the same result, own-key rule and failure, between "begin
    // transaction;" and "commit transaction;", in the work's one hold of the lock. REQUIRES: no
    // use of sql's kept statement is open.
    template <class Bind>
    int FramedWrite(const char16_t* sql, Bind&& bind, int onConflict = 1) {
        return Transaction([&](FrameView&) { return m_frame.Write(sql, bind, onConflict); });
    }

private:
    friend class OperationFrame;
    explicit Stages(OperationFrame& frame) : FrameView(frame.View()), m_frame(frame) {}

    OperationFrame& m_frame;
};

// Where one write inside a transaction is undone alone: an explicit savepoint on a table with
// triggers, none on a table without (there a failed statement left nothing, and a savepoint
// would copy every page the write touches into its journal: about a third of a list's time).
// RollBack undoes the write and its triggers' writes; the savepoint stays open until Release.
class OperationFrame::Savepoint {
public:
    // REQUIRES: inside the frame's transaction, the statement of the write already taken.
    explicit Savepoint(OperationFrame& frame)
        : m_frame(frame), m_explicit(frame.TableHasTriggers()) {}

    void Open() {
        if (m_explicit) {
            m_frame.Execute(u"savepoint vaultry_write;");
        }
    }
    void RollBack() {
        if (m_explicit) {
            m_frame.Execute(u"rollback to vaultry_write;");
        }
    }
    void Release() {
        if (m_explicit) {
            m_frame.Execute(u"release vaultry_write;");
        }
    }

private:
    OperationFrame& m_frame;
    bool m_explicit;
};

template <class Part>
std::exception_ptr OperationFrame::Stages::Alone(std::u16string_view sql, Part&& part) {
    CppSQLite3Statement* statement = nullptr;
    try {
        statement = &m_connection.Statement(sql);
    } catch (const CppSQLite3Exception&) {
        // A statement that does not compile (one of its triggers names a missing table) ran
        // nothing.
        return std::current_exception();
    }
    Savepoint savepoint(m_frame);
    savepoint.Open();
    try {
        part(*statement);
    } catch (...) {
        if (!m_connection.Handle().IsInTransaction()) {
            throw;
        }
        savepoint.RollBack();
        savepoint.Release();
        return std::current_exception();
    }
    savepoint.Release();
    return nullptr;
}

// The frame's steps one by one, for the frame's other forms, which compose them in their own
// order: a whole list in one transaction (store/ListWrite.h) and the savers' update or insert
// (UpdateOrInsert). What a form does with them is what the frame does: the attempt holds the
// lock, opens, ensures the table, and turns a failure into 0 through the failure path; a form
// adds only its order of begin, statements and commit.
class OperationFrame::Steps {
public:
    explicit Steps(OperationFrame& frame) : m_frame(frame) {}

    // Runs attempt() -> int as the frame runs every work (see Attempt): under the lock, the
    // connection open and the table ensured, 0 after a failure.
    template <class Body>
    int Attempt(Body&& attempt) {
        return m_frame.Attempt(attempt);
    }
    // The same for a list: the entry failures kept (KeepEntryFailure) are reported once the
    // attempt has ended, so an observer that calls back into the store runs outside the list's
    // transaction, and in the same hold of the lock, so a report says what the list met
    // (another thread's OpenDb would change the path it names).
    template <class Body>
    int AttemptList(Body&& attempt) {
        const CLockMgr<CCSWrapper> hold(m_frame.m_connection.Lock());
        std::vector<EntryFailure> kept;
        m_frame.m_entryFailures = &kept;
        const int result = m_frame.Attempt(attempt);
        m_frame.ReportEntries();
        m_frame.m_entryFailures = nullptr;
        return result;
    }

    void Begin() { m_frame.Begin(); }
    // A begin that takes the write lock at once, where the busy timeout applies: a transaction
    // that read first and then met a writer's lock would fail at once, without waiting.
    void BeginImmediate() { m_frame.Execute(u"begin immediate transaction;"); }
    void Commit() { m_frame.Commit(); }

    // The kept statement of the connection for a constant text; its user resets it.
    CppSQLite3Statement& Statement(std::u16string_view sql) {
        return m_frame.m_connection.Statement(sql);
    }
    bool TableHasTriggers() { return m_frame.TableHasTriggers(); }
    // Where one write is undone alone (see Savepoint). REQUIRES: inside the attempt's
    // transaction, the statement of the write already taken.
    Savepoint WriteSavepoint() { return Savepoint(m_frame); }
    // The lookups that tell a refused write's own key or row (OwnKeyLookup, MatchLookup).
    OwnKeyLookup OwnKey(const char16_t* sql) {
        return OwnKeyLookup(m_frame.m_connection.Handle(), m_frame.m_table, sql);
    }
    MatchLookup Match(const char16_t* sql) {
        return MatchLookup(m_frame.m_connection.Handle(), sql);
    }
    // Whether the transaction is still open: some failures end it inside the engine.
    bool InTransaction() { return m_frame.m_connection.Handle().IsInTransaction(); }
    // A list entry's failure, reported after the list (see AttemptList). Only once an observer
    // was seen set.
    void KeepEntryFailure(int64_t index, VaultryReason reason, const CppSQLite3Exception* error,
                          VaultryAction action, int code = 0) {
        m_frame.KeepEntryFailure(index, reason, error, action, code);
    }

private:
    OperationFrame& m_frame;
};

template <class Work>
int OperationFrame::RunInStages(Work&& work) {
    return Attempt([&] {
        Stages stages(*this);
        return work(stages);
    });
}

template <class Bind>
int OperationFrame::RunWrite(const char16_t* sql, Bind&& bind, int onConflict) {
    return Run([&](FrameView&) { return Write(sql, bind, onConflict); });
}

template <class Bind>
int OperationFrame::Write(const char16_t* sql, Bind& bind, int onConflict) {
    CppSQLite3Statement& statement = m_connection.Statement(sql);
    Savepoint savepoint(*this);
    CppSQLite3DB& db = m_connection.Handle();
    OwnKeyLookup ownKey(db, m_table, sql);
    savepoint.Open();
    try {
        bind(statement);
        if (statement.Execute() > 0) {
            savepoint.Release();
            return 1;
        }
    } catch (const CppSQLite3Exception& error) {
        // A trigger's RAISE(ROLLBACK) ended the transaction, and the savepoint with it.
        if (!error.IsConstraint() || !db.IsInTransaction()) {
            throw;
        }
        // The entry's own row, which a RAISE(FAIL) kept, must not pass for one stored before.
        savepoint.RollBack();
        if (!ownKey.Stored(bind)) {
            throw;
        }
        savepoint.Release();
        return onConflict;
    }
    // A write that changed no row: an insert is stored only when its key was; an update or a
    // delete is what the member documents for no match, unless it met a row it was meant for.
    savepoint.RollBack();
    savepoint.Release();
    if (ownKey.Applies() ? !ownKey.Stored(bind) : MatchLookup(db, sql).Matched(bind)) {
        Decline(VAULTRY_REASON_OTHER_CONSTRAINT);
    }
    return ownKey.Applies() ? onConflict : 1;
}

// Another client that changes the file's schema (creates a table) expires every statement
// compiled before; the legacy compile reports that as a schema change instead of compiling
// again. The layer recompiles its own texts; a statement the work compiled is only known to the
// work, so the frame ends the attempt through the failure path and runs it again. The engine
// reports the change only at a statement's first step, and no work fills its outputs before its
// last statement has stepped, so the attempt run again starts from the same state.
template <class Body>
int OperationFrame::Attempt(Body&& attempt) {
    CLockMgr<CCSWrapper> guard(m_connection.Lock());
    // A table the connection assumed and another writer dropped fails the work; it is made
    // again once, as a check on every call would have made it.
    bool tableMadeAgain = false;
    for (int count = 1;; ++count) {
        // A failed open has released its handle already; the failure path is for what an
        // opened connection was left holding.
        bool opened = false;
        try {
            m_connection.Open(m_access);
            opened = true;
            if (m_access == Access::Write) {
                m_connection.RefuseReadOnlyWrite();
            }
            m_connection.EnsureTable(m_table);
            return attempt();
        } catch (const CppSQLite3Exception& error) {
            // The one test of the failure: without an observer nothing more is read. The failure
            // path runs statements of its own, which replace the connection's code.
            const bool observed = ObserverSet();
            const int code = observed ? sqlite::ExtendedCode(error) : 0;
            // The engine reports a missing table as a plain error (1) when compiling.
            const bool lostTable = opened && !tableMadeAgain && error.ErrorCode() == 1 &&
                                   m_connection.LostTable(m_table);
            if (opened) {
                m_connection.ForgetStatements();
            }
            const VaultryAction action = opened ? Fail() : VAULTRY_ACTION_CLOSED;
            if (lostTable || (error.IsSchemaChange() && count < kSchemaAttempts)) {
                tableMadeAgain = tableMadeAgain || lostTable;
                // The attempt runs again from the start, its entries with it.
                if (m_entryFailures != nullptr) {
                    m_entryFailures->clear();
                }
                continue;
            }
            if (observed) {
                ReportFailure(error, code, action, opened);
            }
            return 0;
        } catch (const Declined& declined) {
            m_connection.ForgetStatements();
            const VaultryAction action = Fail();
            if (ObserverSet()) {
                ReportDeclined(declined.reason, action);
            }
            return 0;
        } catch (...) {
            if (opened) {
                m_connection.ForgetStatements();
                Fail();
            }
            throw;
        }
    }
}

}  // namespace vaultry

#endif  // VAULTRY_STORE_OPERATIONFRAME_H
