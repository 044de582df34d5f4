// Mailbox through the public members, checked against the stored forms in Email.db.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/model/Records.h"

namespace vaultry::test {
namespace {

// Ninety days in seconds, 90 * 86400. A mail exactly this much older than the reference time is
// still loaded; one second older is not.
constexpr int64_t kWindow = 7776000;

// Keeps the order of the list, so one comparison checks both which mails were loaded and how they
// were sorted.
std::vector<int64_t> Times(const std::vector<_E_MAIL>& mails) {
    std::vector<int64_t> times;
    for (const _E_MAIL& mail : mails) {
        times.push_back(mail.ETime);
    }
    return times;
}

class MailboxTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        userDir = SelectUser("alice");
        mailFile = userDir + FileName(VAULTRY_FILE_EMAIL);
    }

    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After
    // a failed load the test goes on with whatever the list holds.
    std::vector<_E_MAIL> Load(uint32_t referenceTime, int purge = 0) {
        std::vector<_E_MAIL> mails;
        EXPECT_EQ(store->LoadEmails(mails, referenceTime, purge), 1);
        return mails;
    }

    // Leaves an empty EmailTable, made by the store so the file has the store's encoding.
    void ClearMails() {
        // Called for its side effect: the delete needs the table to exist. The delete then also
        // takes rows a load would not show, such as flagged mails or those outside the window.
        Load(0);
        Db(mailFile).Exec("delete from EmailTable");
    }

    std::string userDir;
    std::string mailFile;
};

TEST_F(MailboxTest, EveryFieldRoundTripsInTheStoredForms) {
    _E_MAIL mail = Mail(42, 1700000000, u"Betreff \u00FC\U0001F4E7");
    mail.ReadFlag = 1;
    mail.Sender = u"desk@example.test";
    mail.Body = u"a\u20ACb";
    ASSERT_EQ(store->SaveEmail(mail), 1);

    const std::vector<_E_MAIL> mails = Load(1700000000);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Id, mail.Id);
    EXPECT_EQ(mails[0].ETime, mail.ETime);
    EXPECT_EQ(mails[0].ReadFlag, 1);
    EXPECT_EQ(mails[0].DeleteFlag, 0);
    EXPECT_EQ(mails[0].Subject, mail.Subject);
    EXPECT_EQ(mails[0].Sender, mail.Sender);
    EXPECT_EQ(mails[0].Body, mail.Body);

    // The hex shows each unit low byte first: a is 6100, the euro sign U+20AC is AC20, b is 6200.
    // No 0000 follows.
    EXPECT_EQ(Db(mailFile).Rows("select typeof(Id), typeof(ETime), typeof(ReadFlag), "
                                "typeof(DeleteFlag), typeof(Subject), typeof(Body), hex(Body) "
                                "from EmailTable"),
              std::vector<std::string>{"integer|integer|integer|integer|text|blob|6100AC206200"});
}

TEST_F(MailboxTest, IdAndTimeKeepTheirLow32BitsReadBackWithSign) {
    struct Case {
        uint64_t id;
        int64_t time;
        std::string stored;
        uint64_t loadedId;
        int64_t loadedTime;
    };
    // Bits above the low 32 are dropped, so 0x100000007 is stored as 7. What is left is taken as
    // signed: 0x80000005 becomes 5 - 2^31 = -2147483643. Loading widens that with its sign, so an
    // unsigned Id comes back with its upper half all ones and no longer equals the one saved.
    const Case cases[] = {
        {0x100000007u, 0x100000010, "7|16", 7, 16},
        {0x80000005u, -5, "-2147483643|-5", 0xFFFFFFFF80000005u, -5},
        {0xFFFFFFFFu, 0x7FFFFFFF, "-1|2147483647", ~uint64_t{0}, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ClearMails();
        ASSERT_EQ(store->SaveEmail(Mail(c.id, c.time)), 1);
        EXPECT_EQ(Db(mailFile).Rows("select Id, ETime from EmailTable"),
                  std::vector<std::string>{c.stored});
        // Reference time 0 loads every time from -7776000 on.
        const std::vector<_E_MAIL> mails = Load(0);
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].Id, c.loadedId);
        EXPECT_EQ(mails[0].ETime, c.loadedTime);
    }
}

TEST_F(MailboxTest, DuplicateIdKeepsTheStoredMail) {
    _E_MAIL first = Mail(1, 100, u"first");
    first.ReadFlag = 1;
    ASSERT_EQ(store->SaveEmail(first), 1);
    _E_MAIL second = Mail(1, 100, u"second");
    second.DeleteFlag = 1;
    // A duplicate counts as success, so the return value does not tell whether the mail was
    // stored. The row keeps the first mail's subject and flags; nothing is merged from the second.
    EXPECT_EQ(store->SaveEmail(second), 1);
    EXPECT_EQ(Db(mailFile).Rows("select Subject, ReadFlag, DeleteFlag from EmailTable"),
              std::vector<std::string>{"first|1|0"});
}

TEST_F(MailboxTest, FlagsAreStoredAsZeroOrOne) {
    struct Case {
        const char* name;
        int saved;
        // Null where the case checks only what the save itself stores.
        int (CVaultry::*set)(int, int);
        int flag;
        const char* stored;  // ReadFlag|DeleteFlag
    };
    // The save and the setters follow different rules: a save stores 1 only for exactly 1, so 2
    // becomes 0, while the setters store 1 for 2 and for -1.
    const Case cases[] = {
        {"save: only 1 is read", 2, nullptr, 0, "0|0"},
        {"save: 1 is read", 1, nullptr, 0, "1|0"},
        {"set read: any nonzero", 0, &CVaultry::SetEmailReadFlag, 2, "1|0"},
        {"set read: zero clears", 1, &CVaultry::SetEmailReadFlag, 0, "0|0"},
        {"set deleted: any nonzero", 0, &CVaultry::SetEmailDeleteFalg, -1, "0|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMails();
        _E_MAIL mail = Mail(5, 100);
        mail.ReadFlag = c.saved;
        ASSERT_EQ(store->SaveEmail(mail), 1);
        if (c.set != nullptr) {
            // A call through a member pointer needs the object on its left, and the parentheses
            // below are needed because a call binds tighter than the .* operator.
            CVaultry& vaultry = *store;
            EXPECT_EQ((vaultry.*c.set)(5, c.flag), 1);
        }
        EXPECT_EQ(Db(mailFile).Rows("select ReadFlag, DeleteFlag from EmailTable"),
                  std::vector<std::string>{c.stored});
    }
    // The last case left one row, Id 5 with ReadFlag 0. The count below would be 1 if the call had
    // flagged that row or added one for Id 6.
    EXPECT_EQ(store->SetEmailReadFlag(6, 1), 1) << "an unknown id changes nothing";
    EXPECT_EQ(Db(mailFile).Scalar("select count(*) from EmailTable where ReadFlag = 1"), "0");
}

TEST_F(MailboxTest, DeletedMailIsHiddenUntilTheFlagIsCleared) {
    // Saved with the flag already set, while mail 1 gets it from the setter, so both ways of
    // hiding a mail are covered. Both times equal the reference time, which keeps the window out
    // of the result.
    _E_MAIL deleted = Mail(2, 100);
    deleted.DeleteFlag = 1;
    ASSERT_EQ(store->SaveEmail(Mail(1, 100)), 1);
    ASSERT_EQ(store->SaveEmail(deleted), 1);
    EXPECT_EQ(Load(100).size(), 1u);

    // Now both mails are hidden. Their rows stay in the table, which is why clearing the flags
    // below brings both back.
    ASSERT_EQ(store->SetEmailDeleteFalg(1, 1), 1);
    EXPECT_TRUE(Load(100).empty());
    ASSERT_EQ(store->SetEmailDeleteFalg(1, 0), 1);
    ASSERT_EQ(store->SetEmailDeleteFalg(2, 0), 1);
    EXPECT_EQ(Load(100).size(), 2u);
}

TEST_F(MailboxTest, NinetyDayWindowLoadsNewestFirstAndPurgesOnRequest) {
    struct Case {
        uint32_t reference;
        int purge;
    };
    // Reference 0 makes the cutoff -7776000, which must reach the SQL with its minus sign.
    const Case cases[] = {{1700000000, 0}, {1700000000, 1}, {0, 0}, {0, 1}, {kWindow, 1}};
    for (const Case& c : cases) {
        const int64_t t = c.reference;
        SCOPED_TRACE("reference " + std::to_string(t) + " purge " + std::to_string(c.purge));
        ClearMails();
        // For reference 1700000000 the cutoff is 1692224000: mail 1 lies on it and is loaded, mail
        // 3 at 1692223999 is not. Mail 2 is later than the reference and still loaded, as the
        // window has no upper end. The mails are not saved in time order, so the sorting must come
        // from the load.
        ASSERT_EQ(store->SaveEmail(Mail(1, t - kWindow)), 1);
        ASSERT_EQ(store->SaveEmail(Mail(2, t + 100)), 1);
        ASSERT_EQ(store->SaveEmail(Mail(3, t - kWindow - 1)), 1);
        ASSERT_EQ(store->SaveEmail(Mail(4, t)), 1);

        // Starts with a mail that is not in the table, to show that a load replaces the list and
        // does not append to it.
        std::vector<_E_MAIL> mails{Mail(9, 9)};
        ASSERT_EQ(store->LoadEmails(mails, c.reference, c.purge), 1);
        EXPECT_EQ(Times(mails), (std::vector<int64_t>{t + 100, t, t - kWindow}));
        // Without a purge the old mail is only left out of the list and its row remains. The total
        // below shows that the purge takes no other row.
        EXPECT_EQ(Db(mailFile).Scalar("select count(*) from EmailTable where Id = 3"),
                  c.purge != 0 ? "0" : "1");
        EXPECT_EQ(Db(mailFile).Scalar("select count(*) from EmailTable"), c.purge != 0 ? "3" : "4");
    }
}

TEST_F(MailboxTest, PurgeStaysDoneWhenTheLoadFailsAndTheConnectionRecovers) {
    ASSERT_EQ(store->SaveEmail(Mail(1, 1)), 1);
    {
        // A table of another shape: the purge can run, the load's select cannot.
        Db db(mailFile);
        db.Exec("drop table EmailTable");
        db.Exec("create table EmailTable (Id, ETime, ReadFlag, DeleteFlag)");
        // The cutoff will be 9000000 - 7776000 = 1224000, so the purge must take the row at time
        // 10 and leave the other.
        db.Exec("insert into EmailTable values(1, 10, 0, 0), (2, 9000000, 0, 0)");
    }
    std::vector<_E_MAIL> mails{Mail(9, 9)};
    EXPECT_EQ(store->LoadEmails(mails, 9000000, 1), 0);
    EXPECT_TRUE(mails.empty());
    // The purge is not undone by the select that fails after it: row 1 is gone although the load
    // returned 0.
    EXPECT_EQ(Db(mailFile).Rows("select Id from EmailTable"), std::vector<std::string>{"2"});

    // With the misshapen table gone, the save has to create the table again in the store's own
    // shape before it can insert.
    Db(mailFile).Exec("drop table EmailTable");
    ASSERT_EQ(store->SaveEmail(Mail(5, 9000000)), 1);
    EXPECT_EQ(Load(9000000).size(), 1u);
}

TEST_F(MailboxTest, UnopenableFileGivesZeroAndAnEmptyList) {
    // Works only while the directory is empty, so it must come before any call that creates a file
    // there. Without the directory the store cannot create its database.
    ASSERT_EQ(rmdir(userDir.c_str()), 0);
    std::vector<_E_MAIL> mails{Mail(1, 1), Mail(2, 2)};
    EXPECT_EQ(store->LoadEmails(mails, 100, 0), 0);
    EXPECT_TRUE(mails.empty());
}

TEST_F(MailboxTest, BodyIsLittleEndianUtf16BytesWithoutTerminator) {
    struct Case {
        const char* name;
        std::u16string body;
        const char* hex;
        std::u16string loaded;
    };
    // Texts with a zero unit give their length, since construction from the pointer alone would
    // stop at it. All units are stored, but loading stops at the first zero unit. In the last case
    // the bytes 00 01 01 00 00 01 hold two zeros side by side that belong to different units, so a
    // search by bytes instead of units would cut the text short.
    const Case cases[] = {
        {"three units", u"a\u20ACb", "6100AC206200", u"a\u20ACb"},
        {"empty", u"", "", u""},
        {"surrogate pair", u"\U0001F600", "3DD800DE", u"\U0001F600"},
        {"zero unit ends the text", std::u16string(u"ab\0cd", 5), "61006200000063006400", u"ab"},
        {"zero unit after four units", std::u16string(u"abcdefg\0h", 9),
         "610062006300640065006600670000006800", u"abcdefg"},
        {"zero bytes of two units are no zero unit", u"\u0100\u0001\u0100\u0001\u0100x",
         "000101000001010000017800", u"\u0100\u0001\u0100\u0001\u0100x"},
    };
    int64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _E_MAIL mail = Mail(static_cast<uint64_t>(id), 100);
        mail.Body = c.body;
        ASSERT_EQ(store->SaveEmail(mail), 1);
        Db db(mailFile);
        const std::string where = " from EmailTable where Id = " + std::to_string(id);
        EXPECT_EQ(db.Scalar("select typeof(Body)" + where), "blob");
        EXPECT_EQ(db.Scalar("select hex(Body)" + where), c.hex);
        const std::vector<_E_MAIL> mails = Load(100);
        // Rows of earlier cases stay, so the count equals the current id. All mails share one
        // time, which leaves their order open; the loop therefore looks for the Id.
        ASSERT_EQ(mails.size(), static_cast<std::size_t>(id));
        bool found = false;
        for (const _E_MAIL& loaded : mails) {
            if (loaded.Id == static_cast<uint64_t>(id)) {
                EXPECT_EQ(loaded.Body, c.loaded);
                found = true;
            }
        }
        EXPECT_TRUE(found);
        ++id;
    }
}

TEST_F(MailboxTest, AnotherWritersRowsAreRead) {
    ClearMails();
    // Values go in by position: Id, ETime, ReadFlag, DeleteFlag, Subject, Sender, Body. The
    // falling times fix the order in which the mails load.
    Db(mailFile).Exec(
        "insert into EmailTable values"
        "(1, 300, 1, 0, 'one', 'desk', X'48006900'),"
        "(2, 200, 7, NULL, NULL, NULL, NULL),"
        "(3, 100, 0, 0, 'odd', 'desk', X'480069')");
    const std::vector<_E_MAIL> mails = Load(300);
    ASSERT_EQ(mails.size(), 2u) << "a NULL DeleteFlag is not '!= 1' in SQL";
    EXPECT_EQ(mails[0].Body, u"Hi");
    EXPECT_EQ(mails[0].ReadFlag, 1);
    EXPECT_EQ(mails[1].Subject, u"odd");
    EXPECT_EQ(mails[1].Body, u"H") << "a last odd byte is dropped";

    // Makes the second row visible, so the reading of its NULL columns and its ReadFlag of 7 can
    // be checked.
    Db(mailFile).Exec("update EmailTable set DeleteFlag = 0 where Id = 2");
    const std::vector<_E_MAIL> all = Load(300);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].Id, 2u);
    EXPECT_EQ(all[1].ReadFlag, 0) << "only a stored 1 is read";
    EXPECT_EQ(all[1].Subject, u"");
    EXPECT_EQ(all[1].Sender, u"");
    EXPECT_EQ(all[1].Body, u"");
}

// The load's filter and its reading of the flag are two rules: another writer's 1.5 or '1abc'
// is not 1 to SQL, so the mail is loaded, and reads as 1, as every stored flag is read. The
// flag is read for every mail; taking it as 0 because the filter passed would be wrong here.
TEST_F(MailboxTest, AStoredDeleteFlagThatIsNotOneIsLoadedAndReadAsTheFlagReads) {
    ClearMails();
    Db(mailFile).Exec(
        "insert into EmailTable values"
        "(1, 300, 0, 1.5, 'real', 'desk', NULL),"
        "(2, 200, 0, '1abc', 'text', 'desk', NULL),"
        "(3, 100, 0, 2, 'two', 'desk', NULL)");
    const std::vector<_E_MAIL> mails = Load(300);
    ASSERT_EQ(mails.size(), 3u);
    // SQLite's conversion to integer cuts 1.5 to 1 and takes the leading digit of '1abc', so both
    // read as 1, while 2 stays 2 and reads as 0.
    EXPECT_EQ(mails[0].Subject, u"real");
    EXPECT_EQ(mails[0].DeleteFlag, 1);
    EXPECT_EQ(mails[1].Subject, u"text");
    EXPECT_EQ(mails[1].DeleteFlag, 1);
    EXPECT_EQ(mails[2].Subject, u"two");
    EXPECT_EQ(mails[2].DeleteFlag, 0) << "only what reads as 1 is 1";
}

TEST_F(MailboxTest, MailsStayWhenTheUsersParamConfigIsDeleted) {
    ASSERT_EQ(store->SaveEmail(Mail(1, 100)), 1);
    store->DelUserDb();
    EXPECT_EQ(Load(100).size(), 1u);
    // Each user has a separate mail file, so alice's mail does not show up for bob.
    SelectUser("bob");
    EXPECT_TRUE(Load(100).empty());
}

TEST_F(MailboxTest, LocalMaxIdComparesAsUnsignedAndKeepsLow32Bits) {
    struct Case {
        const char* name;
        std::vector<uint64_t> ids;
        int32_t expected;
    };
    // The maximum comes from the list passed in; nothing is saved here. As unsigned,
    // 0xFFFFFFFF80000005 is greater than 9, and its low 32 bits read as signed give -2147483643. A
    // signed comparison would pick 9.
    const Case cases[] = {
        {"empty", {}, 0},
        {"greatest", {7, 12, 3}, 12},
        // An Id of 2^31 or above comes back from a load with its upper bits set.
        {"loaded high id", {5, 0xFFFFFFFF80000005u, 9}, -2147483643},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<_E_MAIL> mails;
        for (const uint64_t id : c.ids) {
            mails.push_back(Mail(id, 1));
        }
        EXPECT_EQ(store->LoadLocalEmailsMaxID(mails), c.expected);
    }
}

}  // namespace
}  // namespace vaultry::test
