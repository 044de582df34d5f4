// Another thread that takes the store lock once, as soon as it can: the probe by which the lock
// and frame tests tell whether a lock is held, and that a holder's release lets others in.
#ifndef VAULTRY_TESTS_STORE_LOCKCONTENDER_H
#define VAULTRY_TESTS_STORE_LOCKCONTENDER_H

#include <atomic>
#include <chrono>
#include <thread>

#include "store/CCSWrapper.h"
#include "store/CLockMgr.h"

namespace vaultry::test {

class LockContender {
public:
    explicit LockContender(CCSWrapper& lock)
        : m_thread([this, &lock] {
              CLockMgr<CCSWrapper> guard(lock);
              m_entered = true;
          }) {}
    LockContender(const LockContender&) = delete;
    LockContender& operator=(const LockContender&) = delete;
    ~LockContender() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Whether the thread got in within a short wait, while the caller goes on holding whatever
    // it holds.
    bool EntersWhileHeld() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return m_entered.load();
    }

    // Waits for the thread; whether it took the lock. A lock that is never released again
    // leaves this waiting, and the test binary's time limit names the test.
    bool Entered() {
        m_thread.join();
        return m_entered.load();
    }

private:
    std::atomic<bool> m_entered{false};
    std::thread m_thread;
};

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_STORE_LOCKCONTENDER_H
