// Helpers for the configuration tests: byte patterns, a fixture over the two configuration sets,
// planted engine failures, injected read faults, and a watch on the host list that the default
// save-all deletes.
#ifndef VAULTRY_TESTS_CONFIG_CONFIGTESTSUPPORT_H
#define VAULTRY_TESTS_CONFIG_CONFIGTESTSUPPORT_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/faults/DeletionWatch.h"
#include "tests/support/faults/FaultVfs.h"
#include "tests/support/fixtures/StoreFixture.h"

namespace vaultry::test {

inline E_DB_CONFIG_TYPE Type(int32_t value) {
    return E_DB_CONFIG_TYPE{value};
}

// The stored form of a CREATE text in sqlite_master.
inline const char* kStoredDefaultBlobSchema =
    "CREATE TABLE ParamConfigBlob (id number(4), configBlob blob,PRIMARY KEY(id))";
inline const char* kStoredUserBlobSchema =
    "CREATE TABLE ParamConfigBlob (id number(4) , configBlob blob,PRIMARY KEY(id))";
inline const char* kStoredLayoutSchema =
    "CREATE TABLE LayoutConfigBlob (id number(4) , name , nindex ,ndefault, configBlob "
    "blob,PRIMARY KEY(id,name))";

inline const char* StoredBlobSchema(const ConfigVariant& variant) {
    return variant.user ? kStoredUserBlobSchema : kStoredDefaultBlobSchema;
}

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
        return V().saveBlob(*store, Type(type), bytes.data(), static_cast<int>(bytes.size()));
    }
    Loaded LoadBlob(int32_t type);
    int SaveLayout(int32_t type, const std::u16string& name, int index, int mark,
                   const std::string& bytes) {
        return V().saveLayout(*store, Type(type), name, index, mark, bytes.data(),
                              static_cast<int>(bytes.size()));
    }
    Loaded LoadLayout(int32_t type, const std::u16string& name);
    // Replaces the variant's file by one that another writer made: a new file in the given
    // encoding ("UTF-8" as the sqlite3 shell makes it, "UTF-16le" as the library does) in
    // which sql has run. The store's connections are closed first, so they reopen onto it.
    void PlantForeignFile(const std::string& encoding, const std::string& sql);

    std::string user;
};

// Makes every later write of the file's table that matches `when` (a trigger condition over
// new.* or old.*) fail with an engine error that is not a constraint violation.
void PlantFailingWrite(const std::string& file, const std::string& table, const std::string& event,
                       const std::string& when);

// Tells whether the process holds file open, as the store's connection to it does from its
// first operation until it is closed.
bool ConnectionIsOpen(const std::string& file);

// ConfigTest with the fault-injecting file layer under every connection the test opens.
class ReadFaultTest : public ConfigTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The next read of any file fails with an I/O error.
    static void FailNextRead();
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_CONFIG_CONFIGTESTSUPPORT_H
