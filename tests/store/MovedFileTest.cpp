// A file removed or replaced under an open connection: another instance of the same user runs
// DelUserDb, or the file goes from disk. The store must notice on its next operation and work
// on the file now at the path: saves succeed, and no load serves a row of the removed file.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "store/CLockMgr.h"
#include "store/Connection.h"
#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/platform/TestPlatform.h"

namespace {

using vaultry::test::AppDir;
using vaultry::test::Db;
using vaultry::test::FileExists;
using vaultry::test::FileName;
using vaultry::test::ResetAppDir;
using vaultry::test::StartChild;
using vaultry::test::StoreTest;
using vaultry::test::U16;
using vaultry::test::WaitChild;
namespace os = vaultry::test::os;

constexpr const char* kUser = "moved";

// Another instance of the store in another process, deleting the user's file.
VAULTRY_TEST_CHILD(delete_user_file) {
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->OpenDb(U16(kUser).c_str()) != 1) {
        return 2;
    }
    store->DelUserDb();
    CVaultry::ReleaseInstance();
    return 0;
}

enum class Removal { OtherInstanceDelUserDb, Unlinked, ReplacedByAnotherFile };

// One file: a write and a read of the item named by a key, through the members that use it.
struct FileCase {
    const char* name;
    std::string file;  // under the application directory
    std::function<int(CVaultry&, int key)> save;
    std::function<bool(CVaultry&, int key)> holds;
    Removal removal;
};

std::vector<FileCase> Cases() {
    const std::string user = std::string("UserData/") + kUser + "/";
    auto blobSave = [](CVaultry& store, int key) {
        return store.SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{key}, "blob", 4);
    };
    auto blobHolds = [](CVaultry& store, int key) {
        int length = 0;
        return store.LoadDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{key}, nullptr, length) == 1;
    };
    auto dealSave = [](CVaultry& store, int key) {
        st_Deal_Info_S deal;
        deal.deal_id = static_cast<uint64_t>(key);
        deal.time = 100;
        const std::vector<st_Deal_Info_S> deals{deal};
        return store.SaveDealInfo(&deals);
    };
    auto dealHolds = [](CVaultry& store, int key) {
        st_Deal_Info_S deal;
        return store.LoadOneDealInfo(static_cast<uint64_t>(key), deal) == 1;
    };
    auto configSave = [](CVaultry& store, int key) {
        return store.SavUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{key}, "user", 4);
    };
    auto configHolds = [](CVaultry& store, int key) {
        int length = 0;
        return store.LoadUserConfigParamBlobInfo(E_DB_CONFIG_TYPE{key}, nullptr, length) == 1;
    };
    auto mailSave = [](CVaultry& store, int key) {
        _E_MAIL mail;
        mail.Id = static_cast<uint64_t>(key);
        mail.ETime = 1000;
        mail.Subject = u"subject";
        return store.SaveEmail(mail);
    };
    auto mailHolds = [](CVaultry& store, int key) {
        std::vector<_E_MAIL> mails;
        store.LoadEmails(mails, 2000, 0);
        for (const _E_MAIL& mail : mails) {
            if (mail.Id == static_cast<uint64_t>(key)) {
                return true;
            }
        }
        return false;
    };
    auto newsSave = [](CVaultry& store, int key) {
        return store.SaveNews(U16(std::to_string(key)), u"content");
    };
    auto newsHolds = [](CVaultry& store, int key) {
        std::u16string content;
        return store.LoadNews(U16(std::to_string(key)), content) == 1 && !content.empty();
    };
    auto handSave = [](CVaultry& store, int key) {
        return store.SaveUserHandInfo(U16(std::to_string(key)), 1, 0.5f);
    };
    auto handHolds = [](CVaultry& store, int key) {
        int check = 0;
        float hand = 0.0f;
        return store.LoadDeaultHandInfo(U16(std::to_string(key)), check, hand) == 1;
    };
    return {
        {"deals after another instance's DelUserDb",
         user + FileName(VAULTRY_FILE_USER_PARAM_CONFIG), dealSave, dealHolds,
         Removal::OtherInstanceDelUserDb},
        {"user config after another instance's DelUserDb",
         user + FileName(VAULTRY_FILE_USER_PARAM_CONFIG), configSave, configHolds,
         Removal::OtherInstanceDelUserDb},
        {"mail after Email.db went from disk", user + FileName(VAULTRY_FILE_EMAIL), mailSave,
         mailHolds, Removal::Unlinked},
        {"news after News.db went from disk", FileName(VAULTRY_FILE_NEWS), newsSave, newsHolds,
         Removal::Unlinked},
        {"default config after DefaultParamConfig.db went from disk",
         FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG), blobSave, blobHolds, Removal::Unlinked},
        {"hand setting after Account.db went from disk", FileName(VAULTRY_FILE_ACCOUNT), handSave,
         handHolds, Removal::Unlinked},
        {"news after News.db was replaced by another file", FileName(VAULTRY_FILE_NEWS), newsSave,
         newsHolds, Removal::ReplacedByAnotherFile},
    };
}

class MovedFileTest : public StoreTest {};

TEST_F(MovedFileTest, TheNextOperationWorksOnTheFileNowAtThePath) {
    constexpr int kBefore = 1;
    constexpr int kAfter = 2;
    constexpr int kOther = 3;
    for (const FileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        CVaultry::ReleaseInstance();
        vaultry::test::ResetAppDir();
        store = CVaultry::GetInstance();
        SelectUser(kUser);
        const std::string path = AppDir() + c.file;
        ASSERT_EQ(c.save(*store, kBefore), 1);
        ASSERT_TRUE(c.holds(*store, kBefore));

        bool moved = false;
        switch (c.removal) {
            case Removal::OtherInstanceDelUserDb:
                ASSERT_EQ(WaitChild(StartChild("delete_user_file", {})), 0);
                moved = !FileExists(path);
                break;
            case Removal::Unlinked:
                moved = unlink(path.c_str()) == 0;
                break;
            case Removal::ReplacedByAnotherFile: {
                // Another writer's file, written beside and renamed over the open one.
                const std::string other = path + ".new";
                Db(other).Exec(
                    "pragma encoding='UTF-16le';"
                    "create table NewsTable (Id, Content, PRIMARY KEY(Id));"
                    "insert into NewsTable values('" +
                    std::to_string(kOther) + "', 'theirs');");
                moved = std::rename(other.c_str(), path.c_str()) == 0;
                if (moved) {
                    EXPECT_TRUE(c.holds(*store, kOther)) << "the replacing file is not read";
                }
                break;
            }
        }
        // Windows refuses to remove or replace a file that a connection holds open: nothing
        // has moved, and the store goes on with its file.
        EXPECT_EQ(moved, !os::kWindows);
        if (!moved) {
            EXPECT_TRUE(c.holds(*store, kBefore));
            EXPECT_EQ(c.save(*store, kAfter), 1);
            EXPECT_TRUE(c.holds(*store, kAfter));
            continue;
        }

        EXPECT_FALSE(c.holds(*store, kBefore)) << "a load served a row of the removed file";
        EXPECT_EQ(c.save(*store, kAfter), 1);
        EXPECT_TRUE(c.holds(*store, kAfter));
        EXPECT_TRUE(FileExists(path));
        // The new item is in the file at the path, not only in the removed one.
        store->CloseDb();
        EXPECT_TRUE(c.holds(*store, kAfter));
        EXPECT_FALSE(c.holds(*store, kBefore));
    }
}

// The check itself, on a bare connection, for the ways of changing a path that a look at the
// path could get wrong. A temporary table lives exactly as long as the engine's open of the
// file, so it tells whether the connection went over to another file.
class MovedFileCheckTest : public ::testing::Test {
protected:
    enum class Start { File, Link };
    enum class Change {
        Nothing,
        RenamedAsideAndBack,
        ReplacedByRename,
        Removed,
        LinkTargetReplacedByRename,
        LinkTurnedToAnotherFile,
        LinkRemoved,
    };

    void SetUp() override {
        if (os::kWindows) {
            GTEST_SKIP() << "Windows refuses to remove or replace a file that a connection holds "
                            "open, and a link needs a privilege there";
        }
        ResetAppDir();
    }
    void TearDown() override {
        const CLockMgr<CCSWrapper> hold(lock);
        connection.Close();
    }

    static std::string Path() { return AppDir() + "moved.db"; }
    // A database whose one row tells which file it is.
    static void MakeFile(const std::string& path, int mark) {
        Db(path).Exec("create table Mark (v); insert into Mark values (" + std::to_string(mark) +
                      ");");
    }
    // What every operation does first.
    void Open() {
        const CLockMgr<CCSWrapper> hold(lock);
        connection.Open();
    }
    // Whether the connection opened its file again since the last call, which marks the open.
    bool OpenedAgain() {
        const bool marked =
            db.QueryInt(u"select count(*) from sqlite_temp_master where name = 'probe';") > 0;
        db.Execute(u"create temp table if not exists probe (x);");
        return !marked;
    }
    // Which file the connection has open: its mark, or 0 for a file the engine made new.
    int Mark() { return db.TableExists(u"Mark") ? db.QueryInt(u"select v from Mark;") : 0; }

    CCSWrapper lock;
    CppSQLite3DB db;
    const std::u16string directory = vaultry::test::U16(AppDir());
    vaultry::Connection connection{vaultry::ConnectionId::DefaultParamConfig, lock, db, directory,
                                   u"moved.db"};
};

TEST_F(MovedFileCheckTest, GoesOverExactlyWhenAnotherFileOrNoneIsAtThePath) {
    struct Case {
        const char* name;
        Start start;
        Change change;
        bool goesOver;
        int markAfter;
    };
    const Case cases[] = {
        {"nothing changed", Start::File, Change::Nothing, false, 1},
        {"the file renamed aside and back is the same file", Start::File,
         Change::RenamedAsideAndBack, false, 1},
        {"another file renamed over it", Start::File, Change::ReplacedByRename, true, 2},
        {"removed, nothing made in its place", Start::File, Change::Removed, true, 0},
        {"a link, nothing changed, is the file it names", Start::Link, Change::Nothing, false, 1},
        {"another file renamed over the link's file", Start::Link,
         Change::LinkTargetReplacedByRename, true, 2},
        {"the link turned to another file", Start::Link, Change::LinkTurnedToAnotherFile, true, 2},
        {"the link removed, nothing made in its place", Start::Link, Change::LinkRemoved, true, 0},
    };
    namespace fs = std::filesystem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const CLockMgr<CCSWrapper> hold(lock);
            connection.Close();
        }
        ResetAppDir();
        const std::string path = Path();
        const std::string named = AppDir() + "named.db";
        const std::string other = AppDir() + "other.db";
        MakeFile(c.start == Start::Link ? named : path, 1);
        MakeFile(other, 2);
        std::error_code error;
        if (c.start == Start::Link) {
            fs::create_symlink(os::PathOf(named), os::PathOf(path), error);
            ASSERT_FALSE(error) << error.message();
        }
        Open();
        ASSERT_EQ(Mark(), 1);
        ASSERT_TRUE(OpenedAgain());

        switch (c.change) {
            case Change::Nothing:
                break;
            case Change::RenamedAsideAndBack:
                fs::rename(os::PathOf(path), os::PathOf(path + ".aside"), error);
                fs::rename(os::PathOf(path + ".aside"), os::PathOf(path), error);
                break;
            case Change::ReplacedByRename:
                fs::rename(os::PathOf(other), os::PathOf(path), error);
                break;
            case Change::Removed:
            case Change::LinkRemoved:
                fs::remove(os::PathOf(path), error);
                break;
            case Change::LinkTargetReplacedByRename:
                fs::rename(os::PathOf(other), os::PathOf(named), error);
                break;
            case Change::LinkTurnedToAnotherFile:
                fs::remove(os::PathOf(path), error);
                fs::create_symlink(os::PathOf(other), os::PathOf(path), error);
                break;
        }
        ASSERT_FALSE(error) << error.message();

        Open();
        EXPECT_EQ(OpenedAgain(), c.goesOver);
        EXPECT_EQ(Mark(), c.markAfter);
        // What the connection recorded at its new open is the file it went over to.
        Open();
        EXPECT_FALSE(OpenedAgain()) << "opened again with nothing changed";
        EXPECT_EQ(Mark(), c.markAfter);
    }
}

// The journal at the path belongs to the file now there; a writer in the middle of a
// transaction on it needs it to roll back after a crash, so closing a connection whose file
// was replaced must not remove it.
TEST_F(MovedFileTest, ClosingLeavesTheJournalOfTheFileNowAtThePath) {
    if (os::kWindows) {
        GTEST_SKIP() << "Windows refuses to replace a file that a connection holds open";
    }
    ASSERT_EQ(store->SaveNews(u"1", u"ours"), 1);
    const std::string path = AppDir() + FileName(VAULTRY_FILE_NEWS);
    const std::string other = path + ".new";
    Db(other).Exec("create table NewsTable (Id, Content, PRIMARY KEY(Id));");
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    Db writer(path);
    writer.Exec("begin; insert into NewsTable values('2', 'theirs');");
    ASSERT_TRUE(FileExists(path + "-journal"));

    store->CloseDb();
    EXPECT_TRUE(FileExists(path + "-journal")) << "the other writer's journal was removed";
    writer.Exec("commit;");
}

}  // namespace
