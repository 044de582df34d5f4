// vaultry-inspect against installations the store and another writer made: it shows what the
// host's loads return, in text and JSON, and never changes a byte of what it reads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "store/ConnectionTable.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/platform/TestPlatform.h"
#include "tests/tools/Installations.h"
#include "tests/tools/ToolProcess.h"

namespace vaultry::test {
namespace {

using nlohmann::json;

// Each field is checked with EXPECT, so one mismatch does not hide the next. Doubles are compared
// for equality, not nearness, so the tool has to print enough digits for the very same double to
// be read back. The ids and the time are read as unsigned 64-bit integers and the texts are
// compared as UTF-8, the form JSON carries.
void ExpectDealAsLoaded(const json& shown, const st_Deal_Info_S& loaded) {
    EXPECT_EQ(shown["deal_id"].get<uint64_t>(), loaded.deal_id);
    EXPECT_EQ(shown["order_id"].get<uint64_t>(), loaded.order_id);
    EXPECT_EQ(shown["relate"].get<uint64_t>(), loaded.relate);
    EXPECT_EQ(shown["time"].get<uint64_t>(), loaded.time);
    EXPECT_EQ(shown["symbol"], Utf8(loaded.symbol));
    EXPECT_EQ(shown["type"].get<int>(), loaded.type);
    EXPECT_EQ(shown["entry"].get<int>(), loaded.entry);
    EXPECT_EQ(shown["volume"].get<double>(), loaded.volume);
    EXPECT_EQ(shown["price"].get<double>(), loaded.price);
    EXPECT_EQ(shown["commission"].get<double>(), loaded.commission);
    EXPECT_EQ(shown["swap"].get<double>(), loaded.swap);
    EXPECT_EQ(shown["profit"].get<double>(), loaded.profit);
    EXPECT_EQ(shown["uid"], Utf8(loaded.uid));
    EXPECT_EQ(shown["comment"], Utf8(loaded.comment));
    EXPECT_EQ(shown["ext"], Utf8(loaded.ext));
}

// The id is read unsigned and the time signed, as the loaded mail holds them. Both flags are
// compared as numbers, so a JSON true or false is not what this expects.
void ExpectMailAsLoaded(const json& shown, const _E_MAIL& loaded) {
    EXPECT_EQ(shown["id"].get<uint64_t>(), loaded.Id);
    EXPECT_EQ(shown["time"].get<int64_t>(), loaded.ETime);
    EXPECT_EQ(shown["read"].get<int>(), loaded.ReadFlag);
    EXPECT_EQ(shown["deleted"].get<int>(), loaded.DeleteFlag);
    EXPECT_EQ(shown["subject"], Utf8(loaded.Subject));
    EXPECT_EQ(shown["sender"], Utf8(loaded.Sender));
    EXPECT_EQ(shown["body"], Utf8(loaded.Body));
}

TEST_F(InspectTest, StoreMadeInstallationShowsWhatTheHostLoads) {
    MakeStoreInstallation();
    // The loads below that take no user name read the user opened here, so it has to be the one
    // given to the tool as --user. Opening another would compare two users' data.
    ASSERT_EQ(store->OpenDb(u"alice"), 1);

    const json deals = InspectJson({App(), "deals", "--user", "alice"})["deals"];
    std::vector<st_Deal_Info_S> loaded;
    uint64_t last = 0;
    ASSERT_EQ(store->LoadDealInfo(0, last, loaded), 1);
    // The sizes are asserted first because the loop indexes both lists by one counter. Comparing
    // by position also means that the tool has to list deals in the order the load returns them.
    ASSERT_EQ(deals.size(), loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        ExpectDealAsLoaded(deals[i], loaded[i]);
    }
    // 2^53 is 9007199254740992, the size from which a double can no longer tell every integer from
    // the next. Ids this large have to travel as JSON integers.
    EXPECT_EQ(deals[0]["order_id"].get<uint64_t>(), uint64_t{1} << 53);
    EXPECT_EQ(deals[0]["time_utc"], "2023-11-14T22:13:20Z");
    // The two signs take different routes from UTF-16: U+20AC is one unit and becomes three UTF-8
    // bytes, while U+1D11E is a pair of surrogates and becomes four.
    EXPECT_EQ(deals[0]["comment"], "\u20AC and \U0001D11E");

    // The tool lists every stored mail; the load only those not deleted, in the window.
    const json mails = InspectJson({App(), "mails", "--user", "alice"})["mails"];
    // The inbox leaves out the mail marked deleted, so one loaded mail stands against two listed
    // ones. The mail both show comes first in the tool's list, and the second is checked by its
    // literal values instead.
    std::vector<_E_MAIL> inbox;
    ASSERT_EQ(store->LoadEmails(inbox, kMailReference, 0), 1);
    ASSERT_EQ(mails.size(), 2u);
    ASSERT_EQ(inbox.size(), 1u);
    ExpectMailAsLoaded(mails[0], inbox[0]);
    // UINT64_MAX is 18446744073709551615, beyond what a signed 64-bit integer can hold. A tool
    // that printed the id as signed would show a negative number here.
    EXPECT_EQ(mails[0]["id"].get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(mails[1]["subject"], "Old news");
    EXPECT_EQ(mails[1]["deleted"], 1);

    const json layouts = InspectJson({App(), "layouts", "--user", "alice"})["layouts"];
    std::vector<_LayoutInfo> list;
    ASSERT_EQ(store->LoadUserAllLayoutBlobInfo(E_DB_CONFIG_TYPE{2}, list), 1);
    ASSERT_EQ(layouts.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(layouts[i]["name"], Utf8(list[i].strName));
        EXPECT_EQ(layouts[i]["index"].get<int>(), list[i].nIndex);
        EXPECT_EQ(layouts[i]["default"].get<int>(), list[i].nDefault);
        // The load is called with a null buffer for the length alone. The variable starts at 0 for
        // each layout, so a load that leaves it untouched cannot pass with the size of the layout
        // before it.
        int length = 0;
        store->LoadUserLayoutBlobInfo(E_DB_CONFIG_TYPE{2}, list[i].strName, nullptr, length);
        EXPECT_EQ(layouts[i]["size"].get<int>(), length);
    }

    // Alice's own set and the shared set are told apart by their contents. With --user the list
    // holds only her type 7 of three bytes, and without it only the shared type 1 of eight bytes.
    // A tool that mixed the two sets would list both entries.
    EXPECT_EQ(InspectJson({App(), "config", "--user", "alice"})["blobs"],
              json::parse(R"([{"type": 7, "size": 3}])"));
    EXPECT_EQ(InspectJson({App(), "config"})["blobs"], json::parse(R"([{"type": 1, "size": 8}])"));

    std::u16string article;
    ASSERT_EQ(store->LoadNews(u"n-1", article), 1);
    const json news = InspectJson({App(), "news"})["news"];
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]["content"], Utf8(article));

    int check = 0;
    float hand = 0;
    ASSERT_EQ(store->LoadDeaultHandInfo(u"10042", check, hand), 1);
    const json accounts = InspectJson({App(), "accounts"})["accounts"];
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]["check"].get<int>(), check);
    // This check and the next one catch different mistakes. The float nearest 0.1 widens to about
    // 0.10000000149 as a double. Printing that long form would still give the right float here,
    // but would fail the comparison with the double 0.1 below.
    EXPECT_EQ(accounts[0]["hand"].get<float>(), hand);
    EXPECT_EQ(accounts[0]["hand"].get<double>(), 0.1);  // the float's shortest decimal
    // Only the presence of a date is checked here. The exact text is compared in the test of the
    // other writer's installation.
    EXPECT_FALSE(accounts[0]["login_utc"].get<std::string>().empty());

    const json summary = InspectJson({App()});
    EXPECT_EQ(summary["users"].size(), 2u);
    // The key is the file label, a space and the table name, for example
    // "UserData/bob/ParamConfig.db ParamConfigBlob", because tables of the same name occur in the
    // files of both users.
    std::map<std::string, int> rows;
    for (const json& user : summary["users"]) {
        for (const json& file : user["files"]) {
            // A file that is not there has no integrity, encoding or tables to report, so these
            // are read only when it is present.
            if (file["present"].get<bool>()) {
                EXPECT_EQ(file["integrity"], "ok") << file["file"];
                EXPECT_EQ(file["encoding"], "UTF-16le") << file["file"];
                for (const json& table : file["tables"]) {
                    rows[file["file"].get<std::string>() + " " + table["name"].get<std::string>()] =
                        table["rows"].get<int>();
                }
            }
        }
    }
    // Indexing the map gives 0 for a key that was not recorded, so a missing table fails as 0
    // against 2. That is why the last check uses count instead: indexing could not tell an absent
    // table from an empty one.
    EXPECT_EQ(rows["UserData/alice/ParamConfig.db DealTable"], 2);
    EXPECT_EQ(rows["UserData/alice/Email.db EmailTable"], 2);
    EXPECT_EQ(rows["UserData/bob/ParamConfig.db ParamConfigBlob"], 1);
    EXPECT_EQ(rows.count("UserData/bob/Email.db EmailTable"), 0u);  // never made
}

// The tool finds the store's files where the connection table places them: the summary
// describes each, in the table's order and those not made yet as absent, a backup copies each
// one there is, and --out refuses each one, --force or not.
TEST_F(InspectTest, EveryFileOfTheConnectionTableIsFoundDescribedAndGuarded) {
    MakeStoreInstallation();
    std::vector<std::string> expected;
    // The empty string stands for the application directory itself, the other two for the users'
    // directories. Shared files first and then the users by name is also the order in which the
    // summary is flattened below.
    for (const std::string& home : {std::string(), Utf8(kUserDataDirectory) + "/alice/",
                                    Utf8(kUserDataDirectory) + "/bob/"}) {
        for (const ConnectionEntry& connection : kConnectionTable) {
            // The two conditions have to differ for a label to be made. For a user's file and an
            // empty home both are true, so it is skipped; with "UserData/alice/" only the first is
            // true, so it is added. A shared file behaves the other way round.
            if ((connection.directory == Directory::User) != home.empty()) {
                expected.push_back(home + Utf8(connection.fileName));
            }
        }
    }
    const json summary = InspectJson({App()});
    // The shared files and those of each user are joined into one list, so that position i
    // describes the same file as expected[i].
    std::vector<json> described(summary["files"].begin(), summary["files"].end());
    for (const json& user : summary["users"]) {
        described.insert(described.end(), user["files"].begin(), user["files"].end());
    }
    // The size has to match before the loop indexes the described files by the positions of the
    // expected ones. The whole summary is printed on failure, since a number alone would not tell
    // which file is missing.
    ASSERT_EQ(described.size(), expected.size()) << summary.dump(2);

    ScratchArea scratch;
    const std::filesystem::path copy = scratch.Path() / "copy";
    const json backup = InspectJson({App(), "backup", copy.string()});
    std::vector<std::string> present;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& label = expected[i];
        SCOPED_TRACE(label);
        EXPECT_EQ(described[i]["file"], label);
        const bool made = FileExists(App() + label);
        EXPECT_EQ(described[i]["present"], made);
        if (!made) {
            continue;
        }
        present.push_back(label);
        EXPECT_EQ(described[i]["integrity"], "ok");
        EXPECT_TRUE(FileExists((copy / os::PathOf(label)).string()));
        // The blob asked for exists, type 1 of the shared set, so the refusal can only come from
        // the destination. Missing data would end with status 1, not 2.
        const ProcessResult out =
            Inspect({App(), "config", "--type", "1", "--force", "--out", App() + label});
        EXPECT_EQ(out.status, 2);
        EXPECT_NE(out.err.find("is a store file"), std::string::npos) << out.err;
    }
    EXPECT_EQ(present.size(), 6u);  // bob has no Email.db
    std::vector<std::string> copied;
    for (const json& file : backup["files"]) {
        copied.push_back(file["file"].get<std::string>());
    }
    // The vectors are compared whole, so the backup has to report the same files in the same
    // order, without a file that is absent from the installation and without naming one twice.
    EXPECT_EQ(copied, present);
}

TEST_F(InspectTest, AnotherWritersFormsShowAsTheHostLoadsThem) {
    MakeOtherWritersInstallation();
    ASSERT_EQ(store->OpenDb(u"carol"), 1);

    // Leaving out --user works because there is one user to choose. With several the tool refuses
    // the command as a usage error.
    const json deals = InspectJson({App(), "deals"})["deals"];  // carol is the only user
    std::vector<st_Deal_Info_S> loaded;
    uint64_t last = 0;
    ASSERT_EQ(store->LoadDealInfo(0, last, loaded), 1);
    ASSERT_EQ(deals.size(), 1u);
    ASSERT_EQ(loaded.size(), 1u);
    ExpectDealAsLoaded(deals[0], loaded[0]);
    // Comparing with the load alone would pass if the store and the tool misread a value in the
    // same way. These literals fix what the other writer's values have to be read as.
    EXPECT_EQ(deals[0]["deal_id"].get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(deals[0]["time"].get<uint64_t>(), 1500000000u);
    EXPECT_EQ(deals[0]["type"].get<int>(), 44);

    const json mails = InspectJson({App(), "mails", "--user", "carol"})["mails"];
    std::vector<_E_MAIL> inbox;
    ASSERT_EQ(store->LoadEmails(inbox, kMailReference, 0), 1);
    ASSERT_EQ(mails.size(), 1u);
    ASSERT_EQ(inbox.size(), 1u);
    ExpectMailAsLoaded(mails[0], inbox[0]);
    EXPECT_EQ(mails[0]["body"], "hi");
    EXPECT_EQ(mails[0]["read"], 0);

    int check = 0;
    float hand = 0;
    ASSERT_EQ(store->LoadDeaultHandInfo(u"acct", check, hand), 1);
    const json accounts = InspectJson({App(), "accounts"})["accounts"];
    EXPECT_EQ(accounts[0]["check"].get<int>(), check);
    // JSON has no number for infinity, so the tool writes the string "inf", and the value is
    // compared as text rather than read as a float.
    EXPECT_TRUE(std::isinf(hand));
    EXPECT_EQ(accounts[0]["hand"], "inf");
    EXPECT_EQ(accounts[0]["login_utc"], "2020-09-13T12:26:40Z");

    const json summary = InspectJson({App()});
    EXPECT_EQ(summary["files"][0]["file"], "DefaultParamConfig.db");
    // An absent file keeps its place at the front of the list, so the other writer's file is still
    // found at index 1. Its UTF-8 encoding is reported as it is, unlike the UTF-16le of the files
    // the store makes.
    EXPECT_EQ(summary["files"][0]["present"], false);
    EXPECT_EQ(summary["files"][1]["encoding"], "UTF-8");
    EXPECT_EQ(summary["files"][1]["integrity"], "ok");
}

// Without --user, deals and mails read the only user, layouts and config the shared default
// set; a file the store has not made yet lists as empty, as the host's loads find nothing in it,
// with a note on stderr.
TEST_F(InspectTest, AnAbsentFileListsAsEmptyWithANote) {
    MakeOtherWritersInstallation();  // no DefaultParamConfig.db
    for (const char* command : {"layouts", "config"}) {
        SCOPED_TRACE(command);
        const ProcessResult result = Inspect({App(), command, "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        const json listed = json::parse(result.out, nullptr, false);
        EXPECT_EQ(listed["file"], "DefaultParamConfig.db") << result.out;
        EXPECT_EQ(listed[command == std::string("layouts") ? "layouts" : "blobs"], json::array());
        EXPECT_NE(result.err.find("DefaultParamConfig.db: no such file"), std::string::npos)
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    std::filesystem::remove(os::PathOf(App() + "UserData/carol/Email.db"));
    const ProcessResult mails = Inspect({App(), "mails"});  // carol, the only user
    EXPECT_EQ(mails.status, 0) << mails.err;
    EXPECT_NE(mails.out.find("(none)"), std::string::npos) << mails.out;
    EXPECT_NE(mails.err.find("UserData/carol/Email.db: no such file"), std::string::npos)
        << mails.err;
    // A type asked for is still not there.
    EXPECT_EQ(Inspect({App(), "config", "--type", "1"}).status, 1);
    EXPECT_FALSE(FileExists(App() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)));
    EXPECT_FALSE(FileExists(App() + "UserData/carol/Email.db"));
}

TEST_F(InspectTest, TextOutputIsAlignedWithUtcDatesBesideRawTimes) {
    MakeStoreInstallation();
    const ProcessResult summary = Inspect({App()});
    ASSERT_EQ(summary.status, 0) << summary.err;
    std::istringstream lines(summary.out);
    std::string line;
    std::getline(lines, line);  // the title
    std::getline(lines, line);
    // This is the column just past the header word. If "bytes" began at column 40, the value would
    // be 45: every size has to put its last character at 44 and a blank at 45.
    const std::size_t bytesEnd = line.find("bytes") + 5;
    int files = 0;
    // The loop ends at the first line that is not indented and leaves it in the variable, which is
    // how the line of users can be checked after the loop.
    while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
        ++files;
        ASSERT_GT(line.size(), bytesEnd) << line;
        EXPECT_NE(line[bytesEnd - 1], ' ') << line;  // sizes end under the header's end
        EXPECT_EQ(line[bytesEnd], ' ') << line;
    }
    EXPECT_EQ(files, 7);  // every file, the ones not made yet included
    EXPECT_EQ(line, "users: alice, bob");

    const ProcessResult deals = Inspect({App(), "deals", "--user", "alice"});
    ASSERT_EQ(deals.status, 0) << deals.err;
    EXPECT_NE(deals.out.find("1700000000  2023-11-14T22:13:20Z"), std::string::npos) << deals.out;
    // A text with a line break stays on its row.
    EXPECT_NE(deals.out.find("line 1\\nline 2"), std::string::npos) << deals.out;
    // The escaped line break is what keeps this at four. Printed raw, the comment of two lines
    // would add a fifth line and break the table.
    EXPECT_EQ(std::count(deals.out.begin(), deals.out.end(), '\n'), 4);  // title, header, 2 rows
}

TEST_F(InspectTest, ConfigOutWritesExactlyTheStoredBytes) {
    MakeStoreInstallation();
    ScratchArea scratch;
    const std::string out = (scratch.Path() / "type7.bin").string();
    const ProcessResult result =
        Inspect({App(), "config", "--user", "alice", "--type", "7", "--out", out});
    ASSERT_EQ(result.status, 0) << result.err;
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("\x00\xFF\x10", 3));
    // It prints what it wrote and nothing of the listing; with --json one document says so.
    EXPECT_EQ(result.out, "wrote 3 bytes to " + out + "\n");
    const json wrote =
        InspectJson({App(), "config", "--user", "alice", "--type", "7", "--force", "--out", out});
    EXPECT_EQ(wrote["out"], out);
    EXPECT_EQ(wrote["bytes"], 3);
    EXPECT_EQ(wrote["type"], 7);
    EXPECT_EQ(wrote["file"], "UserData/alice/ParamConfig.db");
    EXPECT_FALSE(wrote.contains("blobs")) << wrote.dump();
}

// An installation and a user named beyond ASCII reach the tool unchanged through its command
// line, its file opens, its output and what it writes, as UTF-16 does on Windows.
TEST_F(InspectTest, AnInstallationAndAUserNamedBeyondAscii) {
    const std::u16string user = u"J\u00FCrgen-\u7528\u6237";
    ASSERT_EQ(store->OpenDb(user.c_str()), 1);
    std::vector<st_Deal_Info_S> deals(1);
    deals[0].deal_id = 7;
    deals[0].symbol = u"\u20AC \U0001D11E EUR";
    ASSERT_EQ(store->SaveDealInfo(&deals), 1);
    ASSERT_EQ(store->SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE{2}, u"\u00C9cran", 0, 1, "ab", 2), 1);
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{7}, "\x01\x02", 2), 1);
    CVaultry::ReleaseInstance();
    store = CVaultry::GetInstance();

    ScratchArea scratch;
    const std::filesystem::path app = scratch.Path() / os::PathOf("Caf\u00E9 \u30C6\u30B9\u30C8");
    std::filesystem::create_directory(app);
    const std::filesystem::path self = os::PathOf(os::ExecutablePath()).filename();
    for (const auto& entry : std::filesystem::directory_iterator(os::PathOf(App()))) {
        if (entry.path().filename() != self) {
            std::filesystem::copy(entry.path(), app / entry.path().filename(),
                                  std::filesystem::copy_options::recursive);
        }
    }
    const std::string appDir = app.u8string();
    const std::string name = Utf8(user);

    const json summary = InspectJson({appDir});
    EXPECT_EQ(summary["app_dir"], appDir);
    ASSERT_EQ(summary["users"].size(), 1u);
    EXPECT_EQ(summary["users"][0]["name"], name);
    for (const std::vector<std::string>& chosen :
         std::vector<std::vector<std::string>>{{"deals", "--user", name}, {"deals"}}) {
        std::vector<std::string> args{appDir};
        args.insert(args.end(), chosen.begin(), chosen.end());
        const json listed = InspectJson(args);
        EXPECT_EQ(listed["user"], name);
        ASSERT_EQ(listed["deals"].size(), 1u);
        EXPECT_EQ(listed["deals"][0]["symbol"], "\u20AC \U0001D11E EUR");
    }
    const json layouts = InspectJson({appDir, "layouts", "--user", name})["layouts"];
    ASSERT_EQ(layouts.size(), 1u);
    EXPECT_EQ(layouts[0]["name"], "\u00C9cran");

    const std::filesystem::path blob = scratch.Path() / os::PathOf("bl\u00F6b-\u7528.bin");
    const ProcessResult written =
        Inspect({appDir, "config", "--user", name, "--type", "7", "--out", blob.u8string()});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(ReadFile(blob.u8string()), "\x01\x02");
    EXPECT_NE(written.out.find("wrote 2 bytes to " + blob.u8string()), std::string::npos)
        << written.out;

    const std::filesystem::path copy = scratch.Path() / os::PathOf("Sauvegarde \u00E9");
    const ProcessResult backup = Inspect({appDir, "backup", copy.u8string()});
    ASSERT_EQ(backup.status, 0) << backup.err;
    EXPECT_TRUE(
        FileExists((copy / "UserData" / os::PathOf(name) / FileName(VAULTRY_FILE_USER_PARAM_CONFIG))
                       .u8string()));

    const ProcessResult text = Inspect({appDir});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Installation " + appDir + "\n", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("users: " + name + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("UserData/" + name + "/ParamConfig.db"), std::string::npos) << text.out;
}

// Every command, beside a client holding a write transaction open: each still reads (the last
// committed state), and neither bytes nor times nor the set of files change.
TEST_F(InspectTest, ReadingChangesNothingAndWorksBesideAnOpenWriteTransaction) {
    MakeStoreInstallation();
    CVaultry::ReleaseInstance();
    Db writer(App() + "UserData/alice/ParamConfig.db");
    // "Begin immediate" takes SQLite's write lock at once, yet in the rollback-journal mode
    // readers may still read until the writer commits. The insert stays uncommitted through all
    // the commands below.
    writer.Exec("begin immediate; insert into DealTable (deal_id, time) values (1003, 1);");
    ScratchArea scratch;
    // The snapshot is taken after the transaction has begun, so the writer's own journal is part
    // of the state before and does not count as a change made by the tool.
    const TreeSnapshot before = SnapshotTree(App());
    const std::vector<std::vector<std::string>> commands = {
        {App()},
        {App(), "deals", "--user", "alice"},
        {App(), "mails", "--user", "alice"},
        {App(), "layouts", "--user", "alice"},
        {App(), "layouts"},
        {App(), "config", "--user", "bob"},
        {App(), "config", "--user", "alice", "--type", "7", "--force", "--out",
         (scratch.Path() / "blob").string()},
        {App(), "news"},
        {App(), "accounts"},
        {App(), "backup", (scratch.Path() / "copy").string()}};
    for (const std::vector<std::string>& command : commands) {
        // Each command runs twice on the same scratch area. The second export finds the blob of
        // the first, which is why that command carries --force.
        for (const bool asJson : {false, true}) {
            std::vector<std::string> args = command;
            if (asJson) {
                args.push_back("--json");
            }
            // The backup is recognised by its destination, read from the command because --json
            // may already follow it in the arguments. Each form gets its own directory,
            // "copy-text" or "copy-json", since the tool refuses a destination that is not empty.
            if (command.back().find("copy") != std::string::npos) {
                args[2] += asJson ? "-json" : "-text";
            }
            const ProcessResult result = Inspect(args);
            EXPECT_EQ(result.status, 0) << args[1] << ": " << result.err;
        }
    }
    // What would be created on first use by the store is not created by the tool.
    EXPECT_EQ(Inspect({App(), "mails", "--user", "bob"}).status, 0);
    EXPECT_EQ(Inspect({App(), "deals", "--user", "nobody"}).status, 1);
    EXPECT_EQ(Changes(before, SnapshotTree(App())), "");

    const json deals = InspectJson({App(), "deals", "--user", "alice"})["deals"];
    EXPECT_EQ(deals.size(), 2u);  // the open transaction's deal is not committed
    // The commit shows that the earlier count of 2 came from isolation and not from a lost insert:
    // the same query now finds the two stored deals and the new one.
    writer.Exec("commit;");
    EXPECT_EQ(InspectJson({App(), "deals", "--user", "alice"})["deals"].size(), 3u);
}

TEST_F(InspectTest, BackupIsOneCommittedStateWhileAClientWrites) {
    MakeStoreInstallation();
    CVaultry::ReleaseInstance();
    // The writer commits deals in pairs; a consistent copy holds an even number of them.
    std::atomic<bool> stop{false};
    std::atomic<int> pairs{0};
    std::thread client([&] {
        Db writer(App() + "UserData/alice/ParamConfig.db");
        // The ids advance by two, so the pairs are 2000 and 2001, then 2002 and 2003, and no
        // insert repeats an id. The counter rises only after the commit, so it never counts a pair
        // that is still open.
        for (int id = 2000; !stop; id += 2) {
            writer.Exec("begin; insert into DealTable (deal_id, time) values (" +
                        std::to_string(id) +
                        ", 1); insert into DealTable (deal_id, time) values (" +
                        std::to_string(id + 1) + ", 1); commit;");
            ++pairs;
        }
    });
    ScratchArea scratch;
    for (int copy = 0; copy < 3; ++copy) {
        // The waits are for 5, 10 and 15 pairs, so each backup starts after new commits and while
        // the client keeps writing. Without them all three copies could be made before the first
        // pair.
        while (pairs < 5 * (copy + 1)) {
            std::this_thread::yield();
        }
        const std::filesystem::path target = scratch.Path() / std::to_string(copy);
        const json result = InspectJson({App(), "backup", target.string()});
        ASSERT_EQ(result["files"].size(), 6u);  // bob has no Email.db
        for (const json& file : result["files"]) {
            EXPECT_EQ(file["integrity"], "ok") << file["file"];
        }
        Db copied((target / "UserData/alice/ParamConfig.db").string(), true);
        // The installation starts with two deals and each commit adds two, so every committed
        // state is even. After three pairs it holds 8; a copy that caught half of the next pair
        // would hold 9.
        const int deals = std::stoi(copied.Scalar("select count(*) from DealTable;"));
        EXPECT_GE(deals, 2);
        EXPECT_EQ(deals % 2, 0) << deals;
        EXPECT_EQ(copied.Scalar("pragma encoding;"), "UTF-16le");
    }
    // The client looks at the flag only between transactions, so it finishes the pair it is
    // writing before the join returns.
    stop = true;
    client.join();
}

}  // namespace
}  // namespace vaultry::test
