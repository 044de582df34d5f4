// The operation frame: the one sequence every storage member runs. Under the store lock it
// opens the member's connection on first use, creates the member's table when missing, runs
// the member's work, and turns a CppSQLite3Exception anywhere in it into the status 0 through
// the table's failure path for the access (store/ConnectionTable.h). It has three forms:
//
//   Run, RunWrite      one framed operation: the work between "begin transaction;" and
//                      "commit transaction;" (every load, every single write);
//   CompoundOperation  several framed operations under one hold of the lock, so no other call
//                      comes between them (the savers, the save-alls, the deal load with its
//                      fall-back);
//   RunInStages        a work whose statements run partly outside its transactions, each such
//                      statement committed by the engine as it runs (accounts, the mail purge);
//   RunList            a whole list through one compiled statement in one transaction, each
//                      entry undone alone when it fails (the deal list, the save-alls).
//
// Only a refused close and exceptions that are not the access layer's (memory exhaustion) leave
// a frame; they leave with the failure path applied and the lock released.
//
// Thread rules: a frame is a local object of one call; the lock it holds serialises it with
// every other call of the process.
#ifndef VAULTRY_STORE_OPERATIONFRAME_H
#define VAULTRY_STORE_OPERATIONFRAME_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "store/ConnectionTable.h"
#include "store/SqlFormat.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

class Connections;

// The store's buffer for SQL texts with numbers in them.
struct SqlScratch {
    char16_t* buffer;
    std::size_t capacity;
};

// Bytes the host gives for a blob column, with the length it gave.
struct HostBytes {
    const void* data;
    int length;

    // A negative length describes no bytes. Every form that takes host bytes refuses it with 0
    // before it takes the lock, so nothing is opened, created or written.
    bool Refused() const { return length < 0; }
};

// What an entry's own failure in a list does to the entries after it.
enum class AfterEntryFailure { GoOn, Stop };

// Result of a presence lookup run through a frame. A failed lookup is 0 like every framed
// failure, so a saver can tell "not stored" from "could not look".
enum Presence : int { kLookupFailed = 0, kPresent = 1, kAbsent = 2 };

class OperationFrame {
public:
    class Stages;

    // REQUIRES: lock, connection and scratch outlive the frame. path is the connection's file,
    // opened when the connection is closed; table is created when the file lacks it.
    OperationFrame(CCSWrapper& lock, CppSQLite3DB& connection, std::u16string path,
                   const TableSchema& table, FailurePath failure, SqlScratch scratch)
        : m_lock(lock),
          m_db(connection),
          m_path(std::move(path)),
          m_table(table),
          m_failure(failure),
          m_scratch(scratch) {}

    // One framed operation: runs work(CppSQLite3DB&) -> int inside one transaction and returns
    // its result, or 0 after a failure. Statements and queries the work makes must be its local
    // objects, so they are finalized before the commit and before any failure path runs.
    template <class Work>
    int Run(Work&& work) {
        return Attempt([&] {
            Begin();
            const int result = work(m_db);
            Commit();
            return result;
        });
    }

    // One framed operation whose work is one write: compiles sql, lets bind(statement) fill its
    // parameters and executes it once. Returns 1; onConflict when sql is an insert that a
    // constraint refused while a row with the entry's own key is stored (the intended skip:
    // nothing changed, the transaction still commits); 0 after any other failure, every other
    // constraint included (see OwnKeyLookup). An update or a delete never skips.
    template <class Bind>
    int RunWrite(const char16_t* sql, Bind&& bind, int onConflict = 1);

    // The same, for a write that binds host bytes; refused bytes give 0 (see HostBytes).
    template <class Bind>
    int RunWrite(const char16_t* sql, HostBytes bytes, Bind&& bind, int onConflict = 1) {
        if (bytes.Refused()) {
            return 0;
        }
        return RunWrite(sql, std::forward<Bind>(bind), onConflict);
    }

    // A work that places its own transactions: runs work(Stages&) -> int with the connection
    // open and the table ensured, but no transaction begun. Statements run on
    // Stages::Connection() are committed by the engine one by one; Stages::Transaction runs a
    // part between begin and commit. A failure anywhere takes the failure path: what was
    // committed before it stays.
    template <class Work>
    int RunInStages(Work&& work);

    // A whole list in one framed operation: compiles sql once, then for each entry in order lets
    // bind(statement, entry) -> bool fill the parameters and runs the statement once, undone
    // alone when it fails on its own (see EntrySavepoint). bind returns false to refuse an entry
    // before it reaches the engine. An insert refused by a constraint while the entry's own key is
    // stored is the intended skip and counts as stored (see OwnKeyLookup). An entry
    // refused or met by a failure of its own (CppSQLite3Exception::IsStatementFailure, the
    // transaction still open) is rolled back alone and makes the result 0; the entries after it are
    // stored too, or with Stop not written. Any other failure is the transaction's (busy file, I/O
    // error, full disk, refused commit): the list ends at once with 0 and none of it is stored, so
    // a locked file costs one busy wait, not one per entry. 1 means every entry is stored or
    // skipped and committed. An empty list touches no file and gives 1.
    template <class List, class Bind>
    int RunList(const char16_t* sql, const List& entries, AfterEntryFailure after, Bind&& bind);

    // Formats a SQL text with numbers into the scratch buffer and returns it. Valid until the
    // next call; only for use inside the frame's work, under the lock.
    const char16_t* Sql(const char16_t* pattern, std::initializer_list<SqlNumber> numbers) {
        FormatSql(m_scratch.buffer, m_scratch.capacity, pattern, numbers);
        return m_scratch.buffer;
    }

private:
    friend class Connections;
    friend class OwnKeyLookup;

    // Whether sql is an insert, the one write whose refusal can mean "already stored".
    static bool IsInsert(const char16_t* sql);

    // Each attempt follows a schema change that another client committed; a file's schema
    // changes once per table it gains, so a few attempts always suffice.
    static constexpr int kSchemaAttempts = 5;

    // The frame around every form: lock, open, ensure the table, then attempt(); a failure
    // takes the failure path, and an attempt that met a schema change is run again.
    template <class Body>
    int Attempt(Body&& attempt);

    // Returns with the connection open on the file now at the path: opens it when closed, and
    // reopens it when its file was removed or replaced since. A failed open releases the
    // handle the engine gave back, so the next operation tries the file again.
    void Open() { OpenOnDemand(m_db, m_path); }
    static void OpenOnDemand(CppSQLite3DB& db, const std::u16string& path);
    // Commits on the opened connection truncate the journal instead of deleting it; the .cpp
    // says why the files stay what they were.
    static void UseTruncatingJournal(CppSQLite3DB& db);
    // Closes the connection (nothing when closed), leaving no journal file behind it when no
    // other connection holds the file, so a closed store leaves the files it found. A close
    // waits for no lock: whatever another process holds, it returns at once. It switches back
    // only the journal mode that the store itself set. A refused close throws and keeps the
    // handle.
    static void Close(CppSQLite3DB& db);
    // The connection's journal mode as the engine names it ("delete", "truncate", "wal" ...).
    static std::u16string JournalMode(CppSQLite3DB& db);
    // Creates the table when the file lacks it. Runs on every operation, so a file deleted
    // while its connection was closed gets its table back on first use.
    static void EnsureTable(CppSQLite3DB& db, const TableSchema& table);
    // RunList's work between begin and commit; its statements are released when it returns.
    template <class List, class Bind>
    int WriteList(const char16_t* sql, const List& entries, AfterEntryFailure after, Bind& bind);
    void Begin() { m_db.Execute(u"begin transaction;"); }
    void Commit() { m_db.Execute(u"commit transaction;"); }
    void Fail();

    CCSWrapper& m_lock;
    CppSQLite3DB& m_db;
    std::u16string m_path;
    const TableSchema& m_table;
    FailurePath m_failure;
    SqlScratch m_scratch;
};

// What a work run in stages may do: statements of its own, and parts in a transaction.
class OperationFrame::Stages {
public:
    // The connection, for statements the engine commits one by one as they run.
    CppSQLite3DB& Connection() const { return m_frame.m_db; }

    // Runs part(CppSQLite3DB&) between "begin transaction;" and "commit transaction;" and
    // returns its result. A failure inside ends the whole work through the failure path.
    template <class Part>
    auto Transaction(Part&& part) {
        m_frame.Begin();
        auto result = part(m_frame.m_db);
        m_frame.Commit();
        return result;
    }

private:
    friend class OperationFrame;
    explicit Stages(OperationFrame& frame) : m_frame(frame) {}

    OperationFrame& m_frame;
};

template <class Work>
int OperationFrame::RunInStages(Work&& work) {
    return Attempt([&] {
        Stages stages(*this);
        return work(stages);
    });
}

// Whether a write that a constraint refused is the intended skip: an insert whose own key (the
// connection table's key of the frame's table) is already stored. The decision is by what is
// stored, not by which constraint fired: a trigger, a CHECK or a unique index that another writer
// added refuses an entry whose key is absent, and reporting that as stored would lose it; a
// trigger that fires before the key check refuses an entry whose key is present, which is there.
// An update or a delete changed nothing it was asked to, so for them it is never a skip. The
// lookup is compiled at its first use: a write that meets no constraint costs nothing more.
class OwnKeyLookup {
public:
    OwnKeyLookup(CppSQLite3DB& db, const TableSchema& table, const char16_t* sql)
        : m_db(db),
          m_sql(table.ownKeyLookup),
          m_applies(m_sql != nullptr && OperationFrame::IsInsert(sql)) {}

    // bind(statement) fills the lookup as it filled the insert. A transaction that the failure
    // ended (a trigger's RAISE(ROLLBACK)) has lost the entry's context: no skip. Throws
    // CppSQLite3Exception when the lookup itself fails.
    template <class Bind>
    bool Stored(Bind&& bind) {
        if (!m_applies || !m_db.IsInTransaction()) {
            return false;
        }
        if (!m_compiled) {
            m_lookup = m_db.CompileStatement(m_sql);
            m_compiled = true;
        }
        bind(m_lookup);
        bool stored = false;
        {
            const CppSQLite3Query count = m_lookup.ExecuteQuery();
            stored = !count.Eof() && count.ReadInt(0) > 0;
        }
        m_lookup.Reset();
        return stored;
    }

private:
    CppSQLite3DB& m_db;
    const char16_t* m_sql;
    bool m_applies;
    bool m_compiled = false;
    CppSQLite3Statement m_lookup;
};

template <class Bind>
int OperationFrame::RunWrite(const char16_t* sql, Bind&& bind, int onConflict) {
    return Run([&](CppSQLite3DB& db) {
        try {
            CppSQLite3Statement statement = db.CompileStatement(sql);
            bind(statement);
            statement.Execute();
            return 1;
        } catch (const CppSQLite3Exception& error) {
            if (!error.IsConstraint() || !OwnKeyLookup(db, m_table, sql).Stored(bind)) {
                throw;
            }
        }
        return onConflict;
    });
}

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
    EntrySavepoint(CppSQLite3DB& db, const char16_t* table) : m_db(db) {
        CppSQLite3Statement triggers = db.CompileStatement(
            u"select count(*) from sqlite_master where type = 'trigger' and tbl_name = ?;");
        triggers.BindText(1, table);
        CppSQLite3Query count = triggers.ExecuteQuery();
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
int OperationFrame::RunList(const char16_t* sql, const List& entries, AfterEntryFailure after,
                            Bind&& bind) {
    if (entries.empty()) {
        return 1;
    }
    // The write lock is taken at the begin, where the busy timeout applies: a transaction that
    // read first and then met a writer's lock would fail at once, without waiting.
    return Attempt([&] {
        m_db.Execute(u"begin immediate transaction;");
        const int result = WriteList(sql, entries, after, bind);
        Commit();
        return result;
    });
}

template <class List, class Bind>
int OperationFrame::WriteList(const char16_t* sql, const List& entries, AfterEntryFailure after,
                              Bind& bind) {
    EntrySavepoint savepoint(m_db, m_table.name);
    CppSQLite3Statement statement = m_db.CompileStatement(sql);
    OwnKeyLookup ownKey(m_db, m_table, sql);
    int result = 1;
    for (const auto& entry : entries) {
        bool stored = true;
        savepoint.Open();
        try {
            stored = bind(statement, entry);
            if (stored) {
                statement.Execute();
            }
        } catch (const CppSQLite3Exception& error) {
            // After some failures the engine ends the transaction itself; then there is no entry
            // left to roll back alone, and the failure is the transaction's.
            if (!error.IsStatementFailure() || !m_db.IsInTransaction()) {
                throw;
            }
            savepoint.RollBack();
            stored = error.IsConstraint() &&
                     ownKey.Stored([&](CppSQLite3Statement& lookup) { bind(lookup, entry); });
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

// Another client that changes the file's schema (creates a table) expires every statement
// compiled before; the legacy compile reports that as a schema change instead of compiling
// again. The layer recompiles its own texts; a statement the work compiled is only known to the
// work, so the frame ends the attempt through the failure path and runs it again. The engine
// reports the change only at a statement's first step, and no work fills its outputs before its
// last statement has stepped, so the attempt run again starts from the same state.
template <class Body>
int OperationFrame::Attempt(Body&& attempt) {
    CLockMgr<CCSWrapper> guard(m_lock);
    for (int count = 1;; ++count) {
        // A failed open has released its handle already; the failure path is for what an
        // opened connection was left holding.
        bool opened = false;
        try {
            Open();
            opened = true;
            EnsureTable(m_db, m_table);
            return attempt();
        } catch (const CppSQLite3Exception& error) {
            if (opened) {
                Fail();
            }
            if (error.IsSchemaChange() && count < kSchemaAttempts) {
                continue;
            }
            return 0;
        } catch (...) {
            if (opened) {
                Fail();
            }
            throw;
        }
    }
}

// Several framed operations that no other call may come between. Holds the store lock across
// them; each framed step takes it again, the lock being recursive.
class CompoundOperation {
public:
    explicit CompoundOperation(CCSWrapper& lock) : m_lock(lock) {}

    // Runs steps() -> int under the lock and returns its result.
    template <class Steps>
    int Run(Steps&& steps) {
        CLockMgr<CCSWrapper> guard(m_lock);
        return steps();
    }

    // The savers' choice between update and insert by key: lookup() -> Presence, then update()
    // or insert(), with no other thread able to store or remove the key in between. A failed
    // lookup writes nothing: inserting over a row that is in fact there would be absorbed as a
    // key conflict and reported as stored.
    template <class Lookup, class Update, class Insert>
    int SaveByPresence(Lookup&& lookup, Update&& update, Insert&& insert) {
        return Run([&] {
            switch (lookup()) {
                case kPresent:
                    return update();
                case kAbsent:
                    return insert();
                default:
                    return 0;
            }
        });
    }

    // The same for a saver of host bytes; refused bytes give 0 before the lookup (see
    // HostBytes).
    template <class Lookup, class Update, class Insert>
    int SaveByPresence(HostBytes bytes, Lookup&& lookup, Update&& update, Insert&& insert) {
        if (bytes.Refused()) {
            return 0;
        }
        return SaveByPresence(std::forward<Lookup>(lookup), std::forward<Update>(update),
                              std::forward<Insert>(insert));
    }

private:
    CCSWrapper& m_lock;
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_OPERATIONFRAME_H
