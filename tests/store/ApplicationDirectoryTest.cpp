// Where a host's files go: beside the host's executable, in a directory named exactly as the
// file system names it, however the host was started, and only for users whose files the
// engine can open there. Each case copies this binary into a directory of its own and runs a
// host session from it as a child process, so that directory is the child's application
// directory.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

const E_DB_CONFIG_TYPE kType{5};
const std::string kSeparator(1, os::kSeparator);

struct User {
    const char16_t* name;
    const char* utf8;
};
const User kUsers[] = {
    {u"J\u00fcrgen", "J\xc3\xbcrgen"},
    {u"ab", "ab"},
    {u"abcdefghijklmno", "abcdefghijklmno"},
};
constexpr int kJuergen = 0;
constexpr int kShortName = 1;
constexpr int kLongestName = 2;

// The exit code of a session whose OpenDb refused the user.
constexpr int kRefused = 10;

// A host's session: a shared blob, then the user's (args[0] indexes kUsers). 0 when every call
// succeeded, kRefused when OpenDb refused the user, another code for the call that failed.
VAULTRY_TEST_CHILD(host_session) {
    CVaultry* store = CVaultry::GetInstance();
    if (store == nullptr || store->SaveDefaultConfigParamBlobInfo(kType, "dflt", 4) != 1) {
        return 2;
    }
    if (store->OpenDb(kUsers[std::stoi(args.at(0))].name) != 1) {
        return kRefused;
    }
    if (store->SavUserConfigParamBlobInfo(kType, "user", 4) != 1) {
        return 3;
    }
    CVaultry::ReleaseInstance();
    return 0;
}

class ApplicationDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAppDir(); }

    // A new directory DIRECTORY (with a trailing separator) under the application directory.
    static std::string Directory(const std::string& name) {
        const std::string directory = AppDir() + name + kSeparator;
        EXPECT_TRUE(MakeDirectory(directory)) << directory;
        return directory;
    }

    // Runs the session for the user from a copy of this binary in DIRECTORY, through LOADER
    // when one is given; the working directory stays this test's. The session's exit code.
    static int RunHostIn(const std::string& directory, int user,
                         const std::string& loader = std::string()) {
        const std::string self = os::ExecutablePath();
        const std::string copy = directory + self.substr(self.find_last_of("/\\") + 1);
        if (!FileExists(copy) && !os::CopyExecutable(self, copy)) {
            ADD_FAILURE() << "cannot copy the test binary to " << copy;
            return -1;
        }
        std::vector<std::string> args{copy, "--vaultry-child=host_session", std::to_string(user)};
        if (!loader.empty()) {
            args.insert(args.begin(), loader);
        }
        const int process = os::Spawn(args.front(), args, AppDir());
        return process == -1 ? -1 : os::Wait(process);
    }

    static void ExpectFilesIn(const std::string& directory, int user) {
        EXPECT_TRUE(FileExists(directory + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)));
        EXPECT_TRUE(FileExists(directory + "UserData" + kSeparator + kUsers[user].utf8 +
                               kSeparator + FileName(VAULTRY_FILE_USER_PARAM_CONFIG)));
        EXPECT_FALSE(FileExists(AppDir() + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)))
            << "in the test's own";
    }
};

TEST_F(ApplicationDirectoryTest, AHostInANonAsciiDirectoryHasItsFilesThere) {
    const std::string directory = Directory("Caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(RunHostIn(directory, kJuergen), 0);
    ExpectFilesIn(directory, kJuergen);
}

TEST_F(ApplicationDirectoryTest, AHostInADirectoryNamedInAnotherEncodingHasItsFilesThere) {
    if (os::kWindows) {
        GTEST_SKIP() << "Windows names files in UTF-16: there is no name outside it";
    }
    // "Café" in Latin-1: the é is the byte E9, which is no UTF-8.
    const std::string directory = Directory("Caf\xe9");
    EXPECT_EQ(RunHostIn(directory, kJuergen), 0);
    ExpectFilesIn(directory, kJuergen);
    EXPECT_FALSE(FileExists(AppDir() + "Caf\xef\xbf\xbd")) << "a replacement character's twin";
}

TEST_F(ApplicationDirectoryTest, AHostStartedByTheDynamicLoaderHasItsFilesBesideItself) {
    const std::string loader = os::DynamicLoader();
    if (loader.empty()) {
        GTEST_SKIP() << "programs here start without a dynamic loader";
    }
    // A copy of the loader, so that the loader's directory is one the test can look into.
    const std::string loaderCopy = Directory("loader") + "ld.so";
    ASSERT_TRUE(os::CopyExecutable(loader, loaderCopy));
    const std::string directory = Directory("host");
    EXPECT_EQ(RunHostIn(directory, kJuergen, loaderCopy), 0);
    ExpectFilesIn(directory, kJuergen);
    EXPECT_FALSE(
        FileExists(AppDir() + "loader" + kSeparator + FileName(VAULTRY_FILE_DEFAULT_PARAM_CONFIG)));
}

// The engine opens no file whose path with "-journal" passes 512 bytes, and Windows no plain
// path of 260 units: close to either, a short name still fits and the longest does not.
TEST_F(ApplicationDirectoryTest, OpenDbRefusesAUserWhoseFilesWouldPassThePathLimit) {
    const std::size_t length = os::kWindows ? 224 : 470;
    std::string directory = AppDir();
    while (directory.size() < length) {
        const std::size_t left = length - directory.size();
        std::size_t level = std::min<std::size_t>(100, left - 1);
        if (left - (level + 1) == 1) {
            --level;  // a last level of one byte and its separator would not fit
        }
        directory += std::string(level, 'd') + kSeparator;
        ASSERT_TRUE(MakeDirectory(directory)) << directory;
    }
    ASSERT_EQ(directory.size(), length);

    EXPECT_EQ(RunHostIn(directory, kShortName), 0);
    ExpectFilesIn(directory, kShortName);
    EXPECT_EQ(RunHostIn(directory, kLongestName), kRefused);
    EXPECT_FALSE(FileExists(directory + "UserData" + kSeparator + kUsers[kLongestName].utf8));
}

}  // namespace
}  // namespace vaultry::test
