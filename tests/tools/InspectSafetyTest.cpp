// vaultry-inspect at the edges an installation does not announce: links that lead a write into
// the store, texts and paths that are not plain UTF-8, a write-ahead-log file, and what lies at a
// store path when it is not a healthy store file. The tool never writes into the store, its JSON
// is always a document, and it leaves nothing behind.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>

#include "platform/Platform.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/platform/TestPlatform.h"
#include "tests/tools/Installations.h"
#include "tests/tools/ToolProcess.h"

namespace vaultry::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

// Every case runs against the same installation; one whose links this system cannot make is
// skipped and counted.
struct WriteCase {
    const char* what;
    std::function<bool(const fs::path& scratch)> prepare;  // false: cannot be formed here
    std::vector<std::string> args;  // "APP" and "SCRATCH" stand for the two directories
    int status;
    const char* message;
};

TEST_F(InspectTest, OutAndBackupNeverReachTheStoreThroughLinks) {
    MakeStoreInstallation();
    ScratchArea scratch;
    const fs::path app = os::PathOf(App());
    // UserData lies elsewhere and is linked back, as it may be when it was moved to another
    // volume; every store file is read through the link.
    const fs::path moved = scratch.Path() / "UserData";
    fs::rename(app / "UserData", moved);
    std::error_code error;
    fs::create_directory_symlink(moved, app / "UserData", error);
    const bool links = !error;
    if (!links) {
        fs::rename(moved, app / "UserData");
    }
    WriteFile((scratch.Path() / "existing").string(), "keep");
    const WriteCase cases[] = {
        {"a user's file through the linked UserData",
         [&](const fs::path&) { return links; },
         {"APP", "config", "--user", "alice", "--type", "7", "--out",
          "APP/UserData/alice/ParamConfig.db"},
         2,
         "is a store file"},
        {"the same with --force",
         [&](const fs::path&) { return links; },
         {"APP", "config", "--user", "alice", "--type", "7", "--force", "--out",
          "APP/UserData/alice/ParamConfig.db"},
         2,
         "--force or not"},
        {"a new file in a user's directory through the linked UserData",
         [&](const fs::path&) { return links; },
         {"APP", "config", "--type", "1", "--out", "APP/UserData/alice/blob"},
         2,
         "application directory"},
        {"a backup into the linked UserData",
         [&](const fs::path&) { return links; },
         {"APP", "backup", "APP/UserData/copy"},
         2,
         "application directory"},
        {"a backup into UserData through its real path",
         [&](const fs::path&) { return links; },
         {"APP", "backup", "SCRATCH/UserData/copy"},
         2,
         "application directory"},
        {"a hard link to a shared store file",
         [&](const fs::path& area) {
             fs::create_hard_link(app / FileName(VAULTRY_FILE_NEWS), area / "hard.db", error);
             return !error;
         },
         {"APP", "config", "--type", "1", "--force", "--out", "SCRATCH/hard.db"},
         2,
         "is a store file"},
        {"a symbolic link to a store file",
         [&](const fs::path& area) {
             fs::create_symlink(app / FileName(VAULTRY_FILE_ACCOUNT), area / "soft.db", error);
             return !error;
         },
         {"APP", "config", "--type", "1", "--force", "--out", "SCRATCH/soft.db"},
         2,
         "is a store file"},
        {"a link to nothing that would create a file in the installation",
         [&](const fs::path& area) {
             fs::create_symlink(app / "new.bin", area / "dangling", error);
             return !error;
         },
         {"APP", "config", "--type", "1", "--out", "SCRATCH/dangling"},
         2,
         "link to nothing"},
        {"a directory linked to the application directory",
         [&](const fs::path& area) {
             fs::create_directory_symlink(app, area / "app-link", error);
             return !error;
         },
         {"APP", "config", "--type", "1", "--out", "SCRATCH/app-link/blob"},
         2,
         "application directory"},
        {"an existing file elsewhere, without --force",
         [&](const fs::path&) { return true; },
         {"APP", "config", "--type", "1", "--out", "SCRATCH/existing"},
         2,
         "--force"},
    };
    auto storeState = [&] {
        TreeSnapshot state = SnapshotTree(app);
        if (links) {
            for (const auto& [name, content] : SnapshotTree(moved)) {
                state["UserData/" + name] = content;
            }
        }
        return state;
    };
    int skipped = 0;
    for (const WriteCase& write : cases) {
        SCOPED_TRACE(write.what);
        if (!write.prepare(scratch.Path())) {
            ++skipped;
            continue;
        }
        const TreeSnapshot before = storeState();
        std::vector<std::string> args;
        for (std::string arg : write.args) {
            for (const auto& [name, path] :
                 {std::pair<std::string, fs::path>{"APP", app}, {"SCRATCH", scratch.Path()}}) {
                if (arg == name) {
                    arg = path.string();
                } else if (arg.rfind(name + "/", 0) == 0) {
                    arg = (path / arg.substr(name.size() + 1)).string();
                }
            }
            args.push_back(arg);
        }
        const ProcessResult result = Inspect(args);
        EXPECT_EQ(result.status, write.status) << result.out << result.err;
        EXPECT_NE(result.err.find(write.message), std::string::npos) << result.err;
        EXPECT_EQ(Changes(before, storeState()), "");
    }
    EXPECT_EQ(ReadFile((scratch.Path() / "existing").string()), "keep");
    if (skipped > 0) {
        std::cout << "[ SKIPPED  ] " << skipped << " cases this system cannot form\n";
    }

    // Elsewhere, --force replaces an existing file.
    const ProcessResult forced = Inspect({App(), "config", "--type", "1", "--force", "--out",
                                          (scratch.Path() / "existing").string()});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFile((scratch.Path() / "existing").string()), "defaults");
    EXPECT_EQ(InspectJson({App()})["users"].size(), 2u);  // no user "copy" was added
}

// The journal beside a file in the middle of a transaction is refused like the file itself.
TEST_F(InspectTest, OutRefusesAJournalBesideAStoreFile) {
    MakeStoreInstallation();
    ScratchArea scratch;
    Db writer(App() + "UserData/bob/ParamConfig.db");
    writer.Exec("begin; insert into ParamConfigBlob values (8, x'00');");
    const std::string journal = App() + "UserData/bob/ParamConfig.db-journal";
    ASSERT_TRUE(FileExists(journal));
    const fs::path link = scratch.Path() / "journal";
    std::error_code error;
    fs::create_hard_link(os::PathOf(journal), link, error);
    if (error) {
        GTEST_SKIP() << "this system makes no hard links: " << error.message();
    }
    const std::string before = ReadFile(journal);
    const ProcessResult result =
        Inspect({App(), "config", "--type", "1", "--force", "--out", link.string()});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("is a store file"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(journal), before);
    writer.Exec("rollback;");
}

// Every string of a JSON document as Python's json module reads it (it accepts every escape
// JSON allows, a lone surrogate's included), each as its UTF-16 units; empty when the text is no
// JSON document. Python stands for any other reader of the tool's output.
std::vector<std::u16string> JsonStrings(const std::string& document, const fs::path& scratch) {
    const fs::path file = scratch / "document.json";
    WriteFile(file.string(), document);
    const char* script =
        "import json, sys\n"
        "def walk(value):\n"
        "    if isinstance(value, str):\n"
        "        print(value.encode('utf-16-be', 'surrogatepass').hex())\n"
        "    elif isinstance(value, list):\n"
        "        for item in value: walk(item)\n"
        "    elif isinstance(value, dict):\n"
        "        for key, item in value.items(): walk(key); walk(item)\n"
        "walk(json.load(open(sys.argv[1], encoding='utf-8')))\n";
    const ProcessResult python = RunProcess(kPython, {"-c", script, file.string()});
    EXPECT_EQ(python.status, 0) << python.err;
    std::vector<std::u16string> strings;
    std::istringstream lines(python.out);
    for (std::string line; std::getline(lines, line);) {
        std::u16string units;
        for (std::size_t i = 0; i + 4 <= line.size(); i += 4) {
            units.push_back(static_cast<char16_t>(std::stoul(line.substr(i, 4), nullptr, 16)));
        }
        strings.push_back(units);
    }
    return strings;
}

bool Holds(const std::vector<std::u16string>& strings, const std::u16string& wanted) {
    return std::find(strings.begin(), strings.end(), wanted) != strings.end();
}

TEST_F(InspectTest, JsonIsADocumentForLoneSurrogatesAndPathsThatAreNotUtf8) {
    // Under Wine the host's Python is no program that Windows can start.
    if (os::kWindows || !FileExists(kPython)) {
        GTEST_SKIP() << "no " << kPython << " to read the documents with";
    }
    MakeStoreInstallation();
    // Units the store keeps as they came: the lone surrogates that the POSIX path form uses for
    // bytes (U+DC80 to U+DCFF), others, and a pair.
    const std::u16string odd = {u'a', 0xDC80, u'b', 0xDCFF, 0xD800, u'c', 0xDFFF, 0xD834, 0xDD1E};
    ASSERT_EQ(store->OpenDb(u"alice"), 1);
    ASSERT_EQ(store->SaveNews(u"odd", odd), 1);
    std::vector<st_Deal_Info_S> deals(1);
    deals[0].deal_id = 3000;
    deals[0].comment = odd;
    deals[0].symbol = std::u16string(1, char16_t{0xDCE9});
    ASSERT_EQ(store->SaveDealInfo(&deals), 1);
    ASSERT_EQ(store->SavUserLayoutBlobInfo(E_DB_CONFIG_TYPE{2}, odd.c_str(), 2, 0, "x", 1), 1);
    CVaultry::ReleaseInstance();
    store = CVaultry::GetInstance();

    ScratchArea scratch;
    // On POSIX a directory name is bytes: one that is not UTF-8, as a Latin-1 system makes it.
    const std::string name = os::kWindows ? "inst\xC3\xA9" : "inst\xE9";
    const fs::path app = scratch.Path() / os::PathOf(name);
    fs::create_directory(app);
    for (const fs::directory_entry& entry : fs::directory_iterator(os::PathOf(App()))) {
        if (entry.path().filename() != os::PathOf(os::ExecutablePath()).filename()) {
            fs::copy(entry.path(), app / entry.path().filename(), fs::copy_options::recursive);
        }
    }
    const std::u16string appUnits = platform::FromFileSystemPath(app.u8string());

    const std::vector<std::vector<std::string>> commands = {{},
                                                            {"deals", "--user", "alice"},
                                                            {"news"},
                                                            {"layouts", "--user", "alice"},
                                                            {"config", "--user", "alice"},
                                                            {"mails", "--user", "alice"},
                                                            {"accounts"}};
    for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> args{app.u8string()};
        args.insert(args.end(), command.begin(), command.end());
        args.push_back("--json");
        const ProcessResult result = Inspect(args);
        SCOPED_TRACE(command.empty() ? "summary" : command[0]);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::u16string> strings = JsonStrings(result.out, scratch.Path());
        ASSERT_FALSE(strings.empty()) << result.out;
        EXPECT_TRUE(Holds(strings, appUnits)) << result.out;
        if (command.empty()) {
            EXPECT_TRUE(Holds(strings, u"UserData/alice/ParamConfig.db"));
        } else if (command[0] == "deals") {
            EXPECT_TRUE(Holds(strings, odd)) << result.out;
            EXPECT_TRUE(Holds(strings, std::u16string(1, char16_t{0xDCE9}))) << result.out;
        } else if (command[0] == "news" || command[0] == "layouts") {
            EXPECT_TRUE(Holds(strings, odd)) << result.out;
        }
    }
    // The text listing shows what it showed before: the path form of each unit.
    const ProcessResult text = Inspect({app.u8string(), "news"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(Utf8(odd)), std::string::npos) << text.out;
    const ProcessResult summary = Inspect({app.u8string()});
    EXPECT_EQ(summary.out.rfind("Installation " + app.u8string() + "\n", 0), 0u) << summary.out;
}

TEST_F(InspectTest, AWriteAheadLogFileIsReadWithNothingLeftBeside) {
    MakeStoreInstallation();
    const std::string file = App() + "UserData/alice/ParamConfig.db";
    {
        // Another writer puts the file into the one journal mode that stays with the file; its
        // last close takes the log and index away.
        Db other(file);
        EXPECT_EQ(other.Scalar("pragma journal_mode = wal;"), "wal");
    }
    ASSERT_FALSE(FileExists(file + "-wal"));
    ScratchArea scratch;
    const TreeSnapshot before = SnapshotTree(os::PathOf(App()));
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {App()},
             {App(), "deals", "--user", "alice"},
             {App(), "layouts", "--user", "alice"},
             {App(), "config", "--user", "alice"},
             {App(), "backup", (scratch.Path() / "b").string()}}) {
        const ProcessResult result = Inspect(command);
        EXPECT_EQ(result.status, 0) << command.back() << ": " << result.err;
    }
    EXPECT_EQ(InspectJson({App(), "deals", "--user", "alice"})["deals"].size(), 2u);
    EXPECT_EQ(Changes(before, SnapshotTree(os::PathOf(App()))), "");

    // Beside a writer that holds the file open, the committed transactions in its log show,
    // and the log and index are the writer's own: nothing else appears.
    Db writer(file);
    writer.Exec("insert into DealTable (deal_id, time) values (1003, 1);");
    ASSERT_TRUE(FileExists(file + "-wal"));
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& [name, content] : SnapshotTree(os::PathOf(App()))) {
            found.push_back(name);
        }
        return found;
    };
    const std::vector<std::string> present = names();
    EXPECT_EQ(InspectJson({App(), "deals", "--user", "alice"})["deals"].size(), 3u);
    EXPECT_EQ(Inspect({App()}).status, 0);
    EXPECT_EQ(names(), present);
}

// What lies at a store path, when it is not a healthy store file, is named for what it is.
TEST_F(InspectTest, WhatLiesAtAStorePathIsNamed) {
    MakeStoreInstallation();
    const std::string app = App();
    ASSERT_TRUE(std::filesystem::remove(os::PathOf(app + FileName(VAULTRY_FILE_NEWS))));
    ASSERT_TRUE(MakeDirectory(app + FileName(VAULTRY_FILE_NEWS)));
    WriteFile(app + FileName(VAULTRY_FILE_ACCOUNT), std::string(4096, 'x'));

    // An interrupted writer: the file holds part of a transaction and its journal the pages
    // before it.
    ScratchArea scratch;
    PlantHotJournal(app + "UserData/alice/ParamConfig.db", scratch.Path());
    // A write-ahead log holding a committed transaction, without the index a reader would have
    // to create to read it.
    const std::string bob = app + "UserData/bob/ParamConfig.db";
    const std::string logged = (scratch.Path() / "logged.db").string();
    fs::copy_file(os::PathOf(bob), os::PathOf(logged));
    {
        Db writer(logged);
        EXPECT_EQ(writer.Scalar("pragma journal_mode = wal;"), "wal");
        writer.Exec("insert into ParamConfigBlob values (8, x'08');");
        ASSERT_GT(FileSize(logged + "-wal"), 0);
        fs::remove(os::PathOf(bob));
        fs::copy_file(os::PathOf(logged), os::PathOf(bob));
        fs::copy_file(os::PathOf(logged + "-wal"), os::PathOf(bob + "-wal"));
    }

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{app, "news"}, "News.db: a directory, not a store file"},
        {{app, "accounts"}, "Account.db: not a database the store can read (SQLITE_NOTADB[26]"},
        {{app, "deals", "--user", "alice"},
         "UserData/alice/ParamConfig.db: an interrupted writer's journal lies beside it; the "
         "store rolls this back when it next opens it"},
        {{app, "config", "--user", "bob"},
         "UserData/bob/ParamConfig.db: its write-ahead log lies beside it without its index"},
    };
    const TreeSnapshot before = SnapshotTree(os::PathOf(app));
    for (const Case& error : cases) {
        SCOPED_TRACE(error.args[1]);
        const ProcessResult result = Inspect(error.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(error.message), std::string::npos) << result.err;
    }
    const ProcessResult summary = Inspect({app});
    EXPECT_EQ(summary.status, 1);
    EXPECT_EQ(summary.out.find("18446744073709551615"), std::string::npos) << summary.out;
    for (const Case& error : cases) {
        EXPECT_NE(summary.out.find(error.message), std::string::npos) << summary.out;
    }
    EXPECT_EQ(Changes(before, SnapshotTree(os::PathOf(app))), "");

    // What the tool said of the journal holds: the store rolls the transaction back.
    ASSERT_EQ(store->OpenDb(u"alice"), 1);
    std::vector<st_Deal_Info_S> deals;
    uint64_t last = 0;
    ASSERT_EQ(store->LoadDealInfo(0, last, deals), 1);
    EXPECT_EQ(deals.size(), 2u);
    // And the store reads the log in.
    ASSERT_EQ(store->OpenDb(u"bob"), 1);
    int length = 0;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{8}, nullptr, length), 1);
    EXPECT_EQ(length, 1);
    CVaultry::ReleaseInstance();
    store = CVaultry::GetInstance();
    EXPECT_EQ(InspectJson({app, "deals", "--user", "alice"})["deals"].size(), 2u);
}

}  // namespace
}  // namespace vaultry::test
