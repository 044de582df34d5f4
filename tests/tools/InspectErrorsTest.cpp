// What the tool says when it cannot show what was asked: one line on stderr naming the cause,
// nothing on stdout, and the exit status 1 (no such data) or 2 (usage); never a crash.
#include <algorithm>
#include <filesystem>

#include "Installations.h"
#include "ToolProcess.h"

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
    WriteFile(App() + "News.db", std::string(4096, 'x'));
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
    WriteFile(App() + "News.db", std::string(4096, 'x'));
    const ProcessResult result = Inspect({App()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("News.db: not a database"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("UserData/alice/Email.db"), std::string::npos) << result.out;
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
