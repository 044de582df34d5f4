#include <dlfcn.h>

#include <atomic>
#include <cstddef>

#include "tests/support/faults/DeletionWatch.h"
#include "tests/support/fixtures/Sanitizers.h"

#ifdef VAULTRY_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vaultry::test {

// Under the address sanitizer freed memory is poisoned, which tells the deletion directly (its
// runtime also owns operator delete). Elsewhere the binary's own operator delete notes the
// watched pointer and forwards to the definition it displaces.

namespace {

std::atomic<const void*> g_watched{nullptr};
std::atomic<bool> g_deleted{false};

}  // namespace

void WatchDeletion(const void* object) {
    g_deleted = false;
    g_watched = object;
}

#ifdef VAULTRY_TEST_ASAN

bool Deleted() {
    const void* watched = g_watched.load();
    return watched != nullptr && __asan_address_is_poisoned(watched) != 0;
}

}  // namespace vaultry::test

#else

bool Deleted() {
    return g_deleted.load();
}

namespace {

void NoteDeletion(void* pointer) {
    if (pointer != nullptr && pointer == g_watched.load()) {
        g_deleted = true;
        g_watched = nullptr;
    }
}

template <class Delete>
Delete Displaced(const char* symbol) {
    return reinterpret_cast<Delete>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

}  // namespace vaultry::test

void operator delete(void* pointer) noexcept {
    static const auto next = vaultry::test::Displaced<void (*)(void*)>("_ZdlPv");
    vaultry::test::NoteDeletion(pointer);
    next(pointer);
}

void operator delete(void* pointer, std::size_t size) noexcept {
    static const auto next = vaultry::test::Displaced<void (*)(void*, std::size_t)>("_ZdlPvm");
    vaultry::test::NoteDeletion(pointer);
    next(pointer, size);
}

#endif
