// Compiled statements: the stored forms of bound values, bind and state errors, transfer by
// assignment, and running a statement for its changes or its rows.
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/sqlite/LayerTestSupport.h"
#include "tests/support/fixtures/Db.h"

namespace vaultry::test {
namespace {

// Drives compiled statements against a real database file, through one table whose columns convert
// nothing. A test compiles from the shared connection, moves the result into a local statement,
// binds, and then executes it or opens a query on it. What was stored is mostly read back through
// a second, raw connection, so the layer's own reading cannot hide a storing mistake; that
// connection sees committed rows only. Error tests capture the exception's code and message, and
// closing the shared connection serves as the probe for a statement that is still alive.
class StatementTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        // No declared types: every column keeps exactly what is bound.
        db.Execute(u"create table v(a, b);");
    }

    // typeof and hex of both columns of the single row, as another reader of the file sees it.
    std::vector<std::string> Stored() {
        // The hex of a null is empty, so a null column reads as "null|" with nothing after the
        // bar.
        Db raw(DbPath());
        return raw.Rows("select typeof(a), hex(a), typeof(b), hex(b) from v;");
    }
};

TEST_F(StatementTest, BoundValuesAreStoredInTheirOwnForms) {
    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"insert into v values(?, ?);");
    statement.BindInt(1, INT32_MIN);
    statement.BindDouble(2, -2.5);
    // Execute has to leave the statement reset: the engine refuses to bind to one that was stepped
    // and not reset, and the next two binds follow with no reset between.
    EXPECT_EQ(statement.Execute(), 1);
    // Text goes in as UTF-16 unit for unit, a character outside the basic plane included.
    statement.BindText(1, u"Gr\u00fc\u00dfe \u20ac\U0001F600");
    // Zero bytes at the front and in the middle show that the blob's extent comes from its length
    // and not from a terminator.
    const unsigned char bytes[] = {0x00, 0x01, 0x00, 0xFF};
    statement.BindBlob(2, bytes, sizeof bytes);
    EXPECT_EQ(statement.Execute(), 1);

    Db raw(DbPath());
    EXPECT_EQ(raw.Rows("select typeof(a), a, typeof(b), b from v where rowid = 1;"),
              std::vector<std::string>{"integer|-2147483648|real|-2.5"});
    // The file holds UTF-16 with the low byte first, so G (U+0047) reads 4700 and the euro sign
    // (U+20AC) reads AC20. U+1F600 is the surrogate pair D83D DE00 and reads 3DD800DE.
    EXPECT_EQ(raw.Rows("select typeof(a), hex(a), typeof(b), hex(b) from v where rowid = 2;"),
              std::vector<std::string>{"text|47007200FC00DF0065002000AC203DD800DE|blob|000100FF"});
}

// The engine takes a leading U+FEFF or U+FFFE of bound UTF-16 for a byte-order mark: it would
// drop the unit and, for U+FFFE, swap the bytes of the rest.
TEST_F(StatementTest, TextStartingWithAByteOrderMarkIsStoredUnitForUnit) {
    // The marks stand alone, before text, before each other, and in the last text only after an
    // ordinary unit, where the engine takes them for plain characters.
    const std::u16string texts[] = {u"\uFEFFab", u"\uFFFEab",      u"\uFEFF",
                                    u"\uFFFE",   u"\uFFFE\uFEFFa", u"a\uFEFF\uFFFE"};
    CppSQLite3Statement insert;
    insert = db.CompileStatement(u"insert into v values(?, ?);");
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        insert.BindText(1, texts[i].c_str());
        // The index goes into b as a key that does not depend on how the text was stored.
        insert.BindInt(2, static_cast<int32_t>(i));
        insert.Execute();
    }
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        CppSQLite3Statement select;
        // Comparing a as well makes the bound search text go through the same handling as the
        // stored one: the row is found only if both came out alike.
        select = db.CompileStatement(u"select a from v where b = ? and a = ?;");
        select.BindInt(1, static_cast<int32_t>(i));
        select.BindText(2, texts[i].c_str());
        CppSQLite3Query query = select.ExecuteQuery();
        ASSERT_FALSE(query.Eof()) << "the bound key did not find its own row";
        // A mark lost on both sides would still let the row match, so the units themselves are
        // compared too.
        EXPECT_EQ(std::u16string(query.ReadText(0, u"")), texts[i]);
    }
}

// A text bound with its length is stored as its pointer form is, whichever way the search for
// the zero unit runs: up to its first zero unit, wherever that falls in the wide search's
// blocks, and a leading byte-order mark unit for unit.
TEST_F(StatementTest, TextBoundWithItsLengthIsStoredAsItsPointerForm) {
    std::vector<std::u16string> texts = {u"",
                                         u"plain",
                                         u"\uFEFFab",
                                         u"\uFFFE",
                                         u"\U0001F600",
                                         std::u16string(u"\0ab", 3),
                                         u"\u0100\u0001"};
    // Each length adds one text without a zero unit and one for each place of it: 140 + 9870
    // texts, which with the seven above makes 10017.
    for (std::size_t length = 1; length <= 140; ++length) {
        std::u16string text(length, u'x');
        texts.push_back(text);
        for (std::size_t zero = 0; zero < length; ++zero) {
            // U+4100 has a zero low byte, so a search that looked at single bytes, or at pairs
            // straddling two units, could stop too early. The units behind the zero one are not
            // zero, so storing too much shows as well.
            text.assign(length, u'\u4100');
            text[zero] = u'\0';
            texts.push_back(text);
        }
    }
    CppSQLite3Statement insert;
    insert = db.CompileStatement(u"insert into v values(?, ?);");
    const std::vector<sqlite::UnitScan> scans = AvailableUnitScans();
    // One transaction for all the inserts: left to themselves, each of the tens of thousands of
    // rows would be a commit of its own.
    db.Execute(u"begin transaction;");
    // Each way of searching for the zero unit, forced in turn.
    for (const sqlite::UnitScan scan : scans) {
        ForcedUnitScan forced(scan);
        for (const std::u16string& text : texts) {
            // Column a takes the pointer form as the reference, and column b the form under test.
            insert.BindText(1, text.c_str());
            insert.BindText(2, text);
            insert.Execute();
            // The static form reads the string when the statement runs; a text that needs the
            // mark ahead is a copy of its own, gone by then unless the engine copied it.
            insert.BindText(1, text.c_str());
            // The string is an element of texts, which stays unchanged until after the run, as a
            // static bind needs.
            insert.BindStaticText(2, text);
            insert.Execute();
        }
    }
    // The raw connection below would see none of these rows before the commit.
    db.Execute(u"commit transaction;");
    Db raw(DbPath());
    // The operator "is not" also counts a null against a text as a difference, where != would give
    // null and pass over the row. Two nulls would count as equal, which the typeof test catches.
    EXPECT_EQ(raw.Scalar("select count(*) from v where typeof(b) != 'text' or a is not b;"), "0");
    // Without the count, the check above would pass on an empty table. Each text gives two rows
    // for each way of searching, so 20034 for each way.
    EXPECT_EQ(raw.Scalar("select count(*) from v;"),
              std::to_string(2 * texts.size() * scans.size()));
}

TEST_F(StatementTest, TheEngineCopiesTextAndBytesAtBindTime) {
    char16_t text[] = u"before";
    unsigned char bytes[] = {1, 2, 3};
    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"insert into v values(?, ?);");
    statement.BindText(1, text);
    statement.BindBlob(2, bytes, sizeof bytes);
    // Both literals are six units and a terminator, so the copy fills the array exactly. It
    // happens between bind and run, so a bind that kept only the pointer would store the new
    // contents.
    std::memcpy(text, u"AFTER!", sizeof text);
    std::memset(bytes, 9, sizeof bytes);
    statement.Execute();
    EXPECT_EQ(Stored(), std::vector<std::string>{"text|6200650066006F0072006500|blob|010203"});
}

// The stored field is the typeof and hex of column a alone; the tests append what column b gives.
struct BlobCase {
    const char* what;
    const void* bytes;
    int length;
    const char* stored;
};

// The copying and the static blob bind store the same values.
using BlobBind = void (CppSQLite3Statement::*)(int, const void*, int);
const BlobBind kBlobBinds[] = {&CppSQLite3Statement::BindBlob,
                               &CppSQLite3Statement::BindStaticBlob};

TEST_F(StatementTest, BlobOfLengthZeroIsABlobAndANullPointerIsNull) {
    // Only its address matters: with length zero there is a pointer that is not null but nothing
    // to read.
    const unsigned char byte = 7;
    const unsigned char bytes[] = {0x00, 0xFF, 0x10};
    const BlobCase cases[] = {
        {"zero length, real pointer", &byte, 0, "blob|"},
        {"null pointer", nullptr, 0, "null|"},
        {"bytes", bytes, 3, "blob|00FF10"},
    };
    for (const BlobBind bind : kBlobBinds) {
        for (const BlobCase& c : cases) {
            // Stored expects a single row, so the row of the previous case has to go first.
            db.Execute(u"delete from v;");
            CppSQLite3Statement statement;
            statement = db.CompileStatement(u"insert into v values(?, 0);");
            (statement.*bind)(1, c.bytes, c.length);
            statement.Execute();
            // Column b holds the integer 0, whose hex is taken of its text form, the digit 0,
            // which is byte 30.
            EXPECT_EQ(Stored(), std::vector<std::string>{std::string(c.stored) + "|integer|30"})
                << c.what;
        }
    }
}

TEST_F(StatementTest, NegativeBlobLengthIsRefusedBeforeTheEngine) {
    const unsigned char bytes[] = {1, 2};
    for (const BlobBind bind : kBlobBinds) {
        db.Execute(u"delete from v;");
        CppSQLite3Statement statement;
        statement = db.CompileStatement(u"insert into v values(?, 0);");
        const Thrown thrown = Catch([&] { (statement.*bind)(1, bytes, -1); });
        EXPECT_EQ(thrown.code, SQLITE_MISUSE);
        EXPECT_EQ(thrown.message, "SQLITE_MISUSE[21]: Error binding blob param");
        // Nothing was bound: the parameter is still NULL.
        statement.Execute();
        EXPECT_EQ(Stored(), std::vector<std::string>{"null||integer|30"});
    }
}

// The index is left open so that the same table serves both the range test and the test of
// statements holding nothing. The message is only the part after the code's name and number.
struct BindCase {
    const char* what;
    std::function<void(CppSQLite3Statement&, int)> bind;
    const char* message;
};

// Every value here is one that binds normally, so a throw can come only from the index or from the
// state of the statement.
const BindCase kBinds[] = {
    {"BindText", [](CppSQLite3Statement& s, int i) { s.BindText(i, u"x"); },
     "Error binding string param"},
    {"BindText of a string",
     [](CppSQLite3Statement& s, int i) { s.BindText(i, std::u16string(u"x")); },
     "Error binding string param"},
    {"BindStaticText", [](CppSQLite3Statement& s, int i) { s.BindStaticText(i, u"x"); },
     "Error binding string param"},
    {"BindInt", [](CppSQLite3Statement& s, int i) { s.BindInt(i, 1); }, "Error binding int param"},
    {"BindDouble", [](CppSQLite3Statement& s, int i) { s.BindDouble(i, 1.5); },
     "Error binding double param"},
    {"BindBlob", [](CppSQLite3Statement& s, int i) { s.BindBlob(i, "x", 1); },
     "Error binding blob param"},
    {"BindStaticBlob", [](CppSQLite3Statement& s, int i) { s.BindStaticBlob(i, "x", 1); },
     "Error binding blob param"},
};

TEST_F(StatementTest, BindOutsideTheParametersThrowsRangeWithTheBindMessage) {
    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"insert into v values(?, ?);");
    for (const BindCase& c : kBinds) {
        // Parameters count from 1 and the statement has two, so these are the nearest indexes
        // outside on either side.
        for (const int index : {0, 3}) {
            const Thrown thrown = Catch([&] { c.bind(statement, index); });
            EXPECT_EQ(thrown.code, SQLITE_RANGE) << c.what << " at " << index;
            EXPECT_EQ(thrown.message, std::string("SQLITE_RANGE[25]: ") + c.message)
                << c.what << " at " << index;
        }
    }
}

TEST_F(StatementTest, AStatementHoldingNothingRefusesEveryUse) {
    const std::string noStatement = "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer";
    const std::string noDatabase = "CPPSQLITE_ERROR[1000]: Database not open";

    CppSQLite3Statement neverAssigned;
    CppSQLite3Statement finalized;
    finalized = db.CompileStatement(u"insert into v values(1, 2);");
    finalized.Finalize();
    // Catch gives -2 when nothing was thrown; the tests of closing rely on the same value.
    EXPECT_EQ(Catch([&] { finalized.Finalize(); }).code, -2) << "finalizing twice is harmless";
    CppSQLite3Statement source;
    source = db.CompileStatement(u"insert into v values(1, 2);");
    CppSQLite3Statement target;
    // The source gives up its statement but still knows its connection, which is why its Execute
    // complains of the statement and not of the database.
    target = std::move(source);

    struct Holder {
        const char* what;
        CppSQLite3Statement* statement;
        std::string executeMessage;  // a statement never given a connection has none to run on
    };
    const Holder holders[] = {
        {"never assigned", &neverAssigned, noDatabase},
        {"finalized", &finalized, noStatement},
        {"source of an assignment", &source, noStatement},
    };
    for (const Holder& h : holders) {
        for (const BindCase& c : kBinds) {
            // A bind needs no connection, so all three holders give the same message here. Running
            // looks at the connection first, and there the holder that was never assigned differs.
            EXPECT_EQ(Catch([&] { c.bind(*h.statement, 1); }).message, noStatement)
                << h.what << ", " << c.what;
        }
        EXPECT_EQ(Catch([&] { h.statement->Execute(); }).message, h.executeMessage) << h.what;
        EXPECT_EQ(Catch([&] { h.statement->ExecuteQuery(); }).message, h.executeMessage) << h.what;
    }
    // Running the target last shows that the refused calls on the source did not touch the
    // statement that moved out of it.
    EXPECT_EQ(target.Execute(), 1);
}

TEST_F(StatementTest, AssignedStatementOutlivesItsTemporaryAndRunsAgainAfterReset) {
    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"insert into v values(?, ?);");
    for (int i = 1; i <= 2; ++i) {
        // In the second round this bind works only because Execute reset the statement after the
        // first.
        statement.BindInt(1, i);
        statement.BindInt(2, i * 10);
        EXPECT_EQ(statement.Execute(), 1);
    }
    Db raw(DbPath());
    EXPECT_EQ(raw.Rows("select a, b from v order by a;"),
              (std::vector<std::string>{"1|10", "2|20"}));
}

TEST_F(StatementTest, AssignmentOverAHeldStatementReleasesIt) {
    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"insert into v values(1, 1);");
    statement = db.CompileStatement(u"insert into v values(2, 2);");
    EXPECT_EQ(statement.Execute(), 1);
    // The second statement has to go too before the close, or it would block it just as a leaked
    // first one would.
    statement.Finalize();
    // A leaked first statement would make the engine refuse the close.
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2);
}

TEST_F(StatementTest, ExecuteReturnsTheRowsChanged) {
    db.Execute(u"insert into v values(1, 0);");
    db.Execute(u"insert into v values(1, 0);");
    db.Execute(u"insert into v values(2, 0);");
    struct ChangeCase {
        const char16_t* sql;
        int changed;
    };
    // The cases run in order on the same three rows. The first matches none and must give 0, not
    // the 1 left by the last insert.
    const ChangeCase cases[] = {
        {u"update v set b = 5 where a = 9;", 0},
        {u"update v set b = 5 where a = 1;", 2},
        {u"delete from v where a = 2;", 1},
    };
    for (const ChangeCase& c : cases) {
        CppSQLite3Statement statement;
        statement = db.CompileStatement(c.sql);
        EXPECT_EQ(statement.Execute(), c.changed) << Narrow(c.sql);
    }
}

TEST_F(StatementTest, FailedExecuteIsResetAndCanRunAgain) {
    db.Execute(u"create table k(id integer primary key);");
    db.Execute(u"insert into k values(1);");
    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"insert into k values(?);");
    statement.BindInt(1, 1);
    EXPECT_EQ(Catch([&] { statement.Execute(); }).code, SQLITE_CONSTRAINT);
    // Binding again straight after the failure is the proof of the reset: the engine would refuse
    // it on a statement still stopped at its error.
    statement.BindInt(1, 2);
    EXPECT_EQ(statement.Execute(), 1);
    EXPECT_EQ(db.QueryInt(u"select count(*) from k;"), 2);
}

TEST_F(StatementTest, ExecuteOfASelectIsAFailure) {
    CppSQLite3Statement statement;
    // The first step yields a row where Execute expects the statement to be done, so the row code
    // itself becomes the error.
    statement = db.CompileStatement(u"select 1;");
    const Thrown thrown = Catch([&] { statement.Execute(); });
    EXPECT_EQ(thrown.code, SQLITE_ROW) << thrown.message;
}

TEST_F(StatementTest, ExecuteQueryFailureCarriesTheResetCode) {
    CppSQLite3Statement statement;
    // This compiles without complaint and fails only when run, since the size is twice the
    // engine's default limit of 1000000000 bytes.
    statement = db.CompileStatement(u"select zeroblob(2000000000);");
    const Thrown thrown = Catch([&] { statement.ExecuteQuery(); });
    EXPECT_EQ(thrown.code, SQLITE_TOOBIG);
    EXPECT_EQ(thrown.message, "SQLITE_TOOBIG[18]: string or blob too big");
}

TEST_F(StatementTest, QueryWithoutMatchLeavesTheStatementToItsObject) {
    db.Execute(u"insert into v values('news-1', 1);");
    {
        CppSQLite3Statement statement;
        statement = db.CompileStatement(u"select b from v where a = ?;");
        statement.BindText(1, u"news-2");
        {
            CppSQLite3Query query = statement.ExecuteQuery();
            EXPECT_TRUE(query.Eof());
            query.Finalize();  // not the query's to finalize
        }
        // The statement is still alive and still its object's.
        EXPECT_EQ(Catch([&] { db.Close(); }).code, SQLITE_BUSY);
        // The refused close left the connection open, and the text bound earlier is still in
        // place, so the query runs again without a new bind.
        CppSQLite3Query again = statement.ExecuteQuery();
        EXPECT_TRUE(again.Eof());
    }
    // The inner scope has ended and its statement with it, so nothing holds the connection any
    // more.
    EXPECT_EQ(Catch([&] { db.Close(); }).code, -2);
}

TEST_F(StatementTest, QueryOverBoundTextReadsTheMatchingRows) {
    db.Execute(u"insert into v values('news-1', 1);");
    db.Execute(u"insert into v values('news-1', 2);");
    db.Execute(u"insert into v values('news-2', 3);");
    CppSQLite3Statement statement;
    statement = db.CompileStatement(u"select b from v where a = ? order by b;");
    statement.BindText(1, u"news-1");
    CppSQLite3Query query = statement.ExecuteQuery();
    std::vector<int> read;
    // ExecuteQuery already stands on the first row, so the end is tested before reading and the
    // step comes after; stepping first would lose the row with 1.
    for (; !query.Eof(); query.NextRow()) {
        read.push_back(query.ReadInt(0));
    }
    EXPECT_EQ(read, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace vaultry::test
