// Named layouts, run over both variants: keyed by type and exact name, names always bound, the
// blob, index and default mark kept as given.
#include <iterator>

#include "tests/config/ConfigTestSupport.h"
#include "tests/support/fixtures/Db.h"

namespace vaultry::test {
namespace {

// Adds rename, delete and a view of the stored rows to the fixture. Rows reads through a
// connection of its own, so it shows what has reached the file and not what the store may hold in
// memory.
class LayoutBlobTest : public ConfigTest {
protected:
    // Gives 1 also when no layout has the old name, and 0 when the new name is taken under the
    // same type.
    int Rename(int32_t type, const std::u16string& from, const std::u16string& to) {
        return V().renameLayout(*store, Type(type), from, to);
    }
    int Delete(int32_t type, const std::u16string& name) {
        return V().deleteLayout(*store, Type(type), name);
    }
    // Every row as "id|name|nindex|ndefault|hex(blob)", in key order.
    std::vector<std::string> Rows() {
        // Blobs come as hex so that any bytes can be compared as text. Names sort by their bytes,
        // so "A" comes before "a" under one type.
        return Db(File()).Rows(
            "select id, name, nindex, ndefault, hex(configBlob) from LayoutConfigBlob "
            "order by id, name");
    }
};

INSTANTIATE_TEST_SUITE_P(Variants, LayoutBlobTest, ::testing::ValuesIn(kVariants), VariantName);

TEST_P(LayoutBlobTest, RoundTripsEverySizeByteExactly) {
    // Each size is saved under the same type and name, so the later passes replace the first row
    // and a single one is left at the end.
    for (const std::size_t size : {1u, 100u, 1u << 20}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        ASSERT_EQ(SaveLayout(2, u"main", 1, 0, bytes), 1);
        const Loaded loaded = LoadLayout(2, u"main");
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.length, static_cast<int>(size));
        EXPECT_TRUE(loaded.bytes == bytes);
    }
    EXPECT_EQ(Db(File()).Scalar("select count(*) from LayoutConfigBlob"), "1");
}

TEST_P(LayoutBlobTest, AbsentLayoutLoadsAsNothingAndLeavesTheBuffer) {
    ASSERT_EQ(SaveLayout(2, u"main", 1, 0, "bytes"), 1);
    char buffer[4] = {'k', 'e', 'e', 'p'};
    // Three near misses of the stored (2, "main"): another name, another type, and the same name
    // in other case. The last would be found if names were compared without regard to case.
    for (const auto& [type, name] :
         {std::pair<int32_t, std::u16string>{2, u"other"}, {3, u"main"}, {2, u"MAIN"}}) {
        // Set anew for each miss, so that every load has to bring the length to 0 itself.
        int length = 55;
        EXPECT_EQ(V().loadLayout(*store, Type(type), name, buffer, length), 0);
        EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(std::string(buffer, sizeof buffer), "keep");
}

TEST_P(LayoutBlobTest, SaveOfAStoredNameReplacesIndexMarkAndBlob) {
    ASSERT_EQ(SaveLayout(2, u"main", 1, 0, "first"), 1);
    // Index, mark and blob all differ from the first save, so a column left out of the update
    // would keep its old value and show in the row.
    ASSERT_EQ(SaveLayout(2, u"main", 4, 1, "second"), 1);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2|main|4|1|" + Hex("second")}));
    // The name, nindex and ndefault columns are declared without a type, so SQLite keeps whatever
    // type was bound. An index bound as text would be stored as text and show here.
    EXPECT_EQ(Db(File()).Rows("select typeof(id), typeof(name), typeof(nindex), "
                              "typeof(ndefault), typeof(configBlob) from LayoutConfigBlob"),
              (std::vector<std::string>{"integer|text|integer|integer|blob"}));
}

TEST_P(LayoutBlobTest, LayoutWithoutBytesExistsAndIsUpdatedBySave) {
    // Both savers must find such a row: an insert would meet its key, be absorbed and report
    // 1 while the new bytes are dropped.
    const char byte = 'x';
    for (const void* pointer :
         {static_cast<const void*>(&byte), static_cast<const void*>(nullptr)}) {
        SCOPED_TRACE(pointer == nullptr ? "null pointer" : "empty blob");
        // The null pointer comes with length 5, not 0: the pointer alone decides that NULL is
        // stored, and the length must not lead to a read through it.
        ASSERT_EQ(V().saveLayout(*store, Type(2), u"bare", 3, 1, pointer, pointer ? 0 : 5), 1);
        EXPECT_EQ(Db(File()).Scalar("select typeof(configBlob) from LayoutConfigBlob"),
                  pointer == nullptr ? "null" : "blob");
        const Loaded loaded = LoadLayout(2, u"bare");
        EXPECT_EQ(loaded.result, 0);
        EXPECT_EQ(loaded.length, 0);
        ASSERT_EQ(SaveLayout(2, u"bare", 6, 0, "filled"), 1);
        EXPECT_EQ(Rows(), (std::vector<std::string>{"2|bare|6|0|" + Hex("filled")}));
        // Clears the table so that the null-pointer pass inserts its row instead of updating the
        // filled one.
        Db(File()).Exec("delete from LayoutConfigBlob");
    }
}

TEST_P(LayoutBlobTest, NegativeLengthIsRefusedAndStoresNothing) {
    EXPECT_EQ(V().saveLayout(*store, Type(2), u"main", 1, 0, "abc", -3), 0);
    EXPECT_FALSE(FileExists(File()));
    ASSERT_EQ(SaveLayout(2, u"main", 1, 0, "abc"), 1);
    // Index and mark are 9 here, so a save that wrote them before refusing the length would be
    // seen in the row.
    EXPECT_EQ(V().saveLayout(*store, Type(2), u"main", 9, 9, "zz", -1), 0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2|main|1|0|" + Hex("abc")}));
}

TEST_P(LayoutBlobTest, AwkwardNamesAreLayoutsLikeAnyOther) {
    // Names that would break or change a statement if they were pasted into its text or used as a
    // printf format, then the empty name, three that differ only in case, and one outside ASCII.
    const std::u16string names[] = {u"it's",
                                    u"''",
                                    u"100%",
                                    u"%d%s%n",
                                    u"back\\slash",
                                    u"\"q\"",
                                    u"a--b",
                                    u"x; drop table LayoutConfigBlob; --",
                                    u"",
                                    u"Case",
                                    u"case",
                                    u"CASE",
                                    u"\u00c4rger \u263a"};
    const int count = static_cast<int>(std::size(names));
    for (int i = 0; i < count; ++i) {
        // Index, mark and blob follow from the position: the fourth name gets index 3, mark 1 and
        // "blob3". All are stored before any is loaded, so two names treated as one would lower
        // the count and lose a blob.
        ASSERT_EQ(SaveLayout(2, names[i], i, i % 2, "blob" + std::to_string(i)), 1) << i;
    }
    EXPECT_EQ(Db(File()).Scalar("select count(*) from LayoutConfigBlob"), std::to_string(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(LoadLayout(2, names[i]).bytes, "blob" + std::to_string(i)) << i;
        // Appending a quote gives each layout a name that no other in the list has, so none of
        // these renames can meet a taken name, and it puts a quote into every new name.
        ASSERT_EQ(Rename(2, names[i], names[i] + u"'"), 1) << i;
    }
    for (int i = 0; i < count; ++i) {
        // Checked in a second loop, once all renames are done, so a rename that also touched
        // another layout would be noticed.
        EXPECT_EQ(LoadLayout(2, names[i]).result, 0) << i;
        EXPECT_EQ(LoadLayout(2, names[i] + u"'").bytes, "blob" + std::to_string(i)) << i;
        ASSERT_EQ(Delete(2, names[i] + u"'"), 1) << i;
        EXPECT_EQ(LoadLayout(2, names[i] + u"'").result, 0) << i;
    }
    EXPECT_EQ(Db(File()).Scalar("select count(*) from LayoutConfigBlob"), "0");
}

TEST_P(LayoutBlobTest, RenameMovesTheWholeLayoutUnlessTheNameIsTaken) {
    ASSERT_EQ(SaveLayout(2, u"a", 1, 1, "A"), 1);
    ASSERT_EQ(SaveLayout(2, u"b", 2, 0, "B"), 1);
    ASSERT_EQ(SaveLayout(3, u"c", 3, 0, "C"), 1);
    const std::vector<std::string> before = Rows();

    // The pair (2, "b") is already a key, so the update would break the primary key. Neither
    // layout may change, which the comparison with the earlier rows shows.
    EXPECT_EQ(Rename(2, u"a", u"b"), 0) << "a taken name is a failed rename";
    EXPECT_EQ(Rows(), before);
    // A rename that matches no row counts as success and changes nothing.
    EXPECT_EQ(Rename(2, u"missing", u"z"), 1);
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(SaveLayout(2, u"d", 4, 0, "D"), 1) << "a refused rename leaves the connection usable";

    // The key is type and name together, so "c" under type 3 does not stand in the way. The layout
    // keeps its index 1, mark 1 and blob "A" under the new name.
    EXPECT_EQ(Rename(2, u"a", u"c"), 1) << "c exists only under another type";
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2|b|2|0|" + Hex("B"), "2|c|1|1|" + Hex("A"),
                                                "2|d|4|0|" + Hex("D"), "3|c|3|0|" + Hex("C")}));
}

TEST_P(LayoutBlobTest, DeleteRemovesOnlyThatLayout) {
    ASSERT_EQ(SaveLayout(2, u"a", 1, 0, "A"), 1);
    // The neighbours differ from the deleted layout in one part of the key each: this one in the
    // type, the next in the case of the name.
    ASSERT_EQ(SaveLayout(3, u"a", 1, 0, "A3"), 1);
    ASSERT_EQ(SaveLayout(2, u"A", 1, 0, "upper"), 1);
    // Like a rename, deleting a layout that is not there succeeds.
    EXPECT_EQ(Delete(2, u"missing"), 1);
    EXPECT_EQ(Delete(2, u"a"), 1);
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"2|A|1|0|" + Hex("upper"), "3|a|1|0|" + Hex("A3")}));
}

TEST_P(LayoutBlobTest, FileHoldsTheSharedSchema) {
    ASSERT_EQ(SaveLayout(2, u"a", 1, 0, "A"), 1);
    Db db(File());
    EXPECT_EQ(db.Scalar("select sql from sqlite_master where name = 'LayoutConfigBlob'"),
              kStoredLayoutSchema);
    EXPECT_EQ(db.Scalar("pragma encoding"), "UTF-16le");
}

TEST_P(LayoutBlobTest, ReadsAndWritesAFileMadeByAnotherWriter) {
    for (const char* encoding : {"UTF-8", "UTF-16le"}) {
        SCOPED_TRACE(encoding);
        // SQLite converts the names to the file's encoding, so the store must find them in both
        // forms. The third row can have a NULL name because SQLite allows NULL in a primary key
        // that is not a single INTEGER column.
        PlantForeignFile(encoding,
                         "create table LayoutConfigBlob (id number(4) , name , nindex ,ndefault, "
                         "configBlob blob,PRIMARY KEY(id,name));"
                         "insert into LayoutConfigBlob values(2, 'it''s', 5, 1, x'00FF'), "
                         "(2, '\xc3\x84rger', 1, 0, x'41'), (2, NULL, NULL, NULL, x'4E');");
        // The length is given because the bytes start with a zero.
        EXPECT_TRUE(LoadLayout(2, u"it's").bytes == std::string("\x00\xFF", 2));
        EXPECT_EQ(LoadLayout(2, u"\u00c4rger").bytes, "A");

        std::vector<_LayoutInfo> list;
        ASSERT_EQ(V().loadList(*store, Type(2), list), 1);
        // The row with NULL in every column but the type is listed too. After it come index 1 and
        // index 5.
        ASSERT_EQ(list.size(), 3u);
        // NULL sorts first; a NULL name reads as empty, NULL numbers as 0.
        EXPECT_EQ(list[0].strName, u"");
        EXPECT_EQ(list[0].nIndex, 0);
        EXPECT_EQ(list[1].strName, u"\u00c4rger");
        EXPECT_EQ(list[2].strName, u"it's");
        EXPECT_EQ(list[2].nDefault, 1);

        EXPECT_EQ(Rename(2, u"\u00c4rger", u"B\u00e4r"), 1);
        EXPECT_EQ(SaveLayout(2, u"it's", 7, 0, "new"), 1);
        // Leaves out the row with the NULL name. The renamed layout still has index 1 and its byte
        // 41, while the save changed the index of the other from 5 to 7.
        EXPECT_EQ(Db(File()).Rows("select name, nindex, hex(configBlob) from LayoutConfigBlob "
                                  "where name is not null order by name"),
                  (std::vector<std::string>{"B\xc3\xa4r|1|41", "it's|7|" + Hex("new")}));
    }
}

// Needs both sets in one test, so it uses the plain store fixture and names the members directly
// instead of running once per variant.
TEST_F(StoreTest, UserAndDefaultLayoutsAreIndependent) {
    SelectUser("trader");
    ASSERT_EQ(store->SavUserLayoutBlobInfo(Type(2), u"main", 1, 0, "user", 4), 1);
    ASSERT_EQ(store->SavDefaultLayoutBlobInfo(Type(2), u"main", 2, 1, "dflt", 4), 1);
    // Both files hold the key (2, "main"); deleting it from the user's must leave the default's
    // alone.
    ASSERT_EQ(store->DelUserLayoutBlobInfo(Type(2), u"main"), 1);
    int length = 0;
    EXPECT_EQ(store->LoadUserLayoutBlobInfo(Type(2), u"main", nullptr, length), 0);
    char buffer[4] = {};
    EXPECT_EQ(store->LoadDefaultLayoutBlobInfo(Type(2), u"main", buffer, length), 1);
    EXPECT_EQ(std::string(buffer, 4), "dflt");
}

TEST_P(LayoutBlobTest, FailingWriteClosesOnlyItsOwnConnection) {
    ASSERT_EQ(SaveLayout(2, u"main", 1, 0, "mine"), 1);
    ASSERT_EQ(Other().saveLayout(*store, Type(2), u"main", 1, 0, "other", 5), 1);
    // Here the trigger guards updates, since "main" is already stored and saving it again has to
    // update the row.
    PlantFailingWrite(File(), "LayoutConfigBlob", "update", "old.name = 'main'");
    EXPECT_EQ(SaveLayout(2, u"main", 9, 9, "fails"), 0);
    // The failed statement leaves nothing behind: index and mark stay 1 and 0. Rows uses a
    // temporary Db; one kept in a variable would itself hold the file open and spoil the check
    // below.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2|main|1|0|" + Hex("mine")}));

    EXPECT_TRUE(ConnectionIsOpen(FileOf(Other()))) << "the other variant's connection must survive";
    EXPECT_FALSE(ConnectionIsOpen(File()))
        << "the failing variant's connection must have been closed";
}

// Kept apart from LayoutBlobTest because its tests need the fault-injecting file layer installed
// before the store opens a file.
class LayoutBlobFaultTest : public ReadFaultTest {};

INSTANTIATE_TEST_SUITE_P(Variants, LayoutBlobFaultTest, ::testing::ValuesIn(kVariants),
                         VariantName);

TEST_P(LayoutBlobFaultTest, SaveWhoseLookupFailsReportsFailure) {
    ASSERT_EQ(SaveLayout(2, u"main", 1, 0, "old"), 1);
    FailNextRead();
    // A failed lookup must not be taken for a missing layout: the insert would meet the stored
    // key, and the save could report 1 with "old" still in the file.
    EXPECT_EQ(SaveLayout(2, u"main", 5, 1, "new"), 0);
    EXPECT_TRUE(FaultVfs::Struck());
    EXPECT_EQ(LoadLayout(2, u"main").bytes, "old");
    // The fault strikes once, so the same save now goes through.
    EXPECT_EQ(SaveLayout(2, u"main", 5, 1, "new"), 1) << "the connection must stay usable";
    EXPECT_EQ(LoadLayout(2, u"main").bytes, "new");
}

}  // namespace
}  // namespace vaultry::test
