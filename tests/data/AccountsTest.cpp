// Account records through the public members, checked against Account.db in the application
// directory.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/DecimalCommaLocale.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"

namespace vaultry::test {
namespace {

// Saves a check value and a hand value per account name, loads them back, and inspects the
// allaccount rows through separate Db connections to the same file. A first save inserts a row
// with the current time; later saves rewrite the time and, unless both values are zero, the
// setting. Because times count whole seconds, tests plant the time 1 first and then look for a
// larger one. Other tests change the file as a foreign writer would, with unusual values or a
// trigger, and check what the store makes of it.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

class AccountsTest : public StoreTest {
protected:
    std::string AccountFile() const { return AppDir() + FileName(VAULTRY_FILE_ACCOUNT); }

    // "logintm|bcheck|handval" of each row stored for a plain (quote-free) name.
    std::vector<std::string> StoredRows(const std::string& name) {
        Db db(AccountFile());
        return db.Rows("select logintm, bcheck, handval from allaccount where account = '" + name +
                       "';");
    }

    // Sets the stored login time, so that a later save is seen to rewrite it.
    void PlantLoginTime(const std::string& name, int64_t loginTime) {
        Db db(AccountFile());
        db.Exec("update allaccount set logintm = " + std::to_string(loginTime) +
                " where account = '" + name + "';");
    }

    int64_t StoredLoginTime(const std::string& name) {
        Db db(AccountFile());
        // Only the one column is selected, so the whole result is the number; the account must
        // already be stored.
        return std::stoll(
            db.Scalar("select logintm from allaccount where account = '" + name + "';"));
    }
};

TEST_F(AccountsTest, FirstSaveInsertsOneRowWithCurrentTimeAndStoredForms) {
    struct Case {
        std::string name;
        int check;
        float hand;
        std::string storedSetting;
    };
    // The zero setting is stored here because the row is new; the same values on a later save
    // would leave the old setting in place. The hand values are exact in binary, so their text
    // form is short.
    const std::vector<Case> cases = {
        {"alice", 3, 1.25f, "3|1.25"},
        {"zero-setting", 0, 0.0f, "0|0.0"},
        {"negative", -4, -0.5f, "-4|-0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored time must lie between two clock readings taken around the save. Both bounds
        // are inclusive because all three may fall in the same second.
        const int64_t before = std::time(nullptr);
        EXPECT_EQ(store->SaveUserHandInfo(U16(c.name), c.check, c.hand), 1);
        const int64_t after = std::time(nullptr);

        const std::vector<std::string> rows = StoredRows(c.name);
        ASSERT_EQ(rows.size(), 1u);
        // The conversion stops at the first bar, so it reads just the login time from the front of
        // the row.
        const int64_t loginTime = std::stoll(rows[0]);
        EXPECT_GE(loginTime, before);
        EXPECT_LE(loginTime, after);
        // Everything after the first bar is the setting: a row such as 1700000000|3|1.25 leaves
        // 3|1.25.
        EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), c.storedSetting);
        Db db(AccountFile());
        EXPECT_EQ(db.Scalar("select typeof(logintm) || typeof(bcheck) || typeof(handval) from "
                            "allaccount where account = '" +
                            c.name + "';"),
                  "integerintegerreal");
    }
}

// A save of a stored account always rewrites the login time; it replaces the setting unless
// both check and hand value are zero.
TEST_F(AccountsTest, LaterSaveRewritesLoginTimeAndAppliesSettingRule) {
    struct Case {
        const char* what;
        int check;
        float hand;
        int expectedCheck;
        float expectedHand;
    };
    const std::vector<Case> cases = {
        {"zero setting keeps the stored one", 0, 0.0f, 5, 2.5f},
        {"negative zero counts as zero", 0, -0.0f, 5, 2.5f},
        {"hand value alone replaces both", 0, 1.5f, 0, 1.5f},
        {"check alone replaces both", 7, 0.0f, 7, 0.0f},
        {"negative values replace both", -2, -3.25f, -2, -3.25f},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string name = "acc" + std::to_string(i);
        ASSERT_EQ(store->SaveUserHandInfo(U16(name), 5, 2.5f), 1);
        PlantLoginTime(name, 1);

        const int64_t before = std::time(nullptr);
        EXPECT_EQ(store->SaveUserHandInfo(U16(name), c.check, c.hand), 1);

        int check = -99;
        float hand = -99.0f;
        EXPECT_EQ(store->LoadDeaultHandInfo(U16(name), check, hand), 1);
        EXPECT_EQ(check, c.expectedCheck);
        EXPECT_EQ(hand, c.expectedHand);
        EXPECT_EQ(StoredRows(name).size(), 1u);
        EXPECT_GE(StoredLoginTime(name), before);
        // The stored forms of a new row's, whichever statement wrote them.
        EXPECT_EQ(Db(AccountFile())
                      .Scalar("select typeof(logintm) || typeof(bcheck) || typeof(handval) from "
                              "allaccount where account = '" +
                              name + "';"),
                  "integerintegerreal");
    }
}

TEST_F(AccountsTest, LoadOfUnknownAccountReturnsZeroAndLeavesOutputs) {
    ASSERT_EQ(store->SaveUserHandInfo(u"Trader", 1, 1.0f), 1);
    // The second name differs from the stored one only in case, which must count as unknown.
    for (const std::u16string& name : {std::u16string(u"nobody"), std::u16string(u"trader")}) {
        int check = -9;
        float hand = 4.5f;
        EXPECT_EQ(store->LoadDeaultHandInfo(name, check, hand), 0);
        EXPECT_EQ(check, -9);
        EXPECT_EQ(hand, 4.5f);
    }
}

TEST_F(AccountsTest, NamesAreExactBoundKeys) {
    const std::vector<std::u16string> names = {
        u"o'brien", u"100%",   u"%s%d%I64d",          u"",
        u"Trader",  u"trader", u"\u4ea4\u6613\u8005", u"x'); delete from allaccount; --",
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each name gets its own pair of values, for example 1 and 0.5 for the first and 2 and 1.5
        // for the second, so an answer taken from another name's row would show.
        EXPECT_EQ(store->SaveUserHandInfo(names[i], static_cast<int>(i) + 1, i + 0.5f), 1);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        int check = 0;
        float hand = 0.0f;
        EXPECT_EQ(store->LoadDeaultHandInfo(names[i], check, hand), 1) << i;
        EXPECT_EQ(check, static_cast<int>(i) + 1) << i;
        EXPECT_EQ(hand, i + 0.5f) << i;
    }
    Db db(AccountFile());
    // Eight names must give eight rows: the two spellings of trader stay apart, the empty name is
    // stored, and the name containing a delete statement removed nothing.
    EXPECT_EQ(db.Scalar("select count(*) from allaccount;"), std::to_string(names.size()));
    EXPECT_EQ(db.Scalar("select count(*) from allaccount where typeof(account) = 'text';"),
              std::to_string(names.size()));
}

// The hand value travels as six decimals, so it comes back as the float nearest to that.
TEST_F(AccountsTest, LoadReturnsStoredCheckAndSixDecimalHandValue) {
    struct Case {
        int check;
        float saved;
        float loaded;
    };
    // A value of 4e-7 is written as 0.000000 and comes back as 0, while 6e-7 rounds up to
    // 0.000001. Floats near 1234 lie about 0.00012 apart, so six decimals are enough to find the
    // same one again.
    const std::vector<Case> cases = {
        {INT32_MAX, 1.5f, 1.5f}, {INT32_MIN, -2.75f, -2.75f}, {1, 0.3333333f, 0.333333f},
        {1, 4e-7f, 0.0f},        {1, 6e-7f, 1e-6f},           {1, 1234.5678f, 1234.5678f},
        {1, FLT_MAX, FLT_MAX},   {1, -FLT_MAX, -FLT_MAX},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.saved);
        const std::u16string name = U16("acc" + std::to_string(i));
        ASSERT_EQ(store->SaveUserHandInfo(name, c.check, c.saved), 1);
        int check = 0;
        float hand = -1.0f;
        EXPECT_EQ(store->LoadDeaultHandInfo(name, check, hand), 1);
        EXPECT_EQ(check, c.check);
        EXPECT_EQ(hand, c.loaded);
    }
}

// The stored REAL is the one the hand value's six-decimal literal gives, bit for bit, whether
// the save inserts or updates: values whose six decimals round either way, negative values
// down to a negative zero, and the ends of the float range.
TEST_F(AccountsTest, StoredHandValueIsTheRealOfItsSixDecimalLiteral) {
    // The last value cannot be held by a float and is already 16777216 when it reaches the store.
    const float values[] = {0.5f,    -3.25f,  0.1f,     1.0f / 3.0f, 4e-7f,      5e-7f,
                            6e-7f,   -4e-7f,  -0.0f,    2.5e-6f,     -2.5e-6f,   123456.79f,
                            1.0e10f, FLT_MAX, -FLT_MAX, FLT_MIN,     16777217.0f};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        ASSERT_EQ(store->SaveUserHandInfo(U16("inserted" + std::to_string(i)), 1, values[i]), 1);
        const std::u16string updated = U16("updated" + std::to_string(i));
        ASSERT_EQ(store->SaveUserHandInfo(updated, 5, 2.5f), 1);
        // The check value 1 matters: with check 0, negative zero would count as no setting and the
        // row would keep 2.5.
        ASSERT_EQ(store->SaveUserHandInfo(updated, 1, values[i]), 1);
    }
    Db db(AccountFile());
    // Gives no value when the statement does not compile, returns no row or yields something other
    // than a REAL, so an integer or text in the column cannot pass as a match.
    const auto realBits = [&](const std::string& sql) -> std::optional<uint64_t> {
        sqlite3_stmt* statement = nullptr;
        std::optional<uint64_t> bits;
        if (sqlite3_prepare_v2(db.Handle(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW &&
            sqlite3_column_type(statement, 0) == SQLITE_FLOAT) {
            const double real = sqlite3_column_double(statement, 0);
            bits.emplace();
            // Bits are compared because 0.0 and -0.0 are equal as doubles and a lost sign would go
            // unnoticed.
            std::memcpy(&*bits, &real, sizeof real);
        }
        // Also runs when the prepare failed; finalizing a null statement does nothing.
        sqlite3_finalize(statement);
        return bits;
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        char literal[64];
        // The longest text is that of -FLT_MAX: a sign, 39 digits, the point and six decimals make
        // 47 characters, which fits the buffer.
        std::snprintf(literal, sizeof literal, "%f", double{values[i]});
        SCOPED_TRACE(literal);
        // SQLite itself parses the literal, so the expected bits come from its own conversion and
        // not from the C library's.
        const std::optional<uint64_t> expected = realBits(std::string("select ") + literal);
        // Two empty results would compare equal, so the expected one has to hold a value before
        // the comparison means anything.
        ASSERT_TRUE(expected.has_value());
        for (const char* name : {"inserted", "updated"}) {
            EXPECT_EQ(realBits(std::string("select handval from allaccount where account = '") +
                               name + std::to_string(i) + "';"),
                      expected)
                << name;
        }
    }
}

TEST_F(AccountsTest, NonFiniteHandValueChangesNothing) {
    ASSERT_EQ(store->SaveUserHandInfo(u"kept", 5, 2.5f), 1);
    PlantLoginTime("kept", 1);
    for (const float hand : {kInfinity, -kInfinity, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(hand);
        EXPECT_EQ(store->SaveUserHandInfo(u"kept", 1, hand), 0);
        EXPECT_EQ(store->SaveUserHandInfo(u"fresh", 1, hand), 0);
        // The planted time 1 is still there, so the refused save did not write the login time
        // either.
        EXPECT_EQ(StoredRows("kept"), std::vector<std::string>{"1|5|2.5"});
        // For an unknown account the refusal must not leave a new row behind.
        EXPECT_TRUE(StoredRows("fresh").empty());
    }
}

TEST_F(AccountsTest, ValuesOfAnotherWriterAreRead) {
    int check = 0;
    float hand = 0.0f;
    // Even a load that finds nothing creates the file and its table, which the inserts below rely
    // on.
    ASSERT_EQ(store->LoadDeaultHandInfo(u"any", check, hand), 0);  // creates the store's file
    {
        Db db(AccountFile());
        db.Exec(
            "insert into allaccount values('nulls', 1, NULL, NULL);"
            "insert into allaccount values('integers', 1, 4, 2);"
            "insert into allaccount values('texts', 1, '6', '0.25');"
            "insert into allaccount values('huge', 1, 1, 1e300);"
            "insert into allaccount values('hugely negative', 1, 1, -1e300);");
    }
    struct Case {
        std::u16string name;
        int check;
        float hand;
    };
    // NULL reads as 0, integers and numeric text are converted, and 1e300 lies beyond the float
    // range and becomes infinity. All of these rows still count as found.
    const std::vector<Case> cases = {
        {u"nulls", 0, 0.0f},
        {u"integers", 4, 2.0f},
        {u"texts", 6, 0.25f},
        {u"huge", 1, kInfinity},
        {u"hugely negative", 1, -kInfinity},
    };
    for (const Case& c : cases) {
        // Reset to -1 for each case, so the zeros expected for the NULL row must have been written
        // by the load.
        check = -1;
        hand = -1.0f;
        EXPECT_EQ(store->LoadDeaultHandInfo(c.name, check, hand), 1);
        EXPECT_EQ(check, c.check);
        EXPECT_EQ(hand, c.hand);
    }
}

TEST_F(AccountsTest, DecimalCommaLocaleStillStoresReal) {
    ScopedDecimalCommaLocale locale;
    if (!locale.Active()) {
        GTEST_SKIP() << "no decimal-comma locale can be had on this machine";
    }
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%f", 1.5);
    // Makes sure the comma is in force for printf formatting; with a point the rest of the test
    // would prove nothing.
    ASSERT_STREQ(formatted, "1,500000");

    EXPECT_EQ(store->SaveUserHandInfo(u"comma", 2, 1.5f), 1);
    // The first save inserts and this one updates, so the hand value passes through both
    // statements under the comma locale.
    EXPECT_EQ(store->SaveUserHandInfo(u"comma", 3, 2.25f), 1);
    int check = 0;
    float hand = 0.0f;
    EXPECT_EQ(store->LoadDeaultHandInfo(u"comma", check, hand), 1);
    EXPECT_EQ(check, 3);
    EXPECT_EQ(hand, 2.25f);
    Db db(AccountFile());
    // The list has one element, so this also shows that the second save did not add a row.
    EXPECT_EQ(db.Rows("select typeof(handval), handval from allaccount;"),
              std::vector<std::string>{"real|2.25"});
}

TEST_F(AccountsTest, RecordsSurviveUserSwitchAndUserFileDeletion) {
    SelectUser("alice");
    ASSERT_EQ(store->SaveUserHandInfo(u"shared", 2, 0.75f), 1);
    SelectUser("bob");
    // Bob is the selected user here, so this must remove nothing that belongs to the account
    // records.
    store->DelUserDb();

    int check = 0;
    float hand = 0.0f;
    EXPECT_EQ(store->LoadDeaultHandInfo(u"shared", check, hand), 1);
    EXPECT_EQ(check, 2);
    EXPECT_EQ(hand, 0.75f);
    EXPECT_TRUE(FileExists(AccountFile()));
    // The record was saved while alice was selected, yet the file must not be created in her
    // directory.
    EXPECT_FALSE(FileExists(AppDir() + "UserData/alice/Account.db"));
}

// The login time and the setting are separate statements, each committed as it runs: when the
// setting's update fails (another writer's trigger names a missing table) the save reports 0,
// the new login time stays and the old setting is kept; the connection works again afterwards.
TEST_F(AccountsTest, FailedSettingUpdateReportsZeroAndKeepsLoginTime) {
    ASSERT_EQ(store->SaveUserHandInfo(u"acc", 5, 2.5f), 1);
    PlantLoginTime("acc", 1);
    // Closes the store's connection so that the next save opens the file with the trigger already
    // in it.
    store->CloseDb();
    // SQLite accepts a trigger body that names an unknown table and reports the error only when a
    // statement would fire it. The trigger is limited to bcheck, so an update of the login time
    // alone still works.
    Db(AccountFile())
        .Exec(
            "create trigger refuse before update of bcheck on allaccount "
            "begin insert into missing values(1); end;");

    EXPECT_EQ(store->SaveUserHandInfo(u"acc", 7, 1.0f), 0);
    const std::vector<std::string> rows = StoredRows("acc");
    ASSERT_EQ(rows.size(), 1u);
    // Anything above the planted 1 means that the login time was rewritten before the setting
    // failed.
    EXPECT_GT(std::stoll(rows[0]), 1);
    EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), "5|2.5");

    int check = 0;
    float hand = 0.0f;
    EXPECT_EQ(store->LoadDeaultHandInfo(u"acc", check, hand), 1);
    EXPECT_EQ(check, 5);
    EXPECT_EQ(hand, 2.5f);
    // A save without a setting never reaches the failing update.
    EXPECT_EQ(store->SaveUserHandInfo(u"acc", 0, 0.0f), 1);
}

// The same while the store keeps its compiled statements: the trigger another writer adds to
// the open file reaches the kept setting update, and the kept lookup and login update go on
// serving.
TEST_F(AccountsTest, TriggerAddedWhileOpenReachesTheKeptSettingUpdate) {
    ASSERT_EQ(store->SaveUserHandInfo(u"acc", 5, 2.5f), 1);
    // The second save takes the update path, so the setting update has already run once before the
    // trigger appears.
    ASSERT_EQ(store->SaveUserHandInfo(u"acc", 6, 3.5f), 1);
    PlantLoginTime("acc", 1);
    // Unlike in the test before, the store is not closed first, so its connection has to notice
    // the schema change by itself.
    Db(AccountFile())
        .Exec(
            "create trigger refuse before update of bcheck on allaccount "
            "begin insert into missing values(1); end;");

    EXPECT_EQ(store->SaveUserHandInfo(u"acc", 7, 1.0f), 0);
    std::vector<std::string> rows = StoredRows("acc");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(std::stoll(rows[0]), 1);
    EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), "6|3.5");

    // Dropping the trigger changes the schema once more, and the same connection has to recover
    // without being reopened.
    Db(AccountFile()).Exec("drop trigger refuse;");
    EXPECT_EQ(store->SaveUserHandInfo(u"acc", 8, 4.5f), 1);
    // The save above updates a stored account and this one inserts a new one, so both paths are
    // tried after the failure.
    EXPECT_EQ(store->SaveUserHandInfo(u"other", 9, 5.5f), 1);
    for (const auto& [name, setting] : {std::pair<std::string, std::string>{"acc", "8|4.5"},
                                        std::pair<std::string, std::string>{"other", "9|5.5"}}) {
        rows = StoredRows(name);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), setting);
    }
}

// A save of a stored account reads the stored row whole before it writes: a row that cannot be
// read fails the save, and the file stays as it was, byte for byte, with a setting or without.
// Overwriting such a row would report a save that read nothing of what it replaced (and a
// damaged name copied into the new row would make another account of it).
TEST_F(AccountsTest, StoredRowThatCannotBeReadFailsTheSaveAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases = {
        // abs() of the smallest 64-bit integer fails, for the planted login time alone.
        {"a column another writer added that cannot be computed for the row",
         [&] {
             Db(AccountFile())
                 .Exec(
                     "alter table allaccount add column probe as "
                     "(abs(logintm - 9223372036854775807 - 2));");
         }},
        // The record's header says the name is one byte longer than it is, so the values after
        // it run past the end of the row; the name alone still reads.
        {"a record whose values run past the end of the row",
         [&] {
             std::string bytes = ReadFile(AccountFile());
             const std::string name("a\0c\0c\0", 6);
             std::size_t at = bytes.find(name);
             // The table's record has five header bytes, the first its size; the name is the
             // second (13 + 2 * 6 bytes). The index's record has three.
             while (at != std::string::npos && !(at >= 5 && bytes[at - 5] == '\x05')) {
                 at = bytes.find(name, at + 1);
             }
             ASSERT_NE(at, std::string::npos);
             ASSERT_EQ(bytes[at - 4], '\x19');
             bytes[at - 4] = '\x1b';
             WriteFile(AccountFile(), bytes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool setting : {true, false}) {
            SCOPED_TRACE(setting ? "with a setting" : "without one");
            ResetAppDir();
            ASSERT_EQ(store->SaveUserHandInfo(u"acc", 5, 2.5f), 1);
            PlantLoginTime("acc", 1);
            store->CloseDb();
            c.spoil();
            const std::string file = ReadFile(AccountFile());

            EXPECT_EQ(store->SaveUserHandInfo(u"acc", setting ? 7 : 0, setting ? 1.5f : 0.0f), 0);

            store->CloseDb();
            EXPECT_TRUE(ReadFile(AccountFile()) == file) << "the save changed the file";
        }
    }
}

// A setting that the table refuses (another writer's unique index, CHECK or conflict clause on
// the setting's columns, no trigger) fails the save and keeps the old setting, while the new
// login time is stored; a write that a conflict clause ignores is a failure too, since the file
// then lacks what the call writes.
TEST_F(AccountsTest, SettingTheTableRefusesFailsTheSaveAndKeepsTheLoginTime) {
    struct Case {
        const char* what;
        const char* table;
        float hand;
    };
    const std::vector<Case> cases = {
        {"a unique index on another column",
         "create table allaccount (account unique,logintm,bcheck,handval); "
         "create unique index other_writer on allaccount(handval);",
         7.5f},
        {"a CHECK",
         "create table allaccount (account unique,logintm,bcheck,handval check (handval < 100));",
         500.0f},
        {"a conflict clause that ignores",
         "create table allaccount (account unique,logintm,bcheck,handval unique on conflict "
         "ignore);",
         7.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAppDir();
        Db(AccountFile()).Exec(c.table);
        ASSERT_EQ(store->SaveUserHandInfo(u"acc", 5, 2.5f), 1);
        ASSERT_EQ(store->SaveUserHandInfo(u"other", 6, 7.5f), 1);
        PlantLoginTime("acc", 1);

        EXPECT_EQ(store->SaveUserHandInfo(u"acc", 9, c.hand), 0);

        const std::vector<std::string> rows = StoredRows("acc");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_GT(std::stoll(rows[0]), 1);
        EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), "5|2.5");
        // A save without a setting stores its login time alone.
        PlantLoginTime("acc", 1);
        EXPECT_EQ(store->SaveUserHandInfo(u"acc", 0, 0.0f), 1);
        EXPECT_GT(StoredLoginTime("acc"), 1);
        store->CloseDb();
    }
}

// A new account whose insert a conflict clause ignores is not stored: 0.
TEST_F(AccountsTest, NewAccountThatAConflictClauseIgnoresIsAFailure) {
    Db(AccountFile())
        .Exec(
            "create table allaccount (account unique,logintm,bcheck,handval unique on conflict "
            "ignore);");
    ASSERT_EQ(store->SaveUserHandInfo(u"acc", 5, 2.5f), 1);

    EXPECT_EQ(store->SaveUserHandInfo(u"new", 6, 2.5f), 0);

    EXPECT_TRUE(StoredRows("new").empty());
    EXPECT_EQ(StoredRows("acc").size(), 1u);
}

// A save is one commit, whatever it writes, so a crash finds the account as it was or as saved:
// never the new login time with the old setting.
class AccountCommitsTest : public AccountsTest {
protected:
    void SetUp() override {
        // Before the store opens anything, so every connection of the test goes through it.
        FaultVfs::Install();
        AccountsTest::SetUp();
    }
    void TearDown() override {
        FaultVfs::Lift();
        AccountsTest::TearDown();
    }
};

TEST_F(AccountCommitsTest, SaveIsOneCommit) {
    ASSERT_EQ(store->SaveUserHandInfo(u"stored", 5, 2.5f), 1);
    struct Case {
        const char* what;
        std::u16string account;
        int check;
        float hand;
        const char* setting;
    };
    const std::vector<Case> cases = {
        {"a stored account's login time and setting", u"stored", 7, 1.5f, "7|1.5"},
        {"a stored account's login time alone", u"stored", 0, 0.0f, "7|1.5"},
        {"a new account", u"new", 3, 0.25f, "3|0.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A login time the save changes: a row rewritten as it was writes no page.
        PlantLoginTime("stored", 1);
        FaultVfs::Arm({});
        EXPECT_EQ(store->SaveUserHandInfo(c.account, c.check, c.hand), 1);
        EXPECT_EQ(FaultVfs::JournalsFinished(), 1);
        FaultVfs::Lift();
        const std::vector<std::string> rows = StoredRows(Narrow(c.account));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), c.setting);
    }
}

}  // namespace
}  // namespace vaultry::test
