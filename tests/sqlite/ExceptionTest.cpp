// The layer's one error type: code names, the "%s[%d]: %s" message and copies of it.
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <memory>

#include "tests/sqlite/LayerTestSupport.h"

namespace vaultry::test {
namespace {

struct NameCase {
    int code;
    const char* name;
};

TEST(ExceptionTest, CodeNameCoversEngineCodesLayerCodeAndEverythingElse) {
    // Codes are mostly written as numbers to pin the values themselves. The extended code in the
    // last row is 5 + 2 * 256 = 517; it is not reduced to its low byte, so it does not read as
    // SQLITE_BUSY.
    const NameCase cases[] = {
        {0, "SQLITE_OK"},
        {1, "SQLITE_ERROR"},
        {5, "SQLITE_BUSY"},
        {7, "SQLITE_NOMEM"},
        {14, "SQLITE_CANTOPEN"},
        {17, "SQLITE_SCHEMA"},
        {18, "SQLITE_TOOBIG"},
        {19, "SQLITE_CONSTRAINT"},
        {21, "SQLITE_MISUSE"},
        {25, "SQLITE_RANGE"},
        {100, "SQLITE_ROW"},
        {101, "SQLITE_DONE"},
        {1000, "CPPSQLITE_ERROR"},
        // Codes between and beyond the named ones, negative ones included, have no name.
        {26, "UNKNOWN_ERROR"},
        {-1, "UNKNOWN_ERROR"},
        {99, "UNKNOWN_ERROR"},
        {102, "UNKNOWN_ERROR"},
        {999, "UNKNOWN_ERROR"},
        {1001, "UNKNOWN_ERROR"},
        {SQLITE_BUSY_SNAPSHOT, "UNKNOWN_ERROR"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(Narrow(CppSQLite3Exception::CodeName(c.code)), c.name) << "code " << c.code;
    }
}

struct FormatCase {
    const char* what;
    int code;
    const char16_t* message;
    // A string and not a pointer, because the long case's text is joined at run time.
    std::u16string expected;
};

TEST(ExceptionTest, MessageIsCodeNameCodeAndText) {
    // Declared before the cases, as one of them keeps a pointer into it.
    const std::u16string longText(2000, u'x');
    const FormatCase cases[] = {
        {"layer's own failure", 1000, u"Database not open",
         u"CPPSQLITE_ERROR[1000]: Database not open"},
        {"null message ends in the blank", 1, nullptr, u"SQLITE_ERROR[1]: "},
        {"empty message", 5, u"", u"SQLITE_BUSY[5]: "},
        {"negative code in signed decimal", -1, u"odd", u"UNKNOWN_ERROR[-1]: odd"},
        {"widest code", INT_MIN, u"m", u"UNKNOWN_ERROR[-2147483648]: m"},
        {"text beyond ASCII kept unit for unit", 19, u"\u00fc\u20ac\U0001F600",
         u"SQLITE_CONSTRAINT[19]: \u00fc\u20ac\U0001F600"},
        {"long message kept whole", 1, longText.c_str(), u"SQLITE_ERROR[1]: " + longText},
    };
    for (const FormatCase& c : cases) {
        const CppSQLite3Exception error(c.code, c.message);
        EXPECT_EQ(error.ErrorCode(), c.code) << c.what;
        EXPECT_EQ(std::u16string(error.ErrorMessage()), c.expected) << c.what;
    }
}

TEST(ExceptionTest, CopyOwnsItsMessage) {
    auto original = std::make_unique<CppSQLite3Exception>(19, u"UNIQUE constraint failed: t.id");
    const CppSQLite3Exception copy(*original);
    // Compares the addresses, not the texts: the two objects must not share a buffer.
    EXPECT_NE(copy.ErrorMessage(), original->ErrorMessage());
    // Destroys the original while the copy lives. A copy that merely borrowed the message would be
    // left pointing at released memory in the checks below.
    original.reset();
    EXPECT_EQ(copy.ErrorCode(), 19);
    EXPECT_EQ(Narrow(copy.ErrorMessage()), "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id");

    const CppSQLite3Exception nullMessage(1000, nullptr);
    const CppSQLite3Exception copyOfNull(nullMessage);
    EXPECT_EQ(Narrow(copyOfNull.ErrorMessage()), "CPPSQLITE_ERROR[1000]: ");
}

TEST(ExceptionTest, ReleaseFlagHandsTheMessageBackToTheEngineAfterCopying) {
    const char16_t text[] = u"from the engine";
    // Started explicitly so that the engine's own start-up allocations are already part of the
    // first measurement.
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    const sqlite3_int64 before = sqlite3_memory_used();
    // The size includes the closing zero unit: 16 units, 32 bytes.
    auto* message = static_cast<char16_t*>(sqlite3_malloc(sizeof text));
    ASSERT_NE(message, nullptr);
    std::memcpy(message, text, sizeof text);
    // Shows that the counter notices this allocation; otherwise the equality below would prove
    // nothing.
    ASSERT_GT(sqlite3_memory_used(), before);

    // The third argument passes ownership of the buffer to the exception, so the test must not
    // free it.
    const CppSQLite3Exception error(1, message, true);
    // Back at the starting value: the buffer was freed during construction, and the exception's
    // own text does not come from the engine's allocator.
    EXPECT_EQ(sqlite3_memory_used(), before);
    EXPECT_EQ(Narrow(error.ErrorMessage()), "SQLITE_ERROR[1]: from the engine");
}

}  // namespace
}  // namespace vaultry::test
