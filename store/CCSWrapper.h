// The store lock: one recursive process-wide critical section. The thread that holds it may
// enter again; each Enter needs its Leave. Take it through CLockMgr, never by hand.
//
// It counts the levels its holder holds, so the holder can tell a call of its own from one made
// while another of its calls runs (a call back from the host's failure observer), and it can
// leave one act for the end of the holder's outermost level: the act runs with the lock still
// held, just before the last Leave lets another thread in, so no other thread ever sees the
// state between the request and the act. The act must not throw.
#ifndef VAULTRY_STORE_CCSWRAPPER_H
#define VAULTRY_STORE_CCSWRAPPER_H

#include <utility>

#include "platform/Platform.h"

class CCSWrapper {
public:
    CCSWrapper() = default;
    CCSWrapper(const CCSWrapper&) = delete;
    CCSWrapper& operator=(const CCSWrapper&) = delete;
    virtual ~CCSWrapper() = default;

    void Enter() {
        m_cs.Lock();
        ++m_nDepth;
    }
    void Leave() {
        if (m_nDepth == 1 && m_atLastLeave != nullptr) {
            std::exchange(m_atLastLeave, nullptr)();
        }
        --m_nDepth;
        m_cs.Unlock();
    }

    // The levels held. REQUIRES: held by this thread.
    int Depth() const { return m_nDepth; }
    // Runs act once, as the holder's outermost level leaves; a request made again before then
    // replaces it. REQUIRES: held by this thread.
    void AtLastLeave(void (*act)()) { m_atLastLeave = act; }
    // Whether an act waits for the outermost level's end. REQUIRES: held by this thread.
    bool LastLeaveActPending() const { return m_atLastLeave != nullptr; }

private:
    vaultry::platform::RecursiveLock m_cs;
    // Both touched only by the holder, under the lock.
    int m_nDepth = 0;
    void (*m_atLastLeave)() = nullptr;
};

#endif  // VAULTRY_STORE_CCSWRAPPER_H
