// The fixture of the hostile-input tests (bad arguments and text; foreign store files): one known
// row in every table of the five files, planted through the store before each test, and the
// reads that show those rows are still as they were. Every hostile case must give a clear status,
// must not crash, and must leave the planted rows as they were.
#ifndef VAULTRY_TESTS_RELIABILITY_HOSTILEINPUT_H
#define VAULTRY_TESTS_RELIABILITY_HOSTILEINPUT_H

#include <vaultry/Vaultry.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalogue/ConfigVariants.h"
#include "tests/support/catalogue/MemberCatalogue.h"
#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/fixtures/StoreFixture.h"
#include "tests/support/model/StoreModel.h"

namespace vaultry::test {

inline constexpr E_DB_CONFIG_TYPE kPlantType{1};
inline constexpr E_DB_CONFIG_TYPE kProbeType{2};
inline const std::u16string kPlantName = u"plant";
inline constexpr uint64_t kPlantDealId = 7;
inline constexpr uint64_t kPlantMailId = 11;
// Mail times are 32-bit in the file; any value below 2^31 keeps its meaning.
inline constexpr int64_t kMailTime = 1000000000;
inline constexpr const char* kHostileUser = "alice";

// The members that store a byte block (the catalogue's BytesFormOf), each with its load, all
// keyed by the type (the layouts under the planted name, with the planted index and mark, so a
// refused save that slipped through would still show as a changed blob).
struct BlobMember {
    const char* name;
    const ConfigVariant& variant;
    bool layout;
    int index;
    int mark;
    // The bytes planted under kPlantType: the member's name, so each member's differ.
    std::string planted;

    const char* Table() const { return layout ? "LayoutConfigBlob" : "ParamConfigBlob"; }
    int Save(CVaultry& store, E_DB_CONFIG_TYPE type, const void* bytes, int length) const;
    int Load(CVaultry& store, E_DB_CONFIG_TYPE type, void* buffer, int& length) const;
};
const std::vector<BlobMember>& BlobMembers();

std::string Bytes(const unsigned char* data, int length);

class HostileInputTest : public StoreTest {
protected:
    void SetUp() override;

    static std::string PathOf(VaultryFile file) { return test::PathOf(file, kHostileUser); }

    // The member's stored bytes, "<none>" when it holds none, "<failed>" when the load failed.
    std::string LoadBlob(const BlobMember& member, E_DB_CONFIG_TYPE type);

    // Reads every planted row back through the store, except those in the files named.
    void ExpectPlantedRows(const std::set<VaultryFile>& skipFiles = {}, bool skipDeal = false);

    // The rows of the table whose id is the type.
    std::string RowCount(VaultryFile file, const std::string& table, E_DB_CONFIG_TYPE type);

    // For the tests that walk the member catalogue: its baseline, in a fresh installation
    // instead of the planted rows, with kCatalogueUser selected and `model` holding it.
    void UseCatalogueBaseline();
    static std::string CataloguePath(VaultryFile file);
    // Every catalogue read of a file (Reach::File) not skipped returns 1 and agrees with `model`.
    void ExpectBaselineReads(const std::function<bool(const Member&)>& skip);
    // Everything in the catalogue's scope, read through the store, is as `model` holds it.
    void ExpectBaseline();

    StoreModel model;

private:
    void PlantKnownRows();
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_RELIABILITY_HOSTILEINPUT_H
