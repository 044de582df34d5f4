// A fixed workload that calls every write member of the store, list members and DelUserDb
// included, each at least once on a stored item and once on a new one, with its effect on a
// model of what the store should then hold. The power-loss and memory-exhaustion tests run it
// with a fault at each point in turn and compare what the store holds with the model.
#ifndef VAULTRY_TESTS_EVERYWRITEWORKLOAD_H
#define VAULTRY_TESTS_EVERYWRITEWORKLOAD_H

#include <vaultry/Vaultry.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/model/StoreModelChecks.h"

namespace vaultry::test {

inline constexpr const char16_t* kWorkloadUser = u"workload";

struct WorkloadStep {
    std::string member;
    // Calls the member and returns its status. REQUIRES: OpenDb(kWorkloadUser) has run.
    std::function<int(CVaultry&)> perform;
    // The member's effect after it returned 1.
    std::function<void(StoreModel&)> apply;
};

// A model of the empty store with kWorkloadUser selected.
StoreModel WorkloadModel();

std::vector<WorkloadStep> EveryWriteWorkload();

// Where TakeSnapshot finds everything the workload writes (every mail included).
SnapshotScope WorkloadScope();

// Whether found is the state before a step or the state after it, as a word for the log. An
// item in neither state is a test failure, and so is a mixture of both: every member, a list
// included, is one transaction against a failing disk or a failed allocation.
std::string ExpectBeforeOrAfter(const Snapshot& found, const Snapshot& before,
                                const Snapshot& after);

// The five store files that exist, each of which must pass PRAGMA integrity_check.
void ExpectExistingFilesIntact(const std::string& user);

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_EVERYWRITEWORKLOAD_H
