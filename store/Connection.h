// One of the store's open files: its place in the connection table (ConnectionId), the handle the
// store holds for it (a field of the store, which keeps its layout), the file's path, the store
// lock that serialises its use, and what the store set up on it. The connection opens its
// file on first use and goes over to the file now at the path when its file was removed or
// replaced; it puts its journal in the truncating mode and puts back only that; it closes.
//
// It keeps what it learned while open: the tables it knows exist (checked once, then assumed;
// a table another writer drops is found by the frame, see LostTable), one compiled statement
// per slot of store/StatementTable.h, reused until the connection closes or a failure forgets
// them, and which tables have triggers or columns computed as they are read (see HasTriggers).
// Every reopen, the moved-file reopen among them, starts with none of them.
//
// A moment's refusal never outlasts the operation that met it. Every open asks for reading and
// writing; when the file refuses a writer at that moment (write-protected, or held by another
// program without sharing writes) the engine opens it for reading only and reports success. Such
// a connection keeps serving reads, and the first write that finds it so opens the file again:
// when the file now takes a writer, the write goes on; when it still refuses one, the write
// fails at once (RefuseReadOnlyWrite), without waiting for any lock, and the next write tries
// again. A failure path keeps or closes the connection as it would for any failure.
//
// Every member throws CppSQLite3Exception where the engine or the file refuses.
//
// Thread rules: REQUIRES the store lock for every member. The handle is opened without the
// engine's own mutex: every use of it, and of every statement and row made from it, happens
// inside a frame, a close or the store's own members, all under the store lock, so the engine
// never sees two threads on one connection at once, and its mutex would only repeat the lock.
// Test builds check this: touching a connection without the lock aborts (CheckStoreLock).
#ifndef VAULTRY_STORE_CONNECTION_H
#define VAULTRY_STORE_CONNECTION_H

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/Platform.h"
#include "store/CCSWrapper.h"
#include "store/ConnectionTable.h"
#include "store/StatementTable.h"
#include "vaultry/CppSQLite3.h"

namespace vaultry {

class Connection {
public:
    // REQUIRES: lock, handle and directory outlive the connection; lock is the one that
    // serialises its use. The path is directory + fileName, read again at each open, so a
    // directory the store changes takes effect at the next open.
    Connection(ConnectionId id, CCSWrapper& lock, CppSQLite3DB& handle,
               const std::u16string& directory, std::u16string fileName)
        : m_id(id),
          m_lock(lock),
          m_db(handle),
          m_directory(directory),
          m_fileName(std::move(fileName)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Finalizes the kept statements, so the handle can close; leaves the handle to its owner.
    ~Connection() { ForgetStatements(); }

    ConnectionId Id() const { return m_id; }
    // The store lock, which every member below REQUIRES.
    CCSWrapper& Lock() const { return m_lock; }
    // The handle, for the frame and for the store's members whose signatures take one.
    CppSQLite3DB& Handle() { return m_db; }
    // The directory is the store's, which OpenDb assigns: read under the lock as every member.
    std::u16string Path() const {
        CheckStoreLock();
        return m_directory + m_fileName;
    }

    // Returns with the connection open on the file now at the path: opens it when closed, and
    // reopens it when its file was removed or replaced since, or, for a write, when it was
    // opened for reading only (see above). A path that names anything but a regular file (a
    // FIFO, a socket, a device, a directory) fails at once, opening nothing. A failed open
    // releases the handle the engine gave back, so the next operation tries the file again.
    void Open(Access access = Access::Read);
    // Throws SQLITE_READONLY when the connection is open for reading only: a write would fail
    // on it, and only after waiting the busy timeout where another connection holds a lock.
    void RefuseReadOnlyWrite() const;
    // Creates the table when the file lacks it. Runs on every operation, so a file deleted
    // while its connection was closed gets its table back on first use. A table without a
    // name (one the connection does not hold) is refused.
    void EnsureTable(const TableSchema& table);
    // True, and the table no longer assumed, when the connection assumed it and the file now
    // lacks it (another writer dropped it): the caller's failure may be the missing table, and
    // the next EnsureTable makes it again. False for anything else, a failing look included.
    bool LostTable(const TableSchema& table);
    // The same on any open handle.
    static void EnsureTableIn(CppSQLite3DB& db, const TableSchema& table);
    // Closes the connection (nothing when closed), leaving no journal file behind it when no
    // other connection holds the file, so a closed store leaves the files it found. A close
    // waits for no lock: whatever another process holds, it returns at once. It switches back
    // only the journal mode that the connection itself set. A refused close throws and keeps
    // the handle.
    void Close();

    // The compiled statement of a slot, compiled at its first use on this open connection and
    // kept in the slot's place; it stands reset, with the bindings of its last use until
    // rebound. REQUIRES: open; a slot whose row is kept (neither a pragma nor a pattern). Throws
    // CppSQLite3Exception when the text does not compile, keeping nothing for the slot.
    CppSQLite3Statement& Statement(Slot slot) {
        CheckStoreLock();
        const auto place = static_cast<std::size_t>(slot);
        if (!m_compiled[place]) {
            Compile(slot);
        }
        return m_kept[place];
    }
    // Finalizes every kept statement, so none keeps an error state or a schema the file has
    // left, and forgets which tables have triggers. Never throws.
    void ForgetStatements();

    // Whether the file holds a trigger on the table, under any letter case of its name (the
    // engine matches names so, and keeps tbl_name as the CREATE TRIGGER spelt it). Looked up in
    // sqlite_master and kept until the connection compiles another statement or forgets its
    // statements. A kept answer holds for every statement compiled before it was looked up: a
    // statement of an older schema than the file's fails at its first step with a schema change
    // (the legacy compile never compiles again on its own, see OperationFrame), and one compiled
    // after the look-up forgets the answer. So ask after taking the statement the answer is for.
    // REQUIRES: open, the table's name known. Throws CppSQLite3Exception when the look-up fails.
    bool HasTriggers(const TableSchema& table) {
        const unsigned bit = TableBit(table);
        if ((m_triggersKnown & bit) != 0) {
            return (m_triggersFound & bit) != 0;
        }
        return LookUpTriggers(table);
    }
    // Whether the table has a column the engine computes each time the row is read (a virtual
    // generated column, which only another writer adds): a statement reads such a column only
    // where it names it, so only a "select *" compiled after it came reads the row whole. Kept
    // and forgotten as HasTriggers' answer, with the same rule: ask after taking the statement
    // the answer is for. REQUIRES: open, the table's name known. Throws CppSQLite3Exception
    // when the look-up fails.
    bool HasComputedColumns(const TableSchema& table) {
        const unsigned bit = TableBit(table);
        if ((m_computedKnown & bit) != 0) {
            return (m_computedFound & bit) != 0;
        }
        return LookUpComputedColumns(table);
    }

private:
    static unsigned TableBit(const TableSchema& table) {
        return 1U << static_cast<unsigned>(table.id);
    }
    // HasTriggers' look-up in the file, kept in the two sets below.
    bool LookUpTriggers(const TableSchema& table);
    // HasComputedColumns' look-up, kept in m_computedKnown and m_computedFound.
    bool LookUpComputedColumns(const TableSchema& table);
    // Counts with the slot's statement, whose one parameter is the table's name, and keeps
    // whether it found any: the table's bit set in known, and in found or not.
    bool LookUpFact(Slot count, const TableSchema& table, unsigned& known, unsigned& found);
    // Forgets the kept answers about triggers and computed columns.
    void ForgetTableFacts() {
        m_triggersKnown = 0;
        m_computedKnown = 0;
    }

    // Commits truncate the journal instead of deleting it; the .cpp says why the files stay
    // what they were.
    void UseTruncatingJournal();
    // The journal mode as the engine names it ("delete", "truncate", "wal" ...).
    std::u16string JournalMode();

    const ConnectionId m_id;
    CCSWrapper& m_lock;
    CppSQLite3DB& m_db;
    const std::u16string& m_directory;
    std::u16string m_fileName;
    // Throws CppSQLite3Exception, before anything is opened, when the path or its journal's
    // names something that exists and is not a regular file.
    void RefuseOtherThanFiles() const;

public:
    // Whether the path or its journal's names something that exists and is not a regular file.
    bool NamesOtherThanFiles() const;

private:
    // Opens the closed handle on the path, with the engine's settings; a failed open releases
    // the handle and throws.
    void OpenFile();
    // Records the identity of the file the engine just opened, when it can be known for sure.
    void RecordOpenedFile();
    // Whether the open file is no longer the one at the path it was opened at (removed, or
    // another file, or another link target, there now): one stat, compared with the identity
    // recorded at the open.
    bool FileMoved() const;
    // Forgets what the connection learned about the file it had open.
    void Forget();
    // In test builds, aborts unless this thread holds the lock; nothing in others.
    void CheckStoreLock() const {
#ifdef VAULTRY_STORE_LOCK_CHECK
        AbortUnlessLockHeld();
#else
        static_cast<void>(m_lock);
#endif
    }
    void AbortUnlessLockHeld() const;

    // Set while the journal is in the mode this connection switched it to.
    bool m_truncatingJournal = false;
    // Set while the connection is open for reading only.
    bool m_readOnly = false;
    // The path the open file was opened at, in the file system's form, and that file's
    // identity, known while m_openedFileKnown is set.
    std::string m_openedPath;
    platform::FileIdentity m_openedFile;
    bool m_openedFileKnown = false;
    // One bit per TableId that the open file is known to hold.
    unsigned m_knownTables = 0;
    // One bit per TableId whose triggers were looked up, and one per table found to have some.
    unsigned m_triggersKnown = 0;
    unsigned m_triggersFound = 0;
    // The same for columns computed as they are read.
    unsigned m_computedKnown = 0;
    unsigned m_computedFound = 0;
    // Statement's first use of a slot: compiles the row's text into the slot's place.
    void Compile(Slot slot);
    // The kept statements, one place per slot, and which places hold one.
    std::array<CppSQLite3Statement, kSlotCount> m_kept;
    std::array<bool, kSlotCount> m_compiled{};
};

// A kept statement for the length of one use: reset when the use ends, however it ends, so it
// holds no lock and no row beyond it.
class StatementUse {
public:
    explicit StatementUse(CppSQLite3Statement& statement) : m_statement(statement) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse() { m_statement.Reset(); }

    CppSQLite3Statement& operator*() const { return m_statement; }
    CppSQLite3Statement* operator->() const { return &m_statement; }

private:
    CppSQLite3Statement& m_statement;
};

}  // namespace vaultry

#endif  // VAULTRY_STORE_CONNECTION_H
