// The frame seen from the host (table creation on first use, what each failure path leaves
// behind, with the configuration blob members as the probe since they use both paths), and the
// frame's forms driven against a bare connection: its retry, failure paths and lock.
#include "store/OperationFrame.h"

#include "store/ListWrite.h"
#include "store/UpdateOrInsert.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "tests/store/LockContender.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"

namespace {

using vaultry::test::AppDir;
using vaultry::test::Db;
using vaultry::test::FileExists;
using vaultry::test::FileName;
using vaultry::test::LockContender;
using vaultry::test::MakeDirectory;
using vaultry::test::StoreTest;

const E_DB_CONFIG_TYPE kType{9};

class FrameTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        userDir = SelectUser("alice");
    }
    std::string UserFile() const { return userDir + FileName(VAULTRY_FILE_USER_PARAM_CONFIG); }
    int LoadUserLength() {
        int length = -1;
        store->LoadUserConfigParamBlobInfo(kType, nullptr, length);
        return length;
    }
    std::string userDir;
};

TEST_F(FrameTest, FirstUseCreatesTheFileAndItsTable) {
    int length = -1;
    EXPECT_EQ(store->LoadDefaultConfigParamBlobInfo(kType, nullptr, length), 0);
    EXPECT_EQ(length, 0);
    Db file(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG));
    EXPECT_EQ(file.Scalar("select count(*) from sqlite_master where name='ParamConfigBlob'"), "1");
    EXPECT_EQ(file.Scalar("pragma encoding"), "UTF-16le");
}

TEST_F(FrameTest, AFileDeletedWhileClosedComesBackWithAnEmptyTable) {
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(kType, "abc", 3), 1);
    store->CloseDb();
    ASSERT_EQ(unlink(UserFile().c_str()), 0);
    int length = -1;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 0);
    EXPECT_EQ(length, 0);
    Db file(UserFile());
    EXPECT_EQ(file.Scalar("select count(*) from ParamConfigBlob"), "0");
}

TEST_F(FrameTest, ClosingPathClosesOnlyItsOwnConnectionWhichThenReopens) {
    // A table of another shape: the lookup works, the two-value insert cannot compile.
    {
        Db file(UserFile());
        file.Exec(
            "create table ParamConfigBlob (id number(4) , configBlob blob, extra not null,"
            "PRIMARY KEY(id));");
    }
    ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(kType, "dflt", 4), 1);
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "user", 4), 0);

    // Closed means the next user operation opens the file anew: remove it and the store must
    // make a new one rather than write into the deleted file through a stale handle.
    ASSERT_EQ(unlink(UserFile().c_str()), 0);
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "user", 4), 1);
    EXPECT_TRUE(FileExists(UserFile()));
    EXPECT_EQ(LoadUserLength(), 4);
    // The default connection was not disturbed.
    int length = -1;
    EXPECT_EQ(store->LoadDefaultConfigParamBlobInfo(kType, nullptr, length), 1);
    EXPECT_EQ(length, 4);
}

TEST_F(FrameTest, RollBackPathLeavesNoTransactionOpenAndTheConnectionWorking) {
    // A table without the configBlob column: the load fails after "begin transaction;".
    {
        Db file(UserFile());
        file.Exec("create table ParamConfigBlob (id number(4) , other blob,PRIMARY KEY(id));");
    }
    int length = 77;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 0);
    EXPECT_EQ(length, 77) << "a failure before the query ran keeps the caller's length";

    // Mend the file from outside. Another writer can, since the store holds no transaction;
    // and the store's next operation on the same connection must work rather than fail to
    // begin a transaction inside the one the failure left behind.
    {
        Db file(UserFile());
        file.Exec(
            "drop table ParamConfigBlob;"
            "create table ParamConfigBlob (id number(4) , configBlob blob,PRIMARY KEY(id));"
            "insert into ParamConfigBlob values(9, x'0102');");
    }
    EXPECT_EQ(LoadUserLength(), 2);
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "four", 4), 1);
    EXPECT_EQ(LoadUserLength(), 4);
}

// A negative length is refused by the member that receives it, before the lock: no file is
// opened or created, and a saver does not look the key up.
TEST_F(FrameTest, ARefusedLengthOpensAndCreatesNothing) {
    const char bytes[] = "x";
    EXPECT_EQ(store->SaveDefaultConfigParamBlobInfo(kType, bytes, -1), 0);
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, bytes, -1), 0);
    EXPECT_EQ(store->SavUserLayoutBlobInfo(kType, u"n", 0, 0, bytes, -1), 0);
    EXPECT_EQ(store->SavDefaultLayoutBlobInfo(kType, u"n", 0, 0, bytes, -1), 0);
    EXPECT_FALSE(FileExists(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)));
    EXPECT_FALSE(FileExists(UserFile()));
}

TEST_F(FrameTest, AFailedOpenLeavesNoStuckHandle) {
    ASSERT_EQ(rmdir(userDir.c_str()), 0);
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "lost", 4), 0);
    EXPECT_EQ(LoadUserLength(), -1) << "no file, no read";
    ASSERT_TRUE(MakeDirectory(userDir));
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "back", 4), 1);
    EXPECT_EQ(LoadUserLength(), 4);
}

// The forms on a bare connection: a lock, a connection and a file of the test's own, holding
// the store's news table (an identifier as its key, and a value) and written through its
// statements.
using vaultry::FailurePath;
using vaultry::FrameView;
using vaultry::OperationFrame;
using vaultry::Slot;

const vaultry::TableSchema& kNews =
    vaultry::SchemaOf(vaultry::ConnectionId::News, vaultry::TableId::News);

[[noreturn]] void Throw(int code) {
    throw CppSQLite3Exception(code, u"injected");
}

void Insert(CppSQLite3DB& db, int key) {
    db.Execute(vaultry::test::U16("insert into NewsTable values(" + std::to_string(key) + ", 0);")
                   .c_str());
}

class BareFrameTest : public ::testing::Test {
protected:
    void SetUp() override { vaultry::test::ResetAppDir(); }

    OperationFrame Frame(FailurePath failure, const vaultry::TableSchema& table = kNews) {
        return OperationFrame(connection, table, failure,
                              {scratch, sizeof scratch / sizeof scratch[0]});
    }
    static std::string File() { return AppDir() + "frame.db"; }
    void CloseConnection() {
        const CLockMgr<CCSWrapper> hold(lock);
        connection.Close();
    }
    static std::string Keys() {
        Db file(File());
        return file.Scalar("select group_concat(Id) from (select Id from NewsTable order by Id)");
    }

    CCSWrapper lock;
    CppSQLite3DB db;
    const std::u16string directory = vaultry::test::U16(AppDir());
    vaultry::Connection connection{vaultry::ConnectionId::DefaultParamConfig, lock, db, directory,
                                   u"frame.db"};
    char16_t scratch[64] = {};
};

TEST_F(BareFrameTest, RunOpensCreatesAndCommitsOneTransaction) {
    EXPECT_EQ(Frame(FailurePath::RollBackKeepOpen).Run([&](const FrameView&) {
        EXPECT_TRUE(db.IsInTransaction());
        Insert(db, 1);
        return 7;
    }),
              7);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_FALSE(db.IsInTransaction());
    EXPECT_EQ(Keys(), "1");
}

// What each failure path leaves: the work's write is never kept, no transaction stays open,
// and the connection is open or closed as the path says.
TEST_F(BareFrameTest, EachFailurePathDiscardsTheWorkAndLeavesNoTransaction) {
    for (const FailurePath path : {FailurePath::RollBackKeepOpen, FailurePath::CloseConnection}) {
        SCOPED_TRACE(path == FailurePath::CloseConnection ? "close" : "roll back");
        EXPECT_EQ(Frame(path).Run([&](const FrameView&) {
            Insert(db, 2);
            Throw(SQLITE_IOERR);
            return 1;
        }),
                  0);
        EXPECT_EQ(db.IsOpen(), path == FailurePath::RollBackKeepOpen);
        EXPECT_FALSE(db.IsInTransaction());
        EXPECT_EQ(Keys(), "NULL");
    }
}

TEST_F(BareFrameTest, AnAttemptThatMetASchemaChangeRunsAgainFromARolledBackState) {
    int attempts = 0;
    EXPECT_EQ(Frame(FailurePath::RollBackKeepOpen).Run([&](const FrameView&) {
        Insert(db, ++attempts);
        if (attempts == 1) {
            Throw(SQLITE_SCHEMA);
        }
        return 1;
    }),
              1);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(Keys(), "2") << "the first attempt's write is rolled back";

    // A schema that keeps changing ends in a failure, not an endless loop.
    attempts = 0;
    EXPECT_EQ(Frame(FailurePath::RollBackKeepOpen).Run([&](const FrameView&) -> int {
        ++attempts;
        Throw(SQLITE_SCHEMA);
    }),
              0);
    EXPECT_GT(attempts, 1);
}

TEST_F(BareFrameTest, RunWriteAbsorbsATakenKeyAsItsConflictResult) {
    ASSERT_EQ(Frame(FailurePath::CloseConnection).Run([&](const FrameView&) {
        Insert(db, 3);
        return 1;
    }),
              1);
    for (const int onConflict : {1, 0}) {
        EXPECT_EQ(Frame(FailurePath::CloseConnection)
                      .RunWrite(
                          Slot::NewsInsert,
                          [](CppSQLite3Statement& statement) {
                              statement.BindInt(1, 3);
                              statement.BindInt(2, 1);
                          },
                          onConflict),
                  onConflict);
        EXPECT_TRUE(db.IsOpen()) << "a taken key is no failure";
        EXPECT_FALSE(db.IsInTransaction());
    }
    Db file(File());
    EXPECT_EQ(file.Scalar("select Content from NewsTable where Id = 3"), "0");
}

// Only an insert whose own key is stored is the skip. Every other constraint that another
// writer's schema adds is the write's failure, and so is a constraint met by an update.
// Whether the table has triggers, as a write's attempt sees it: in any letter case of the
// table's name, and at once after another writer changed the schema under kept statements, also
// when the access layer's own retry has already taken in the new schema and the write's statement
// is compiled only after it.
TEST_F(BareFrameTest, TheFrameSeesTriggersInAnyLetterCaseAndAfterAnotherWritersChange) {
    int key = 0;
    // What the attempt that ran the slot's statement saw, each of its parameters bound with a new
    // key; readFirst runs a query of the layer's own before the statement is taken.
    const auto seen = [&](Slot slot, int parameters, bool readFirst) {
        bool found = false;
        EXPECT_EQ(Frame(FailurePath::RollBackKeepOpen).Run([&](const FrameView& view) {
            if (readFirst) {
                EXPECT_EQ(db.QueryInt(u"select count(*) > 0 from NewsTable;"), 1);
            }
            const vaultry::StatementUse statement = view.Statement(slot);
            found = view.TableHasTriggers();
            ++key;
            for (int parameter = 1; parameter <= parameters; ++parameter) {
                statement->BindInt(parameter, key);
            }
            statement->Execute();
            return 1;
        }),
                  1);
        return found;
    };
    EXPECT_FALSE(seen(Slot::NewsInsert, 2, false));
    Db(File()).Exec("create trigger other after insert on NEWSTABLE begin select 1; end;");
    EXPECT_TRUE(seen(Slot::NewsInsert, 2, false)) << "a kept statement's schema change";
    Db(File()).Exec("drop trigger other;");
    EXPECT_FALSE(seen(Slot::NewsInsert, 2, false));
    // Slots this connection has not compiled yet: their statements are compiled after the layer's
    // query took in the change, so no schema change is met.
    Db(File()).Exec("create trigger other after update on newstable begin select 1; end;");
    EXPECT_TRUE(seen(Slot::NewsUpdate, 2, true))
        << "a statement compiled after the layer took in the change";
    Db(File()).Exec("drop trigger other;");
    EXPECT_FALSE(seen(Slot::NewsContent, 1, true));
    EXPECT_EQ(Keys(), "1,2,3") << "the three inserts, and nothing else";
}

TEST_F(BareFrameTest, RunWriteSkipsOnlyAnInsertWhoseOwnKeyIsStored) {
    struct Case {
        const char* name;
        const char* schema;
        Slot write;
        int key;
        int value;
        int expected;
    };
    const char kRefuseAll[] =
        "create trigger refuse before insert on NewsTable begin select raise(abort, 'no'); end;";
    const Case cases[] = {
        {"a unique index on another column", "create unique index one_v on NewsTable(Content);",
         Slot::NewsInsert, 4, 0, 0},
        {"a trigger refusing an absent key", kRefuseAll, Slot::NewsInsert, 4, 0, 0},
        {"a trigger refusing a stored key before its check", kRefuseAll, Slot::NewsInsert, 3, 0, 1},
        // RAISE(FAIL) keeps the row the statement wrote, which is no row stored before.
        {"RAISE(FAIL) after the row was written",
         "create trigger refuse after insert on NewsTable begin select raise(fail, 'no'); end;",
         Slot::NewsInsert, 4, 0, 0},
        {"RAISE(FAIL) after a stored key's row was refused",
         "create trigger refuse before insert on NewsTable begin select raise(fail, 'no'); end;",
         Slot::NewsInsert, 3, 0, 1},
        {"RAISE(IGNORE) of an absent key",
         "create trigger refuse before insert on NewsTable begin select raise(ignore); end;",
         Slot::NewsInsert, 4, 0, 0},
        {"RAISE(IGNORE) of a stored key",
         "create trigger refuse before insert on NewsTable begin select raise(ignore); end;",
         Slot::NewsInsert, 3, 0, 1},
        {"a CHECK",
         "drop table NewsTable; create table NewsTable (Id, Content check (Content < 1), "
         "PRIMARY KEY(Id)); insert into NewsTable values (3, 0);",
         Slot::NewsInsert, 4, 1, 0},
        {"an update onto a stored value of a unique column",
         "create unique index one_v on NewsTable(Content); insert into NewsTable values (5, 1);",
         Slot::NewsUpdate, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseConnection();
        vaultry::test::ResetAppDir();
        Db(File()).Exec(std::string("create table NewsTable (Id, Content, PRIMARY KEY(Id));"
                                    "insert into NewsTable values (3, 0);") +
                        c.schema);
        const std::string before = Keys();
        // The insert binds the key first, the update its new value.
        const bool insert = c.write == Slot::NewsInsert;
        EXPECT_EQ(Frame(FailurePath::RollBackKeepOpen)
                      .RunWrite(c.write,
                                [&](CppSQLite3Statement& statement) {
                                    statement.BindInt(insert ? 1 : 2, c.key);
                                    statement.BindInt(insert ? 2 : 1, c.value);
                                }),
                  c.expected);
        EXPECT_FALSE(db.IsInTransaction());
        EXPECT_EQ(Keys(), before);
    }
}

// The engine's own mutex is off on the store's connections, so the store lock is all that keeps
// two threads off one connection: in test builds a use without it aborts.
TEST_F(BareFrameTest, TouchingAConnectionWithoutTheLockAborts) {
    EXPECT_DEATH(connection.Open(), "");
    EXPECT_DEATH(connection.Statement(Slot::Begin), "");
    {
        const CLockMgr<CCSWrapper> hold(lock);
        connection.Open();
        EXPECT_EQ(connection.Statement(Slot::Begin).Execute(), 0);
        EXPECT_EQ(connection.Statement(Slot::Commit).Execute(), 0);
    }
    EXPECT_DEATH(connection.Close(), "");
    CloseConnection();
}

TEST_F(BareFrameTest, StagesCommitTheirOwnStatementsAndRollBackAFailedTransaction) {
    EXPECT_EQ(Frame(FailurePath::RollBackKeepOpen).RunInStages([&](OperationFrame::Stages& stages) {
        EXPECT_FALSE(db.IsInTransaction());
        Insert(db, 4);
        return stages.Transaction([&](const FrameView&) {
            EXPECT_TRUE(db.IsInTransaction());
            Insert(db, 5);
            Throw(SQLITE_FULL);
            return 1;
        });
    }),
              0);
    EXPECT_FALSE(db.IsInTransaction());
    EXPECT_EQ(Keys(), "4") << "the statement before the transaction stays committed";
}

TEST_F(BareFrameTest, AnotherExceptionPassesWithTheFailurePathAppliedAndTheLockReleased) {
    EXPECT_THROW(Frame(FailurePath::RollBackKeepOpen).Run([&](const FrameView&) -> int {
        Insert(db, 6);
        throw std::bad_alloc();
    }),
                 std::bad_alloc);
    EXPECT_FALSE(db.IsInTransaction());
    EXPECT_EQ(Keys(), "NULL");
    EXPECT_TRUE(LockContender(lock).Entered());
}

TEST_F(BareFrameTest, ATableTheConnectionDoesNotHoldFailsWithoutCreatingOne) {
    bool ran = false;
    EXPECT_EQ(
        Frame(FailurePath::RollBackKeepOpen, vaultry::kNoSuchTable).Run([&](const FrameView&) {
            ran = true;
            return 1;
        }),
        0);
    EXPECT_FALSE(ran);
    Db file(File());
    EXPECT_EQ(file.Scalar("select count(*) from sqlite_master"), "0");
}

// A save by key stores the host's value whatever it meets: the update where the key is stored,
// the insert where it is not, never the insert over a row that another writer stored after the
// first update looked; a refusal or a failure anywhere writes nothing and leaves no transaction.
TEST_F(BareFrameTest, UpdateOrInsertStoresTheHostsValueOrNothing) {
    struct Case {
        const char* name;
        int key;
        const char* setup;
        int expected;
        const char* rows;
    };
    const Case cases[] = {
        {"a stored key is updated", 1, "", 1, "1:new"},
        {"a new key is inserted", 2, "", 1, "1:old,2:new"},
        // The host's value is not in the file: the stored key is no intended skip here.
        {"an update of a stored key that a trigger ignores is refused", 1,
         "create trigger keep before update on NewsTable begin select raise(ignore); end;", 0,
         "1:old"},
        {"an update whose trigger fails after writing leaves nothing", 1,
         "create table Log (x); create trigger refuse after update on NEWSTABLE begin insert into "
         "Log "
         "values (1); select raise(fail, 'no'); end;",
         0, "1:old"},
        {"an insert that a trigger ignores is refused", 2,
         "create trigger keep before insert on NewsTable begin select raise(ignore); end;", 0,
         "1:old"},
        {"a refused update writes nothing", 1,
         "create trigger refuse before update on NewsTable begin select raise(abort, 'no'); end;",
         0, "1:old"},
        {"a refused insert writes nothing", 2,
         "create trigger refuse before insert on NewsTable begin select raise(abort, 'no'); end;",
         0, "1:old"},
        {"a key stored by another writer after the first look is updated", 2, "theirs", 1,
         "1:old,2:new"},
        {"a failure at the insert writes nothing", 2, "fail", 0, "1:old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseConnection();
        vaultry::test::ResetAppDir();
        const std::string setup = c.setup;
        Db(File()).Exec(
            "create table NewsTable (Id, Content, PRIMARY KEY(Id));"
            "insert into NewsTable values (1, 'old');" +
            (setup == "theirs" || setup == "fail" ? std::string() : setup));
        // The other writer stores the key just after the first update looked, holding no lock.
        int binds = 0;
        const auto theirs = [&] {
            if (++binds == 2 && setup == "theirs") {
                Db(File()).Exec("insert into NewsTable values (2, 'theirs');");
            }
        };
        OperationFrame frame = Frame(FailurePath::RollBackKeepOpen);
        EXPECT_EQ(vaultry::UpdateOrInsert::Run(
                      frame, Slot::NewsUpdate,
                      [&](CppSQLite3Statement& update) {
                          theirs();
                          update.BindText(1, u"new");
                          update.BindInt(2, c.key);
                      },
                      Slot::NewsInsert,
                      [&](CppSQLite3Statement& insert) {
                          theirs();
                          if (setup == "fail") {
                              Throw(SQLITE_IOERR);
                          }
                          insert.BindInt(1, c.key);
                          insert.BindText(2, u"new");
                      }),
                  c.expected);
        EXPECT_FALSE(db.IsInTransaction());
        EXPECT_EQ(Db(File()).Scalar("select group_concat(Id || ':' || Content) from "
                                    "(select Id, Content from NewsTable order by Id)"),
                  c.rows);
        if (setup.find("Log") != std::string::npos) {
            EXPECT_EQ(Db(File()).Scalar("select count(*) from Log;"), "0");
        }
    }
}

// A list in one transaction: an entry whose own key is stored counts as stored, whichever
// constraint refused it; an entry that fails on its own or is refused is rolled back alone (the
// trigger's side effect with it), and the entries after it are stored or, with Stop, not
// written. A failure of the transaction stores nothing of the list.
TEST_F(BareFrameTest, AListIsOneTransactionWithEachEntryRolledBackAlone) {
    using vaultry::AfterEntryFailure;
    std::vector<int> empty;
    OperationFrame emptyFrame = Frame(FailurePath::RollBackKeepOpen);
    EXPECT_EQ(vaultry::ListWrite::Run(emptyFrame, Slot::NewsInsert, empty, AfterEntryFailure::GoOn,
                                      [](CppSQLite3Statement&, int) { return true; }),
              1);
    EXPECT_FALSE(db.IsOpen()) << "an empty list opens no file";
    EXPECT_FALSE(FileExists(File()));

    // Key 3 fails after its trigger logged it; key 8 is refused by its trigger with RAISE(FAIL),
    // which keeps what the statement wrote, as a constraint; key 1, stored already, and key 9,
    // absent, are refused by a trigger that runs before the key is checked; key 5 is refused by
    // the member; key 7 meets an I/O error.
    struct Case {
        const char* name;
        std::vector<int> keys;
        AfterEntryFailure after;
        int expected;
        const char* stored;
    };
    const Case cases[] = {
        {"a stored key is a skip, refused before its check too",
         {2, 1, 4},
         AfterEntryFailure::GoOn,
         1,
         "1,2,4"},
        {"a trigger's refusal is a failure and leaves nothing",
         {2, 8, 4},
         AfterEntryFailure::GoOn,
         0,
         "1,2,4"},
        {"a refusal before the key check is a failure",
         {2, 9, 4},
         AfterEntryFailure::GoOn,
         0,
         "1,2,4"},
        {"failures go on", {2, 3, 4, 5, 6}, AfterEntryFailure::GoOn, 0, "1,2,4,6"},
        {"a failure stops", {2, 3, 4}, AfterEntryFailure::Stop, 0, "1,2"},
        {"a refusal stops", {2, 5, 4}, AfterEntryFailure::Stop, 0, "1,2"},
        {"a transaction failure stores nothing", {2, 4, 7, 6}, AfterEntryFailure::GoOn, 0, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseConnection();
        vaultry::test::ResetAppDir();
        Db(File()).Exec(
            "create table NewsTable (Id, Content, PRIMARY KEY(Id)); create table Log (k);"
            "create trigger fail_three after insert on NewsTable when new.Id = 3 begin "
            "insert into Log values (new.Id); select abs(-9223372036854775807 - 1); end;"
            "create trigger refuse_eight after insert on NewsTable when new.Id = 8 begin "
            "insert into Log values (new.Id); select raise(fail, 'refused'); end;"
            "insert into NewsTable values (1, 0);"
            "create trigger refuse_first before insert on NewsTable when new.Id in (1, 9) begin "
            "select raise(abort, 'refused'); end;");
        OperationFrame frame = Frame(FailurePath::RollBackKeepOpen);
        EXPECT_EQ(vaultry::ListWrite::Run(frame, Slot::NewsInsert, c.keys, c.after,
                                          [](CppSQLite3Statement& insert, int key) {
                                              if (key == 7) {
                                                  Throw(SQLITE_IOERR);
                                              }
                                              insert.BindInt(1, key);
                                              insert.BindInt(2, 0);
                                              return key != 5;
                                          }),
                  c.expected);
        EXPECT_FALSE(db.IsInTransaction());
        EXPECT_EQ(Keys(), c.stored);
        EXPECT_EQ(Db(File()).Scalar("select count(*) from Log"), "0");
    }
}

}  // namespace
