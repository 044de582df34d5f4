/*
 * Opens a SQLite database and runs UTF-16 SQL on it for callers that bind and step statements
 * themselves. Exec and EnsureTable build on Prepare, while StepWrite runs one prepared write again
 * and again. A failed open, prepare or step goes to Die, which prints the engine's message and
 * exits with status 1, except for the constraint result that StepWrite hands back.
 */
#include "bench/RawSqlite.h"

#include <cstdio>
#include <cstdlib>

namespace vaultry::bench {

std::u16string U16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

void Die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "baseline: %s failed: %s\n", what,
                 db != nullptr ? sqlite3_errmsg(db) : "(no connection)");
    std::exit(1);
}

RawDb::RawDb(const std::u16string& path, Journal journal) {
    if (sqlite3_open16(path.c_str(), &m_db) != SQLITE_OK) {
        Die(m_db, "open");
    }
    sqlite3_busy_timeout(m_db, 60000);
    Exec(journal == Journal::Truncate ? u"PRAGMA journal_mode=TRUNCATE;"
                                      : u"PRAGMA journal_mode=DELETE;");
}

RawDb::~RawDb() {
    // Statements of this connection must be finalized by now: sqlite3_close refuses with
    // SQLITE_BUSY while one is left.
    sqlite3_close(m_db);
}

Statement RawDb::Prepare(const std::u16string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare16_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        Die(m_db, "prepare");
    }
    return Statement(statement);
}

void RawDb::Exec(const std::u16string& sql) {
    Statement statement = Prepare(sql);
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_DONE && step != SQLITE_ROW) {
        Die(m_db, "exec");
    }
}

int RawDb::StepWrite(sqlite3_stmt* statement) {
    const int step = sqlite3_step(statement);
    // Resets before judging the step, so the statement can run again after a refused insert too.
    const int reset = sqlite3_reset(statement);
    if (step == SQLITE_DONE) {
        return SQLITE_OK;
    }
    if (reset == SQLITE_CONSTRAINT) {
        return reset;
    }
    Die(m_db, "write");
}

void RawDb::EnsureTable(const char16_t* name, const char16_t* createSql) {
    Statement lookup = Prepare(u"select count(*) from sqlite_master where type='table' and name='" +
                               std::u16string(name) + u"'");
    if (sqlite3_step(lookup.get()) != SQLITE_ROW) {
        Die(m_db, "table lookup");
    }
    if (sqlite3_column_int(lookup.get(), 0) == 0) {
        // Finalizes the lookup so that no read is open when the CREATE runs.
        lookup.reset();
        Exec(createSql);
    }
}

}  // namespace vaultry::bench
