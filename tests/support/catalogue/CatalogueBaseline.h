// The store the catalogue's canonical calls start from: stored through the store, and as the
// model holds it, with the scope in which a snapshot sees all of it. Its rows and the calls'
// arguments are MemberCatalogueData.h.
#ifndef VAULTRY_TESTS_CATALOGUEBASELINE_H
#define VAULTRY_TESTS_CATALOGUEBASELINE_H

#include <vaultry/Vaultry.h>

#include "tests/support/fixtures/StoreFiles.h"
#include "tests/support/model/StoreModel.h"

namespace vaultry::test {

// Per store table, a column that is not the table's key, where every canonical insert or update
// repeats the value of a baseline row: a unique index there refuses each such write.
struct OtherUniqueColumn {
    VaultryFile file;
    const char* table;
    const char* column;
};
extern const OtherUniqueColumn kOtherUniqueColumns[8];

// Stores the baseline through the store; 1 when every row was stored.
int StoreCatalogueBaseline(CVaultry& store);

// The model of the baseline with kCatalogueUser selected; without the rows of `without` when
// given (the model of a store whose file was replaced by an empty one).
StoreModel CatalogueBaselineModel(const VaultryFile* without = nullptr);

// Where TakeSnapshot finds every row of the baseline and of the canonical writes.
SnapshotScope CatalogueScope();

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_CATALOGUEBASELINE_H
