// For hosts: only CppSQLite3Exception is yours to use. It is the one exception that may reach
// you (a close the engine refuses, from CloseDb or OpenDb), and it is exported so that you can
// catch it by type. Every other class here is the store's internal access layer: it is declared
// only because CVaultry holds its connections by value, its symbols are not exported, and a
// host that names them does not link.
//
// The store's object layer over the engine's UTF-16 interface: one error type, connections,
// compiled statements and result cursors. Every failure is thrown as CppSQLite3Exception carrying
// the engine's result code (or CPPSQLITE_ERROR, 1000, for a failure the layer detects itself), so
// a caller can tell a constraint violation from a busy file.
//
// Thread rules: the layer has no lock. A connection and everything made from it is used by one
// thread at a time; in the library the store lock guarantees that.
//
// The header needs no engine header: the engine's handles are only declared here.
#ifndef VAULTRY_CPPSQLITE3_H
#define VAULTRY_CPPSQLITE3_H

#include <vaultry/vaultry_export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

#define CPPSQLITE_ERROR 1000

// The one error type. Thrown by value, caught by reference. Exported: it is the one exception
// that may reach the host (a close the engine refuses), so a host can catch it by type.
class VAULTRY_EXPORT CppSQLite3Exception {
public:
    // Formats "<code name>[<code>]: <message>". A null message formats as empty text. With
    // releaseMessage set, the message is handed back to the engine after it has been copied.
    CppSQLite3Exception(int errorCode, const char16_t* errorMessage, bool releaseMessage = false);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
    virtual ~CppSQLite3Exception();

    int ErrorCode() const { return m_nCode; }
    // The formatted message; never null.
    const char16_t* ErrorMessage() const;
    // "SQLITE_OK" ... "SQLITE_DONE", "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" otherwise.
    static const char16_t* CodeName(int errorCode);

    // What the failure was, so callers above the access layer need no engine codes: a key or
    // unique column already taken (SQLITE_CONSTRAINT), and a statement compiled before another
    // connection changed the file's schema (SQLITE_SCHEMA).
    bool IsConstraint() const;
    bool IsSchemaChange() const;
    // A failure the engine confines to the statement that met it (an error its SQL or a trigger
    // raised, a value too big or of the wrong type, a bind it refused, a taken key): the engine
    // has undone that statement, and a transaction around it may go on. A busy or locked file,
    // an I/O error, a full disk, a damaged file or exhausted memory concern the transaction.
    bool IsStatementFailure() const;

private:
    int32_t m_nCode;
    std::unique_ptr<char16_t[]> m_pszMessage;
};

class CppSQLite3Query;

// A compiled statement that values are bound into before it runs. Owns its engine statement
// and finalizes it when destroyed; the destructor never throws.
class CppSQLite3Statement {
public:
    CppSQLite3Statement();
    // Transfer: the target takes the connection handle and the statement, the source is left
    // holding none. REQUIRES: the target holds no statement.
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    virtual ~CppSQLite3Statement();

    // Parameters count from 1. The engine copies text and bytes. A refused bind throws the
    // engine's code (25 for an index beyond the parameters) with "Error binding ... param".
    // A negative blob length is refused before it reaches the engine, with code 21. Text is
    // bound up to its first zero unit and stored unit for unit, a leading U+FEFF or U+FFFE
    // included (the engine alone would take either for a byte-order mark).
    void BindText(int index, const char16_t* text);
    // The same for a text whose length is known: bound up to its first zero unit as above, the
    // engine given the length instead of searching for the terminator.
    void BindText(int index, const std::u16string& text);
    // The same without the engine's copy: it reads the units where they lie when the statement
    // runs. A text starting with a byte-order mark unit is copied as above. REQUIRES: text stays
    // alive and unchanged until the statement is bound again or finalized, and a statement
    // reset with the binding still in place is bound again before it runs.
    void BindStaticText(int index, const std::u16string& text);
    void BindInt(int index, int32_t value);
    void BindDouble(int index, double value);
    // The one bind beyond 32 bits: a value the engine stores as an exact 64-bit INTEGER.
    void BindInt64(int index, int64_t value);
    void BindBlob(int index, const void* bytes, int length);
    // As BindBlob, but the engine reads the bytes where they are instead of copying them.
    // REQUIRES: the bytes stay unchanged until the statement is bound again at index or
    // finalized, or at least until its last run before either.
    void BindStaticBlob(int index, const void* bytes, int length);

    // Runs the statement once and resets it; returns the rows changed. A failure throws the code
    // that the reset reports, so a constraint violation arrives as 19; a statement that yields a
    // row is a failure too, thrown as SQLITE_ROW (100) since its reset reports none.
    int Execute();
    // Runs a SELECT; the query stands on the first row or at its end and leaves finalizing to
    // this statement, which must outlive it.
    CppSQLite3Query ExecuteQuery();
    // Makes the statement ready to run again after a query on it, keeping its bindings. The
    // failure of the last run was thrown already, so nothing is reported. Harmless when nothing
    // is held.
    void Reset();
    // Harmless when nothing is held; throws the engine's code when finalization reports one.
    void Finalize();

private:
    friend class CppSQLite3DB;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement);
    void CheckStatement() const;
    void CheckBind(int result, const char16_t* message) const;
    void BindUnits(int index, const std::u16string& text, bool copy);

    sqlite3* m_pDb;
    sqlite3_stmt* m_pStmt;
};

// A cursor over the rows of a SELECT. Text and blob pointers it returns stay valid until the
// cursor moves or is finalized. The destructor never throws.
class CppSQLite3Query {
public:
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&&) = delete;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    bool Eof() const;
    // Steps to the next row. A failing step releases the statement (finalized when owned, reset
    // otherwise) and throws the code that reports; the query is unusable afterwards.
    void NextRow();
    // Finalizes only a statement this query owns.
    void Finalize();

    // Columns count from 0; an index outside the result throws 1000 "Invalid field index
    // requested", an unknown (case-sensitive) name 1000 "Invalid field name requested".
    int ColumnIndex(const char16_t* name) const;
    int ColumnType(int column) const;
    // The readers ask the engine for the column's type only where the answer matters: a NULL
    // reads as 0, 0.0 or no text in the engine's own conversion, so a null value equal to that
    // costs no extra call.
    int32_t ReadInt(int column, int32_t nullValue = 0) const;
    double ReadDouble(int column, double nullValue = 0.0) const;
    // True, with the value, when the column holds an INTEGER; false (value unchanged) for any
    // other type. The one read beyond 32 bits, for values a double cannot hold exactly.
    bool ReadStoredInteger(int column, int64_t& value) const;
    const char16_t* ReadText(int column, const char16_t* nullValue = u"") const;
    const char16_t* ReadText(const char16_t* name, const char16_t* nullValue = u"") const;
    // The column's text into text, as the pointer form reads it (up to its first zero unit; NULL
    // as the empty text), measured from the engine's byte count instead of by a search for the
    // terminator.
    void ReadText(int column, std::u16string& text) const;
    // Writes the value's byte count into length; NULL gives length 0 and a null pointer.
    const unsigned char* ReadBlob(int column, int& length) const;
    const unsigned char* ReadBlob(const char16_t* name, int& length) const;

    // For a decoder that reads the same columns of every row: RequireColumns checks once per
    // query what each read above checks on every call, throwing as they would (1000 "Invalid
    // field index requested" when the result has fewer columns); the Column reads after it
    // check nothing more. NULL reads as the engine converts it (0, 0.0, empty text); ColumnText
    // takes the text up to its first zero unit and throws SQLITE_NOMEM as ReadText does.
    void RequireColumns(int count) const;
    int32_t ColumnInt(int column) const;
    double ColumnDouble(int column) const;
    void ColumnText(int column, std::u16string& text) const;

private:
    friend class CppSQLite3DB;
    friend class CppSQLite3Statement;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool ownsStatement);
    void CheckStatement() const;
    void CheckColumn(int column) const;

    sqlite3* m_pDb;
    sqlite3_stmt* m_pStmt;
    bool m_bEof;
    int32_t m_nCols;
    bool m_bOwnsStmt;
};

// One connection to one database file. Owns its handle; closed from construction until Open.
// The busy timeout is 60000 ms, so a statement meeting another process's lock retries that long.
class CppSQLite3DB {
public:
    CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    // Closes; a refused close is swallowed and the handle abandoned.
    virtual ~CppSQLite3DB();

    // Opens (and creates, in UTF-16) the file. On failure throws the engine's code and keeps the
    // handle the engine returned, so IsOpen stays true until Close. REQUIRES: closed.
    void Open(const char16_t* path);
    // The same for a path given as the bytes the file layer opens (UTF-8 on Windows; on POSIX
    // any bytes, so a directory whose name is not UTF-8 is reached too). A file created here
    // holds its text in UTF-16 as one the UTF-16 form creates. REQUIRES: closed.
    void Open(const char* path);
    // The same without the engine's own mutex on the connection: cheaper on every call into
    // the engine, and safe only where the caller serialises every use of the connection and of
    // everything made from it. REQUIRES: closed.
    void OpenWithoutMutex(const char* path);
    // Opens an existing file for reading only: the file is never created or changed and no
    // write lock is ever taken, so it can be read beside a running writer. The path is UTF-8,
    // as the engine's flagged open takes it. On failure throws like Open. REQUIRES: closed.
    void OpenReadOnly(const char* path);
    // The same without any lock and without creating anything beside the file (the engine's
    // immutable open), for a write-ahead-log file whose log and index are absent, where a
    // read-only open would create both. The reader sees the file as it lies on disk, so only a
    // file that no connection is writing reads consistently. REQUIRES: closed.
    void OpenImmutable(const char* path);
    // Nothing when closed. A refusal (statements still alive) throws and keeps the handle.
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }
    // The longest database path, in UTF-8 bytes, that the engine's default file layer opens: it
    // needs room for the journal's name beside the file as well.
    static std::size_t MaxPathBytes();
    // Whether the engine's default file layer opens a database at the path (UTF-8 bytes), with
    // its journal beside it: MaxPathBytes measured on the full path the layer makes of it, links
    // resolved as its open resolves them. A directory level that does not exist yet counts as
    // itself.
    static bool FitsFullPath(const char* path);
    // True while a transaction is open on the connection.
    bool IsInTransaction() const;
    // With wait false, a statement that meets another connection's lock fails at once with
    // SQLITE_BUSY instead of retrying; true gives back the busy timeout. Nothing when closed.
    void WaitForLocks(bool wait);
    // True when the file the connection opened is no longer the one at its path: removed, or
    // replaced by another file. Costs one look at the path. False when closed.
    bool HasMoved() const;
    // True when the engine opened the file for reading only: asked for a read-write open, it
    // falls back to reading when the file refuses a writer (write-protected, or held by another
    // program at that moment) and reports success. False when closed.
    bool IsReadOnly() const;

    // Runs the first statement of the text; anything after it is ignored. Every failing step
    // throws: SQLITE_ERROR as code 1, any other code (SQLITE_BUSY after the timeout) as itself.
    int Execute(const char16_t* sql);
    // Runs a SELECT; the query owns its statement. A failing step throws the code that the
    // finalization reports (the step's own when it reports none); a schema change is retried.
    CppSQLite3Query Query(const char16_t* sql);
    // First column of the first row, read as decimal text.
    int QueryInt(const char16_t* sql);
    // Whether the file holds a table of that name, in any case of its ASCII letters (as SQL
    // resolves it). The name is bound as a parameter, so any text is only a name.
    bool TableExists(const char16_t* table);
    CppSQLite3Statement CompileStatement(const char16_t* sql);
    // Removes a database file or a journal through the engine's file system and syncs its
    // directory, so the removal lasts through a power failure. The path is UTF-8. Returns true
    // when a file was removed; a missing file is no error.
    static bool RemoveFile(const char* path);
    // Replaces the content of destination with a copy of this database through the engine's
    // online backup, in one pass under a read lock, so the copy is one committed state even
    // while another connection writes. Throws the engine's code when the copy fails; the
    // destination then holds its former content. REQUIRES: both open.
    void BackupTo(CppSQLite3DB& destination);

private:
    void OpenWithFlags(const char* path, int flags);
    sqlite3_stmt* Compile(const char16_t* sql);
    void CheckOpen() const;

    sqlite3* m_pDb;
    int32_t m_nBusyTimeoutMs;
};

#endif  // VAULTRY_CPPSQLITE3_H
