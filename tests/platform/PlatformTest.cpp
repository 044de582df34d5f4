#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/fixtures/Children.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/platform/TestPlatform.h"

namespace {

namespace platform = vaultry::platform;

TEST(Platform, ExecutablePathIsTheRunningBinary) {
    const std::string path = platform::ToFileSystemPath(platform::ExecutablePath());
    ASSERT_FALSE(path.empty());
    // The + 1 keeps the trailing separator; with no separator in the path, npos + 1 wraps to 0 and
    // the folder part is empty.
    EXPECT_EQ(path.substr(0, path.find_last_of(vaultry::test::os::kSeparator) + 1),
              vaultry::test::AppDir());
    EXPECT_TRUE(vaultry::test::FileExists(path));
}

TEST(Platform, CreatesOneLevelAndToleratesAnExistingDirectory) {
    const std::u16string dir = platform::ExecutablePath() + u"-dir";
    const std::string narrow = platform::ToFileSystemPath(dir);
    EXPECT_TRUE(platform::CreateOneDirectory(dir));
    // False here means that nothing new was made, and the directory is still there afterwards.
    EXPECT_FALSE(platform::CreateOneDirectory(dir));
    EXPECT_TRUE(vaultry::test::FileExists(narrow));
    EXPECT_FALSE(platform::CreateOneDirectory(dir + u"/a/b")) << "only the last level is made";
    // Left in place, the directory would make the first create of the next run return false.
    rmdir(narrow.c_str());
}

TEST(Platform, Utf8ConversionKeepsPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(platform::ToFileSystemPath(u"a\u00e9\u20ac"), "a\xc3\xa9\xe2\x82\xac");
    // The two UTF-16 units of the pair become one four-byte sequence, not two of three bytes.
    EXPECT_EQ(platform::ToFileSystemPath(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(platform::ToFileSystemPath(std::u16string(1, char16_t{0xD800}) + u"x"),
              "\xef\xbf\xbdx");
    // On POSIX the lone surrogates U+DC80-U+DCFF carry the bytes of a name that is not UTF-8.
    EXPECT_EQ(platform::ToFileSystemPath(u"caf" + std::u16string(1, char16_t{0xDCE9})),
              vaultry::test::os::kWindows ? "caf\xef\xbf\xbd" : "caf\xe9");
}

// The bytes 0x80-0xFF, which single-byte code pages give letters, in directory names. On POSIX a
// name is bytes, and none of these is UTF-8 alone: each travels as U+DC00 + the byte and is the
// byte again on the way back, one by one and in runs. On Windows a name is UTF-16, and
// U+0080-U+00FF travel as their UTF-8 forms. Either way the directory made through the converted
// name is the one the file system holds under the narrow name.
TEST(Platform, EveryByteFrom0x80To0xFFInADirectoryNameComesBackUnchanged) {
    namespace os = vaultry::test::os;
    struct Case {
        std::string onDisk;  // the name as the file system holds it
        std::u16string carried;
    };
    std::vector<Case> cases;
    // Two runs of 64, since Wine keeps a Windows name in UTF-8 on a file system whose names
    // hold 255 bytes.
    Case runs[2];
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string onDisk = os::kWindows
                                       ? std::string{static_cast<char>(0xC0 | (byte >> 6)),
                                                     static_cast<char>(0x80 | (byte & 0x3F))}
                                       : std::string(1, static_cast<char>(byte));
        const char16_t unit = static_cast<char16_t>(os::kWindows ? byte : 0xDC00 + byte);
        // The byte's digits first: Windows takes names that differ in case (U+00C0 and U+00E0)
        // as one.
        const std::string digits = vaultry::test::Hex(std::string(1, static_cast<char>(byte)));
        cases.push_back({digits + onDisk + "x", vaultry::test::U16(digits) + unit + u"x"});
        runs[byte / 0xC0].onDisk += onDisk;
        runs[byte / 0xC0].carried += unit;
    }
    cases.insert(cases.end(), std::begin(runs), std::end(runs));
    const std::string base = vaultry::test::AppDir();
    const std::u16string wideBase = platform::FromFileSystemPath(base);
    ASSERT_EQ(platform::ToFileSystemPath(wideBase), base);
    for (const Case& c : cases) {
        const std::string narrow = base + c.onDisk;
        const std::u16string wide = wideBase + c.carried;
        SCOPED_TRACE(vaultry::test::Hex(c.onDisk));
        EXPECT_EQ(platform::FromFileSystemPath(narrow), wide);
        EXPECT_EQ(platform::ToFileSystemPath(wide), narrow);
        ASSERT_TRUE(platform::CreateOneDirectory(wide));
        EXPECT_TRUE(vaultry::test::FileExists(narrow)) << "made under another name";
        EXPECT_TRUE(platform::PathExists(wide));
        EXPECT_EQ(platform::KindAt(wide), platform::PathKind::Directory);
    }
    vaultry::test::ResetAppDir();
}

// Windows refuses these characters and device names, and strips a trailing dot or space (so
// "a." would be the folder "a"); POSIX takes every one of them as a name of its own.
TEST(Platform, FolderNamesFollowTheSystemsOwnRule) {
    struct Case {
        std::u16string name;
        bool onWindows;
    };
    // The accepted con1, COM0 and LPT10 are near misses of device names; Nul.txt and LPT1.x.y show
    // that an extension does not free a reserved one.
    const Case cases[] = {
        {u"alice", true},     {u"J\u00fcrgen", true},
        {u"a.b", true},       {u".a", true},
        {u"con1", true},      {u"COM0", true},
        {u"LPT10", true},     {u"nul_", true},
        {u"a<b", false},      {u"a>b", false},
        {u"a:b", false},      {u"a\"b", false},
        {u"a|b", false},      {u"a?b", false},
        {u"a*b", false},      {std::u16string{u'a', char16_t{0x01}}, false},
        {u"a\u001fb", false}, {u"a.", false},
        {u"a ", false},       {u"CON", false},
        {u"con", false},      {u"Nul.txt", false},
        {u"PRN", false},      {u"AUX.log", false},
        {u"COM1", false},     {u"com9", false},
        {u"LPT1.x.y", false}, {u"lpt9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::IsValidFolderName(c.name), !vaultry::test::os::kWindows || c.onWindows)
            << vaultry::test::Narrow(c.name);
    }
}

TEST(Platform, ClockIsSecondsSince1970) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = platform::CurrentTimeSeconds();
    EXPECT_GE(now, before);
    // The slack allows for the second changing between the two readings.
    EXPECT_LE(now, before + 2);
}

TEST(Platform, TicksSince1601BecomeUtcCalendarTime) {
    // 2021-03-04 05:06:07.890 UTC, a Thursday.
    const int64_t seconds = 1614834367;
    const int64_t ticks = (seconds + 11644473600LL) * 10000000LL + 8900000;
    platform::CalendarTime calendar;
    ASSERT_TRUE(platform::TicksToCalendarTime(ticks, calendar));
    EXPECT_EQ(calendar.wYear, 2021);
    EXPECT_EQ(calendar.wMonth, 3);
    EXPECT_EQ(calendar.wDay, 4);
    EXPECT_EQ(calendar.wDayOfWeek, 4);
    EXPECT_EQ(calendar.wHour, 5);
    EXPECT_EQ(calendar.wMinute, 6);
    EXPECT_EQ(calendar.wSecond, 7);
    EXPECT_EQ(calendar.wMilliseconds, 890);
    EXPECT_FALSE(platform::TicksToCalendarTime(-1, calendar));
}

// A host deeper than the 260-unit buffer the system's call is first given: the platform layer
// asks again with a larger one until the whole path fits, so the store's directory is the
// host's own and not a truncated one.
VAULTRY_TEST_CHILD(report_executable_path) {
    vaultry::test::WriteFile(args.at(0), platform::ToFileSystemPath(platform::ExecutablePath()));
    return 0;
}

TEST(Platform, ExecutablePathOfAHostDeeperThan260UnitsIsWhole) {
    namespace os = vaultry::test::os;
    const std::string self = os::ExecutablePath();
    const std::string name = self.substr(self.find_last_of("/\\") + 1);
    std::string directory = vaultry::test::AppDir();
    while (directory.size() + name.size() <= 300) {
        directory += std::string(50, 'd') + os::kSeparator;
        ASSERT_TRUE(vaultry::test::MakeDirectory(directory)) << directory;
    }
    const std::string host = directory + name;
    ASSERT_TRUE(os::CopyExecutable(self, host)) << host;
    const std::string report = vaultry::test::AppDir() + "reported-path";
    const int process = os::Spawn(host, {host, "--vaultry-child=report_executable_path", report},
                                  vaultry::test::AppDir());
    if (process == -1 && os::kWindows) {
        // Wine's CreateProcessW refuses such a path, with the \\?\ prefix too.
        GTEST_SKIP() << "the system starts no program from a path of " << host.size() << " units";
    }
    ASSERT_NE(process, -1) << "no program starts from a path of " << host.size() << " units";
    ASSERT_EQ(os::Wait(process), 0);
    EXPECT_EQ(vaultry::test::ReadFile(report), host);
}

}  // namespace
