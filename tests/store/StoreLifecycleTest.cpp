#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "platform/Platform.h"
#include "store/Connections.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/platform/TestPlatform.h"

namespace {

using vaultry::test::AppDir;
using vaultry::test::Db;
using vaultry::test::FileExists;
using vaultry::test::FileName;
using vaultry::test::MakeDirectory;
using vaultry::test::StoreTest;
using vaultry::test::U16;

const E_DB_CONFIG_TYPE kType{3};

// Saves four bytes as the user's configuration of kType and reports whether they read back.
bool RoundTripsUserConfig(CVaultry* store, const char* bytes) {
    if (store->SavUserConfigParamBlobInfo(kType, bytes, 4) != 1) {
        return false;
    }
    char buffer[4] = {};
    int length = 0;
    return store->LoadUserConfigParamBlobInfo(kType, buffer, length) == 1 && length == 4 &&
           std::string(buffer, 4) == std::string(bytes, 4);
}

TEST(StoreExports, FreeFunctionAndVariable) {
    EXPECT_EQ(fnVaultry(), 42);
    EXPECT_EQ(nVaultry, 0);
}

TEST_F(StoreTest, OneStoreUntilReleasedThenAFreshOne) {
    EXPECT_EQ(CVaultry::GetInstance(), store);
    SelectUser("alice");
    CVaultry::ReleaseInstance();
    CVaultry::ReleaseInstance();  // without a store: nothing happens

    // A new store has no user until OpenDb: user files name the bare file, in the working
    // directory, which here is a fresh subdirectory.
    const std::string cwd = AppDir() + "cwd";
    ASSERT_TRUE(MakeDirectory(cwd));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    store = CVaultry::GetInstance();
    const bool stored = RoundTripsUserConfig(store, "abcd");
    CVaultry::ReleaseInstance();
    ASSERT_EQ(chdir(AppDir().c_str()), 0);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(FileExists(cwd + "/ParamConfig.db"));
    EXPECT_FALSE(FileExists(AppDir() + "UserData/alice/ParamConfig.db"));
    store = CVaultry::GetInstance();
}

TEST_F(StoreTest, OpenDbCreatesTheUserDirectoryAndKeepsFifteenUnits) {
    EXPECT_EQ(store->OpenDb(u"abcdefghijklmnopqrst"), 1);
    EXPECT_TRUE(FileExists(AppDir() + "UserData/abcdefghijklmno"));
    EXPECT_FALSE(FileExists(AppDir() + "UserData/abcdefghijklmnop"));
    EXPECT_TRUE(RoundTripsUserConfig(store, "wxyz"));
    EXPECT_TRUE(FileExists(AppDir() + "UserData/abcdefghijklmno/ParamConfig.db"));
}

TEST_F(StoreTest, OpenDbKeepsASurrogatePairWholeAtTheCut) {
    // Fourteen units and a pair: the pair would be cut in half at fifteen, so it is dropped.
    std::u16string name = u"abcdefghijklmn\U0001F600";
    EXPECT_EQ(store->OpenDb(name.c_str()), 1);
    EXPECT_TRUE(FileExists(AppDir() + "UserData/abcdefghijklmn"));
    EXPECT_TRUE(RoundTripsUserConfig(store, "pair"));
    EXPECT_TRUE(FileExists(AppDir() + "UserData/abcdefghijklmn/ParamConfig.db"));
}

TEST_F(StoreTest, OpenDbTakesANameWithAWholeSurrogatePair) {
    EXPECT_EQ(store->OpenDb(u"ab\U0001F600cd"), 1);
    EXPECT_TRUE(RoundTripsUserConfig(store, "pair"));
    EXPECT_TRUE(FileExists(AppDir() + "UserData/ab\xF0\x9F\x98\x80"
                                      "cd/ParamConfig.db"));
}

TEST_F(StoreTest, EmptyNamePutsUserFilesInUserData) {
    EXPECT_EQ(store->OpenDb(u""), 1);
    EXPECT_TRUE(RoundTripsUserConfig(store, "none"));
    EXPECT_TRUE(FileExists(AppDir() + "UserData/ParamConfig.db"));
}

TEST_F(StoreTest, RefusedNamesChangeNothing) {
    SelectUser("alice");
    ASSERT_TRUE(RoundTripsUserConfig(store, "mine"));
    const std::u16string loneSurrogate = std::u16string(u"x") + char16_t{0xDC00};
    const std::u16string refused[] = {u"..", u".",         u"a\\b",      u"a/b",
                                      u"c:", u"../../etc", loneSurrogate};
    for (const std::u16string& name : refused) {
        EXPECT_EQ(store->OpenDb(name.c_str()), 0) << vaultry::test::Narrow(name);
    }
    EXPECT_EQ(store->OpenDb(nullptr), 0);
    EXPECT_FALSE(FileExists(AppDir() + "UserData/a"));
    EXPECT_FALSE(FileExists(AppDir() + "etc"));
    // Still alice's file, through the same connection.
    char buffer[4] = {};
    int length = 0;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, buffer, length), 1);
    EXPECT_EQ(std::string(buffer, 4), "mine");
}

// OpenDb accepts a user only where the user's files can be made. A user directory that cannot be
// made, or a UserData that links to a path so long that the engine, which measures the path it
// opens through the link, would refuse every file there, gives 0; the selected user, its paths
// and its open connection stay as they were.
TEST_F(StoreTest, OpenDbRefusesAUserWhoseFilesCannotBeMadeAndChangesNothing) {
    namespace fs = std::filesystem;
    const std::string userData = AppDir() + "UserData";
    const std::string aside = AppDir() + "UserData.aside";
    // A directory whose path alone is longer than any the engine opens.
    std::string longDirectory = AppDir() + "long";
    ASSERT_TRUE(MakeDirectory(longDirectory));
    while (longDirectory.size() < CppSQLite3DB::MaxPathBytes()) {
        longDirectory += "/" + std::string(100, 'd');
        ASSERT_TRUE(MakeDirectory(longDirectory));
    }
    auto moveUserDataAside = [&] { fs::rename(userData, aside); };
    auto putUserDataBack = [&] {
        fs::remove(userData);
        fs::rename(aside, userData);
    };
    struct Case {
        const char* name;
        bool posixOnly;
        std::function<bool()> make;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"UserData is a file", false,
         [&] {
             moveUserDataAside();
             vaultry::test::WriteFile(userData, "");
             return true;
         },
         putUserDataBack},
        {"the user's directory is a file", false,
         [&] {
             vaultry::test::WriteFile(userData + "/bob", "");
             return true;
         },
         [&] { fs::remove(userData + "/bob"); }},
        {"UserData links to a long path", true,
         [&] {
             moveUserDataAside();
             std::error_code error;
             fs::create_directory_symlink(longDirectory, userData, error);
             return !error;
         },
         putUserDataBack},
    };
    SelectUser("alice");
    ASSERT_TRUE(RoundTripsUserConfig(store, "mine"));
    const std::u16string alicePath =
        vaultry::Connections::Path(*store, vaultry::ConnectionId::UserParamConfig);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.posixOnly && vaultry::test::os::kWindows) {
            continue;
        }
        // An open file's directory cannot be renamed on Windows; there the connection reopens.
        if (vaultry::test::os::kWindows) {
            store->CloseDb();
        }
        ASSERT_TRUE(c.make());
        EXPECT_EQ(store->OpenDb(u"bob"), 0);
        EXPECT_EQ(vaultry::Connections::Path(*store, vaultry::ConnectionId::UserParamConfig),
                  alicePath);
        EXPECT_FALSE(FileExists(longDirectory + "/bob"));
        c.undo();
        char buffer[4] = {};
        int length = 0;
        EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, buffer, length), 1);
        EXPECT_EQ(std::string(buffer, 4), "mine");
    }
    EXPECT_EQ(store->OpenDb(u"bob"), 1) << "once the directory can be made";
}

// The system's own rule, beyond the store's: on Windows these names are refused and change
// nothing ("a." would share the folder "a"); on POSIX each is a folder of its own.
TEST_F(StoreTest, NamesTheSystemCannotHoldAsAFolderAreRefusedThere) {
    SelectUser("a");
    ASSERT_TRUE(RoundTripsUserConfig(store, "mine"));
    const std::string names[] = {"a.", "a ", "CON", "nul.txt", "lpt1", "a?", "a|b", "a\x01"};
    const bool windows = vaultry::test::os::kWindows;
    for (const std::string& name : names) {
        EXPECT_EQ(store->OpenDb(U16(name).c_str()), windows ? 0 : 1) << name;
        if (!windows) {
            EXPECT_TRUE(FileExists(AppDir() + "UserData/" + name)) << name;
        }
    }
    if (windows) {
        // A device name "exists" in every folder, so the folder's listing tells what was made.
        std::error_code error;
        const std::filesystem::directory_iterator listing(
            vaultry::test::os::PathOf(AppDir() + "UserData"), error);
        EXPECT_EQ(std::distance(begin(listing), end(listing)), 1) << "only a";
        char buffer[4] = {};
        int length = 0;
        EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, buffer, length), 1);
        EXPECT_EQ(std::string(buffer, 4), "mine");
    }
}

// On Windows a folder answers to its short name too: a user named by another user's short name
// would be that user, so OpenDb refuses the name while that folder is there, changing nothing,
// and DelUserDb after it removes the file of the user still selected. Names in other letters
// share a folder as the system decides, and are taken.
TEST_F(StoreTest, AnotherUsersShortNameIsRefusedAndChangesNothing) {
    if (!vaultry::test::os::kWindows) {
        GTEST_SKIP() << "POSIX gives a folder no second name";
    }
    SelectUser("LongNamedUser1");
    ASSERT_TRUE(RoundTripsUserConfig(store, "long"));
    const std::string other = AppDir() + "UserData/LongNamedUser1";
    SelectUser("Selected");
    ASSERT_TRUE(RoundTripsUserConfig(store, "mine"));
    const std::string alias = vaultry::test::os::ShortName(other);
    ASSERT_FALSE(alias.empty()) << "no short name";
    ASSERT_NE(alias, "LongNamedUser1");
    vaultry::test::os::FileId aliased;
    vaultry::test::os::FileId original;
    ASSERT_TRUE(vaultry::test::os::IdentifyFile(AppDir() + "UserData/" + alias, aliased));
    ASSERT_TRUE(vaultry::test::os::IdentifyFile(other, original));
    ASSERT_TRUE(aliased == original) << alias << " reaches another folder";
    const std::string before = vaultry::test::ReadFile(other + "/ParamConfig.db");
    ASSERT_FALSE(before.empty());

    EXPECT_EQ(store->OpenDb(U16(alias).c_str()), 0) << alias;
    store->DelUserDb();
    EXPECT_TRUE(vaultry::test::ReadFile(other + "/ParamConfig.db") == before);
    EXPECT_FALSE(FileExists(AppDir() + "UserData/Selected/ParamConfig.db"));

    SelectUser("longnameduser1");
    char buffer[4] = {};
    int length = 0;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, buffer, length), 1);
    EXPECT_EQ(std::string(buffer, 4), "long");
}

// Exactly <application directory>UserData<separator><user><separator>, with the system's own
// separator.
TEST_F(StoreTest, UserFilesLieInUserDataUnderTheSystemsSeparator) {
    EXPECT_EQ(vaultry::platform::kPathSeparator, vaultry::test::os::kWindows ? u'\\' : u'/');
    SelectUser("alice");
    const std::u16string separator(1, vaultry::platform::kPathSeparator);
    const std::u16string userDir = U16(AppDir()) + u"UserData" + separator + u"alice" + separator;
    EXPECT_EQ(vaultry::Connections::Path(*store, vaultry::ConnectionId::UserParamConfig),
              userDir + U16(FileName(VAULTRY_FILE_USER_PARAM_CONFIG)));
    EXPECT_EQ(vaultry::Connections::Path(*store, vaultry::ConnectionId::Email),
              userDir + U16(FileName(VAULTRY_FILE_EMAIL)));
    EXPECT_EQ(vaultry::Connections::Path(*store, vaultry::ConnectionId::News),
              U16(AppDir()) + U16(FileName(VAULTRY_FILE_NEWS)));
}

TEST_F(StoreTest, SwitchingUsersSwitchesFilesAndBack) {
    SelectUser("alice");
    ASSERT_TRUE(RoundTripsUserConfig(store, "ali1"));
    SelectUser("bob");
    int length = -1;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 0);
    EXPECT_EQ(length, 0);
    const std::string aliceFile = AppDir() + "UserData/alice/ParamConfig.db";
    const int64_t aliceSize = vaultry::test::FileSize(aliceFile);
    SelectUser("alice");  // directories exist already: nothing changes on disk
    EXPECT_EQ(vaultry::test::FileSize(aliceFile), aliceSize);
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 1);
    EXPECT_EQ(length, 4);
}

TEST_F(StoreTest, DelUserDbRemovesOnlyTheUsersParameterFile) {
    const std::string userDir = SelectUser("alice");
    ASSERT_TRUE(RoundTripsUserConfig(store, "gone"));
    ASSERT_EQ(store->SaveDefaultConfigParamBlobInfo(kType, "kept", 4), 1);
    vaultry::test::WriteFile(userDir + FileName(VAULTRY_FILE_EMAIL), "");
    store->DelUserDb();
    EXPECT_FALSE(FileExists(userDir + FileName(VAULTRY_FILE_USER_PARAM_CONFIG)));
    EXPECT_TRUE(FileExists(userDir + FileName(VAULTRY_FILE_EMAIL)));
    EXPECT_TRUE(FileExists(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)));

    int length = -1;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, nullptr, length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(store->LoadDefaultConfigParamBlobInfo(kType, nullptr, length), 1);
    EXPECT_TRUE(RoundTripsUserConfig(store, "anew"));
    store->DelUserDb();
    store->DelUserDb();  // a missing file is no error
}

// Commits truncate the journal rather than delete it where an open file can be deleted (on
// Windows a kept journal would fail another client's commits, so it goes with each commit);
// the database keeps the default file format, and a closed store leaves no journal behind.
TEST_F(StoreTest, CommitsKeepAnEmptyJournalThatClosingAndDelUserDbRemove) {
    const std::string file = SelectUser("alice") + FileName(VAULTRY_FILE_USER_PARAM_CONFIG);
    const std::string journal = file + "-journal";
    ASSERT_TRUE(RoundTripsUserConfig(store, "once"));
    if (vaultry::platform::kOpenFilesCanBeDeleted) {
        EXPECT_EQ(vaultry::test::FileSize(journal), 0);
    } else {
        EXPECT_FALSE(FileExists(journal));
    }
    // Bytes 18 and 19: the format versions, 1 for a rollback journal (2 would be write-ahead).
    EXPECT_EQ(vaultry::test::ReadFile(file).substr(18, 2), std::string("\x01\x01", 2));
    store->CloseDb();
    EXPECT_FALSE(FileExists(journal));
    EXPECT_TRUE(FileExists(file));

    ASSERT_TRUE(RoundTripsUserConfig(store, "next"));
    store->DelUserDb();
    EXPECT_FALSE(FileExists(journal));
    // A crashed writer's journal beside the removed file would be rolled back into the next
    // file made there.
    vaultry::test::WriteFile(journal, "left by a crashed writer");
    store->DelUserDb();
    EXPECT_FALSE(FileExists(journal));
    EXPECT_FALSE(FileExists(file));
}

TEST_F(StoreTest, CloseDbWithNothingOpenAndReopenOnDemand) {
    store->CloseDb();
    SelectUser("alice");
    ASSERT_TRUE(RoundTripsUserConfig(store, "once"));
    store->CloseDb();
    store->CloseDb();
    char buffer[4] = {};
    int length = 0;
    EXPECT_EQ(store->LoadUserConfigParamBlobInfo(kType, buffer, length), 1);
    EXPECT_EQ(std::string(buffer, 4), "once");
}

}  // namespace
