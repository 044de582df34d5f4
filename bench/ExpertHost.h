// The expert host: what a developer who knows the engine's C API and these five files writes for
// the members the benchmark measures, as the reference the store is held to. Each file's
// connection is opened once, without the engine's own mutex (this host's single thread, like a
// host's own lock, serialises every use), with the store's settings (UTF-16 text, synchronous
// EXTRA, truncating journal); its missing tables are made once with the store's CREATE texts;
// each SQL text is compiled once and reused. A read that is one statement runs without an
// explicit transaction (the engine's own gives the same shared lock for the read); a write is
// one transaction. Values are bound and read as the stored forms are, texts with the lengths the
// engine and the strings already know.
//
// Every member returns 1 or 0 and fills its out-parameters as the library's member of the same
// name does on these files (the benchmark checks that first). The host assumes what the
// benchmark's files hold (no zero unit inside a text, no value of a foreign type), which is
// where it saves the library's defensive reads. Not thread-safe: one thread uses a host.
#ifndef VAULTRY_BENCH_EXPERTHOST_H
#define VAULTRY_BENCH_EXPERTHOST_H

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bench/RawSqlite.h"
#include "store/ConnectionTable.h"
#include "vaultry/Vaultry.h"

namespace vaultry::bench {

// A statement compiled on its first use and reused after that.
class CachedStatement {
public:
    explicit CachedStatement(const char16_t* sql) : m_sql(sql) {}
    // The statement, reset and without bindings. Returns null when it cannot be compiled.
    sqlite3_stmt* Get(sqlite3* db);

private:
    const char16_t* m_sql;
    Statement m_statement;
};

// Ends a use of a cached statement: resets it and clears its bindings, so it holds no lock and
// no pointer to the caller's memory between uses.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : m_statement(statement) {}
    ~StatementUse();
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_statement;
};

// One file's connection, opened on first use. It closes when the last statement cached on it
// is finalized (sqlite3_close_v2).
class ExpertFile {
public:
    ExpertFile(std::string path, std::initializer_list<const TableSchema*> tables)
        : m_path(std::move(path)), m_tables(tables) {}
    ~ExpertFile();
    ExpertFile(const ExpertFile&) = delete;
    ExpertFile& operator=(const ExpertFile&) = delete;

    // Null when the file cannot be opened or its tables made.
    sqlite3* Db();
    // The statement for cached, compiled on this file's connection.
    sqlite3_stmt* Get(CachedStatement& cached);
    // Steps a statement that yields no row and tells whether it ran to its end.
    static bool Done(sqlite3_stmt* statement) { return sqlite3_step(statement) == SQLITE_DONE; }
    // Runs "begin immediate"/"commit"/"rollback" through cached statements.
    bool Begin();
    bool Commit();
    void Rollback();

private:
    bool MakeTables();

    std::string m_path;
    std::vector<const TableSchema*> m_tables;
    sqlite3* m_db = nullptr;
    CachedStatement m_begin{u"begin immediate transaction;"};
    CachedStatement m_commit{u"commit transaction;"};
    CachedStatement m_rollback{u"rollback transaction;"};
};

// A row of "select * from DealTable" into deal, as the expert host reads it; the same-statements
// baseline reads its rows with it too.
void ReadDealRow(sqlite3_stmt* row, st_Deal_Info_S& deal);

class ExpertHost {
public:
    // appDir and userDir end with '/'; the host makes userDir on its first use, as OpenDb does.
    ExpertHost(const std::string& appDir, const std::string& userDir);
    ~ExpertHost();
    ExpertHost(const ExpertHost&) = delete;
    ExpertHost& operator=(const ExpertHost&) = delete;

    int LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length);
    int LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, void* buffer, int& length);
    int SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE type, const void* bytes, int length);
    int SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE type, const std::u16string& name, int index,
                              int isDefault, const void* bytes, int length);
    int LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, std::vector<_LayoutInfo>& list);
    int SaveUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE type, const std::vector<_LayoutInfo>& list);
    int SaveDealInfo(const std::vector<st_Deal_Info_S>& deals);
    int LoadDealInfo(uint64_t afterTime, uint64_t& lastDealId, std::vector<st_Deal_Info_S>& deals);
    int LoadOneDealInfo(uint64_t dealId, st_Deal_Info_S& deal);
    // The store's private DelDealInfo, for the scaling run: the deals at or before timeLimit
    // but the one to keep, in one statement.
    int DelDealInfo(uint64_t timeLimit, uint64_t dealIdToKeep);
    int SaveEmail(const _E_MAIL& mail);
    // With purge nonzero the mails older than the window go first, committed on their own.
    int LoadEmails(std::vector<_E_MAIL>& mails, uint32_t referenceTime, int purge = 0);
    int SaveNews(const std::u16string& id, const std::u16string& content);
    int LoadNews(const std::u16string& id, std::u16string& content);
    int SaveUserHandInfo(const std::u16string& account, int check, float handValue);
    int LoadDeaultHandInfo(const std::u16string& account, int& check, float& handValue);

private:
    struct Files;
    struct Statements;
    std::unique_ptr<Files> m_files;
    std::unique_ptr<Statements> m_statements;
};

}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_EXPERTHOST_H
