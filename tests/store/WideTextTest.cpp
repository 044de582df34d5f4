#include <vaultry/WideText.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/fixtures/StoreFixture.h"

namespace vaultry::test {
namespace {

TEST(WideText, ConvertsBothWaysAndKeepsANullPointerNull) {
    // Views of the literals, which end in a zero unit, so data() is also the pointer form.
    struct Case {
        std::wstring_view wide;
        std::u16string_view utf16;
    };
    const Case cases[] = {
        {L"", u""},
        {L"alice", u"alice"},
        {L"J\u00fcrgen \u20ac", u"J\u00fcrgen \u20ac"},
        {L"a\U0001F600b", u"a\U0001F600b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::u16string(c.utf16)));
        EXPECT_EQ(FromWide(c.wide), c.utf16);
        EXPECT_EQ(ToWide(c.utf16), c.wide);
        EXPECT_EQ(std::u16string(Wide(c.wide)), c.utf16);
        EXPECT_EQ(std::u16string(static_cast<const char16_t*>(Wide(c.wide.data()))), c.utf16);
    }
    EXPECT_EQ(static_cast<const char16_t*>(Wide(static_cast<const wchar_t*>(nullptr))), nullptr);
    EXPECT_EQ(std::u16string(Wide(static_cast<const wchar_t*>(nullptr))), u"");
}

// The edges of the two forms: the last code points before and after the surrogates, the last of
// the basic plane, and the first and the last beyond it, each alone and between other text (so
// a pair that loses a unit, or swallows a neighbour, shows). Where wchar_t is UTF-16 the wide
// form is the units themselves.
TEST(WideText, TheEdgesOfThePlanesBecomeTheirUnitsAndComeBack) {
    struct Case {
        char32_t code;
        std::u16string units;
    };
    const Case cases[] = {
        {0xD7FF, {0xD7FF}},          {0xE000, {0xE000}},           {0xFFFF, {0xFFFF}},
        {0x10000, {0xD800, 0xDC00}}, {0x10FFFF, {0xDBFF, 0xDFFF}},
    };
    for (const Case& c : cases) {
        char name[16];
        (void)std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c.code));
        SCOPED_TRACE(name);
        const std::wstring alone = sizeof(wchar_t) == sizeof(char16_t)
                                       ? std::wstring(c.units.begin(), c.units.end())
                                       : std::wstring(1, static_cast<wchar_t>(c.code));
        const std::wstring wide[] = {alone, L"a" + alone + L"b"};
        const std::u16string utf16[] = {c.units, u"a" + c.units + u"b"};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(FromWide(wide[i]), utf16[i]);
            EXPECT_EQ(ToWide(utf16[i]), wide[i]);
            EXPECT_EQ(std::u16string(Wide(wide[i])), utf16[i]);
        }
    }
}

// Where wchar_t is UTF-16 every unit passes unchanged; where it is UTF-32, what has no form in
// the other becomes U+FFFD.
TEST(WideText, WhatIsNoCharacterIsKeptWhereTheFormsAgreeAndReplacedWhereNot) {
    const std::wstring loneWide(1, static_cast<wchar_t>(0xD800));
    const std::u16string lone16(1, char16_t{0xD800});
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        EXPECT_EQ(FromWide(loneWide), lone16);
        EXPECT_EQ(ToWide(lone16), loneWide);
    } else {
        EXPECT_EQ(FromWide(loneWide), u"\uFFFD");
        EXPECT_EQ(FromWide(std::wstring(1, static_cast<wchar_t>(0x110000))), u"\uFFFD");
        EXPECT_EQ(ToWide(lone16), L"\uFFFD");
    }
}

TEST_F(StoreTest, WideTextReachesEveryKindOfArgument) {
    EXPECT_EQ(store->OpenDb(Wide(L"J\u00fcrgen")), 1);
    EXPECT_TRUE(FileExists(AppDir() + "UserData/J\xc3\xbcrgen"));
    const std::wstring id = L"n-1";
    EXPECT_EQ(store->SaveNews(Wide(id), Wide(L"M\u00e4rkte fester")), 1);
    std::u16string content;
    EXPECT_EQ(store->LoadNews(Wide(id), content), 1);
    EXPECT_EQ(ToWide(content), L"M\u00e4rkte fester");
}

}  // namespace
}  // namespace vaultry::test
