// The store's contents read through its own loads, in the model's terms (Snapshot.h), with no
// test framework: the gtest checks (StoreModelChecks.h) and the fuzz targets share it.
#ifndef VAULTRY_TESTS_STORESNAPSHOT_H
#define VAULTRY_TESTS_STORESNAPSHOT_H

#include <vaultry/Vaultry.h>

#include <string>
#include <vector>

#include "tests/support/model/Snapshot.h"

namespace vaultry::test {

// Reads everything in scope through the store's own loads, for the selected user; each list
// load or news load that fails is named in failures (its items then count as absent). A single
// item that cannot be read counts as absent, which a comparison then reports.
Snapshot ReadSnapshot(CVaultry& store, const SnapshotScope& scope,
                      std::vector<std::string>& failures);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STORESNAPSHOT_H
