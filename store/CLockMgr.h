// Scoped guard: enters the lock on construction and leaves it on every way out of the scope,
// an escaping exception included.
#ifndef VAULTRY_STORE_CLOCKMGR_H
#define VAULTRY_STORE_CLOCKMGR_H

template <class Lock>
class CLockMgr {
public:
    explicit CLockMgr(Lock& lock) : m_pLock(&lock) { m_pLock->Enter(); }
    CLockMgr(const CLockMgr&) = delete;
    CLockMgr& operator=(const CLockMgr&) = delete;
    virtual ~CLockMgr() { m_pLock->Leave(); }

private:
    Lock* m_pLock;
};

#endif  // VAULTRY_STORE_CLOCKMGR_H
