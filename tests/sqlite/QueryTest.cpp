// Result cursors: reading columns by index and by name, the engine's conversions, moving through
// rows, and what a cursor holds after a failure.
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/sqlite/LayerTestSupport.h"
#include "tests/support/fixtures/Children.h"

namespace vaultry::test {
namespace {

class QueryTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        // No declared types, so each column keeps the type it was given.
        db.Execute(u"create table r(num, real, txt, bin, absent, Content);");
        db.Execute(u"insert into r values(12, 3.75, '12', x'00FF10', null, 'body');");
    }

    CppSQLite3Query Row() { return db.Query(u"select * from r;"); }
};

enum Column { kNum, kReal, kTxt, kBin, kAbsent, kContent, kColumns };

TEST_F(QueryTest, ColumnTypeIsTheEngineTypeCode) {
    CppSQLite3Query query = Row();
    const int expected[] = {SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL};
    for (int column = kNum; column <= kAbsent; ++column) {
        EXPECT_EQ(query.ColumnType(column), expected[column]) << "column " << column;
    }
}

TEST_F(QueryTest, NumberReadsGiveTheValueForNullOrConvertByTheEngineRules) {
    CppSQLite3Query query = Row();
    struct IntCase {
        const char* what;
        int column;
        int expected;
    };
    const IntCase ints[] = {
        {"integer", kNum, 12},
        {"text of two digits", kTxt, 12},
        {"real cut toward zero", kReal, 3},
        {"NULL gives the value for NULL", kAbsent, -1},
    };
    for (const IntCase& c : ints) {
        EXPECT_EQ(query.ReadInt(c.column, -1), c.expected) << c.what;
    }
    struct DoubleCase {
        const char* what;
        int column;
        double expected;
    };
    const DoubleCase doubles[] = {
        {"real", kReal, 3.75},
        {"integer", kNum, 12.0},
        {"NULL gives the value for NULL", kAbsent, -8.5},
    };
    for (const DoubleCase& c : doubles) {
        EXPECT_EQ(query.ReadDouble(c.column, -8.5), c.expected) << c.what;
    }
}

TEST_F(QueryTest, ReadTextGivesUtf16OrTheCallersPointerForNull) {
    CppSQLite3Query query = Row();
    EXPECT_EQ(std::u16string(query.ReadText(kTxt)), u"12");
    EXPECT_EQ(std::u16string(query.ReadText(kNum)), u"12");
    EXPECT_EQ(std::u16string(query.ReadText(u"Content")), u"body");
    const char16_t* mine = u"n/a";
    EXPECT_EQ(query.ReadText(kAbsent, mine), mine);
    EXPECT_EQ(query.ReadText(kAbsent, nullptr), nullptr);
    EXPECT_EQ(query.ReadText(u"absent", mine), mine);
}

// The string form counts the units from the engine's byte count and must end where the pointer
// form's search for a zero unit ends, whichever way the search runs: at a zero unit in any
// position of the wide search's blocks, at the end, and before the half unit of an odd byte
// count (a blob read as text).
TEST_F(QueryTest, ReadTextIntoAStringReadsWhatThePointerFormReads) {
    CppSQLite3Statement select;
    select = db.CompileStatement(u"select ?1;");
    std::u16string text = u"stale";
    const auto expectSame = [&](const std::string& what) {
        CppSQLite3Query query = select.ExecuteQuery();
        const char16_t* pointer = query.ReadText(0, nullptr);
        query.ReadText(0, text);
        EXPECT_EQ(text, pointer == nullptr ? u"" : std::u16string(pointer)) << what;
        select.Reset();
    };
    // Each way of searching for the zero unit, forced in turn.
    for (const sqlite::UnitScan scan : AvailableUnitScans()) {
        ForcedUnitScan forced(scan);
        for (std::size_t bytes = 0; bytes <= 2 * 140 + 1; ++bytes) {
            for (std::size_t zero = 0; zero <= bytes; ++zero) {
                // Bytes 'a', 'b', ... with a zero byte pair at the even offset `zero` (none where
                // zero is odd or at the end), and a single zero byte at the odd offset before it.
                std::string value(bytes, '\0');
                for (std::size_t i = 0; i < bytes; ++i) {
                    value[i] = static_cast<char>('a' + i % 26);
                }
                if (zero % 2 == 0 && zero + 1 < bytes) {
                    value[zero] = value[zero + 1] = '\0';
                } else if (zero < bytes) {
                    value[zero] = '\0';
                }
                select.BindBlob(1, value.data(), static_cast<int>(value.size()));
                expectSame(std::string(UnitScanName(scan)) + ": " + std::to_string(bytes) +
                           " bytes, zero at " + std::to_string(zero));
            }
        }
    }
    struct Case {
        const char* what;
        std::function<void()> bind;
        std::u16string expected;
    };
    const Case cases[] = {
        {"NULL reads as no text", [&] { select.BindBlob(1, nullptr, 0); }, u""},
        {"an integer converted", [&] { select.BindInt(1, -12); }, u"-12"},
        {"a text", [&] { select.BindText(1, u"Gr\u00fc\u00df \U0001F600"); },
         u"Gr\u00fc\u00df \U0001F600"},
        {"an odd blob's last half unit", [&] { select.BindBlob(1, "A\0B", 3); }, u"A"},
    };
    for (const Case& c : cases) {
        c.bind();
        expectSame(c.what);
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

TEST_F(QueryTest, ReadBlobGivesBytesAndTheirCount) {
    CppSQLite3Query query = Row();
    int length = -1;
    const unsigned char* bytes = query.ReadBlob(kBin, length);
    ASSERT_EQ(length, 3);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "\x00\xFF\x10", 3), 0);

    length = -1;
    EXPECT_EQ(query.ReadBlob(u"bin", length), bytes);
    EXPECT_EQ(length, 3);

    length = -1;
    EXPECT_EQ(query.ReadBlob(kAbsent, length), nullptr);
    EXPECT_EQ(length, 0) << "NULL";

    // Text reads as the bytes of its UTF-16 form.
    length = -1;
    bytes = query.ReadBlob(kTxt, length);
    ASSERT_EQ(length, 4);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, u"12", 4), 0);
}

TEST_F(QueryTest, ColumnNamesMatchExactlyAndCaseSensitively) {
    CppSQLite3Query query = Row();
    EXPECT_EQ(query.ColumnIndex(u"Content"), kContent);
    EXPECT_EQ(query.ColumnIndex(u"num"), kNum);
    const char16_t* misses[] = {u"content", u"Conten", u"Contents", u"", nullptr};
    const std::string invalid = "CPPSQLITE_ERROR[1000]: Invalid field name requested";
    int length = 0;
    for (const char16_t* name : misses) {
        const std::string what = name != nullptr ? Narrow(name) : "(null)";
        EXPECT_EQ(Catch([&] { query.ColumnIndex(name); }).message, invalid) << what;
        EXPECT_EQ(Catch([&] { query.ReadText(name); }).message, invalid) << what;
        EXPECT_EQ(Catch([&] { query.ReadBlob(name, length); }).message, invalid) << what;
    }

    // Outside a star select the names are those of the select list.
    CppSQLite3Query aliased = db.Query(u"select txt as Label, num from r;");
    EXPECT_EQ(aliased.ColumnIndex(u"Label"), 0);
    EXPECT_EQ(aliased.ColumnIndex(u"num"), 1);
    EXPECT_EQ(Catch([&] { aliased.ColumnIndex(u"txt"); }).message, invalid);
}

TEST_F(QueryTest, ColumnIndexOutsideTheResultIsRefusedByEveryRead) {
    CppSQLite3Query query = Row();
    int length = 0;
    struct Read {
        const char* what;
        std::function<void(int)> run;
    };
    const Read reads[] = {
        {"ColumnType", [&](int c) { query.ColumnType(c); }},
        {"ReadInt", [&](int c) { query.ReadInt(c); }},
        {"ReadDouble", [&](int c) { query.ReadDouble(c); }},
        {"ReadText", [&](int c) { query.ReadText(c); }},
        {"ReadBlob", [&](int c) { query.ReadBlob(c, length); }},
    };
    for (const Read& read : reads) {
        for (const int column : {-1, static_cast<int>(kColumns)}) {
            EXPECT_EQ(Catch([&] { read.run(column); }).message,
                      "CPPSQLITE_ERROR[1000]: Invalid field index requested")
                << read.what << " at " << column;
        }
    }
}

TEST_F(QueryTest, NextRowWalksToTheEnd) {
    db.Execute(u"insert into r(num) values(13);");
    CppSQLite3Query query = db.Query(u"select num from r order by num;");
    std::vector<int> read;
    for (; !query.Eof(); query.NextRow()) {
        read.push_back(query.ReadInt(0));
    }
    EXPECT_EQ(read, (std::vector<int>{12, 13}));
}

// The second row (in rowid order) fails to compute; the code that says why (18) comes from
// releasing the statement, the step itself only reports SQLITE_ERROR.
const char16_t kFailsOnSecondRow[] =
    u"select case when num = 13 then zeroblob(2000000000) else num end from r;";

TEST_F(QueryTest, FailedNextRowReleasesAnOwnedStatement) {
    db.Execute(u"insert into r(num) values(13);");
    CppSQLite3Query query = db.Query(kFailsOnSecondRow);
    ASSERT_EQ(query.ReadInt(0), 12);
    const Thrown thrown = Catch([&] { query.NextRow(); });
    EXPECT_EQ(thrown.message, "SQLITE_TOOBIG[18]: string or blob too big");

    const std::string noStatement = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
    EXPECT_EQ(Catch([&] { query.Eof(); }).message, noStatement);
    EXPECT_EQ(Catch([&] { query.NextRow(); }).message, noStatement);
    EXPECT_EQ(Catch([&] { query.ReadInt(0); }).message, noStatement);
    EXPECT_EQ(Catch([&] { query.ColumnIndex(u"num"); }).message, noStatement);
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2) << "the failed statement was finalized";
}

TEST_F(QueryTest, FailedNextRowLeavesABorrowedStatementToItsObject) {
    db.Execute(u"insert into r(num) values(13);");
    {
        CppSQLite3Statement statement;
        statement = db.CompileStatement(kFailsOnSecondRow);
        {
            CppSQLite3Query query = statement.ExecuteQuery();
            ASSERT_EQ(query.ReadInt(0), 12);
            EXPECT_EQ(Catch([&] { query.NextRow(); }).code, SQLITE_TOOBIG);
            EXPECT_EQ(Catch([&] { query.Eof(); }).message,
                      "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
        }
        // Reset, not finalized: the statement runs again from its first row.
        CppSQLite3Query again = statement.ExecuteQuery();
        EXPECT_EQ(again.ReadInt(0), 12);
        EXPECT_EQ(Catch([&] { db.Close(); }).code, SQLITE_BUSY);
    }
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2);
}

TEST_F(QueryTest, QueryFailureCarriesTheFinalizationCode) {
    const Thrown thrown = Catch([&] { db.Query(u"select zeroblob(2000000000);"); });
    EXPECT_EQ(thrown.message, "SQLITE_TOOBIG[18]: string or blob too big");
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2);
}

// Allocation failure on demand, for a child process that installs it before the engine starts.
sqlite3_mem_methods g_engineAllocator;
std::atomic<bool> g_failAllocations{false};

void* FailingMalloc(int size) {
    return g_failAllocations ? nullptr : g_engineAllocator.xMalloc(size);
}

void* FailingRealloc(void* old, int size) {
    return g_failAllocations ? nullptr : g_engineAllocator.xRealloc(old, size);
}

VAULTRY_TEST_CHILD(read_without_memory) {
    sqlite3_mem_methods failing{};
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_engineAllocator) != SQLITE_OK) {
        return 90;
    }
    failing = g_engineAllocator;
    failing.xMalloc = FailingMalloc;
    failing.xRealloc = FailingRealloc;
    // Without the connection's own small-allocation slots every allocation meets the failure.
    if (sqlite3_config(SQLITE_CONFIG_MALLOC, &failing) != SQLITE_OK ||
        sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0) != SQLITE_OK) {
        return 91;
    }
    CppSQLite3DB db;
    db.Open(FileIn("nomem.db").c_str());
    // The integer needs a conversion to become text; the zero-filled blob, when its size is not
    // a constant, has a byte count before its bytes exist.
    CppSQLite3Query query = db.Query(u"select 12, zeroblob(size) from (select 100 as size);");
    int length = 0;
    g_failAllocations = true;
    const Thrown text = Catch([&] { query.ReadText(0); });
    const Thrown blob = Catch([&] { query.ReadBlob(1, length); });
    g_failAllocations = false;
    std::fprintf(stderr, "ReadText: %d %s\nReadBlob: %d %s\n", text.code, text.message.c_str(),
                 blob.code, blob.message.c_str());
    return text.code == SQLITE_NOMEM && blob.code == SQLITE_NOMEM ? 0 : 1;
}

TEST_F(QueryTest, ReadsThatGetNoPointerForAValueThrowNoMemory) {
    EXPECT_EQ(WaitChild(StartChild("read_without_memory", {})), 0);
}

}  // namespace
}  // namespace vaultry::test
