/*
 * Checks the platform functions against results obtained another way: the test support's own idea
 * of the binary's folder, a real directory on disk, fixed UTF-8 bytes, a table of folder names,
 * the C library's clock and one known date. Where systems differ, constants from the test support
 * pick the expected value. The tests share no state and can run in any order; the directory test
 * removes what it creates.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>

#include "TestPlatform.h"
#include "TestSupport.h"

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
    // A tick is 100 ns, so 8900000 ticks are the 890 ms; 11644473600 is the seconds from 1601 to
    // 1970.
    const int64_t ticks = (seconds + 11644473600LL) * 10000000LL + 8900000;
    platform::CalendarTime calendar;
    ASSERT_TRUE(platform::TicksToCalendarTime(ticks, calendar));
    EXPECT_EQ(calendar.year, 2021);
    EXPECT_EQ(calendar.month, 3);
    EXPECT_EQ(calendar.day, 4);
    // Thursday is 4, so Monday counts as 1.
    EXPECT_EQ(calendar.dayOfWeek, 4);
    EXPECT_EQ(calendar.hour, 5);
    EXPECT_EQ(calendar.minute, 6);
    EXPECT_EQ(calendar.second, 7);
    EXPECT_EQ(calendar.milliseconds, 890);
    EXPECT_FALSE(platform::TicksToCalendarTime(-1, calendar));
}

}  // namespace
