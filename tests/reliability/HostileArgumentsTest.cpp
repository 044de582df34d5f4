// Bad and hostile arguments at the public interface: pointers and lengths a careless host
// passes, text that is not well-formed UTF-16 or that looks like SQL, and user names that try to
// leave the UserData directory.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/HostileInput.h"
#include "tests/support/catalogue/MemberForms.h"
#include "tests/support/fixtures/Db.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {
namespace {

// Every path below the directory, relative to it with '/' between levels, sorted.
std::vector<std::string> Tree(const std::string& dir) {
    std::vector<std::string> paths;
    const std::filesystem::path root = os::PathOf(dir);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(root, error), end;
         !error && entry != end; entry.increment(error)) {
        paths.push_back(entry->path().lexically_relative(root).generic_u8string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class HostileArgumentsTest : public HostileInputTest {};

// A negative length, and a length the engine cannot take from a buffer that really is that
// large: each save reports 0, stores nothing under a new key and keeps the stored blob under an
// existing one.
TEST_F(HostileArgumentsTest, BlobSavesRefuseLengthsTheyCannotStoreAndKeepWhatWasStored) {
    // A 32-bit process has no 2 GiB of free address space in one piece; 1 GiB is still beyond
    // the engine's limit of 10^9 bytes.
    constexpr bool kNarrowAddresses = sizeof(void*) < 8;
    const std::size_t hugeSize = std::size_t{1} << (kNarrowAddresses ? 30 : 31);
    const int hugeLength = kNarrowAddresses ? static_cast<int>(hugeSize) : INT_MAX;
    const void* huge = os::MapZeroPages(hugeSize);
    ASSERT_NE(huge, nullptr);
    const char small[4] = {1, 2, 3, 4};
    struct BadLength {
        const char* name;
        const void* bytes;
        int length;
    };
    const BadLength cases[] = {
        {"negative length", small, -1},
        {"most negative length", small, INT_MIN},
        {"readable buffer beyond the engine's length limit", huge, hugeLength},
    };
    for (const BlobMember& member : BlobMembers()) {
        for (const BadLength& bad : cases) {
            SCOPED_TRACE(std::string(member.name) + ": " + bad.name);
            EXPECT_EQ(member.Save(*store, kPlantType, bad.bytes, bad.length), 0);
            EXPECT_EQ(member.Save(*store, kProbeType, bad.bytes, bad.length), 0);
            EXPECT_EQ(RowCount(member.variant.file, member.Table(), kProbeType), "0");
        }
    }
    os::UnmapZeroPages(huge, hugeSize);
    ExpectPlantedRows();
    ExpectFilesIntact(kHostileUser);
}

// A null byte pointer stores SQL NULL, the empty block, whatever length comes with it: the
// engine never reads through the pointer, the row exists, and its load finds nothing to copy.
TEST_F(HostileArgumentsTest, NullBytesStoreAnEmptyBlockWhateverTheLength) {
    for (const BlobMember& member : BlobMembers()) {
        for (const int length : {0, 10}) {
            SCOPED_TRACE(std::string(member.name) + ", length " + std::to_string(length));
            EXPECT_EQ(member.Save(*store, kProbeType, nullptr, length), 1);
            Db db(PathOf(member.variant.file), true);
            EXPECT_EQ(db.Scalar(std::string("select typeof(configBlob) from ") + member.Table() +
                                " where id = " + std::to_string(int{kProbeType}) + ";"),
                      "null");
            int loaded = -1;
            EXPECT_EQ(member.Load(*store, kProbeType, nullptr, loaded), 0);
            EXPECT_EQ(loaded, 0);
        }
    }
    ExpectPlantedRows();
}

// Every member that takes a pointer, called with each pointer null: a name or a list is refused
// (the user stays selected), bytes are the empty block, a buffer asks for the length.
TEST_F(HostileArgumentsTest, NullPointersInPlaceOfNamesAndListsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(UseCatalogueBaseline());
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        const NullForm form = NullFormOf(kMembers[i].id);
        if (form.call != nullptr) {
            EXPECT_EQ(form.call(*store), form.expected) << kMembers[i].name;
        }
    }
    // The user rows are still read from the catalogue user's files: the selection did not change.
    ExpectBaselineReads([](const Member&) { return false; });
    ExpectBaseline();
}

// The load members are told no buffer size: they must write exactly the stored length, which a
// null buffer reports without writing anything.
TEST_F(HostileArgumentsTest, LoadIntoABufferOfExactlyTheStoredSizeWritesNoFurther) {
    constexpr std::size_t kGuard = 64;
    constexpr unsigned char kGuardByte = 0xA5;
    std::mt19937 random(6);
    for (const BlobMember& member : BlobMembers()) {
        for (const int size : {1, 4097}) {
            SCOPED_TRACE(std::string(member.name) + ", " + std::to_string(size) + " bytes");
            std::string bytes(static_cast<std::size_t>(size), '\0');
            for (char& byte : bytes) {
                byte = static_cast<char>(random() & 0x7F);  // never the guard byte
            }
            ASSERT_EQ(member.Save(*store, kProbeType, bytes.data(), size), 1);
            int length = -1;
            EXPECT_EQ(member.Load(*store, kProbeType, nullptr, length), 1);
            EXPECT_EQ(length, size);
            std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + kGuard, kGuardByte);
            length = -1;
            EXPECT_EQ(member.Load(*store, kProbeType, buffer.data(), length), 1);
            ASSERT_EQ(length, size);
            EXPECT_EQ(Bytes(buffer.data(), size), bytes);
            EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(),
                                    [&](unsigned char b) { return b == kGuardByte; }));
        }
    }
}

TEST_F(HostileArgumentsTest, BlobsOf16MiBRoundTripExactly) {
    constexpr int kSize = 16 << 20;
    std::string bytes(kSize, '\0');
    std::mt19937 random(16);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    for (const BlobMember& member : BlobMembers()) {
        SCOPED_TRACE(member.name);
        ASSERT_EQ(member.Save(*store, kProbeType, bytes.data(), kSize), 1);
        EXPECT_TRUE(LoadBlob(member, kProbeType) == bytes);  // no 16 MiB diff in the output
    }
    ExpectPlantedRows();
    ExpectFilesIntact(kHostileUser);
}

// Host text reaches the engine only as bound UTF-16 and comes back unit for unit: lone
// surrogates are kept (not replaced, not merged with one another or with U+FFFD), and text that
// looks like SQL or a format string is plain data.
TEST_F(HostileArgumentsTest, HostTextIsKeptUnitForUnitInEveryTextField) {
    const std::vector<std::u16string> texts = {
        std::u16string{char16_t(0xD800)},                    // lone high surrogate
        std::u16string{char16_t(0xDC00)},                    // lone low surrogate
        std::u16string{u'x', char16_t(0xDBFF)},              // high surrogate at the end
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},  // a pair the wrong way round
        std::u16string{char16_t(0xD83D), char16_t(0xDCC8)},  // a well-formed pair
        std::u16string{char16_t(0xFFFD)},                    // what a lossy conversion makes
        u"x'; drop table LayoutConfigBlob; --",
        u"%s%n",
        u"\" or 1=1",
        u"' or '1'='1",
    };
    // A text field either is the key (the text finds the row, whose payload identifies it) or
    // holds the value (the row found by the number gives the text back).
    std::vector<TextForm> fields;
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        for (const TextForm& form : TextFormsOf(kMembers[i].id)) {
            fields.push_back(form);
        }
    }
    for (const TextForm& field : fields) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(std::string(field.name) + ", text " + std::to_string(i));
            EXPECT_EQ(field.save(*store, int(i), texts[i]), 1);
        }
        // Read only after all are stored, so two texts that the store confused would show.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(std::string(field.name) + ", text " + std::to_string(i));
            const std::u16string expected = field.textIsKey ? TextPayload(int(i)) : texts[i];
            EXPECT_EQ(field.read(*store, int(i), texts[i]), expected);
        }
    }
    ExpectPlantedRows();
    ExpectFilesIntact(kHostileUser);
}

TEST_F(HostileArgumentsTest, UserNamesThatLeaveUserDataAreRefusedAndCreateNothing) {
    const std::string outside = "/tmp/x";
    const bool outsideExisted = FileExists(outside);
    const std::vector<std::string> before = Tree(AppDir());
    const char16_t* names[] = {
        u"..",   u".",   u"../x",   u"..\\x",     u"a/b",
        u"a\\b", u"C:x", u"/tmp/x", u"x/../../y", u"UserData/../..",
    };
    for (const char16_t* name : names) {
        SCOPED_TRACE(Narrow(name));
        EXPECT_EQ(store->OpenDb(name), 0);
    }
    EXPECT_EQ(Tree(AppDir()), before);
    EXPECT_EQ(FileExists(outside), outsideExisted);
    // alice is still the user: her rows are read, and a new save lands in her file.
    ExpectPlantedRows();
    ASSERT_EQ(store->SavUserConfigParamBlobInfo(kProbeType, "still alice", 11), 1);
    EXPECT_EQ(RowCount(VAULTRY_FILE_USER_PARAM_CONFIG, "ParamConfigBlob", kProbeType), "1");
}

}  // namespace
}  // namespace vaultry::test
