// vaultry-inspect check: an installation the store made passes, and each thing another program
// may do to the files is named, with what it does to the members, in text and JSON, without a
// byte of the installation changing (a hot journal included).
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "store/ConnectionTable.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/platform/TestPlatform.h"
#include "tests/tools/Installations.h"
#include "tests/tools/ToolProcess.h"

namespace vaultry::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every file entry of a check's document, shared files first.
std::vector<json> CheckedFiles(const json& document) {
    // The order matters to callers that index the result: with three shared files, alice's two are
    // at 3 and 4 and bob's at 5 and 6.
    std::vector<json> files(document["files"].begin(), document["files"].end());
    for (const json& user : document["users"]) {
        files.insert(files.end(), user["files"].begin(), user["files"].end());
    }
    return files;
}

// Runs the tool while a client has a write transaction open and two journals lie beside the files,
// and expects no difference in text or JSON. A refused option is tried on the same installation,
// and the tree must be unchanged after the three runs.
TEST_F(InspectTest, CheckPassesAnInstallationTheStoreMade) {
    MakeStoreInstallation();
    // Neither the empty journal a close beside another process leaves nor the journal of a
    // transaction a client is running is a difference.
    WriteFile(App() + "News.db-journal", "");
    Db writer(App() + "UserData/alice/Email.db");
    // The immediate transaction takes the write lock, and the update makes the engine start a
    // rollback journal. The transaction stays open through the runs below, so the tool meets a
    // journal in use, not one left behind.
    writer.Exec("begin immediate; update EmailTable set ReadFlag = 0;");
    // Taken once both journals are in place, so they belong to the expected state and only what
    // the tool does could show.
    const TreeSnapshot before = SnapshotTree(os::PathOf(App()));

    const ProcessResult text = Inspect({App(), "check"});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("Every file is as the store makes it."), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("empty journal"), std::string::npos) << text.out;

    const json document = InspectJson({App(), "check"});
    EXPECT_EQ(document["differences"], 0);
    const std::vector<json> files = CheckedFiles(document);
    ASSERT_EQ(files.size(), 7u);  // three shared, two for each of alice and bob
    for (const json& file : files) {
        SCOPED_TRACE(file["file"].get<std::string>());
        // An empty array is asked for, which null would not equal: a file without differences
        // still carries its list.
        EXPECT_EQ(file["differences"], json::array());
        // A user's file that does not exist yet is listed all the same, and its absence is no
        // difference. The checks below read what only a present file has, so the loop goes on to
        // the next one.
        if (file["file"] == "UserData/bob/Email.db") {
            EXPECT_EQ(file["present"], false);  // made on first use
            continue;
        }
        ASSERT_EQ(file["present"], true);
        EXPECT_EQ(file["encoding"], "UTF-16le");
        EXPECT_EQ(file["integrity"], "ok");
        EXPECT_EQ(file["free_pages"], 0);
        EXPECT_TRUE(file["journal_mode"].is_string());
        for (const json& table : file["tables"]) {
            // A table missing from a present file passes too; only one that is there in another
            // form would fail.
            EXPECT_TRUE(table["state"] == "as the store makes it" || table["state"] == "absent")
                << table;
        }
    }
    // Entry 1 is News.db with the empty journal written above. An empty journal holds nothing to
    // roll back, so it cannot be hot.
    EXPECT_EQ(files[1]["journal"], json::parse(R"({"size": 0, "hot": false})"));
    EXPECT_GT(files[4]["journal"]["size"].get<int>(), 0);  // alice's Email.db, in use
    // A journal with content is hot only when no writer holds its lock on the database. The
    // transaction of writer is still open, so this one has a size and is still not hot.
    EXPECT_EQ(files[4]["journal"]["hot"], false);

    const ProcessResult user = Inspect({App(), "check", "--user", "alice"});
    // Status 2 stands for a command line the tool refuses, apart from 0 for no differences and 1
    // for some.
    EXPECT_EQ(user.status, 2);
    EXPECT_NE(user.err.find("--user does not apply"), std::string::npos) << user.err;
    // Compared before the rollback, which would itself alter the journal and so the tree.
    EXPECT_EQ(Changes(before, SnapshotTree(os::PathOf(App()))), "");
    writer.Exec("rollback;");
}

// One thing another program did to a store-made installation.
struct Planted {
    // Shown with a failed expectation, to tell which case it was.
    const char* what;
    const char* file;  // the label of the file it is done to
    // Called with the file's full path after the store has made its installation and before the
    // tree is recorded.
    std::function<void(const std::string& path)> plant;
    // Must equal the JSON kind of a difference, while effect need only occur in that same
    // difference's sentence.
    const char* kind;
    const char* effect;  // part of the difference's sentence
    // The count for the whole document. One deed can make several: the Audit case adds both a
    // table and a trigger and expects 2.
    std::size_t differences;
    // Where the sentence names a result, the members give it (run after the check).
    std::function<void(CVaultry& store)> holds = nullptr;
};

// A list of one deal with its id and a time set; the other fields stay as the vector initializes
// them.
std::vector<st_Deal_Info_S> OneDeal(uint64_t id) {
    std::vector<st_Deal_Info_S> deals(1);
    deals[0].deal_id = id;
    deals[0].time = 1;
    return deals;
}

std::function<void(const std::string&)> Sql(const std::string& sql) {
    // The SQL is captured by value because the function runs long after the argument is gone. The
    // connection is a temporary that ends with the statement, so the tool does not meet it as an
    // open client.
    return [sql](const std::string& path) { Db(path).Exec(sql); };
}

// A fresh file in UTF-16 holding what the SQL makes, in place of one the store has not made.
std::function<void(const std::string&)> NewFile(const std::string& sql) {
    // The encoding has to be set before the first table is made, as the engine fixes it then.
    // Without it the file would be in UTF-8 and the check would name a second difference beside
    // the one the case is about.
    return Sql("pragma encoding = 'UTF-16le'; " + sql);
}

// The store's own statement for the table. The UTF-8 case runs it without setting an encoding, so
// the encoding is the only thing that differs from a file the store makes.
std::string StoreCreate(ConnectionId connection, TableId table) {
    return Utf8(SchemaOf(connection, table).createSql);
}

// Each case gets a fresh installation and goes through the same steps: plant, record the tree,
// check as text and as JSON, compare the tree, and last let the store's members show that the
// sentence is true.
TEST_F(InspectTest, CheckNamesEachDifferenceWithWhatItDoes) {
    const std::string email = StoreCreate(ConnectionId::Email, TableId::Email);
    // The effect texts are parts of the tool's output, so a changed wording there has to be
    // changed here as well. The cases on bob's Email.db make the table themselves, which works
    // because the store has not made that file yet. Some names are in another letter case on
    // purpose: SQLite matches layoutconfigblob to LayoutConfigBlob.
    const Planted cases[] = {
        {"a trigger that aborts every insert", "UserData/alice/ParamConfig.db",
         Sql("create trigger no_deals before insert on DealTable begin select raise(abort, "
             "'no'); end;"),
         "trigger",
         "a trigger on DealTable that raises ABORT before every insert: SaveDealInfo returns 0 "
         "for the deals it refuses",
         1,
         [](CVaultry& store) {
             // The deals are in a user's file, so the user is opened first. The deal then has to
             // go in by an insert, which is what the trigger aborts.
             ASSERT_EQ(store.OpenDb(u"alice"), 1);
             const std::vector<st_Deal_Info_S> deals = OneDeal(9);
             EXPECT_EQ(store.SaveDealInfo(&deals), 0);
         }},
        {"a trigger named in another letter case that fails the updates its WHEN picks",
         "UserData/alice/ParamConfig.db",
         Sql("create trigger some after update on layoutconfigblob when new.nindex > 5 begin "
             "select raise(fail, 'no'); end;"),
         "trigger",
         "a trigger on LayoutConfigBlob (written layoutconfigblob) that raises FAIL after the "
         "updates its WHEN picks: SavUserLayoutBlobInfo, ReNameUserLayoutBlobInfo and "
         "SaveUserAllLayoutBlobInfo return 0 for the layouts it refuses",
         1},
        {"a trigger on the updates of one column, which one member makes",
         "UserData/alice/ParamConfig.db",
         Sql("create trigger names before update of name on LayoutConfigBlob begin select "
             "raise(abort, 'no'); end;"),
         "trigger",
         "raises ABORT before every update of name: ReNameUserLayoutBlobInfo returns 0 for the "
         "layouts it refuses",
         1,
         [](CVaultry& store) {
             ASSERT_EQ(store.OpenDb(u"alice"), 1);
             const E_DB_CONFIG_TYPE workspace{2};
             // The rename sets name and is refused, so the layout is still called Charts. The save
             // under that name then succeeds, because the trigger watches the column name alone
             // and not the ones the save updates.
             EXPECT_EQ(store.ReNameUserLayoutBlobInfo(workspace, u"Charts", u"Graphs"), 0);
             EXPECT_EQ(store.SavUserLayoutBlobInfo(workspace, u"Charts", 3, 0, "x", 1), 1);
         }},
        {"a unique index over a column that only some updates set", "UserData/alice/ParamConfig.db",
         Sql("create unique index one_place on LayoutConfigBlob (id, nindex);"), "index",
         "a unique index on LayoutConfigBlob (id, nindex): SavUserLayoutBlobInfo and "
         "SaveUserAllLayoutBlobInfo return 0 for the layouts whose id, nindex another stored "
         "row holds already",
         1},
        {"a trigger that rolls back the purge", "UserData/alice/Email.db",
         Sql("create trigger keep before delete on EmailTable begin select raise(rollback, "
             "'kept'); end;"),
         "trigger",
         "LoadEmails (its purge) returns 0 for the mails it refuses, and RAISE(ROLLBACK) ends "
         "the call's whole transaction at once",
         1},
        {"a trigger that ignores inserts", "News.db",
         Sql("create trigger quiet before insert on NewsTable when new.Id = 'x' begin select "
             "raise(ignore); end;"),
         "trigger",
         "skips the inserts its WHEN picks with RAISE(IGNORE), which the engine reports as no "
         "error: SaveNews returns 0 for the articles it skips, which are not stored",
         1,
         [](CVaultry& store) {
             // The engine reports no error for a row skipped by RAISE(IGNORE), yet the member has
             // to return 0, as nothing was stored.
             EXPECT_EQ(store.SaveNews(u"x", u"skipped"), 0);
             // Starts with a text of its own, so the empty result shows that LoadNews cleared it
             // and did not just leave it alone.
             std::u16string content = u"unread";
             store.LoadNews(u"x", content);
             EXPECT_EQ(content, u"");
         }},
        {"a trigger that writes into a table of its own", "Account.db",
         Sql("create table Audit (account, at); create trigger audit after update on allaccount "
             "begin insert into Audit values (new.account, 1); end;"),
         "trigger",
         "writes into tables of its own after every update: each call of SaveUserHandInfo also "
         "runs those writes, and returns 0 when one of them fails",
         2},
        {"a trigger on a table no member deletes from", "UserData/alice/ParamConfig.db",
         Sql("create trigger gone before delete on DealTable begin select raise(fail, 'no'); "
             "end;"),
         "trigger",
         "no member of the store does that to DealTable, so it changes no member's result", 1},
        {"a unique index", "UserData/alice/Email.db",
         Sql("create unique index one_subject on EmailTable (Subject);"), "index",
         "a unique index on EmailTable (Subject): SaveEmail returns 0 for the mails whose "
         "Subject another stored row holds already",
         1,
         [](CVaultry& store) {
             ASSERT_EQ(store.OpenDb(u"alice"), 1);
             _E_MAIL mail;
             mail.Id = 77;
             mail.Subject = u"Statement";
             // Id 77 is not the obstacle; a stored mail already has the subject "Statement", and
             // the unique index refuses a second one. Setting the read flag of mail 2 leaves
             // Subject alone and still works.
             EXPECT_EQ(store.SaveEmail(mail), 0);
             EXPECT_EQ(store.SetEmailReadFlag(2, 1), 1);
         }},
        {"a partial index", "DefaultParamConfig.db",
         Sql("create index big_types on ParamConfigBlob (configBlob) where id > 100;"), "index",
         "an index on ParamConfigBlob (configBlob) over the rows its WHERE picks: every member "
         "finds the same rows and keeps its result",
         1},
        {"a store table another writer made first with other constraints", "UserData/bob/Email.db",
         NewFile("create table EmailTable (Id number(4) not null, ETime number(8), ReadFlag "
                 "int(4), DeleteFlag int(4), Subject varchar(255), Sender varchar(255), Body "
                 "blob, PRIMARY KEY(Id) on conflict replace);"),
         "other constraints",
         "EmailTable was made by another writer with other constraints than the store's: "
         "SaveEmail replaces a stored row whose key or unique value an entry repeats",
         1},
        {"a store table of other columns", "UserData/bob/Email.db",
         NewFile("create table EmailTable (Id, Subject);"), "other columns",
         "EmailTable has other columns than the store's (Id, Subject): the store's statements "
         "on it fail, so SaveEmail, SetEmailReadFlag, SetEmailDeleteFalg, LoadEmails (its "
         "purge) and LoadEmails return 0",
         1},
        {"an added column with a default", "UserData/alice/ParamConfig.db",
         Sql("alter table DealTable add column note default 'none';"), "added columns",
         "columns added to DealTable (note): the store's insert gives a value for each of its "
         "own columns only, so SaveDealInfo returns 0 whenever a new entry is inserted",
         1,
         [](CVaultry& store) {
             ASSERT_EQ(store.OpenDb(u"alice"), 1);
             const std::vector<st_Deal_Info_S> deals = OneDeal(9);
             // The store's insert names no columns and gives values for its own only. With one
             // column more the counts differ and the statement fails, whatever default the new
             // column has.
             EXPECT_EQ(store.SaveDealInfo(&deals), 0);
             std::vector<st_Deal_Info_S> loaded;
             uint64_t last = 0;
             // Reading is not affected: the two deals stored before come back, without deal 9.
             EXPECT_EQ(store.LoadDealInfo(0, last, loaded), 1);
             EXPECT_EQ(loaded.size(), 2u);
         }},
        {"a view", "News.db", Sql("create view Headlines as select Id from NewsTable;"), "view",
         "no member reads or writes it", 1},
        {"another table", "UserData/bob/ParamConfig.db", Sql("create table Notes (text);"), "table",
         "a table the store does not make: no member reads or writes it", 1},
        {"a file in UTF-8", "UserData/bob/Email.db", Sql(email), "encoding",
         "the text is stored in UTF-8, not UTF-16le", 1},
        {"free pages", "News.db",
         Sql("create table Bulk (data); insert into Bulk values (zeroblob(20000)); drop table "
             "Bulk;"),
         "free pages", "free pages (", 1},
        {"an index that no longer matches its table", "News.db",
         Sql("create index by_id on NewsTable (Id); pragma writable_schema = on; update "
             "sqlite_master set sql = 'CREATE INDEX by_id on NewsTable (Content)' where name = "
             "'by_id';"),
         "integrity", "the engine's integrity check finds", 2},
        {"a foreign file", "Account.db",
         [](const std::string& path) { WriteFile(path, std::string(4096, 'x')); }, "not a database",
         "not a database the store can read (SQLITE_NOTADB[26]", 1},
        {"a hot journal", "UserData/alice/ParamConfig.db",
         [](const std::string& path) { PlantHotJournal(path, ScratchDir()); }, "hot journal",
         "lies beside it: a writer was interrupted in a transaction, which the store rolls back "
         "when it next opens the file",
         1},
    };
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.what);
        // The instance goes before its directory is reset, since a file still open could not be
        // deleted on Windows. The new one is fetched only afterwards, and the fixture's store
        // pointer is set to it, as the old one is no longer valid.
        CVaultry::ReleaseInstance();
        ResetAppDir();
        store = CVaultry::GetInstance();
        MakeStoreInstallation();
        planted.plant(App() + planted.file);
        // Recorded after the planting, so a difference at the end can come only from the tool. The
        // hot journal case depends on it most: an ordinary open would roll the journal back and
        // change the files.
        const TreeSnapshot before = SnapshotTree(os::PathOf(App()));

        const ProcessResult text = Inspect({App(), "check"});
        EXPECT_EQ(text.status, 1) << text.out << text.err;
        EXPECT_NE(text.out.find(std::string(planted.file) + ": "), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(planted.effect), std::string::npos) << text.out;

        const ProcessResult result = Inspect({App(), "check", "--json"});
        EXPECT_EQ(result.status, 1) << result.err;
        // Without exceptions a malformed output gives a discarded value, and the expectation below
        // can fail with the output shown.
        const json document = json::parse(result.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << result.out;
        EXPECT_EQ(document["differences"], planted.differences) << result.out;
        bool named = false;
        for (const json& file : CheckedFiles(document)) {
            // Whatever is planted in one file must leave the lists of the others empty, so a
            // finding put under the wrong file fails here.
            if (file["file"] != planted.file) {
                EXPECT_EQ(file["differences"], json::array()) << file["file"];
                continue;
            }
            for (const json& difference : file["differences"]) {
                // Kind and sentence have to match in one and the same difference. One match is
                // enough, since a case may cause further differences.
                named = named || (difference["kind"] == planted.kind &&
                                  difference["effect"].get<std::string>().find(planted.effect) !=
                                      std::string::npos);
            }
        }
        EXPECT_TRUE(named) << result.out;
        EXPECT_EQ(Changes(before, SnapshotTree(os::PathOf(App()))), "");
        // Comes last because the members write to the files, which would spoil the comparison
        // above.
        if (planted.holds) {
            planted.holds(*store);
        }
    }
}

// Beside a client that put a file into write-ahead-log mode and holds it open, its log with
// content is named; the mode itself is reported, not judged.
TEST_F(InspectTest, CheckNamesAWriteAheadLogWithContent) {
    MakeStoreInstallation();
    const std::string file = App() + "UserData/alice/ParamConfig.db";
    {
        Db other(file);
        // The mode is kept in the file and outlasts the connection. Closing the only connection at
        // the end of this block empties the log into the database and removes it, so the first
        // check sees the mode without a log and counts no difference.
        ASSERT_EQ(other.Scalar("pragma journal_mode = wal;"), "wal");
    }
    json document = InspectJson({App(), "check"});
    EXPECT_EQ(document["differences"], 0) << document.dump(2);
    EXPECT_EQ(document["users"][0]["files"][0]["journal_mode"], "wal");

    Db writer(file);
    // With automatic checkpoints off, the inserted row stays in the log. writer has to remain open
    // until the last check, because closing the last connection would checkpoint the log and
    // delete it.
    writer.Exec(
        "pragma wal_autocheckpoint = 0; insert into DealTable (deal_id, time) values "
        "(1003, 1);");
    ASSERT_GT(FileSize(file + "-wal"), 0);
    const ProcessResult result = Inspect({App(), "check", "--json"});
    EXPECT_EQ(result.status, 1) << result.err;
    document = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << result.out;
    EXPECT_EQ(document["differences"], 1);
    const json& alice = document["users"][0]["files"][0];
    ASSERT_EQ(alice["differences"].size(), 1u) << alice.dump(2);
    EXPECT_EQ(alice["differences"][0]["kind"], "wal");
    // The size is read after the tool has run and must equal the one it reported, so a log the
    // tool had shortened or removed would fail here too.
    EXPECT_NE(alice["differences"][0]["effect"].get<std::string>().find(
                  "a write-ahead log of " + std::to_string(FileSize(file + "-wal")) + " bytes"),
              std::string::npos)
        << alice.dump(2);
    const ProcessResult text = Inspect({App(), "check"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("UserData/alice/ParamConfig.db: wal"), std::string::npos) << text.out;
}

// The check docs/inspect.md shows, a ```text block opening with "$ vaultry-inspect CLIENT_DIR
// check", is what the tool prints on a store-made installation where another program added a
// trigger that refuses a deal and writes into a table of its own, and a unique index.
TEST_F(InspectTest, TheCheckTheToolsPageShowsIsWhatItPrints) {
    MakeStoreInstallation();
    // The page shows the output for exactly these statements. Changing a name, a condition or the
    // order of what is made here means changing docs/inspect.md with it.
    Db(App() + "UserData/alice/ParamConfig.db")
        .Exec(
            "create table Refused (deal_id); create trigger refuse after insert on dealtable "
            "when new.deal_id = 2 begin insert into Refused values (new.deal_id); select "
            "raise(fail, 'refused'); end;");
    Db(App() + "UserData/alice/Email.db")
        .Exec("create unique index one_subject on EmailTable (Subject);");
    const ProcessResult result = Inspect({App(), "check"});
    EXPECT_EQ(result.status, 1) << result.err;
    // The directory as the tool names it in its title, wherever it appears.
    const std::string title = "Check of ";
    ASSERT_EQ(result.out.rfind(title, 0), 0u) << result.out;
    // The rest of the first line after the title: "Check of /tmp/a" gives "/tmp/a". Taking it from
    // the output, not from App(), allows for another spelling of the same directory.
    const std::string root = result.out.substr(title.size(), result.out.find('\n') - title.size());
    std::string actual = "$ vaultry-inspect CLIENT_DIR check\n" + result.out;
    // The search starts over after each replacement and ends because CLIENT_DIR does not contain
    // the root.
    for (std::size_t at; (at = actual.find(root)) != std::string::npos;) {
        actual.replace(at, root.size(), "CLIENT_DIR");
    }

    std::ifstream page(fs::path(VAULTRY_SOURCE_DIR) / "docs" / "inspect.md");
    ASSERT_TRUE(page);
    std::string shown;
    // Stops after the first matching block, once shown has content. The line after an opening
    // fence is read inside the condition, so a block that starts with another command is passed
    // over.
    for (std::string line; std::getline(page, line) && shown.empty();) {
        if (line == "```text" && std::getline(page, line) &&
            line == "$ vaultry-inspect CLIENT_DIR check") {
            shown = line + "\n";
            // Reads up to the closing fence, which is not part of the output. Each line gets back
            // the newline that getline removed, to compare equal with what the tool printed.
            for (std::string output; std::getline(page, output) && output != "```";) {
                shown += output + "\n";
            }
        }
    }
    // A page without such a block leaves shown empty, which fails here as well.
    EXPECT_EQ(actual, shown);
}

}  // namespace
}  // namespace vaultry::test
