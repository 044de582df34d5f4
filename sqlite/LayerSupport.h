// Helpers shared by the access layer's classes; not part of its interface.
#ifndef VAULTRY_SQLITE_LAYERSUPPORT_H
#define VAULTRY_SQLITE_LAYERSUPPORT_H

#include <sqlite3.h>

#include <cstddef>

// The engine's result codes by name, for the tables that name them: the primary codes, then the
// extended codes of failures (the engine's own list, without its notices and successes).
#define VAULTRY_PRIMARY_CODES(X) \
    X(SQLITE_OK)                 \
    X(SQLITE_ERROR)              \
    X(SQLITE_INTERNAL)           \
    X(SQLITE_PERM)               \
    X(SQLITE_ABORT)              \
    X(SQLITE_BUSY)               \
    X(SQLITE_LOCKED)             \
    X(SQLITE_NOMEM)              \
    X(SQLITE_READONLY)           \
    X(SQLITE_INTERRUPT)          \
    X(SQLITE_IOERR)              \
    X(SQLITE_CORRUPT)            \
    X(SQLITE_NOTFOUND)           \
    X(SQLITE_FULL)               \
    X(SQLITE_CANTOPEN)           \
    X(SQLITE_PROTOCOL)           \
    X(SQLITE_EMPTY)              \
    X(SQLITE_SCHEMA)             \
    X(SQLITE_TOOBIG)             \
    X(SQLITE_CONSTRAINT)         \
    X(SQLITE_MISMATCH)           \
    X(SQLITE_MISUSE)             \
    X(SQLITE_NOLFS)              \
    X(SQLITE_AUTH)               \
    X(SQLITE_FORMAT)             \
    X(SQLITE_RANGE)              \
    X(SQLITE_ROW)                \
    X(SQLITE_DONE)
#define VAULTRY_EXTENDED_CODES(X)     \
    X(SQLITE_ERROR_MISSING_COLLSEQ)   \
    X(SQLITE_ERROR_RETRY)             \
    X(SQLITE_ERROR_SNAPSHOT)          \
    X(SQLITE_IOERR_READ)              \
    X(SQLITE_IOERR_SHORT_READ)        \
    X(SQLITE_IOERR_WRITE)             \
    X(SQLITE_IOERR_FSYNC)             \
    X(SQLITE_IOERR_DIR_FSYNC)         \
    X(SQLITE_IOERR_TRUNCATE)          \
    X(SQLITE_IOERR_FSTAT)             \
    X(SQLITE_IOERR_UNLOCK)            \
    X(SQLITE_IOERR_RDLOCK)            \
    X(SQLITE_IOERR_DELETE)            \
    X(SQLITE_IOERR_BLOCKED)           \
    X(SQLITE_IOERR_NOMEM)             \
    X(SQLITE_IOERR_ACCESS)            \
    X(SQLITE_IOERR_CHECKRESERVEDLOCK) \
    X(SQLITE_IOERR_LOCK)              \
    X(SQLITE_IOERR_CLOSE)             \
    X(SQLITE_IOERR_DIR_CLOSE)         \
    X(SQLITE_IOERR_SHMOPEN)           \
    X(SQLITE_IOERR_SHMSIZE)           \
    X(SQLITE_IOERR_SHMLOCK)           \
    X(SQLITE_IOERR_SHMMAP)            \
    X(SQLITE_IOERR_SEEK)              \
    X(SQLITE_IOERR_DELETE_NOENT)      \
    X(SQLITE_IOERR_MMAP)              \
    X(SQLITE_IOERR_GETTEMPPATH)       \
    X(SQLITE_IOERR_CONVPATH)          \
    X(SQLITE_IOERR_VNODE)             \
    X(SQLITE_IOERR_AUTH)              \
    X(SQLITE_IOERR_BEGIN_ATOMIC)      \
    X(SQLITE_IOERR_COMMIT_ATOMIC)     \
    X(SQLITE_IOERR_ROLLBACK_ATOMIC)   \
    X(SQLITE_IOERR_DATA)              \
    X(SQLITE_IOERR_CORRUPTFS)         \
    X(SQLITE_LOCKED_SHAREDCACHE)      \
    X(SQLITE_LOCKED_VTAB)             \
    X(SQLITE_BUSY_RECOVERY)           \
    X(SQLITE_BUSY_SNAPSHOT)           \
    X(SQLITE_BUSY_TIMEOUT)            \
    X(SQLITE_CANTOPEN_NOTEMPDIR)      \
    X(SQLITE_CANTOPEN_ISDIR)          \
    X(SQLITE_CANTOPEN_FULLPATH)       \
    X(SQLITE_CANTOPEN_CONVPATH)       \
    X(SQLITE_CANTOPEN_DIRTYWAL)       \
    X(SQLITE_CANTOPEN_SYMLINK)        \
    X(SQLITE_CORRUPT_VTAB)            \
    X(SQLITE_CORRUPT_SEQUENCE)        \
    X(SQLITE_CORRUPT_INDEX)           \
    X(SQLITE_READONLY_RECOVERY)       \
    X(SQLITE_READONLY_CANTLOCK)       \
    X(SQLITE_READONLY_ROLLBACK)       \
    X(SQLITE_READONLY_DBMOVED)        \
    X(SQLITE_READONLY_CANTINIT)       \
    X(SQLITE_READONLY_DIRECTORY)      \
    X(SQLITE_ABORT_ROLLBACK)          \
    X(SQLITE_CONSTRAINT_CHECK)        \
    X(SQLITE_CONSTRAINT_COMMITHOOK)   \
    X(SQLITE_CONSTRAINT_FOREIGNKEY)   \
    X(SQLITE_CONSTRAINT_FUNCTION)     \
    X(SQLITE_CONSTRAINT_NOTNULL)      \
    X(SQLITE_CONSTRAINT_PRIMARYKEY)   \
    X(SQLITE_CONSTRAINT_TRIGGER)      \
    X(SQLITE_CONSTRAINT_UNIQUE)       \
    X(SQLITE_CONSTRAINT_VTAB)         \
    X(SQLITE_CONSTRAINT_ROWID)        \
    X(SQLITE_CONSTRAINT_PINNED)       \
    X(SQLITE_CONSTRAINT_DATATYPE)     \
    X(SQLITE_AUTH_USER)

namespace vaultry::sqlite {

inline std::size_t Utf16Length(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return length;
}

// Keeps the connection's extended result code for the failure being thrown, for ExtendedCode
// (sqlite/EngineCodes.h).
void NoteFailure(sqlite3* db);

// The connection's current message. It belongs to the connection and is never freed. Every
// throw of a connection's failure takes its message here, which notes its extended code too.
inline const char16_t* EngineMessage(sqlite3* db) {
    NoteFailure(db);
    return static_cast<const char16_t*>(sqlite3_errmsg16(db));
}

}  // namespace vaultry::sqlite

#endif  // VAULTRY_SQLITE_LAYERSUPPORT_H
