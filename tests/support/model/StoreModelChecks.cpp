/*
 * Turns what the store holds and what the model allows into GoogleTest failures. ReadSnapshot
 * collects the contents and the names of failed loads, StoreModel::Disallowed judges them, and
 * each text either gives back becomes a non-fatal failure, so one run reports them all.
 */
#include "tests/support/model/StoreModelChecks.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/model/StoreSnapshot.h"

namespace vaultry::test {

Snapshot TakeSnapshot(CVaultry& store, const SnapshotScope& scope) {
    std::vector<std::string> failures;
    Snapshot snapshot = ReadSnapshot(store, scope, failures);
    for (const std::string& failure : failures) {
        // A failed load does not end the read: the snapshot is still returned and can be compared.
        ADD_FAILURE() << "the load of the " << failure << " failed";
    }
    return snapshot;
}

void ExpectSnapshot(const StoreModel& model, const std::string& where, const Snapshot& found,
                    const SnapshotScope& scope, const std::string& keyPrefix) {
    for (const std::string& difference : model.Disallowed(found, scope, keyPrefix)) {
        ADD_FAILURE() << where << ": " << difference;
    }
}

void ExpectValue(const StoreModel& model, const std::string& where, const std::string& key,
                 const std::string& found) {
    const std::string difference = model.Disallowed(key, found);
    if (!difference.empty()) {
        ADD_FAILURE() << where << ": " << difference;
    }
}

}  // namespace vaultry::test
