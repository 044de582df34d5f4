// The baseline's side of the benchmark: hand-written code on the engine's C API, with nothing
// between the caller and the engine but an owner for each handle. A failure ends the benchmark
// (there is no recovery to measure).
#ifndef VAULTRY_BENCH_RAWSQLITE_H
#define VAULTRY_BENCH_RAWSQLITE_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vaultry::bench {

// ASCII text as UTF-16, for SQL and paths the benchmark builds.
std::u16string U16(const std::string& text);

[[noreturn]] void Die(sqlite3* db, const char* what);

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The store's journal mode, or the engine's default one, for the comparison of the two.
enum class Journal { Truncate, Delete };

class RawDb {
public:
    // Opens (creating, in UTF-16) the file with the same busy timeout and, unless told
    // otherwise, the same journal mode as the store.
    explicit RawDb(const std::u16string& path, Journal journal = Journal::Truncate);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    sqlite3* get() const { return m_db; }
    void Exec(const std::u16string& sql);
    Statement Prepare(const std::u16string& sql);
    // The store's ensure-table step: the same lookup in sqlite_master, then the CREATE.
    void EnsureTable(const char16_t* name, const char16_t* createSql);
    // Steps a statement that yields no row and resets it; SQLITE_CONSTRAINT is returned, not
    // fatal, because inserts of taken keys are part of the workloads.
    int StepWrite(sqlite3_stmt* statement);

private:
    sqlite3* m_db = nullptr;
};

}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_RAWSQLITE_H
