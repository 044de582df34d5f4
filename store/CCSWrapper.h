// The store lock: one recursive process-wide critical section. The thread that holds it may
// enter again; each Enter needs its Leave. Take it through CLockMgr, never by hand.
#ifndef VAULTRY_STORE_CCSWRAPPER_H
#define VAULTRY_STORE_CCSWRAPPER_H

#include "platform/Platform.h"

class CCSWrapper {
public:
    CCSWrapper() = default;
    CCSWrapper(const CCSWrapper&) = delete;
    CCSWrapper& operator=(const CCSWrapper&) = delete;
    virtual ~CCSWrapper() = default;

    void Enter() { m_cs.Lock(); }
    void Leave() { m_cs.Unlock(); }

private:
    vaultry::platform::RecursiveLock m_cs;
};

#endif  // VAULTRY_STORE_CCSWRAPPER_H
