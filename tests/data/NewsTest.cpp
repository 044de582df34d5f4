// News cache through the public members, checked against News.db in the application directory.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"

namespace vaultry::test {
namespace {

class NewsTest : public StoreTest {
protected:
    std::string NewsFile() const { return AppDir() + FileName(VAULTRY_FILE_NEWS); }

    // The content of the one row stored for the identifier, "" when there is none.
    std::string StoredContent(const std::string& id) {
        Db db(NewsFile());
        return db.Scalar("select Content from NewsTable where Id = '" + id + "';");
    }
};

TEST_F(NewsTest, LookupOfUnsavedArticleCreatesCacheAndEmptiesContent) {
    std::u16string content = u"stale text from the caller";
    EXPECT_EQ(store->LoadNews(u"never-saved", content), 1);
    EXPECT_EQ(content, u"");

    Db db(NewsFile());
    EXPECT_EQ(db.Scalar("select sql from sqlite_master where name = 'NewsTable';"),
              "CREATE TABLE NewsTable (Id, Content, PRIMARY KEY(Id))");
    EXPECT_EQ(db.Scalar("select count(*) from NewsTable;"), "0");
    EXPECT_EQ(db.Scalar("pragma encoding;"), "UTF-16le");
}

TEST_F(NewsTest, ArticlesRoundTripUnchangedUnderTheirExactIdentifier) {
    struct Article {
        std::u16string id;
        std::u16string content;
    };
    const std::vector<Article> articles = {
        {u"plain", u"Markets open higher"},
        {u"it's", u"O'Neil said 'sell'"},
        {u"100%_%s%d", u"50% off; %n %s"},
        {u"C:\\news\\1", u"back\\slash \\' and \"quotes\""},
        {u"", u"the empty identifier is an article"},
        {u"Key", u"upper case"},
        {u"key", u"lower case"},
        {u"empty-content", u""},
        {u"\u65b0\u805e", u"\u6df1\u5733 \U0001F4C8 up"},
        {u"'); drop table NewsTable; --", u"bound, never formatted"},
    };
    for (const Article& article : articles) {
        EXPECT_EQ(store->SaveNews(article.id, article.content), 1);
    }
    for (const Article& article : articles) {
        std::u16string content = u"not loaded";
        EXPECT_EQ(store->LoadNews(article.id, content), 1);
        EXPECT_EQ(content, article.content);
    }

    Db db(NewsFile());
    EXPECT_EQ(db.Scalar("select count(*) from NewsTable;"), std::to_string(articles.size()));
    EXPECT_EQ(db.Rows("select distinct typeof(Id) || '|' || typeof(Content) from NewsTable;"),
              std::vector<std::string>{"text|text"});
}

TEST_F(NewsTest, SavingStoredArticleReplacesContentInItsOneRow) {
    ASSERT_EQ(store->SaveNews(u"n1", u"first"), 1);
    ASSERT_EQ(store->SaveNews(u"n2", u"other"), 1);
    EXPECT_EQ(store->SaveNews(u"n1", u"second"), 1);
    EXPECT_EQ(store->SaveNews(u"n1", u""), 1);
    EXPECT_EQ(store->SaveNews(u"n1", u"third"), 1);

    std::u16string content;
    EXPECT_EQ(store->LoadNews(u"n1", content), 1);
    EXPECT_EQ(content, u"third");
    EXPECT_EQ(store->LoadNews(u"n2", content), 1);
    EXPECT_EQ(content, u"other");
    Db db(NewsFile());
    EXPECT_EQ(db.Scalar("select count(*) from NewsTable where Id = 'n1';"), "1");
}

TEST_F(NewsTest, RowsOfAnotherWriterAreRead) {
    std::u16string content;
    ASSERT_EQ(store->LoadNews(u"any", content), 1);  // creates the file in the store's form
    {
        Db db(NewsFile());
        // A zero unit inside a text ends it, as the text's pointer form ends there: early, and
        // deep into a long article.
        db.Exec(
            "insert into NewsTable values('null', NULL);"
            "insert into NewsTable values('text', 'written elsewhere');"
            "insert into NewsTable values('zero', 'ab' || char(0) || 'cd');"
            "insert into NewsTable values('long', replace(hex(zeroblob(1250)), '0', 'x') || "
            "char(0) || 'tail');");
    }
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"null", u""},
        {u"text", u"written elsewhere"},
        {u"zero", u"ab"},
        {u"long", std::u16string(2500, u'x')},
    };
    for (const auto& [id, expected] : cases) {
        content = u"stale";
        EXPECT_EQ(store->LoadNews(id, content), 1);
        EXPECT_EQ(content, expected);
    }
}

// The host's text ends at its first zero unit, in the identifier as in the content.
TEST_F(NewsTest, ZeroUnitEndsTheSavedTexts) {
    ASSERT_EQ(store->SaveNews(std::u16string(u"id\0other", 8), std::u16string(u"ab\0cd", 5)), 1);
    Db db(NewsFile());
    EXPECT_EQ(db.Rows("select Id, hex(Content) from NewsTable;"),
              std::vector<std::string>{"id|61006200"});
    std::u16string content;
    EXPECT_EQ(store->LoadNews(u"id", content), 1);
    EXPECT_EQ(content, u"ab");
}

TEST_F(NewsTest, CacheSurvivesUserSwitchAndUserFileDeletion) {
    SelectUser("alice");
    ASSERT_EQ(store->SaveNews(u"shared", u"for everyone"), 1);
    SelectUser("bob");
    store->DelUserDb();

    std::u16string content;
    EXPECT_EQ(store->LoadNews(u"shared", content), 1);
    EXPECT_EQ(content, u"for everyone");
    EXPECT_TRUE(FileExists(NewsFile()));
    EXPECT_FALSE(FileExists(AppDir() + "UserData/alice/News.db"));
    EXPECT_FALSE(FileExists(AppDir() + "UserData/bob/News.db"));
}

// A write whose statement cannot be compiled (another writer's trigger names a missing table)
// reports 0, leaves the stored articles as they were, and the cache works again afterwards.
TEST_F(NewsTest, FailedWriteReportsZeroAndKeepsStoredArticle) {
    struct Case {
        const char* trigger;
        std::u16string id;
    };
    const std::vector<Case> cases = {
        {"before insert on NewsTable begin insert into missing values(1); end;", u"new"},
        {"before update on NewsTable begin insert into missing values(1); end;", u"kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        ResetAppDir();
        ASSERT_EQ(store->SaveNews(u"kept", u"original"), 1);
        store->CloseDb();
        Db(NewsFile()).Exec(std::string("create trigger refuse ") + c.trigger);

        EXPECT_EQ(store->SaveNews(c.id, u"replacement"), 0);

        Db db(NewsFile());
        EXPECT_EQ(db.Rows("select Id, Content from NewsTable;"),
                  std::vector<std::string>{"kept|original"});
        db.Exec("drop trigger refuse;");
        EXPECT_EQ(store->SaveNews(c.id, u"replacement"), 1);
        std::u16string content;
        EXPECT_EQ(store->LoadNews(c.id, content), 1);
        EXPECT_EQ(content, u"replacement");
        store->CloseDb();
    }
}

// What a save does to the file, seen through a file system that counts and fails chosen
// operations.
class NewsFileTest : public NewsTest {
protected:
    void SetUp() override {
        // Before the store opens anything, so every connection of the test goes through it.
        FaultVfs::Install();
        NewsTest::SetUp();
    }
    void TearDown() override {
        FaultVfs::Lift();
        NewsTest::TearDown();
    }

    // The first byte of the file's last page.
    int64_t LastPageOffset() {
        Db db(NewsFile());
        return (std::stoll(db.Scalar("pragma page_count;")) - 1) *
               std::stoll(db.Scalar("pragma page_size;"));
    }
};

// A save of a stored identifier reads the stored row whole before it writes: a row that cannot
// be read fails the save, and the file stays as it was, byte for byte, whichever form the save
// takes (one statement on the table as the store made it, a look-up first where another writer
// added a column computed as it is read). Overwriting such a row would report a save that read
// nothing of what it replaced.
TEST_F(NewsFileTest, StoredRowThatCannotBeReadFailsTheSaveAndWritesNothing) {
    struct Case {
        const char* what;
        std::u16string stored;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases = {
        {"a column another writer added that cannot be computed for the row", u"old",
         [&] {
             Db(NewsFile()).Exec("alter table NewsTable add column probe as (json(Content));");
         }},
        // The record's header says the content is one byte longer than the row holds; the
        // identifier before it still reads.
        {"a record whose content runs past the end of the row", u"0123456789",
         [&] {
             std::string bytes = ReadFile(NewsFile());
             // Its header (3 bytes; the identifier 2 bytes of text, the content 20), the
             // identifier "a" and the content's first units, in UTF-16le.
             const std::string record(
                 "\x03\x11\x35"
                 "a\0"
                 "0\0"
                 "1\0",
                 9);
             const std::size_t at = bytes.find(record);
             ASSERT_NE(at, std::string::npos);
             EXPECT_EQ(bytes.find(record, at + 1), std::string::npos);
             bytes[at + 2] = '\x37';
             WriteFile(NewsFile(), bytes);
         }},
        // Read by the update's read of the row. Freeing the page reads it too, but only where
        // the engine wipes what it frees (as the system's engine here does; the one built for
        // Windows does not).
        {"the last overflow page of the content", std::u16string(10000, u'x'),
         [&] {
             FaultVfs::Arm({FaultOp::Read, 1, SQLITE_IOERR_READ, true, LastPageOffset()});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAppDir();
        ASSERT_EQ(store->SaveNews(u"a", c.stored), 1);
        store->CloseDb();
        c.spoil();
        const std::string file = ReadFile(NewsFile());

        EXPECT_EQ(store->SaveNews(u"a", u"[1]"), 0);

        store->CloseDb();
        FaultVfs::Lift();
        EXPECT_TRUE(ReadFile(NewsFile()) == file) << "the save changed the file";
    }
}

// Each save is one commit, a stored identifier's and a new one's, so a crash finds the article
// as it was or as saved, and no other state.
TEST_F(NewsFileTest, SaveIsOneCommit) {
    ASSERT_EQ(store->SaveNews(u"stored", u"old"), 1);
    for (const char16_t* id : {u"stored", u"new"}) {
        SCOPED_TRACE(Narrow(id));
        FaultVfs::Arm({});
        EXPECT_EQ(store->SaveNews(id, u"saved"), 1);
        EXPECT_EQ(FaultVfs::JournalsFinished(), 1);
        FaultVfs::Lift();
        std::u16string content;
        EXPECT_EQ(store->LoadNews(id, content), 1);
        EXPECT_EQ(content, u"saved");
    }
}

}  // namespace
}  // namespace vaultry::test
