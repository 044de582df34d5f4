#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vaultry/Vaultry.h>

#include <ctime>

#include "TestSupport.h"

namespace {

namespace platform = vaultry::platform;

TEST(Platform, ExecutablePathIsTheRunningBinary) {
    const std::string path = platform::ToFileSystemPath(platform::ExecutablePath());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(0, path.rfind('/') + 1), vaultry::test::AppDir());
    EXPECT_TRUE(vaultry::test::FileExists(path));
}

TEST(Platform, CreatesOneLevelAndToleratesAnExistingDirectory) {
    const std::u16string dir = platform::ExecutablePath() + u"-dir";
    const std::string narrow = platform::ToFileSystemPath(dir);
    EXPECT_TRUE(platform::CreateOneDirectory(dir));
    EXPECT_FALSE(platform::CreateOneDirectory(dir));
    EXPECT_TRUE(vaultry::test::FileExists(narrow));
    EXPECT_FALSE(platform::CreateOneDirectory(dir + u"/a/b")) << "only the last level is made";
    rmdir(narrow.c_str());
}

TEST(Platform, Utf8ConversionKeepsPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(platform::ToFileSystemPath(u"a\u00e9\u20ac"), "a\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(platform::ToFileSystemPath(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(platform::ToFileSystemPath(std::u16string(1, char16_t{0xD800}) + u"x"),
              "\xef\xbf\xbdx");
}

TEST(Platform, AFolderNameWithAnUnpairedSurrogateIsRefused) {
    const char16_t high = 0xD83D;
    const char16_t low = 0xDE00;
    EXPECT_TRUE(platform::IsValidFolderName(u"alice"));
    EXPECT_TRUE(platform::IsValidFolderName(std::u16string{u'a', high, low, u'b'}));
    EXPECT_FALSE(platform::IsValidFolderName(std::u16string{u'a', high}));
    EXPECT_FALSE(platform::IsValidFolderName(std::u16string{low, high}));
    EXPECT_FALSE(platform::IsValidFolderName(std::u16string{high, u'b', low}));
}

TEST(Platform, ClockIsSecondsSince1970) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = platform::CurrentTimeSeconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

TEST(Platform, TicksSince1601BecomeUtcCalendarTime) {
    // 2021-03-04 05:06:07.890 UTC, a Thursday.
    const int64_t seconds = 1614834367;
    const int64_t ticks = (seconds + 11644473600LL) * 10000000LL + 8900000;
    st_System_Time_S calendar;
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

}  // namespace
