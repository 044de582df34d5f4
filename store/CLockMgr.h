// Scoped guard: enters the lock on construction and leaves it on every way out of the scope,
// an escaping exception included.
#ifndef VAULTRY_STORE_CLOCKMGR_H
#define VAULTRY_STORE_CLOCKMGR_H

#include <cstdint>

template <class Lock>
class CLockMgr {
public:
    explicit CLockMgr(Lock& lock) : m_pLock(&lock), m_bLocked(1) { m_pLock->Enter(); }
    CLockMgr(const CLockMgr&) = delete;
    CLockMgr& operator=(const CLockMgr&) = delete;
    virtual ~CLockMgr() {
        if (m_bLocked != 0) {
            m_pLock->Leave();
        }
    }

private:
    Lock* m_pLock;
    int32_t m_bLocked;
};

#endif  // VAULTRY_STORE_CLOCKMGR_H
