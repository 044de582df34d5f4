/*
 * Checks that CCSWrapper, held through CLockMgr guards, is re-entrant for its own thread, shuts
 * out others, and is released when a guard leaves scope, by an exception too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "LockContender.h"
#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"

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
