// Scoped guard: enters the lock on construction and leaves it on every way out of the scope,
// an escaping exception included.
//
// Test builds (VAULTRY_STORE_LOCK_CHECK) also note which locks the thread holds, so code that
// REQUIRES a lock can check it (HeldByThisThread) and abort where it is missing.
#ifndef VAULTRY_STORE_CLOCKMGR_H
#define VAULTRY_STORE_CLOCKMGR_H

#ifdef VAULTRY_STORE_LOCK_CHECK
#include <cstddef>

namespace vaultry::lockcheck {

struct ThreadHolds {
    static constexpr std::size_t kKept = 16;
    const void* locks[kKept] = {};
    std::size_t count = 0;
};

inline ThreadHolds& OfThisThread() {
    static thread_local ThreadHolds holds;
    return holds;
}

inline void Entered(const void* lock) {
    ThreadHolds& holds = OfThisThread();
    if (holds.count < ThreadHolds::kKept) {
        holds.locks[holds.count] = lock;
    }
    ++holds.count;
}

// Guards end in any order (an optional guard may outlive a later one): the latest hold of this
// lock goes.
inline void Left(const void* lock) {
    ThreadHolds& holds = OfThisThread();
    std::size_t place = holds.count < ThreadHolds::kKept ? holds.count : ThreadHolds::kKept;
    while (place > 0 && holds.locks[place - 1] != lock) {
        --place;
    }
    if (place > 0) {
        for (; place < holds.count && place < ThreadHolds::kKept; ++place) {
            holds.locks[place - 1] = holds.locks[place];
        }
    }
    --holds.count;
}

inline bool HeldByThisThread(const void* lock) {
    const ThreadHolds& holds = OfThisThread();
    for (std::size_t place = 0; place < holds.count && place < ThreadHolds::kKept; ++place) {
        if (holds.locks[place] == lock) {
            return true;
        }
    }
    // Beyond the kept holds the answer is unknown; a check must not fail on it.
    return holds.count > ThreadHolds::kKept;
}

}  // namespace vaultry::lockcheck
#endif

template <class Lock>
class CLockMgr {
public:
    explicit CLockMgr(Lock& lock) : m_pLock(&lock) {
        m_pLock->Enter();
#ifdef VAULTRY_STORE_LOCK_CHECK
        vaultry::lockcheck::Entered(m_pLock);
#endif
    }
    CLockMgr(const CLockMgr&) = delete;
    CLockMgr& operator=(const CLockMgr&) = delete;
    virtual ~CLockMgr() {
#ifdef VAULTRY_STORE_LOCK_CHECK
        vaultry::lockcheck::Left(m_pLock);
#endif
        m_pLock->Leave();
    }

private:
    Lock* m_pLock;
};

#endif  // VAULTRY_STORE_CLOCKMGR_H
