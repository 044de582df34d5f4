// Configuration blobs, run over both variants: what is stored comes back byte for byte, the
// file keeps the forms other readers expect, and failures say 0 without touching stored data.
#include <climits>

#include "tests/config/ConfigTestSupport.h"
#include "tests/support/fixtures/Db.h"

namespace vaultry::test {
namespace {

// Adds no members to ConfigTest; its own name gives these tests a suite that is instantiated over
// the variants separately from the layout suites.
class ConfigBlobTest : public ConfigTest {};

INSTANTIATE_TEST_SUITE_P(Variants, ConfigBlobTest, ::testing::ValuesIn(kVariants), VariantName);

TEST_P(ConfigBlobTest, RoundTripsEverySizeByteExactly) {
    // All three sizes are saved under type 7, so the second and third passes replace a stored row
    // and the count stays at 1. The last size, 1048576 bytes, is larger than the biggest SQLite
    // page (65536), so that blob has to span several pages.
    for (const std::size_t size : {1u, 100u, 1u << 20}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        ASSERT_EQ(SaveBlob(7, bytes), 1);
        const Loaded loaded = LoadBlob(7);
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.length, static_cast<int>(size));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to a megabyte of bytes,
        // as EXPECT_EQ would.
        EXPECT_TRUE(loaded.bytes == bytes);
        EXPECT_EQ(Db(File()).Scalar("select count(*) from ParamConfigBlob"), "1");
    }
}

TEST_P(ConfigBlobTest, EmptyBlobIsARowThatLoadsAsNothing) {
    // A non-null pointer with length 0 stores an empty blob, a null pointer stores NULL; both
    // are rows (a later save updates them) that load as 0 with length 0.
    const char byte = 'x';
    for (const void* pointer :
         {static_cast<const void*>(&byte), static_cast<const void*>(nullptr)}) {
        SCOPED_TRACE(pointer == nullptr ? "null pointer" : "empty blob");
        // Calls the variant directly because SaveBlob passes the data() of a string and so cannot
        // hand over a null pointer.
        ASSERT_EQ(V().saveBlob(*store, Type(3), pointer, 0), 1);
        // The load gives 0 for both forms, so only the column's type in the file can tell an empty
        // blob from NULL.
        EXPECT_EQ(Db(File()).Scalar("select typeof(configBlob) from ParamConfigBlob where id = 3"),
                  pointer == nullptr ? "null" : "blob");
        const Loaded loaded = LoadBlob(3);
        EXPECT_EQ(loaded.result, 0);
        EXPECT_EQ(loaded.length, 0);
        ASSERT_EQ(SaveBlob(3, "later"), 1);
        EXPECT_EQ(LoadBlob(3).bytes, "later");
        // Without this the null-pointer pass would update the row holding "later" instead of
        // inserting its own.
        Db(File()).Exec("delete from ParamConfigBlob");
    }
}

TEST_P(ConfigBlobTest, AbsentTypeLoadsAsNothingAndLeavesTheBuffer) {
    char buffer[8] = {'k', 'e', 'e', 'p', 'm', 'e', '!', '!'};
    // A starting value other than 0 shows that the load itself sets the length when nothing is
    // stored.
    int length = 77;
    EXPECT_EQ(V().loadBlob(*store, Type(12), buffer, length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "keepme!!");
}

TEST_P(ConfigBlobTest, SecondSaveReplacesTheBytes) {
    ASSERT_EQ(SaveBlob(4, Pattern(100)), 1);
    // The second blob is shorter, 30 bytes after 100, so a tail left over from the first would
    // show in the length.
    ASSERT_EQ(SaveBlob(4, Pattern(30, 9)), 1);
    const Loaded loaded = LoadBlob(4);
    EXPECT_EQ(loaded.length, 30);
    EXPECT_TRUE(loaded.bytes == Pattern(30, 9));
    EXPECT_EQ(Db(File()).Scalar("select count(*) from ParamConfigBlob"), "1");
}

TEST_P(ConfigBlobTest, TypesAreIndependentKeysOverTheWholeRange) {
    // Covers both ends of the 32-bit range and the values around zero. SQLite does not enforce the
    // 4 in number(4), so ten-digit keys fit the column.
    const int32_t types[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
    for (const int32_t type : types) {
        // Every type is saved before the first is loaded, and the bytes name their key ("t-1" for
        // type -1), so two types sharing a row would give wrong bytes below.
        ASSERT_EQ(SaveBlob(type, "t" + std::to_string(type)), 1);
    }
    for (const int32_t type : types) {
        EXPECT_EQ(LoadBlob(type).bytes, "t" + std::to_string(type));
    }
    EXPECT_EQ(Db(File()).Rows("select id from ParamConfigBlob order by id"),
              (std::vector<std::string>{"-2147483648", "-1", "0", "1", "2147483647"}));
}

TEST_P(ConfigBlobTest, NegativeLengthIsRefusedAndStoresNothing) {
    const std::string bytes = "abc";
    EXPECT_EQ(V().saveBlob(*store, Type(1), bytes.data(), -1), 0);
    // Refused before any connection is opened: the file is not even made.
    EXPECT_FALSE(FileExists(File()));
    ASSERT_EQ(SaveBlob(1, bytes), 1);
    // The same refusal with a row already stored: INT_MIN, the lowest possible length, must leave
    // "abc" in place.
    EXPECT_EQ(V().saveBlob(*store, Type(1), "zz", INT_MIN), 0);
    EXPECT_EQ(LoadBlob(1).bytes, bytes);
}

TEST_P(ConfigBlobTest, FileHoldsTheSharedSchemaAndStoredForms) {
    ASSERT_EQ(SaveBlob(5, Pattern(3)), 1);
    Db db(File());
    // SQLite keeps the column list as it was written, so even the space before the first comma,
    // where the two variants differ, is compared.
    EXPECT_EQ(db.Scalar("select sql from sqlite_master where name = 'ParamConfigBlob'"),
              StoredBlobSchema(V()));
    EXPECT_EQ(db.Scalar("pragma encoding"), "UTF-16le");
    EXPECT_EQ(db.Rows("select typeof(id), typeof(configBlob), hex(configBlob) from "
                      "ParamConfigBlob"),
              (std::vector<std::string>{"integer|blob|" + Hex(Pattern(3))}));
}

TEST_P(ConfigBlobTest, ReadsAndUpdatesAFileMadeByAnotherWriter) {
    // The shell makes UTF-8 files; the library's own are UTF-16.
    for (const char* encoding : {"UTF-8", "UTF-16le"}) {
        SCOPED_TRACE(encoding);
        PlantForeignFile(encoding,
                         std::string("create table ParamConfigBlob ") +
                             (V().user ? "(id number(4) , configBlob blob,PRIMARY KEY(id));"
                                       : "(id number(4), configBlob blob,PRIMARY KEY(id));") +
                             "insert into ParamConfigBlob values(5, x'00FF10'), (6, x'');");
        Loaded loaded = LoadBlob(5);
        EXPECT_EQ(loaded.result, 1);
        // The explicit length 3 is needed because the bytes begin with a zero, at which a plain
        // literal would end as an empty string.
        EXPECT_TRUE(loaded.bytes == std::string("\x00\xFF\x10", 3));
        EXPECT_EQ(LoadBlob(6).result, 0);
        ASSERT_EQ(SaveBlob(5, "new"), 1);
        // Row 6 loads as 0 although it exists, so this save has to update it; the two rows read
        // back below show that no other was added.
        ASSERT_EQ(SaveBlob(6, "six"), 1);
        EXPECT_EQ(Db(File()).Rows("select id, hex(configBlob) from ParamConfigBlob order by id"),
                  (std::vector<std::string>{"5|" + Hex("new"), "6|" + Hex("six")}));
    }
}

TEST_P(ConfigBlobTest, FailingWriteClosesOnlyItsOwnConnection) {
    ASSERT_EQ(SaveBlob(1, "mine"), 1);
    // Opens the other variant's connection too, so that there is one to survive the failure below.
    ASSERT_EQ(Other().saveBlob(*store, Type(1), "other", 5), 1);
    // The condition picks out type 9 alone, so the save of type 2 after the failure passes the
    // same trigger unharmed.
    PlantFailingWrite(File(), "ParamConfigBlob", "insert", "new.id = 9");
    EXPECT_EQ(SaveBlob(9, "fails"), 0);
    EXPECT_EQ(Db(File()).Scalar("select count(*) from ParamConfigBlob where id = 9"), "0");

    EXPECT_TRUE(ConnectionIsOpen(FileOf(Other()))) << "the other variant's connection must survive";
    EXPECT_FALSE(ConnectionIsOpen(File()))
        << "the failing variant's connection must have been closed";
    EXPECT_EQ(SaveBlob(2, "reopened"), 1);
    EXPECT_EQ(LoadBlob(2).bytes, "reopened");
}

class ConfigBlobFaultTest : public ReadFaultTest {};

INSTANTIATE_TEST_SUITE_P(Variants, ConfigBlobFaultTest, ::testing::ValuesIn(kVariants),
                         VariantName);

TEST_P(ConfigBlobFaultTest, SaveWhoseLookupFailsReportsFailure) {
    // Taking the failed lookup for absence would insert, meet the stored row's key, absorb the
    // conflict and report 1 while the old bytes stay.
    ASSERT_EQ(SaveBlob(8, "old"), 1);
    // Armed only after "old" is stored, so the fault falls into the save under test and not into
    // the preparation.
    FailNextRead();
    EXPECT_EQ(SaveBlob(8, "new"), 0);
    // Shows that the injected fault was really met; a save that failed for some other reason would
    // otherwise pass as well.
    EXPECT_TRUE(FaultVfs::Struck());
    EXPECT_EQ(LoadBlob(8).bytes, "old");
    EXPECT_EQ(SaveBlob(8, "new"), 1) << "the connection must stay usable";
    EXPECT_EQ(LoadBlob(8).bytes, "new");
}

}  // namespace
}  // namespace vaultry::test
