// The library's delete is the C++ runtime DLL's own, which a replacement in the test binary does
// not displace, so the deletion is read from the heap instead: the C runtime allocates every
// object from its heap, and a released block is no longer a busy entry of it. Between the
// store's delete and the check the store allocates nothing that could take the block again.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <malloc.h>

#include "tests/support/faults/DeletionWatch.h"

namespace vaultry::test {

namespace {

const void* g_watched = nullptr;

bool IsBusyBlock(HANDLE heap, const void* block) {
    if (HeapLock(heap) == 0) {
        return true;
    }
    bool busy = false;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry) != 0) {
        if (entry.lpData == block) {
            busy = (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0;
            break;
        }
    }
    HeapUnlock(heap);
    return busy;
}

}  // namespace

void WatchDeletion(const void* object) {
    g_watched = object;
}

bool Deleted() {
    const auto heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    return g_watched != nullptr && !IsBusyBlock(heap, g_watched);
}

}  // namespace vaultry::test
