#include <sqlite3.h>

#include <cstring>
#include <string>

#include "sqlite/LayerSupport.h"
#include "vaultry/CppSQLite3.h"

using vaultry::sqlite::EngineMessage;

namespace {

// The engine retries a schema change itself only for its later compile functions; with the
// legacy one the layer does it, bounded like the engine's own retry.
constexpr int kMaxSchemaRetries = 50;

}  // namespace

CppSQLite3DB::CppSQLite3DB() : m_pDb(nullptr), m_nBusyTimeoutMs(60000) {}

CppSQLite3DB::~CppSQLite3DB() {
    try {
        Close();
    } catch (const CppSQLite3Exception&) {
        m_pDb = nullptr;
    }
}

void CppSQLite3DB::Open(const char16_t* path) {
    const int result = sqlite3_open16(path, &m_pDb);
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
    sqlite3_busy_timeout(m_pDb, m_nBusyTimeoutMs);
}

void CppSQLite3DB::Open(const char* path) {
    OpenWithFlags(path, 0);
}

void CppSQLite3DB::OpenWithoutMutex(const char* path) {
    OpenWithFlags(path, SQLITE_OPEN_NOMUTEX);
}

void CppSQLite3DB::OpenWithFlags(const char* path, int flags) {
    int result =
        sqlite3_open_v2(path, &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | flags, nullptr);
    // The encoding applies only to a file the engine has not yet given one: an existing file
    // keeps its own, and no page is read here.
    if (result == SQLITE_OK) {
        result = sqlite3_exec(m_pDb, "PRAGMA encoding = 'UTF-16'", nullptr, nullptr, nullptr);
    }
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
    sqlite3_busy_timeout(m_pDb, m_nBusyTimeoutMs);
}

void CppSQLite3DB::OpenReadOnly(const char* path) {
    const int result = sqlite3_open_v2(path, &m_pDb, SQLITE_OPEN_READONLY, nullptr);
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
    sqlite3_busy_timeout(m_pDb, m_nBusyTimeoutMs);
}

void CppSQLite3DB::OpenImmutable(const char* path) {
    // Only a URI carries the flag: every byte but the unreserved ones and '/' and ':' is
    // percent-encoded (a backslash too, a separator on Windows and a name's byte on POSIX), so
    // any path reaches the file layer unchanged.
    std::string uri = "file://";
    if (path[0] != '/') {
        uri += '/';  // a drive letter: file:///C:/...
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (const char* at = path; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("-._~/:", byte) != nullptr;
        if (plain) {
            uri += static_cast<char>(byte);
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    uri += "?immutable=1";
    const int result =
        sqlite3_open_v2(uri.c_str(), &m_pDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
    sqlite3_busy_timeout(m_pDb, m_nBusyTimeoutMs);
}

std::size_t CppSQLite3DB::MaxPathBytes() {
    // The pager refuses a file whose full path plus "-journal" passes the layer's limit.
    constexpr std::size_t kJournalSuffixBytes = 8;
    const sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->mxPathname <= static_cast<int>(kJournalSuffixBytes)) {
        return 0;
    }
    return static_cast<std::size_t>(vfs->mxPathname) - kJournalSuffixBytes;
}

bool CppSQLite3DB::FitsFullPath(const char* path) {
    sqlite3_vfs* const files = sqlite3_vfs_find(nullptr);
    if (files == nullptr) {
        return false;
    }
    std::string fullPath(static_cast<std::size_t>(files->mxPathname) + 1, '\0');
    // The layer reports a path it resolved through a link with an extended form of SQLITE_OK.
    const int result = files->xFullPathname(files, path, files->mxPathname + 1, &fullPath[0]);
    if ((result & 0xFF) != SQLITE_OK) {
        return false;
    }
    return std::char_traits<char>::length(fullPath.c_str()) <= MaxPathBytes();
}

void CppSQLite3DB::Close() {
    if (m_pDb == nullptr) {
        return;
    }
    const int result = sqlite3_close(m_pDb);
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
    m_pDb = nullptr;
}

bool CppSQLite3DB::IsInTransaction() const {
    return m_pDb != nullptr && sqlite3_get_autocommit(m_pDb) == 0;
}

void CppSQLite3DB::WaitForLocks(bool wait) {
    if (m_pDb != nullptr) {
        sqlite3_busy_timeout(m_pDb, wait ? m_nBusyTimeoutMs : 0);
    }
}

bool CppSQLite3DB::RemoveFile(const char* path) {
    sqlite3_vfs* files = sqlite3_vfs_find(nullptr);
    if (files == nullptr) {
        return false;
    }
    // By the name the engine opens the file under, so the removal meets the same file.
    std::string fullPath(static_cast<std::size_t>(files->mxPathname) + 1, '\0');
    if (files->xFullPathname(files, path, files->mxPathname + 1, &fullPath[0]) != SQLITE_OK) {
        return false;
    }
    const int result = files->xDelete(files, fullPath.c_str(), 1);
    // A failed directory sync comes after the file is gone.
    return result == SQLITE_OK || result == SQLITE_IOERR_DIR_FSYNC;
}

bool CppSQLite3DB::HasMoved() const {
    int moved = 0;
    // A null name is the main database, found without comparing names (this runs on every
    // operation).
    return m_pDb != nullptr &&
           sqlite3_file_control(m_pDb, nullptr, SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

bool CppSQLite3DB::IsReadOnly() const {
    return m_pDb != nullptr && sqlite3_db_readonly(m_pDb, "main") == 1;
}

void CppSQLite3DB::CheckOpen() const {
    if (m_pDb == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Database not open");
    }
}

sqlite3_stmt* CppSQLite3DB::Compile(const char16_t* sql) {
    CheckOpen();
    sqlite3_stmt* statement = nullptr;
    // The legacy compile is deliberate: the codes that the store's failure handling reads (a
    // generic step error, the specific code on reset) are the ones it reports.
    const int result = sqlite3_prepare16(m_pDb, sql, -1, &statement, nullptr);
    if (result != SQLITE_OK) {
        throw CppSQLite3Exception(result, EngineMessage(m_pDb));
    }
    return statement;
}

int CppSQLite3DB::Execute(const char16_t* sql) {
    CheckOpen();
    for (int attempt = 0;; ++attempt) {
        sqlite3_stmt* statement = Compile(sql);
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE || step == SQLITE_ROW) {
            const int status = sqlite3_finalize(statement);
            if (status == SQLITE_SCHEMA && attempt < kMaxSchemaRetries) {
                continue;
            }
            return status;
        }
        // Every other step result is a failure, not only SQLITE_ERROR: a "commit transaction;"
        // still busy after the timeout must not pass for a commit. The legacy step's error is
        // generic; the message (and the extended code noted with it) is the finalization's,
        // which names what failed ("disk I/O error" rather than "SQL logic error").
        const int status = sqlite3_finalize(statement);
        if (step == SQLITE_ERROR && status == SQLITE_SCHEMA && attempt < kMaxSchemaRetries) {
            continue;
        }
        throw CppSQLite3Exception(step, EngineMessage(m_pDb));
    }
}

CppSQLite3Query CppSQLite3DB::Query(const char16_t* sql) {
    CheckOpen();
    for (int attempt = 0;; ++attempt) {
        sqlite3_stmt* statement = Compile(sql);
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE || step == SQLITE_ROW) {
            return CppSQLite3Query(m_pDb, statement, step == SQLITE_DONE, true);
        }
        const int status = sqlite3_finalize(statement);
        if (status == SQLITE_SCHEMA && attempt < kMaxSchemaRetries) {
            continue;
        }
        // A step refused before it ran (text holding no statement) leaves the finalization
        // nothing to report; the failure must not read as SQLITE_OK.
        throw CppSQLite3Exception(status != SQLITE_OK ? status : step, EngineMessage(m_pDb));
    }
}

int CppSQLite3DB::QueryInt(const char16_t* sql) {
    CppSQLite3Query query = Query(sql);
    if (query.m_pStmt == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Null Virtual Machine pointer");
    }
    if (query.Eof() || query.m_nCols < 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, u"Invalid scalar query");
    }
    const char16_t* text = static_cast<const char16_t*>(sqlite3_column_text16(query.m_pStmt, 0));
    if (text == nullptr) {
        return 0;
    }
    while (*text == u' ' || *text == u'\t') {
        ++text;
    }
    bool negative = false;
    if (*text == u'-' || *text == u'+') {
        negative = *text == u'-';
        ++text;
    }
    long long value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        if (value < (1LL << 40)) {
            value = value * 10 + (*text - u'0');
        }
    }
    return static_cast<int>(negative ? -value : value);
}

// The name is bound, never written into the text, and compared as the engine resolves names:
// without regard to the case of ASCII letters. A table that another writer created as
// "dealtable" is the store's DealTable to every statement, and its CREATE would fail with
// "already exists" on every operation.
bool CppSQLite3DB::TableExists(const char16_t* table) {
    for (int attempt = 0;; ++attempt) {
        sqlite3_stmt* statement = Compile(
            u"select count(*) from sqlite_master where type='table' and name=? collate nocase;");
        const int bound = sqlite3_bind_text16(statement, 1, table, -1, SQLITE_STATIC);
        const int step = bound == SQLITE_OK ? sqlite3_step(statement) : bound;
        const bool found = step == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
        // As Query: another client's schema change is met at the first step and compiled again.
        const int status = sqlite3_finalize(statement);
        if (step == SQLITE_ROW) {
            return found;
        }
        if (status == SQLITE_SCHEMA && attempt < kMaxSchemaRetries) {
            continue;
        }
        throw CppSQLite3Exception(status != SQLITE_OK ? status : step, EngineMessage(m_pDb));
    }
}

CppSQLite3Statement CppSQLite3DB::CompileStatement(const char16_t* sql) {
    CheckOpen();
    return CppSQLite3Statement(m_pDb, Compile(sql));
}

void CppSQLite3DB::BackupTo(CppSQLite3DB& destination) {
    CheckOpen();
    destination.CheckOpen();
    sqlite3_backup* backup = sqlite3_backup_init(destination.m_pDb, "main", m_pDb, "main");
    if (backup == nullptr) {
        throw CppSQLite3Exception(sqlite3_errcode(destination.m_pDb),
                                  EngineMessage(destination.m_pDb));
    }
    // All pages in one step: the source is read under one shared lock, so a writer can neither
    // interleave with the copy nor make it restart. A writer's commit in progress is waited out
    // by the busy timeout.
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        throw CppSQLite3Exception(step, EngineMessage(destination.m_pDb));
    }
    if (finish != SQLITE_OK) {
        throw CppSQLite3Exception(finish, EngineMessage(destination.m_pDb));
    }
}
