// Helpers for the configuration tests: byte patterns, the two store variants as data, planted
// engine failures, a read-failing file layer, and a watch on the host list that the default
// save-all deletes.
#ifndef VAULTRY_TESTS_CONFIG_CONFIGTESTSUPPORT_H
#define VAULTRY_TESTS_CONFIG_CONFIGTESTSUPPORT_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "StoreFixture.h"

namespace vaultry::test {

inline E_DB_CONFIG_TYPE Type(int32_t value) {
    return E_DB_CONFIG_TYPE{value};
}

// size bytes starting at seed and stepping by 37, so 100 bytes or more from seed 0 hold every
// kind of byte that text handling gets wrong: 0x00 first, 0xFF at offset 83.
std::string Pattern(std::size_t size, unsigned seed = 0);

// Upper-case hex, as the engine's hex() writes it.
std::string Hex(const std::string& bytes);

// The stored form of a CREATE text in sqlite_master.
inline const char* kStoredDefaultBlobSchema =
    "CREATE TABLE ParamConfigBlob (id number(4), configBlob blob,PRIMARY KEY(id))";
inline const char* kStoredUserBlobSchema =
    "CREATE TABLE ParamConfigBlob (id number(4) , configBlob blob,PRIMARY KEY(id))";
inline const char* kStoredLayoutSchema =
    "CREATE TABLE LayoutConfigBlob (id number(4) , name , nindex ,ndefault, configBlob "
    "blob,PRIMARY KEY(id,name))";

// One variant of the configuration members: which file it keeps and its public members. The
// members are reached through plain functions: one compiler's vptr sanitizer miscompiles calls
// through member pointers.
struct ConfigVariant {
    const char* name;
    bool userFile;
    int (*saveBlob)(CVaultry*, E_DB_CONFIG_TYPE, const void*, int);
    int (*loadBlob)(CVaultry*, E_DB_CONFIG_TYPE, void*, int&);
    const char* blobSchema;
    int (*saveLayout)(CVaultry*, E_DB_CONFIG_TYPE, std::u16string, int, int, const void*, int);
    int (*loadLayout)(CVaultry*, E_DB_CONFIG_TYPE, std::u16string, void*, int&);
    int (*renameLayout)(CVaultry*, E_DB_CONFIG_TYPE, std::u16string, std::u16string);
    int (*deleteLayout)(CVaultry*, E_DB_CONFIG_TYPE, std::u16string);
    int (*loadList)(CVaultry*, E_DB_CONFIG_TYPE, std::vector<_LayoutInfo>&);
    int (*saveList)(CVaultry*, E_DB_CONFIG_TYPE, std::vector<_LayoutInfo>*);
    // The default save-all takes over a list made with new; the user one leaves it to the host.
    bool saveListDeletes;
};

extern const ConfigVariant kDefaultVariant;
extern const ConfigVariant kUserVariant;

// What a load gave: its result, the length it reported and the bytes it copied.
struct Loaded {
    int result = -1;
    int length = -1;
    std::string bytes;
};

// Loads in the host's two steps: a null buffer for the length, then a buffer of that length.
// Fails the test when either step writes beyond the length it reported.
Loaded LoadTwice(const std::function<int(void*, int&)>& load);

// A fixture over both variants, with the user selected so the user file has its directory.
class ConfigTest : public StoreTest, public ::testing::WithParamInterface<const ConfigVariant*> {
protected:
    void SetUp() override;
    const ConfigVariant& V() const { return *GetParam(); }
    // The variant's file and the other variant's.
    std::string File() const { return FileOf(V()); }
    std::string FileOf(const ConfigVariant& variant) const;
    const ConfigVariant& Other() const;

    int SaveBlob(int32_t type, const std::string& bytes) {
        return V().saveBlob(store, Type(type), bytes.data(), static_cast<int>(bytes.size()));
    }
    Loaded LoadBlob(int32_t type);
    int SaveLayout(int32_t type, const std::u16string& name, int index, int mark,
                   const std::string& bytes) {
        return V().saveLayout(store, Type(type), name, index, mark, bytes.data(),
                              static_cast<int>(bytes.size()));
    }
    Loaded LoadLayout(int32_t type, const std::u16string& name);
    // Replaces the variant's file by one that another writer made: a new file in the given
    // encoding ("UTF-8" as the sqlite3 shell makes it, "UTF-16le" as the library does) in
    // which sql has run. The store's connections are closed first, so they reopen onto it.
    void PlantForeignFile(const std::string& encoding, const std::string& sql);

    std::string user;
};

std::string VariantName(const ::testing::TestParamInfo<const ConfigVariant*>& info);

// Makes every later write of the file's table that matches `when` (a trigger condition over
// new.* or old.*) fail with an engine error that is not a constraint violation.
void PlantFailingWrite(const std::string& file, const std::string& table, const std::string& event,
                       const std::string& when);

// Tells whether the store's connection to file is still open: moves the file aside (to file +
// ".moved", where it stays) and runs load, which must find something stored in it. An open
// connection still reads the moved file and makes no new one; a closed one reopens by name,
// creates an empty file and finds nothing. (The engine refuses writes to a moved file.)
bool ConnectionStayedOpen(const std::string& file, const std::function<int()>& load);

// A file layer under every connection opened while it exists, passing everything through to
// the system's until told to fail reads.
class ReadFaults {
public:
    ReadFaults();
    ~ReadFaults();
    ReadFaults(const ReadFaults&) = delete;
    ReadFaults& operator=(const ReadFaults&) = delete;
    // The next count reads of any file fail with an I/O error.
    void FailNextReads(int count);
    // Reads that were made to fail so far.
    int FailedReads() const;
};

// ConfigTest with a ReadFaults layer under every connection the test opens.
class ReadFaultTest : public ConfigTest {
protected:
    void SetUp() override {
        faults = std::make_unique<ReadFaults>();
        ConfigTest::SetUp();
    }
    void TearDown() override {
        ConfigTest::TearDown();
        faults.reset();
    }
    std::unique_ptr<ReadFaults> faults;
};

// Watches one heap object: Deleted() tells whether operator delete has released it since.
void WatchDeletion(const void* object);
bool Deleted();

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_CONFIG_CONFIGTESTSUPPORT_H
