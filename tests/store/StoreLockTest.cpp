#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"
#include "tests/store/LockContender.h"

namespace {

using vaultry::test::LockContender;

TEST(StoreLock, TheHoldingThreadMayEnterAgain) {
    CCSWrapper lock;
    // The optional lets the test drop the outer guard before the scope ends.
    std::optional<CLockMgr<CCSWrapper>> outer;
    outer.emplace(lock);
    { CLockMgr<CCSWrapper> inner(lock); }
    // Still held by this thread after the inner guard left: another thread must not get in.
    LockContender other(lock);
    EXPECT_FALSE(other.EntersWhileHeld());
    outer.reset();
    EXPECT_TRUE(other.Entered());
}

TEST(StoreLock, SerialisesTwoThreads) {
    CCSWrapper lock;
    int inside = 0;
    int overlaps = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            CLockMgr<CCSWrapper> guard(lock);
            // The counter is a plain int that only the lock protects; a value other than 1 means
            // both threads are inside.
            if (++inside != 1) {
                ++overlaps;
            }
            // Re-entry under contention; both guards leave after the decrement.
            CLockMgr<CCSWrapper> again(lock);
            --inside;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(inside, 0);
}

// The act left for the last leave (the store's deferred release) sees a probe thread that is
// waiting for the lock: it must still be waiting.
int g_acts = 0;
bool g_probeGotInDuringTheAct = false;
LockContender* g_probe = nullptr;

void Act() {
    ++g_acts;
    g_probeGotInDuringTheAct = g_probe->EntersWhileHeld();
}

TEST(StoreLock, AnActLeftForTheLastLeaveRunsOnceBeforeAnotherThreadGetsIn) {
    CCSWrapper lock;
    std::unique_ptr<LockContender> probe;
    {
        CLockMgr<CCSWrapper> outer(lock);
        {
            CLockMgr<CCSWrapper> inner(lock);
            EXPECT_EQ(lock.Depth(), 2);
            lock.AtLastLeave(&Act);
        }
        EXPECT_EQ(g_acts, 0) << "an inner level's end is not the last leave";
        EXPECT_TRUE(lock.LastLeaveActPending());
        probe = std::make_unique<LockContender>(lock);
        g_probe = probe.get();
    }
    EXPECT_EQ(g_acts, 1);
    EXPECT_FALSE(g_probeGotInDuringTheAct);
    EXPECT_TRUE(probe->Entered());
    { CLockMgr<CCSWrapper> again(lock); }
    EXPECT_EQ(g_acts, 1) << "the act ran twice";
}

TEST(StoreLock, AnEscapingExceptionReleasesTheLock) {
    CCSWrapper lock;
    try {
        CLockMgr<CCSWrapper> guard(lock);
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(LockContender(lock).Entered());
}

}  // namespace
