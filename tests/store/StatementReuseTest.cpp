// What a connection keeps between calls (its compiled statements and the tables it knows) must
// never outlive what it describes: another writer changes the schema or drops a table, the
// user changes, or a statement fails. Each case warms the kept statements with a first call,
// changes the world, and checks that the next calls answer as a fresh store would.
#include <string>
#include <vector>

#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"

namespace {

using vaultry::test::AppDir;
using vaultry::test::Db;
using vaultry::test::FileName;
using vaultry::test::StoreTest;

const E_DB_CONFIG_TYPE kType{4};

class StatementReuseTest : public StoreTest {
protected:
    std::string NewsFile() const { return AppDir() + FileName(VAULTRY_FILE_NEWS); }
    std::u16string LoadNews(const char16_t* id) {
        std::u16string content = u"unset";
        EXPECT_EQ(store->LoadNews(id, content), 1);
        return content;
    }
    int DefaultLength() {
        int length = -1;
        store->LoadDefaultConfigParamBlobInfo(kType, nullptr, length);
        return length;
    }
};

// Another writer's schema change expires the kept statements; the calls after it compile them
// again and read what the file now holds, "select *" readers included.
TEST_F(StatementReuseTest, AnotherWritersSchemaChangeIsCompiledAgain) {
    struct Case {
        const char* name;
        const char* change;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a column added", "alter table NewsTable add column Extra;", u"first"},
        {"a unique index added", "create unique index by_content on NewsTable(Content);", u"first"},
        {"the table dropped and made again",
         "drop table NewsTable; create table NewsTable (Id, Content, PRIMARY KEY(Id));"
         "insert into NewsTable values ('a', 'other');",
         u"other"},
        {"the table dropped", "drop table NewsTable;", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->CloseDb();
        vaultry::test::ResetAppDir();
        ASSERT_EQ(store->SaveNews(u"a", u"first"), 1);
        ASSERT_EQ(LoadNews(u"a"), u"first");
        Db(NewsFile()).Exec(c.change);
        EXPECT_EQ(LoadNews(u"a"), c.expected);
        EXPECT_EQ(store->SaveNews(u"a", u"again"), 1);
        EXPECT_EQ(LoadNews(u"a"), u"again");
        Db file(NewsFile());
        EXPECT_EQ(file.Scalar("select Content from NewsTable where Id = 'a'"), "again");
    }
}

// A table the connection knows, dropped by another writer between two calls: the next call
// meets it missing, makes it again and succeeds, as a check on every call would have.
TEST_F(StatementReuseTest, ATableDroppedWhileKnownIsMadeAgain) {
    ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(kType, "abc", 3), 1);
    ASSERT_EQ(DefaultLength(), 3);
    Db(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)).Exec("drop table ParamConfigBlob;");
    EXPECT_EQ(store->SaveDefaultConfigParamBlobInfo(kType, "wxyz", 4), 1);
    EXPECT_EQ(DefaultLength(), 4);
    Db file(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG));
    EXPECT_EQ(file.Scalar("select sql from sqlite_master where name = 'ParamConfigBlob'"),
              "CREATE TABLE ParamConfigBlob (id number(4), configBlob blob,PRIMARY KEY(id))");
}

// The kept statements of the user's files belong to the user's files: after OpenDb switches
// users they read the new user's files, and after switching back the first user's again.
TEST_F(StatementReuseTest, OpenDbSwitchingUsersReadsTheNewUsersFiles) {
    SelectUser("alice");
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(kType, "alice", 5), 1);
    SelectUser("bob");
    int length = -1;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 0);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(kType, "bob", 3), 1);
    SelectUser("alice");
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 1);
    EXPECT_EQ(length, 5);
}

// A kept statement whose step failed (another writer's trigger refuses one entry) is left in
// an error state by the engine; the next calls on it and on its connection succeed.
TEST_F(StatementReuseTest, AStatementThatFailedServesTheNextCall) {
    ASSERT_EQ(store->SaveNews(u"warm", u"up"), 1);
    Db(NewsFile())
        .Exec(
            "create trigger refuse before insert on NewsTable when new.Id = 'bad' begin "
            "select raise(abort, 'refused'); end;");
    EXPECT_EQ(store->SaveNews(u"bad", u"x"), 0);
    EXPECT_EQ(store->SaveNews(u"good", u"y"), 1);
    EXPECT_EQ(store->SaveNews(u"bad", u"x"), 0);
    EXPECT_EQ(store->SaveNews(u"fine", u"z"), 1);
    EXPECT_EQ(LoadNews(u"good"), u"y");
    EXPECT_EQ(LoadNews(u"fine"), u"z");
    Db file(NewsFile());
    EXPECT_EQ(file.Scalar("select group_concat(Id) from (select Id from NewsTable order by Id)"),
              "fine,good,warm");
}

// A trigger that another writer adds after a list was saved is met by the next list as by a
// fresh store: the refused entry is undone alone, the trigger's own write with it.
TEST_F(StatementReuseTest, ATriggerAddedAfterAListIsSeenByTheNextList) {
    const std::string file = SelectUser("alice") + FileName(VAULTRY_FILE_USER_PARAM_CONFIG);
    for (const char16_t* name : {u"A", u"B", u"C"}) {
        ASSERT_EQ(store->SavUserLayoutBlobInfo(kType, name, 0, 0, "x", 1), 1);
    }
    std::vector<_LayoutInfo> first{{u"A", 1, 0}, {u"B", 2, 0}, {u"C", 3, 0}};
    ASSERT_EQ(store->SaveUserAllLayoutBlobInfo(kType, &first), 1);
    Db(file).Exec(
        "create table Log (name); create trigger pin after update on LayoutConfigBlob when "
        "new.name = 'B' begin insert into Log values (new.name); "
        "select raise(fail, 'B is pinned'); end;");
    std::vector<_LayoutInfo> second{{u"A", 7, 1}, {u"B", 8, 0}, {u"C", 9, 0}};
    EXPECT_EQ(store->SaveUserAllLayoutBlobInfo(kType, &second), 0);
    Db stored(file);
    EXPECT_EQ(stored.Scalar("select group_concat(name || nindex || ndefault) from "
                            "(select * from LayoutConfigBlob order by name)"),
              "A71,B20,C30");
    EXPECT_EQ(stored.Scalar("select count(*) from Log"), "0");
}

// One slot names a statement on each connection: the default and the user's blob members run
// the same rows, and each keeps reading and writing its own file however their calls alternate.
TEST_F(StatementReuseTest, EachConnectionKeepsItsOwnStatementOfASlot) {
    const std::string userFile = SelectUser("alice") + FileName(VAULTRY_FILE_USER_PARAM_CONFIG);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(kType, "dflt", 4), 1);
        ASSERT_EQ(store->SavUserConfigParamBlobInfo(kType, "user-bytes", 10), 1);
        int length = -1;
        EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 1);
        EXPECT_EQ(length, 10);
        EXPECT_EQ(DefaultLength(), 4);
    }
    const std::string stored = "select hex(configBlob) from ParamConfigBlob where id = 4";
    EXPECT_EQ(Db(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)).Scalar(stored),
              vaultry::test::Hex("dflt"));
    EXPECT_EQ(Db(userFile).Scalar(stored), vaultry::test::Hex("user-bytes"));
}

}  // namespace
