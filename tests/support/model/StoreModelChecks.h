// The GoogleTest side of the store model (StoreModel.h): the store's contents read as a
// snapshot, and a test failure for every item the model does not allow.
//
//     model.SelectUser("alice");
//     ...
//     ExpectSnapshot(model, "after the run", TakeSnapshot(store, scope), scope);
#ifndef VAULTRY_TESTS_STOREMODELCHECKS_H
#define VAULTRY_TESTS_STOREMODELCHECKS_H

#include <vaultry/Vaultry.h>

#include <string>

#include "tests/support/model/StoreModel.h"

namespace vaultry::test {

// Reads everything in scope through the store, for the selected user. A list load that fails is
// a test failure; a single item that cannot be read counts as absent, which a comparison then
// reports.
Snapshot TakeSnapshot(CVaultry& store, const SnapshotScope& scope);

// Every item of found and of the model in scope holds a value the model allows. Only the items
// whose keys begin with keyPrefix, when one is given (for a check of one list load).
void ExpectSnapshot(const StoreModel& model, const std::string& where, const Snapshot& found,
                    const SnapshotScope& scope, const std::string& keyPrefix = "");
// The item holds a value the model allows.
void ExpectValue(const StoreModel& model, const std::string& where, const std::string& key,
                 const std::string& found);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STOREMODELCHECKS_H
