// The failure observer set and removed while eight threads call members that fail and members
// that succeed: clean under the thread sanitizer, every call reaches the observer that was set
// with its own context, and none reaches an observer once the call that replaced it returned.
#include <vaultry/Diagnostics.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures/StoreFixture.h"

namespace vaultry::test {
namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 300;
constexpr int kObservers = 2;

struct Observer {
    std::atomic<int> calls{0};
    // Set while this observer is not the one set: a call then is a call too late.
    std::atomic<bool> removed{true};
    std::atomic<int> lateCalls{0};
    // Records of another member than the two refused ones, or of another reason.
    std::atomic<int> wrongRecords{0};
};

void Observe(const VaultryFailure* failure, void* context) {
    auto* observer = static_cast<Observer*>(context);
    observer->calls.fetch_add(1);
    if (observer->removed.load()) {
        observer->lateCalls.fetch_add(1);
    }
    const std::string member = failure->member;
    if ((member != "SaveDealInfo" && member != "SavUserConfigParamBlobInfo") ||
        failure->reason != VAULTRY_REASON_REFUSED_ARGUMENT) {
        observer->wrongRecords.fetch_add(1);
    }
}

TEST(FailureObserverThreadsTest, SettingAndRemovingWhileMembersRunIsClean) {
    CVaultry::ReleaseInstance();
    ResetAppDir();
    CVaultry* store = CVaultry::GetInstance();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->OpenDb(u"threads"), 1);

    Observer observers[kObservers];
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const E_DB_CONFIG_TYPE type{t};
            for (int i = 0; i < kCallsPerThread; ++i) {
                store->SaveDealInfo(nullptr);                          // refused
                store->SavUserConfigParamBlobInfo(type, "bytes", -1);  // refused
                store->SavUserConfigParamBlobInfo(type, "bytes", 5);   // stored
                int length = 0;
                store->LoadUserConfigParamBlobInfo(type, nullptr, length);  // found
            }
            running.fetch_sub(1);
        });
    }
    // Switches between the observers and none while the threads run.
    for (int round = 0; running.load() > 0; ++round) {
        Observer* next = round % 3 == 2 ? nullptr : &observers[round % 3];
        VaultrySetFailureObserver(nullptr, nullptr);
        // The setter has returned: no call may reach the removed observer from here on.
        for (Observer& observer : observers) {
            observer.removed.store(true);
        }
        if (next != nullptr) {
            next->removed.store(false);
            VaultrySetFailureObserver(&Observe, next);
        }
        // A yield alone may hand the lock straight back to this thread (a critical section is
        // not fair), so no call would ever meet an observer: each setting lasts a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    VaultrySetFailureObserver(nullptr, nullptr);
    CVaultry::ReleaseInstance();

    int heard = 0;
    for (const Observer& observer : observers) {
        EXPECT_EQ(observer.lateCalls.load(), 0);
        EXPECT_EQ(observer.wrongRecords.load(), 0);
        heard += observer.calls.load();
    }
    // The threads refused 2 calls each round; some of those met an observer.
    EXPECT_GT(heard, 0);
    EXPECT_LE(heard, kThreads * kCallsPerThread * 2);
}

}  // namespace
}  // namespace vaultry::test
