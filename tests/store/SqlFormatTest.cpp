/*
 * Checks that FormatSql writes numbers into UTF-16 SQL text in the form the engine reads, whatever
 * the process locale. A table of cases pairs one placeholder and one number with the exact text
 * expected, and Ascii narrows the result for comparison. Two further tests cover a decimal-comma
 * locale and the inputs that must throw CppSQLite3Exception.
 */
#include "store/SqlFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "tests/support/fixtures/DecimalCommaLocale.h"
#include "tests/support/fixtures/TestSupport.h"
#include "vaultry/CppSQLite3.h"

namespace {

using vaultry::FormatSql;

// Each unit is cut to one char, so the comparison holds only for ASCII patterns.
std::string Ascii(const char16_t* text) {
    std::string result;
    for (; *text != u'\0'; ++text) {
        result.push_back(static_cast<char>(*text));
    }
    return result;
}

struct FormatCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char16_t* pattern;
    vaultry::SqlNumber number;
    const char* expected;
};

class SqlFormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SqlFormatCases, WritesTheNumberAsTheEngineReadsIt) {
    char16_t buffer[128];
    const FormatCase& c = GetParam();
    EXPECT_EQ(Ascii(FormatSql(buffer, c.pattern, {c.number})), c.expected);
}

// The edges matter here: 1 << 63 is one above the largest int64_t, -0.0000004 rounds to zero but
// keeps its sign, and the largest float takes 39 digits before the point.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, SqlFormatCases,
    ::testing::Values(FormatCase{"int32", u"id = %d;", int32_t{-42}, "id = -42;"},
                      FormatCase{"int32_low", u"x %ld",
                                 int32_t{std::numeric_limits<int32_t>::min()}, "x -2147483648"},
                      FormatCase{"int64_signed", u"t > %I64d", int64_t{-9000000000LL},
                                 "t > -9000000000"},
                      FormatCase{"uint64_above_int64", u"t > %I64u", uint64_t{1} << 63,
                                 "t > 9223372036854775808"},
                      FormatCase{"double_six_decimals", u"v=%f", 1.5, "v=1.500000"},
                      FormatCase{"double_rounds_at_six", u"v=%f", -0.0000004, "v=-0.000000"},
                      FormatCase{"float_max_fits", u"%f", double{std::numeric_limits<float>::max()},
                                 "340282346638528859811704183484516925440.000000"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(SqlFormat, NumbersIgnoreTheProcessLocale) {
    vaultry::test::ScopedDecimalCommaLocale locale;
    if (!locale.Active()) {
        GTEST_SKIP() << "no decimal-comma locale can be had on this machine";
    }
    char printed[32];
    std::snprintf(printed, sizeof printed, "%f", 2.25);
    // Without this check the test could pass under a decimal-point locale and prove nothing.
    ASSERT_STREQ(printed, "2,250000") << "the locale is not in force";
    char16_t buffer[64];
    EXPECT_EQ(Ascii(FormatSql(buffer, u"%f %d", {2.25, int32_t{1234567}})), "2.250000 1234567");
}

TEST(SqlFormat, RefusesWhatWouldNotFitInsteadOfCuttingTheStatement) {
    char16_t buffer[12];
    // The text before the number is already 17 units, over the buffer's 12.
    EXPECT_THROW(FormatSql(buffer, u"delete where t < %d", {int32_t{-7776000}}),
                 CppSQLite3Exception);
    // Two placeholders but one number: the count is refused, not the length.
    EXPECT_THROW(FormatSql(buffer, u"%d %d", {int32_t{1}}), CppSQLite3Exception);
}

}  // namespace
