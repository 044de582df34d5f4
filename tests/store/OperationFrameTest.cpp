// The frame seen from the host: table creation on first use, and what each failure path leaves
// behind. The configuration blob members serve as the probe, since they use both paths.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "StoreFixture.h"

namespace {

using vaultry::test::AppDir;
using vaultry::test::Db;
using vaultry::test::FileExists;
using vaultry::test::MakeDirectory;
using vaultry::test::StoreTest;

const E_DB_CONFIG_TYPE kType{9};

class FrameTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        userDir = SelectUser("alice");
    }
    std::string UserFile() const { return userDir + "ParamConfig.db"; }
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
    Db file(AppDir() + "DefaultParamConfig.db");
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

TEST_F(FrameTest, PlainPathLeavesNoTransactionOpen) {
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

TEST_F(FrameTest, AFailedOpenLeavesNoStuckHandle) {
    ASSERT_EQ(rmdir(userDir.c_str()), 0);
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "lost", 4), 0);
    EXPECT_EQ(LoadUserLength(), -1) << "no file, no read";
    ASSERT_TRUE(MakeDirectory(userDir));
    EXPECT_EQ(store->SavUserConfigParamBlobInfo(kType, "back", 4), 1);
    EXPECT_EQ(LoadUserLength(), 4);
}

}  // namespace
