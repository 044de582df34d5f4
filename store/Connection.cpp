#include "store/Connection.h"

#include <cstdlib>

#include "platform/Platform.h"
#include "sqlite/EngineCodes.h"
#include "store/CLockMgr.h"

namespace vaultry {

void Connection::AbortUnlessLockHeld() const {
#ifdef VAULTRY_STORE_LOCK_CHECK
    if (!lockcheck::HeldByThisThread(&m_lock)) {
        std::abort();
    }
#endif
}

void Connection::Open(Access access) {
    CheckStoreLock();
    if (m_db.IsOpen()) {
        // Another instance's DelUserDb, or anyone, may have removed or replaced the file: the
        // engine then refuses every write on it and keeps serving the removed rows. The file
        // now at the path is the store's file, so the connection goes over to it. A connection
        // opened for reading only while the file refused a writer would refuse every write
        // until closed, long after a scanner's hold of a few hundred milliseconds: a write opens
        // the file again. Between operations the connection holds no statements, so the close
        // succeeds.
        if (!FileMoved() && !(access == Access::Write && m_readOnly)) {
            return;
        }
        ForgetStatements();
        m_db.Close();
        Forget();
    }
    RefuseOtherThanFiles();
    OpenFile();
    // The engine falls back to reading only after its read-write open was refused, and on
    // Windows that fallback waits out a hold that shares nothing: by the time it returns, the
    // file may take a writer again, so a write asks once more before it gives up.
    if (access == Access::Write && m_readOnly) {
        m_db.Close();
        Forget();
        OpenFile();
    }
    UseTruncatingJournal();
}

void Connection::OpenFile() {
    try {
        m_openedPath = platform::ToFileSystemPath(Path());
        m_db.OpenWithoutMutex(m_openedPath.c_str());
        // Where the journal stays in the default mode (see UseTruncatingJournal), a commit
        // ends by deleting it, and a delete lasts through a power failure only once the
        // directory is synced; without that the journal comes back after the reboot and the
        // engine rolls the acknowledged transaction back. Truncating commits sync no more.
        m_db.Execute(SqlOf(Slot::SynchronousExtra));
        // Asked once per open: the engine decides it when it opens the file.
        m_readOnly = m_db.IsReadOnly();
        RecordOpenedFile();
    } catch (const CppSQLite3Exception&) {
        // Nothing has been compiled on a handle that failed to open, so the close succeeds.
        try {
            m_db.Close();
        } catch (const CppSQLite3Exception&) {
        }
        throw;
    }
}

// The identity is read from the path first and the engine's own comparison of the file it holds
// with the file at the path comes second, so that nothing that arrives at the path after the
// open can be taken for the engine's file: a file that replaced it before the stat fails the
// engine's comparison, and the identity stays unknown. In the other order a replacement that
// arrived between the two would be recorded, and the engine's file gone from the path never
// noticed. A wrong identity needs the engine's own file put back at the path between the two
// looks, and then it names a file no longer there: the next operation goes over once more.
// Unknown (the path cannot be looked at, or the engine's file is not the one there), every
// check asks the engine until the connection opens again.
void Connection::RecordOpenedFile() {
    m_openedFileKnown = platform::kOpenFilesCanBeDeleted &&
                        platform::IdentifyFileAt(m_openedPath.c_str(), m_openedFile) &&
                        !m_db.HasMoved();
}

// The engine opened the path with links followed, and the stat follows them too, so a link at
// the path counts as the file it names, and a link turned to another file as a replaced file.
// Where an open file cannot be deleted (Windows) the engine's open forbids removing or
// replacing it, so the file at the path is the connection's for as long as it is open: nothing
// to ask.
bool Connection::FileMoved() const {
    if (!platform::kOpenFilesCanBeDeleted) {
        return false;
    }
    if (!m_openedFileKnown) {
        return m_db.HasMoved();
    }
    platform::FileIdentity atPath;
    return !platform::IdentifyFileAt(m_openedPath.c_str(), atPath) || !(atPath == m_openedFile);
}

// The engine opens whatever a path names: a FIFO blocks its first read for ever, with the store
// lock held and every other thread behind it, and a directory or a device fails only at some
// later statement. So only a regular file, or nothing (which the engine then creates), is
// opened, at the file's path and at its journal's, which the engine opens to roll back. A link
// counts as what it names.
void Connection::RefuseOtherThanFiles() const {
    if (NamesOtherThanFiles()) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Not a regular file");
    }
}

bool Connection::NamesOtherThanFiles() const {
    const std::u16string path = Path();
    for (const std::u16string& file : {path, path + u"-journal"}) {
        const platform::PathKind kind = platform::KindAt(file);
        if (kind != platform::PathKind::Missing && kind != platform::PathKind::RegularFile) {
            return true;
        }
    }
    return false;
}

void Connection::RefuseReadOnlyWrite() const {
    if (m_readOnly) {
        sqlite::ThrowReadOnly();
    }
}

void Connection::Forget() {
    m_truncatingJournal = false;
    m_readOnly = false;
    m_openedFileKnown = false;
    m_knownTables = 0;
    ForgetTableFacts();
}

void Connection::Compile(Slot slot) {
    // A statement compiled now may hold a schema that the kept answers about triggers and
    // computed columns predate (see HasTriggers).
    ForgetTableFacts();
    const auto place = static_cast<std::size_t>(slot);
    // The place holds no statement (it was never compiled or was finalized), as the move into
    // it requires.
    m_kept[place] = m_db.CompileStatement(SqlOf(slot));
    m_compiled[place] = true;
}

void Connection::ForgetStatements() {
    for (std::size_t place = 0; place < kSlotCount; ++place) {
        if (!m_compiled[place]) {
            continue;
        }
        m_compiled[place] = false;
        try {
            m_kept[place].Finalize();
        } catch (const CppSQLite3Exception&) {
            // The finalize reports the last failure of the statement's run, already thrown
            // there; the statement is released all the same.
        }
    }
    ForgetTableFacts();
}

bool Connection::LookUpTriggers(const TableSchema& table) {
    return LookUpFact(Slot::TriggerLookup, table, m_triggersKnown, m_triggersFound);
}

bool Connection::LookUpComputedColumns(const TableSchema& table) {
    // hidden is 2 for a virtual generated column; a stored one (3) is read as any value.
    return LookUpFact(Slot::ComputedColumnLookup, table, m_computedKnown, m_computedFound);
}

bool Connection::LookUpFact(Slot count, const TableSchema& table, unsigned& known,
                            unsigned& found) {
    // Taken first: compiling it forgets the kept answers, the one looked up here included.
    const StatementUse lookup(Statement(count));
    lookup->BindText(1, table.name);
    bool any = false;
    {
        const CppSQLite3Query count = lookup->ExecuteQuery();
        any = !count.Eof() && count.ReadInt(0) > 0;
    }
    const unsigned bit = TableBit(table);
    known |= bit;
    found = any ? (found | bit) : (found & ~bit);
    return any;
}

void Connection::EnsureTable(const TableSchema& table) {
    CheckStoreLock();
    if (table.name != nullptr && (m_knownTables & TableBit(table)) != 0) {
        return;
    }
    // A CREATE expires every statement compiled on the connection; they would each fail once
    // with a schema change. Forgetting them is cheaper.
    ForgetStatements();
    EnsureTableIn(m_db, table);
    m_knownTables |= TableBit(table);
}

bool Connection::LostTable(const TableSchema& table) {
    if (table.name == nullptr || (m_knownTables & TableBit(table)) == 0 || !m_db.IsOpen()) {
        return false;
    }
    // A look that meets another writer's lock gives up at once: a failure is being reported,
    // and it must not wait the busy timeout a second time.
    bool exists = true;
    m_db.WaitForLocks(false);
    try {
        exists = m_db.TableExists(table.name);
    } catch (const CppSQLite3Exception&) {
    }
    m_db.WaitForLocks(true);
    if (exists) {
        return false;
    }
    m_knownTables &= ~TableBit(table);
    return true;
}

// Each commit in the default journal mode creates and deletes the journal file; truncating it
// instead saves a directory update per commit. The database file stays byte for byte what it
// was (the mode belongs to the connection, not to the file), a zero-length journal is no hot
// journal to any reader, and the engine still syncs the truncated journal, so a commit stays
// durable. Only the default mode is replaced: setting it on a file that another writer put in
// write-ahead logging would turn that file back. The mode is a saving, not a need, so a refusal
// keeps the default, and a file that cannot be read fails at the operation's first statement.
// Where an open file cannot be deleted (Windows) the engine keeps a truncating journal open
// between transactions, and another client in the default mode, an earlier version of this
// library among them, then fails every commit when it deletes its journal: the default stays.
void Connection::UseTruncatingJournal() {
    if (!platform::kOpenFilesCanBeDeleted) {
        return;
    }
    try {
        if (JournalMode() == u"delete") {
            m_db.Execute(SqlOf(Slot::JournalTruncate));
            m_truncatingJournal = true;
        }
    } catch (const CppSQLite3Exception&) {
    }
}

std::u16string Connection::JournalMode() {
    CppSQLite3Query mode = m_db.Query(SqlOf(Slot::JournalMode));
    std::u16string name = mode.Eof() ? u"" : mode.ReadText(0);
    mode.Finalize();
    return name;
}

// Only the truncating mode that UseTruncatingJournal set goes back. Any other mode is the
// file's or its writer's (write-ahead logging stays with the file), and switching it back would
// change a file that another writer set up; so is a truncating mode that the file's writer
// turned into another since.
//
// The switch takes a lock on the file, and a close must never wait for one: another process in
// the middle of its commit would hold every thread of this one behind the store lock for the
// whole busy timeout, on each file it holds. So the switch is tried once; a file that is busy
// keeps its empty journal, which the next close that finds the file free removes.
void Connection::Close() {
    CheckStoreLock();
    if (!m_db.IsOpen()) {
        return;
    }
    // Back in the default mode the engine removes the zero-length journal, under a write lock
    // so no other writer's journal goes with it; when that lock is taken, the journal stays, as
    // harmless as any empty one. The lock of a connection whose file has moved is on the
    // removed file, while the journal it would remove is that of the file now at the path,
    // which may be another writer's hot journal: that one is left alone.
    ForgetStatements();
    if (m_truncatingJournal && !FileMoved()) {
        m_db.WaitForLocks(false);
        try {
            if (JournalMode() == u"truncate") {
                m_db.Execute(SqlOf(Slot::JournalDelete));
            }
        } catch (const CppSQLite3Exception&) {
        }
        m_db.WaitForLocks(true);
    }
    m_db.Close();
    Forget();
}

void Connection::EnsureTableIn(CppSQLite3DB& db, const TableSchema& table) {
    if (table.name == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"No such table on this connection");
    }
    if (db.TableExists(table.name)) {
        return;
    }
    try {
        db.Execute(table.createSql);
    } catch (const CppSQLite3Exception&) {
        // Another process sharing the file may have created the table between the test and
        // the CREATE; then the table is there and the operation goes on.
        if (!db.TableExists(table.name)) {
            throw;
        }
    }
}

}  // namespace vaultry
