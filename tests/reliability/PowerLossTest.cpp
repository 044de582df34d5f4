// Power loss: the workload of every write member runs through a file system that models what a
// disk keeps, and the power fails at one operation after another. After each cut the disk keeps
// only what was synced (or a random part of the rest, with the last sector written torn), and a
// fresh store opens the files: each passes integrity_check, every write acknowledged with 1 is
// there with its exact bytes, and the member in flight is either wholly there or not at all.
// The store runs with the journal and sync settings it always uses, which is what this proves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/catalogue/EveryWriteWorkload.h"
#include "tests/support/faults/PowerLossVfs.h"
#include "tests/support/fixtures/TestSupport.h"

namespace vaultry::test {
namespace {

struct Outcome {
    std::size_t acknowledged = 0;
    bool struck = false;
    std::string inFlight;
    std::string landed;
};

// Runs the workload until the power fails at cutAt (or to its end), loses the power and checks
// what a fresh store finds.
Outcome RunAndCut(const std::vector<WorkloadStep>& steps, int64_t cutAt, Loss loss, uint32_t seed) {
    Outcome outcome;
    CVaultry::ReleaseInstance();
    ResetAppDir();
    PowerLossVfs::Arm(cutAt);
    CVaultry* store = CVaultry::GetInstance();
    EXPECT_NE(store, nullptr);
    EXPECT_EQ(store->OpenDb(kWorkloadUser), 1);
    StoreModel model = WorkloadModel();
    Snapshot before = model.View(WorkloadScope());
    Snapshot after = before;
    for (const WorkloadStep& step : steps) {
        const int status = step.perform(*store);
        before = model.View(WorkloadScope());
        if (status == 1) {
            step.apply(model);
        }
        if (PowerLossVfs::IsCut()) {
            outcome.struck = true;
            outcome.inFlight = step.member;
            StoreModel attempted = model;
            if (status != 1) {
                step.apply(attempted);
            }
            after = attempted.View(WorkloadScope());
            // A 1 after the power failed is an acknowledgement like any other.
            if (status == 1) {
                before = after;
            }
            break;
        }
        EXPECT_EQ(status, 1) << step.member << " failed with nothing wrong";
        ++outcome.acknowledged;
    }
    if (!outcome.struck) {
        before = after = model.View(WorkloadScope());
    }
    // Closing the store writes too (it removes the empty journals).
    CVaultry::ReleaseInstance();
    if (!outcome.struck && PowerLossVfs::IsCut()) {
        outcome.struck = true;
        outcome.inFlight = "closing the store";
    }
    PowerLossVfs::LosePower(loss, seed);

    ExpectExistingFilesIntact(Narrow(kWorkloadUser));
    store = CVaultry::GetInstance();
    EXPECT_NE(store, nullptr);
    EXPECT_EQ(store->OpenDb(kWorkloadUser), 1);
    const Snapshot found = TakeSnapshot(*store, WorkloadScope());
    outcome.landed = ExpectBeforeOrAfter(found, before, after);
    // The store goes on writing on what the power failure left.
    const std::string bytes = "after the power came back";
    EXPECT_EQ(store->SaveDefaultConfigParamBlobInfo(E_DB_CONFIG_TYPE{3}, bytes.data(),
                                                    static_cast<int>(bytes.size())),
              1);
    CVaultry::ReleaseInstance();
    ExpectExistingFilesIntact(Narrow(kWorkloadUser));
    return outcome;
}

TEST(PowerLossTest, AcknowledgedWritesSurviveEveryCutAndNoFailedWriteIsHalfThere) {
    PowerLossVfs::Install();
    const std::vector<WorkloadStep> steps = EveryWriteWorkload();
    const auto started = std::chrono::steady_clock::now();

    // Runs without a cut count the operations; every one of them is then a cut point, and one
    // more cuts the power after the last write returned. The count follows the clock: the hand
    // setting commits the login time on its own, and a time equal to the stored one (the same
    // second) changes no byte, so the engine writes nothing for that commit. Two runs that agree
    // give the count; a round that crossed a second in those steps is run again below.
    int64_t operations = -1;
    int64_t previous = -1;
    for (int run = 0; run < 5 && operations < 0; ++run) {
        const Outcome whole = RunAndCut(steps, 0, Loss::DropUnsynced, 0);
        ASSERT_EQ(whole.acknowledged, steps.size());
        // Recording stopped with the power loss, so the count is the workload's alone.
        const int64_t count = PowerLossVfs::Operations();
        if (count == previous) {
            operations = count;
        }
        previous = count;
    }
    ASSERT_GE(operations, 200) << "too few cut points, or no two uncut runs agree on their count";

    std::map<std::string, int> outcomes;
    int rounds = 0;
    int rerun = 0;
    // Every cut point, or an even spread of them where the slow tests run shorter.
    const int64_t points = operations + 1;
    const int64_t stride = std::max<int64_t>(1, points / ScaledCount(static_cast<int>(points)));
    for (int64_t cutAt = 1; cutAt <= points && !HasFailure(); cutAt += stride) {
        for (const Loss loss : {Loss::DropUnsynced, Loss::KeepSomeAndTear}) {
            // The seeded schedule: the same losses on every run.
            const uint32_t seed = static_cast<uint32_t>(cutAt * 2 + rounds % 2) * 2654435761u;
            SCOPED_TRACE("cut at operation " + std::to_string(cutAt) +
                         (loss == Loss::DropUnsynced ? ", unsynced writes dropped"
                                                     : ", some kept, last sector torn") +
                         ", seed " + std::to_string(seed));
            // Every attempt is checked in full; only a strike where the count says none (or
            // none where it says one) is tried again, and the last attempt must agree.
            Outcome outcome = RunAndCut(steps, cutAt, loss, seed);
            for (int retry = 0; retry < 2 && outcome.struck != (cutAt <= operations); ++retry) {
                ++rerun;
                outcome = RunAndCut(steps, cutAt, loss, seed);
            }
            EXPECT_EQ(outcome.struck, cutAt <= operations);
            ++outcomes[outcome.struck ? outcome.inFlight + " " + outcome.landed : "after the end"];
            ++rounds;
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    std::printf(
        "power loss: %lld cut points over %zu steps, %d rounds (both losses at each), %d run "
        "again where the count moved with the clock, %.1f s; the step in flight:\n",
        static_cast<long long>(operations + 1), steps.size(), rounds, rerun, seconds.count());
    for (const auto& [outcome, count] : outcomes) {
        std::printf("  %-45s %d\n", outcome.c_str(), count);
    }
    RecordProperty("cut_points", static_cast<int>(operations + 1));
    RecordProperty("rounds", rounds);
    RecordProperty("rounds_run_again", rerun);
}

}  // namespace
}  // namespace vaultry::test
