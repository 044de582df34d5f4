// The store lock: one recursive process-wide critical section. The thread that holds it may
// enter again; each Enter needs its Leave. Take it through CLockMgr, never by hand.
#ifndef VAULTRY_STORE_CCSWRAPPER_H
#define VAULTRY_STORE_CCSWRAPPER_H

#include <cstdint>

#include "platform/Platform.h"

class CCSWrapper {
public:
    CCSWrapper() : m_nDepth(0) {}
    CCSWrapper(const CCSWrapper&) = delete;
    CCSWrapper& operator=(const CCSWrapper&) = delete;
    virtual ~CCSWrapper() = default;

    void Enter() {
        m_cs.Lock();
        ++m_nDepth;
    }
    void Leave() {
        --m_nDepth;
        m_cs.Unlock();
    }

private:
    vaultry::platform::RecursiveLock m_cs;
    // Levels held; kept for a debugger, nothing reads it.
    int32_t m_nDepth;
};

#endif  // VAULTRY_STORE_CCSWRAPPER_H
