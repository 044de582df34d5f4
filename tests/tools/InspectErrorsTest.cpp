// What the tool says when it cannot show what was asked: one line on stderr naming the cause,
// nothing on stdout, and the exit status 1 (no such data) or 2 (usage); never a crash. A failed
// backup leaves nothing behind.
#include <algorithm>
#include <filesystem>

#include "tests/support/faults/FileHold.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/platform/TestPlatform.h"
#include "tests/tools/Installations.h"
#include "tests/tools/ToolProcess.h"

namespace vaultry::test {
namespace {

struct ErrorCase {
    const char* what;
    std::vector<std::string> args;  // "APP" stands for the application directory
    int status;
    const char* message;  // a part of the one line
};

TEST_F(InspectTest, RefusalsAreOneLineWithTheirExitStatus) {
    MakeStoreInstallation();
    // A foreign file where News.db belongs, and Email.db of a user holding a table of another
    // shape: they fail the commands that read them, and no other.
    WriteFile(App() + FileName(VAULTRY_FILE_NEWS), std::string(4096, 'x'));
    std::filesystem::create_directories(App() + "UserData/dave");
    {
        Db other(App() + "UserData/dave/Email.db");
        other.Exec("create table EmailTable (Id, Subject);");
    }
    ScratchArea scratch;
    std::filesystem::create_directories(scratch.Path() / "full");
    WriteFile((scratch.Path() / "full" / "x").string(), "x");
    const ErrorCase cases[] = {
        {"no application directory given", {}, 2, "APP_DIR is required"},
        {"an unknown command", {"APP", "trades"}, 2, "trades"},
        {"an unknown option", {"APP", "deals", "--users", "alice"}, 2, "--users"},
        {"a directory that does not exist", {"APP/missing"}, 1, "no such directory"},
        {"a directory without store files", {"APP/UserData/alice/.."}, 1, "no Vaultry files"},
        {"a user name that leaves UserData",
         {"APP", "deals", "--user", "../alice"},
         2,
         "not a user name the store accepts"},
        {"a user name with a separator", {"APP", "deals", "--user", "a/b"}, 2, "a/b"},
        {"a user name of dots", {"APP", "mails", "--user", ".."}, 2, "not a user name"},
        {"a user without a directory", {"APP", "deals", "--user", "zed"}, 1, "no user zed"},
        {"deals of several users, none chosen", {"APP", "deals"}, 2, "needs --user NAME"},
        {"--user with a shared file", {"APP", "news", "--user", "alice"}, 2, "does not apply"},
        {"--out without --type", {"APP", "config", "--out", "x"}, 2, "--type"},
        {"a type that is not stored", {"APP", "config", "--type", "99"}, 1, "type 99"},
        {"a type that is no number", {"APP", "config", "--type", "seven"}, 2, "seven"},
        {"--out into the application directory",
         {"APP", "config", "--type", "1", "--out", "APP/blob"},
         2,
         "application directory"},
        {"a foreign file", {"APP", "news"}, 1, "News.db: not a database"},
        {"a table of another shape", {"APP", "mails", "--user", "dave"}, 1, "another shape"},
        {"a backup into the application directory",
         {"APP", "backup", "APP/copy"},
         2,
         "application directory"},
        {"a backup into a directory in use",
         {"APP", "backup", (scratch.Path() / "full").string()},
         2,
         "not an empty directory"},
        {"a backup without a destination", {"APP", "backup"}, 2, "DEST_DIR"},
    };
    const std::string app = App().substr(0, App().size() - 1);
    for (const ErrorCase& error : cases) {
        SCOPED_TRACE(error.what);
        std::vector<std::string> args;
        for (std::string arg : error.args) {
            if (arg.rfind("APP", 0) == 0) {
                arg = app + arg.substr(3);
            }
            args.push_back(arg);
        }
        const ProcessResult result = Inspect(args);
        EXPECT_EQ(result.status, error.status) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("vaultry-inspect: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(error.message), std::string::npos) << result.err;
    }
    EXPECT_FALSE(FileExists(App() + "copy"));
    EXPECT_FALSE(FileExists(App() + "blob"));
}

// The summary still reports the files it can read, marks the foreign one, and fails.
TEST_F(InspectTest, SummaryReportsAForeignFileAndFails) {
    MakeStoreInstallation();
    WriteFile(App() + FileName(VAULTRY_FILE_NEWS), std::string(4096, 'x'));
    const ProcessResult result = Inspect({App()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("News.db: not a database"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("UserData/alice/Email.db"), std::string::npos) << result.out;
}

// A file another program holds without sharing (a scanner, a backup program) is fine, only not
// now: the tool says so, where a file that is no database keeps its own text.
TEST_F(InspectTest, AFileAnotherProgramHoldsIsInUseNotForeign) {
    if (!os::kWindows) {
        GTEST_SKIP() << "POSIX has no sharing modes";
    }
    MakeStoreInstallation();
    FileHold hold;
    ASSERT_TRUE(hold.Start(App() + FileName(VAULTRY_FILE_NEWS), false));
    const ProcessResult held = Inspect({App(), "news"});
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("News.db: in use by another program: try again"), std::string::npos)
        << held.err;
    const ProcessResult summary = Inspect({App()});
    EXPECT_EQ(summary.status, 1);
    EXPECT_NE(summary.out.find("News.db: in use by another program: try again"), std::string::npos)
        << summary.out;
    hold.Release();
    const ProcessResult free = Inspect({App(), "news"});
    EXPECT_EQ(free.status, 0) << free.err;
}

// A backup that fails part-way, at the last file it copies, leaves its destination as it found
// it (absent, or an empty directory), so the same command works once the file can be read. The
// file fails as held by another program on Windows, and as no database elsewhere.
TEST_F(InspectTest, AFailedBackupLeavesItsDestinationAsItFoundIt) {
    MakeStoreInstallation();
    const std::string last = App() + "UserData/bob/ParamConfig.db";
    const std::string original = ReadFile(last);
    ASSERT_FALSE(original.empty());
    ScratchArea scratch;
    const std::filesystem::path absent = scratch.Path() / "new" / "copy";
    const std::filesystem::path empty = scratch.Path() / "empty";
    std::filesystem::create_directory(empty);
    for (const std::filesystem::path& destination : {absent, empty}) {
        SCOPED_TRACE(destination.string());
        {
            FileHold hold;
            if (os::kWindows) {
                ASSERT_TRUE(hold.Start(last, false));
            } else {
                WriteFile(last, std::string(4096, 'x'));
            }
            const ProcessResult failed = Inspect({App(), "backup", destination.string()});
            EXPECT_EQ(failed.status, 1);
            EXPECT_NE(failed.err.find("UserData/bob/ParamConfig.db"), std::string::npos)
                << failed.err;
            if (!os::kWindows) {
                WriteFile(last, original);
            }
        }
        if (destination == empty) {
            EXPECT_TRUE(std::filesystem::is_directory(empty));
            EXPECT_TRUE(std::filesystem::is_empty(empty));
        } else {
            EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "new"));
        }
        const ProcessResult again = Inspect({App(), "backup", destination.string()});
        EXPECT_EQ(again.status, 0) << again.err;
        const std::string rows = "select id, hex(configBlob) from ParamConfigBlob;";
        const std::string copy =
            (destination / "UserData" / "bob" / FileName(VAULTRY_FILE_USER_PARAM_CONFIG)).string();
        ASSERT_TRUE(FileExists(copy));
        EXPECT_EQ(Db(copy, true).Rows(rows), Db(last, true).Rows(rows));
    }
}

TEST_F(InspectTest, HelpNamesEveryCommandAndTheExitStatuses) {
    const ProcessResult help = Inspect({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"deals", "mails", "layouts", "config", "news", "accounts", "check",
                                "backup", "--json", "--user", "0 ok, 1 no such data", "2 usage"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
}

}  // namespace
}  // namespace vaultry::test
