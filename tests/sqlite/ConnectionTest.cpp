// The connection: opening, closing, running SQL text, and how it meets other connections'
// locks and schema changes on the same file.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "tests/sqlite/LayerTestSupport.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

using ConnectionTest = LayerTest;

// The connection's operations that take SQL text (or, for TableExists, a table name).
struct TextEntry {
    const char* what;
    // A plain function pointer, so the entries below must be lambdas without captures. They drop
    // what the operation returns, so a query or statement object dies within the call and holds
    // nothing open afterwards.
    void (*run)(CppSQLite3DB&, const char16_t*);
};
const TextEntry kExecute{"Execute", [](CppSQLite3DB& c, const char16_t* t) { c.Execute(t); }};
const TextEntry kQuery{"Query", [](CppSQLite3DB& c, const char16_t* t) { c.Query(t); }};
const TextEntry kQueryInt{"QueryInt", [](CppSQLite3DB& c, const char16_t* t) { c.QueryInt(t); }};
const TextEntry kTableExists{"TableExists",
                             [](CppSQLite3DB& c, const char16_t* t) { c.TableExists(t); }};
const TextEntry kCompile{"CompileStatement",
                         [](CppSQLite3DB& c, const char16_t* t) { c.CompileStatement(t); }};

// Runs the same checks on a connection that was closed and on one that was never opened, as both
// must behave alike.
TEST_F(ConnectionTest, EveryOperationOnAClosedConnectionSaysDatabaseNotOpen) {
    db.Close();
    CppSQLite3DB neverOpened;
    for (CppSQLite3DB* connection : {&db, &neverOpened}) {
        EXPECT_FALSE(connection->IsOpen());
        EXPECT_FALSE(connection->IsInTransaction());
        // The code -2 is what Catch gives when nothing was thrown, so closing twice must be
        // harmless.
        EXPECT_EQ(Catch([&] { connection->Close(); }).code, -2) << "closing a closed connection";
        for (const TextEntry& entry : {kExecute, kQuery, kQueryInt, kTableExists, kCompile}) {
            const Thrown thrown = Catch([&] { entry.run(*connection, u"t"); });
            // The code is the layer's own, not one of the engine's: the missing connection is
            // noticed before the text matters, so "t" need not be valid SQL.
            EXPECT_EQ(thrown.code, CPPSQLITE_ERROR) << entry.what;
            EXPECT_EQ(thrown.message, "CPPSQLITE_ERROR[1000]: Database not open") << entry.what;
        }
    }
}

TEST_F(ConnectionTest, OpenCreatesTheFileInNativeUtf16) {
    EXPECT_TRUE(db.IsOpen());
    // Checked before any statement has run, so Open alone must have created the file.
    EXPECT_TRUE(FileExists(DbPath()));
    CppSQLite3Query encoding = db.Query(u"PRAGMA encoding;");
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(std::u16string(encoding.ReadText(0)), u"UTF-16le");
#else
    EXPECT_EQ(std::u16string(encoding.ReadText(0)), u"UTF-16be");
#endif
}

TEST_F(ConnectionTest, FailedOpenKeepsTheEngineHandleUntilClose) {
    CppSQLite3DB missing;
    // The engine creates a missing file but not a missing directory, which makes this open fail
    // reliably.
    const Thrown thrown = Catch([&] { missing.Open(FileIn("no such directory/file.db").c_str()); });
    EXPECT_EQ(thrown.code, SQLITE_CANTOPEN);
    EXPECT_EQ(thrown.message, "SQLITE_CANTOPEN[14]: unable to open database file");
    // IsOpen tells whether a handle is held, not whether the database can be used, so it stays
    // true after a failed Open.
    EXPECT_TRUE(missing.IsOpen());

    // The handle is the engine's, so statements on it fail with the engine's codes.
    const Thrown onHandle = Catch([&] { missing.Execute(u"create table t(x);"); });
    // The exact engine code is left open. It only has to be a real failure (not -2) and not the
    // layer's "Database not open".
    EXPECT_NE(onHandle.code, -2);
    EXPECT_NE(onHandle.code, CPPSQLITE_ERROR) << onHandle.message;

    // Close gives up the handle of the failed open, after which the same object can open another
    // file.
    EXPECT_EQ(Catch([&] { missing.Close(); }).code, -2);
    EXPECT_FALSE(missing.IsOpen());
    missing.Open(FileIn("second try.db").c_str());
    EXPECT_EQ(missing.QueryInt(u"select 7;"), 7);
}

TEST_F(ConnectionTest, HasMovedOnceTheFileAtThePathIsRemovedOrAnother) {
    db.Execute(u"create table t (x);");
    EXPECT_FALSE(db.HasMoved());
    // Where an open file can be renamed, the connection keeps working on the renamed file while
    // its path becomes empty.
    const bool renamed = std::rename(DbPath().c_str(), (DbPath() + ".old").c_str()) == 0;
    if (vaultry::test::os::kWindows) {
        EXPECT_FALSE(renamed) << "Windows keeps a file that a connection holds open in its place";
        EXPECT_FALSE(db.HasMoved());
        return;
    }
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(db.HasMoved()) << "removed from the path";
    CppSQLite3DB other;
    // This is the path `db` was opened with. A file exists there again, so HasMoved has to tell
    // one file from another and not merely look for one at the path.
    other.Open(FileIn("layer.db").c_str());
    other.Execute(u"create table t (x);");
    EXPECT_TRUE(db.HasMoved()) << "another file at the path";
    EXPECT_FALSE(other.HasMoved());
    other.Close();
    EXPECT_FALSE(other.HasMoved()) << "closed";
}

TEST_F(ConnectionTest, RemoveFileRemovesByRelativeOrFullPathAndToleratesAMissingFile) {
    WriteFile(AppDir() + "gone.db", "x");
    EXPECT_TRUE(CppSQLite3DB::RemoveFile((AppDir() + "gone.db").c_str()));
    EXPECT_FALSE(FileExists(AppDir() + "gone.db"));
    // Removing the same file a second time reports false and does not throw.
    EXPECT_FALSE(CppSQLite3DB::RemoveFile((AppDir() + "gone.db").c_str()));
    // Test binaries run in their application directory.
    WriteFile(AppDir() + "relative.db", "x");
    EXPECT_TRUE(CppSQLite3DB::RemoveFile("relative.db"));
    EXPECT_FALSE(FileExists(AppDir() + "relative.db"));
}

TEST_F(ConnectionTest, ExecuteRunsOnlyTheFirstStatementOfTheText) {
    // The text after the first statement is dropped without an error, so a caller with several
    // statements must execute them one by one.
    EXPECT_EQ(db.Execute(u"create table first(x); create table second(x);"), 0);
    EXPECT_TRUE(db.TableExists(u"first"));
    EXPECT_FALSE(db.TableExists(u"second"));
}

TEST_F(ConnectionTest, CompileFailuresCarryTheEngineCodeAndMessage) {
    struct Failure {
        const char16_t* sql;
        const char* message;
    };
    const Failure failures[] = {
        {u"selec 1;", "SQLITE_ERROR[1]: near \"selec\": syntax error"},
        {u"select * from nope;", "SQLITE_ERROR[1]: no such table: nope"},
    };
    // TableExists is left out because it takes a name, which is never compiled as SQL itself.
    for (const TextEntry& entry : {kExecute, kQuery, kCompile}) {
        for (const Failure& failure : failures) {
            const Thrown thrown = Catch([&] { entry.run(db, failure.sql); });
            EXPECT_EQ(thrown.code, SQLITE_ERROR) << entry.what << ": " << failure.message;
            EXPECT_EQ(thrown.message, failure.message) << entry.what;
        }
    }
}

// The engine compiles such text without an error but yields no statement. Passing on the compile's
// result would therefore report SQLITE_OK for work that never ran.
TEST_F(ConnectionTest, TextHoldingNoStatementIsAMisuseNeverSqliteOk) {
    for (const TextEntry& entry : {kExecute, kQuery, kQueryInt}) {
        for (const char16_t* sql : {u"", u"  -- only a comment"}) {
            const Thrown thrown = Catch([&] { entry.run(db, sql); });
            EXPECT_EQ(thrown.code, SQLITE_MISUSE)
                << entry.what << " of \"" << Narrow(sql) << "\": " << thrown.message;
        }
    }
}

// With the legacy compile, a step that breaks a constraint reports just SQLITE_ERROR (1), and the
// specific SQLITE_CONSTRAINT (19) appears when the statement is reset or finalized. Code that
// looks for duplicates must expect a different number on each path.
TEST_F(ConnectionTest, PrimaryKeyViolationIsCodeOneFromTheConnectionAndNineteenFromAStatement) {
    db.Execute(u"create table t(id integer primary key);");
    db.Execute(u"insert into t values(1);");

    EXPECT_EQ(Catch([&] { db.Execute(u"insert into t values(1);"); }).code, SQLITE_ERROR);

    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"insert into t values(?);");
    // Parameters count from 1. The value repeats the key inserted above.
    statement.BindInt(1, 1);
    const Thrown thrown = Catch([&] { statement.Execute(); });
    EXPECT_EQ(thrown.code, SQLITE_CONSTRAINT);
    EXPECT_EQ(thrown.message, "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id");
}

TEST_F(ConnectionTest, IsInTransactionFollowsBeginCommitAndRollback) {
    EXPECT_FALSE(db.IsInTransaction());
    db.Execute(u"begin transaction;");
    EXPECT_TRUE(db.IsInTransaction());
    db.Execute(u"commit transaction;");
    EXPECT_FALSE(db.IsInTransaction());
    db.Execute(u"begin transaction;");
    db.Execute(u"rollback transaction;");
    EXPECT_FALSE(db.IsInTransaction());
}

// The engine skips the busy handler where waiting could only deadlock: this connection holds a
// read lock inside its transaction and another holds the write lock. The step then reports
// SQLITE_BUSY at once, which must arrive as an exception, not as a returned status.
TEST_F(ConnectionTest, ExecuteThrowsBusyAndLeavesTheTransactionOpen) {
    db.Execute(u"create table t(x);");
    Db other(DbPath());
    db.Execute(u"begin transaction;");
    // A plain begin takes no lock. This read takes the read lock, and the open transaction keeps
    // it after the query is gone.
    EXPECT_EQ(db.QueryInt(u"select count(*) from t;"), 0);
    other.Exec("begin; insert into t values('other');");

    const Thrown thrown = Catch([&] { db.Execute(u"insert into t values('mine');"); });
    EXPECT_EQ(thrown.code, SQLITE_BUSY) << thrown.message;
    // The failed insert does not end the transaction, so the caller has to roll back itself.
    EXPECT_TRUE(db.IsInTransaction());

    // The rollback comes before the other's commit because, with a rollback journal, that commit
    // cannot finish while this connection still holds its read lock.
    db.Execute(u"rollback transaction;");
    other.Exec("commit;");
    EXPECT_EQ(other.Rows("select x from t;"), std::vector<std::string>{"other"});
}

TEST_F(ConnectionTest, WriteWaitsForAnotherConnectionsWriteLock) {
    db.Execute(u"create table t(x);");
    // Signals that the other connection holds its lock. Without it the insert below could run
    // first and never have to wait.
    std::promise<void> locked;
    std::thread writer([&] {
        Db other(DbPath());
        // An immediate transaction takes the write lock at its start instead of at the first
        // write.
        other.Exec("begin immediate; insert into t values('other');");
        locked.set_value();
        // Keeps the lock for half a second after the signal, so the main thread's insert meets it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        other.Exec("commit;");
    });
    locked.get_future().wait();
    // Without the busy timeout this fails at once with SQLITE_BUSY.
    const Thrown thrown = Catch([&] { db.Execute(u"insert into t values('mine');"); });
    // Joined before anything is checked, since destroying a thread that is still joinable ends the
    // program. Catch keeps a layer exception from skipping this line.
    writer.join();
    EXPECT_EQ(thrown.code, -2) << thrown.message;
    // One row from each connection: the insert waited and neither write was lost.
    EXPECT_EQ(db.QueryInt(u"select count(*) from t;"), 2);
}

// Another connection changing the schema makes this connection's compiled form stale; the
// legacy compile does not recompile by itself, so the connection's Execute and Query do.
TEST_F(ConnectionTest, ExecuteAndQueryRecompileAfterAnotherConnectionsSchemaChange) {
    db.Execute(u"create table t(x);");
    Db other(DbPath());

    CppSQLite3Statement compiledBefore;
    compiledBefore = db.CompileStatement(u"insert into t values(1);");
    other.Exec("create table a(y);");
    EXPECT_EQ(Catch([&] { compiledBefore.Execute(); }).code, SQLITE_SCHEMA)
        << "a statement compiled before the change must see it, or this test shows nothing";
    compiledBefore.Finalize();

    EXPECT_EQ(db.QueryInt(u"select count(*) from t;"), 0);  // reloads the schema
    // The query above brought the schema up to date, so a further change is needed to make it
    // stale again before Execute is tried. The same is done for Query below.
    other.Exec("create table b(y);");
    const Thrown executed = Catch([&] { db.Execute(u"insert into t values(2);"); });
    EXPECT_EQ(executed.code, -2) << executed.message;

    other.Exec("create table c(y);");
    const Thrown queried = Catch([&] {
        CppSQLite3Query query = db.Query(u"select x from t;");
        EXPECT_FALSE(query.Eof());
        EXPECT_EQ(query.ReadInt(0), 2);
    });
    EXPECT_EQ(queried.code, -2) << queried.message;
    // Exactly one row: the repeated insert took effect once, and the stale statement's value 1 was
    // never written.
    EXPECT_EQ(other.Rows("select x from t;"), std::vector<std::string>{"2"});
}

TEST_F(ConnectionTest, CloseIsRefusedWhileAStatementLives) {
    db.Execute(u"create table t(x);");
    // Each holder keeps its statement in a local object, which releases it on return. No holder
    // therefore affects the next one or the final Close.
    const std::function<void()> holders[] = {
        [&] {
            CppSQLite3Statement statement;
            statement = db.CompileStatement(u"insert into t values(1);");
            const Thrown thrown = Catch([&] { db.Close(); });
            EXPECT_EQ(thrown.code, SQLITE_BUSY) << "statement object: " << thrown.message;
        },
        [&] {
            CppSQLite3Query query = db.Query(u"select x from t;");
            EXPECT_EQ(Catch([&] { db.Close(); }).code, SQLITE_BUSY) << "query object";
        },
    };
    for (const auto& hold : holders) {
        hold();
        EXPECT_TRUE(db.IsOpen());
        // Zero because the first holder only compiled its insert and never ran it.
        EXPECT_EQ(db.QueryInt(u"select count(*) from t;"), 0) << "still usable after a refusal";
    }
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2);
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(ConnectionTest, QueryStandsOnTheFirstRowOrAtItsEnd) {
    db.Execute(u"create table t(x);");
    db.Execute(u"insert into t values('a');");
    db.Execute(u"insert into t values('b');");
    {
        // Query has already made the first step, so a row can be read without calling NextRow. The
        // enclosing block releases this cursor, leaving `none` as the only one that can hold up
        // Close below.
        CppSQLite3Query query = db.Query(u"select x from t order by x;");
        ASSERT_FALSE(query.Eof());
        EXPECT_EQ(std::u16string(query.ReadText(0)), u"a");
    }
    CppSQLite3Query none = db.Query(u"select x from t where x = 'c';");
    EXPECT_TRUE(none.Eof());
    // At its end the query still holds its statement until it is finalized.
    EXPECT_EQ(Catch([&] { db.Close(); }).code, SQLITE_BUSY);
    none.Finalize();
    // A finalized query is not the same as one at its end: Eof throws instead of returning true.
    EXPECT_EQ(Catch([&] { none.Eof(); }).message,
              "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2);
}

struct ScalarCase {
    const char* what;
    const char16_t* sql;
    int expected;
};

// The value is read as text and parsed up to the first character that does not fit: 7.9 becomes
// "7.9" and stops at the point, giving 7. NULL and text without digits both give 0, so a caller
// cannot tell them from a stored zero. Only a result without rows throws.
TEST_F(ConnectionTest, QueryIntReadsTheFirstColumnAsDecimalText) {
    db.Execute(u"create table t(x);");
    for (int i = 0; i < 3; ++i) {
        db.Execute(u"insert into t values(1);");
    }
    const ScalarCase cases[] = {
        {"count", u"select count(*) from t;", 3},
        {"first row, first column", u"select 5, 6 union all select 7, 8;", 5},
        {"blanks and sign, then digits up to the first non-digit", u"select '  -42 apples';", -42},
        {"no digits", u"select 'none';", 0},
        {"real is cut at the point", u"select 7.9;", 7},
        {"NULL", u"select null;", 0},
    };
    for (const ScalarCase& c : cases) {
        // The check runs inside Catch so that an unexpected exception is reported with the case's
        // name and the remaining cases still run.
        const Thrown thrown = Catch([&] { EXPECT_EQ(db.QueryInt(c.sql), c.expected) << c.what; });
        EXPECT_EQ(thrown.code, -2) << c.what << ": " << thrown.message;
    }
    const Thrown noRow = Catch([&] { db.QueryInt(u"select x from t where 0;"); });
    EXPECT_EQ(noRow.message, "CPPSQLITE_ERROR[1000]: Invalid scalar query");
    // The query behind QueryInt is released on that way out too.
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2);
}

TEST_F(ConnectionTest, TableExistsOnlyForATableOfThatName) {
    EXPECT_FALSE(db.TableExists(u"NewsTable"));
    db.Execute(u"create table NewsTable(id varchar(255) primary key, content blob);");
    // The engine lists indexes in the same schema table as tables, so the lookup has to consider
    // the kind of entry as well as its name.
    db.Execute(u"create index NewsIndex on NewsTable(content);");
    EXPECT_TRUE(db.TableExists(u"NewsTable"));
    EXPECT_FALSE(db.TableExists(u"NewsIndex"));
    EXPECT_FALSE(db.TableExists(u"News"));

    Db other(DbPath());
    other.Exec("create table allaccount(x);");
    // Created through another connection after this one had already looked up names, so the answer
    // must come from the current schema.
    EXPECT_TRUE(db.TableExists(u"allaccount"));

    // The engine resolves names without regard to the case of ASCII letters: another writer's
    // spelling is the same table.
    EXPECT_TRUE(db.TableExists(u"ALLACCOUNT"));
    EXPECT_TRUE(db.TableExists(u"newstable"));
    // The name is only ever a name: a quote in it changes nothing of the query.
    EXPECT_FALSE(db.TableExists(u"x' or '1'='1"));
    // If the name were pasted into the query text, the quote would end the literal and the dashes
    // would hide the rest, so NewsTable would be found.
    EXPECT_FALSE(db.TableExists(u"NewsTable'--"));
}

}  // namespace
}  // namespace vaultry::test
