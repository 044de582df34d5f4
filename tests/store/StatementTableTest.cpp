// The statement table held against the engine, row by row, on a file holding the row's table as
// the store creates it: a row is the kind of statement its text compiles to, on its own table;
// an insert's own-key lookup counts a row exactly when the engine refuses the insert for its
// key; an update's or a delete's lookup counts exactly the rows the write changes. Rows that no
// member runs yet are held to the same, so the row a new member names already holds.
#include "store/StatementTable.h"

#include "store/CLockMgr.h"
#include "store/Connection.h"
#include "store/ConnectionTable.h"

#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/TestSupport.h"

namespace {

using vaultry::kStatementTable;
using vaultry::StatementKind;
using vaultry::StatementRow;
using vaultry::TableId;
using vaultry::test::AppDir;

std::string Narrow(const char16_t* text) {
    std::string narrow;
    for (; text != nullptr && *text != u'\0'; ++text) {
        narrow += static_cast<char>(*text);
    }
    return narrow;
}

// The table as the first connection holding it creates it.
const vaultry::TableSchema& SchemaOf(TableId table) {
    for (const vaultry::ConnectionEntry& entry : vaultry::kConnectionTable) {
        for (const vaultry::TableSchema& schema : entry.tables) {
            if (schema.name != nullptr && schema.id == table) {
                return schema;
            }
        }
    }
    ADD_FAILURE() << "no connection holds the table";
    return vaultry::kNoSuchTable;
}

// A statement of the test's own, compiled on a raw handle, bound with integers.
class Raw {
public:
    Raw(sqlite3* db, const char16_t* sql) : m_db(db) {
        EXPECT_EQ(sqlite3_prepare16_v2(db, sql, -1, &m_statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
    }
    ~Raw() { sqlite3_finalize(m_statement); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    int Parameters() const { return sqlite3_bind_parameter_count(m_statement); }
    // Runs the statement once with the values bound in order; the engine's result.
    int Run(const std::vector<int>& values) {
        sqlite3_reset(m_statement);
        for (std::size_t i = 0; i < values.size(); ++i) {
            sqlite3_bind_int(m_statement, static_cast<int>(i) + 1, values[i]);
        }
        return sqlite3_step(m_statement);
    }
    // A count query's count for the values.
    int Count(const std::vector<int>& values) {
        EXPECT_EQ(Run(values), SQLITE_ROW);
        const int count = sqlite3_column_int(m_statement, 0);
        sqlite3_reset(m_statement);
        return count;
    }
    // Runs a write inside a savepoint that undoes it; its result and the rows it changed.
    std::pair<int, int> Try(const std::vector<int>& values) {
        sqlite3_exec(m_db, "savepoint probe;", nullptr, nullptr, nullptr);
        const int result = Run(values);
        const int changed = sqlite3_changes(m_db);
        sqlite3_reset(m_statement);
        sqlite3_exec(m_db, "rollback to probe; release probe;", nullptr, nullptr, nullptr);
        return {result, changed};
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

class StatementTableTest : public ::testing::Test {
protected:
    void SetUp() override { vaultry::test::ResetAppDir(); }

    // A new file holding the row's table, if it has one.
    std::unique_ptr<vaultry::test::Db> FileFor(const StatementRow& row) {
        auto file = std::make_unique<vaultry::test::Db>(AppDir() + "rows" +
                                                        std::to_string(++m_files) + ".db");
        if (row.table) {
            file->Exec(Narrow(SchemaOf(*row.table).createSql));
        }
        return file;
    }

private:
    int m_files = 0;
};

// What the engine's authorizer sees while a text compiles: its actions, and the tables that
// its reads and writes name.
struct Compiled {
    std::set<int> actions;
    std::set<std::string> written;
    std::set<std::string> read;
};

// The engine's own tables (its schema, the pragmas' table-valued functions) are no table's.
bool EnginesOwn(const char* table) {
    const std::string name = table;
    return name.rfind("sqlite_", 0) == 0 || name.rfind("pragma_", 0) == 0;
}

int Record(void* into, int action, const char* first, const char*, const char*, const char*) {
    Compiled& compiled = *static_cast<Compiled*>(into);
    compiled.actions.insert(action);
    const bool write =
        action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
    if ((write || action == SQLITE_READ) && !EnginesOwn(first)) {
        (write ? compiled.written : compiled.read).insert(first);
    }
    return SQLITE_OK;
}

TEST_F(StatementTableTest, EveryRowCompilesToItsKindOnItsTable) {
    for (const StatementRow& row : kStatementTable) {
        // A pattern's text compiles only once the member's numbers are formatted in.
        if (row.kind == StatementKind::Pattern) {
            continue;
        }
        SCOPED_TRACE(Narrow(row.sql));
        const auto file = FileFor(row);
        Compiled compiled;
        sqlite3_set_authorizer(file->Handle(), Record, &compiled);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare16_v2(file->Handle(), row.sql, -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(file->Handle());
        const bool readOnly = sqlite3_stmt_readonly(statement) != 0;
        sqlite3_finalize(statement);
        sqlite3_set_authorizer(file->Handle(), nullptr, nullptr);

        const std::set<std::string> own =
            row.table ? std::set<std::string>{Narrow(SchemaOf(*row.table).name)}
                      : std::set<std::string>{};
        const auto has = [&](int action) { return compiled.actions.count(action) != 0; };
        switch (row.kind) {
            case StatementKind::Insert:
            case StatementKind::Update:
            case StatementKind::Delete: {
                const int action = row.kind == StatementKind::Insert   ? SQLITE_INSERT
                                   : row.kind == StatementKind::Update ? SQLITE_UPDATE
                                                                       : SQLITE_DELETE;
                EXPECT_TRUE(has(action));
                EXPECT_EQ(compiled.written, own);
                EXPECT_FALSE(readOnly);
                break;
            }
            case StatementKind::Select:
            case StatementKind::Lookup:
                EXPECT_TRUE(has(SQLITE_SELECT));
                EXPECT_TRUE(compiled.written.empty());
                EXPECT_TRUE(readOnly);
                // A count of every row reads no column; the others read their own table only.
                for (const std::string& table : compiled.read) {
                    EXPECT_EQ(own.count(table), 1U) << table;
                }
                break;
            case StatementKind::Transaction:
                EXPECT_TRUE(has(SQLITE_TRANSACTION) || has(SQLITE_SAVEPOINT));
                EXPECT_FALSE(row.table);
                break;
            case StatementKind::Pragma:
                EXPECT_TRUE(has(SQLITE_PRAGMA));
                EXPECT_FALSE(row.table);
                break;
            case StatementKind::Pattern:
                break;
        }
    }
}

// The stored entry's parameters are 101, 102, ...; the same values again, and each variant that
// changes one parameter, must be counted by the lookup exactly when the engine refuses them.
TEST_F(StatementTableTest, AnInsertsOwnKeyLookupCountsExactlyTheEntriesItsKeyRefuses) {
    int inserts = 0;
    for (const StatementRow& row : kStatementTable) {
        if (row.kind != StatementKind::Insert) {
            continue;
        }
        SCOPED_TRACE(Narrow(row.sql));
        ++inserts;
        const auto file = FileFor(row);
        Raw insert(file->Handle(), row.sql);
        Raw lookup(file->Handle(), vaultry::SqlOf(*row.lookup));
        ASSERT_EQ(lookup.Parameters(), insert.Parameters()) << "each binding has its place";
        std::vector<int> stored;
        for (int parameter = 1; parameter <= insert.Parameters(); ++parameter) {
            stored.push_back(100 + parameter);
        }
        ASSERT_EQ(insert.Run(stored), SQLITE_DONE);
        int refused = 0;
        for (int changed = 0; changed <= insert.Parameters(); ++changed) {
            SCOPED_TRACE("parameter " + std::to_string(changed) + " changed");
            std::vector<int> entry = stored;
            if (changed > 0) {
                entry[changed - 1] = 900 + changed;
            }
            const int count = lookup.Count(entry);
            const int result = insert.Try(entry).first;
            ASSERT_TRUE(result == SQLITE_DONE || result == SQLITE_CONSTRAINT) << result;
            EXPECT_EQ(count > 0, result == SQLITE_CONSTRAINT);
            refused += result == SQLITE_CONSTRAINT ? 1 : 0;
        }
        EXPECT_GT(refused, 0);
        EXPECT_LT(refused, insert.Parameters() + 1);
    }
    EXPECT_GE(inserts, 6) << "an insert for each table";
}

// Two stored rows, every column 1 in one and 2 in the other; every binding of each parameter to
// 1, 2 or 3. The lookup must count what the write changes, and meet rows for some bindings and
// none for others.
TEST_F(StatementTableTest, AWritesMatchLookupCountsTheRowsItChanges) {
    int writes = 0;
    for (const StatementRow& row : kStatementTable) {
        if (row.kind != StatementKind::Update && row.kind != StatementKind::Delete) {
            continue;
        }
        SCOPED_TRACE(Narrow(row.sql));
        ++writes;
        const auto file = FileFor(row);
        for (const StatementRow& insertRow : kStatementTable) {
            if (insertRow.kind == StatementKind::Insert && insertRow.table == row.table) {
                Raw insert(file->Handle(), insertRow.sql);
                for (const int value : {1, 2}) {
                    ASSERT_EQ(insert.Run(std::vector<int>(insert.Parameters(), value)),
                              SQLITE_DONE);
                }
            }
        }
        Raw write(file->Handle(), row.sql);
        Raw lookup(file->Handle(), vaultry::SqlOf(*row.lookup));
        ASSERT_EQ(lookup.Parameters(), write.Parameters()) << "each binding has its place";
        bool met = false;
        bool missed = false;
        std::vector<int> values(write.Parameters(), 1);
        for (bool more = true; more;) {
            const int count = lookup.Count(values);
            const auto [result, changed] = write.Try(values);
            // A rename onto another stored key is the engine's refusal, not a match.
            if (result != SQLITE_CONSTRAINT) {
                ASSERT_EQ(result, SQLITE_DONE);
                EXPECT_EQ(count, changed);
                met = met || count > 0;
                missed = missed || count == 0;
            }
            // The next binding, counting in base 3 over the parameters.
            more = false;
            for (int& value : values) {
                if (value < 3) {
                    ++value;
                    more = true;
                    break;
                }
                value = 1;
            }
        }
        EXPECT_TRUE(met);
        EXPECT_TRUE(missed);
    }
    EXPECT_GE(writes, 6);
}

// A connection compiles the row of each slot it is asked for, on the file now open, and keeps it
// in the slot's place; its close finalizes every one of them, as the engine refuses to close a
// handle while a statement compiled on it lives.
TEST_F(StatementTableTest, AConnectionKeepsEverySlotAndItsCloseFinalizesThemAll) {
    {
        vaultry::test::Db file(AppDir() + "every.db");
        std::set<TableId> made;
        for (const vaultry::ConnectionEntry& entry : vaultry::kConnectionTable) {
            for (const vaultry::TableSchema& schema : entry.tables) {
                if (schema.name != nullptr && made.insert(schema.id).second) {
                    file.Exec(Narrow(schema.createSql));
                }
            }
        }
    }
    CCSWrapper lock;
    CppSQLite3DB db;
    const std::u16string directory = vaultry::test::U16(AppDir());
    vaultry::Connection connection{vaultry::ConnectionId::UserParamConfig, lock, db, directory,
                                   u"every.db"};
    const CLockMgr<CCSWrapper> hold(lock);
    for (int round = 0; round < 2; ++round) {
        connection.Open();
        std::set<const CppSQLite3Statement*> kept;
        for (const StatementRow& row : kStatementTable) {
            if (row.kind == StatementKind::Pragma || row.kind == StatementKind::Pattern) {
                continue;
            }
            SCOPED_TRACE(Narrow(row.sql));
            CppSQLite3Statement& statement = connection.Statement(row.slot);
            EXPECT_EQ(&connection.Statement(row.slot), &statement) << "kept, not compiled again";
            EXPECT_TRUE(kept.insert(&statement).second) << "a place of its own";
        }
        EXPECT_NO_THROW(connection.Close());
        EXPECT_FALSE(db.IsOpen());
    }
}

}  // namespace
