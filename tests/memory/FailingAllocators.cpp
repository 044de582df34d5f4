/*
 * Makes one chosen allocation fail, in SQLite or in C++ code using the global operator new. Both
 * routes ask ShouldFail, which counts requests of the armed pool while counting is on and denies
 * the one whose number matches. The shared atomics in g_injection carry the arming, the count and
 * the outcome. A test arms first, then turns counting on around the call, and asks afterwards
 * whether the failure struck.
 */
#include "tests/memory/FailingAllocators.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

namespace vaultry::test {

namespace {

// Constant-initialized, so operator new may consult it before any constructor has run.
struct Injection {
    std::atomic<bool> counting{false};
    std::atomic<int> pool{0};
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> failAt{0};
    std::atomic<bool> struck{false};
};
Injection g_injection;

bool ShouldFail(Pool pool) {
    if (!g_injection.counting.load(std::memory_order_relaxed) ||
        g_injection.pool.load(std::memory_order_relaxed) != static_cast<int>(pool)) {
        return false;
    }
    // Equality, not >=, makes the failure strike once: with failAt 3, requests 1 and 2 pass, 3
    // fails and 4 passes again.
    if (++g_injection.count == g_injection.failAt.load()) {
        g_injection.struck = true;
        return true;
    }
    return false;
}

sqlite3_mem_methods g_engineAllocator;

void* EngineMalloc(int bytes) {
    return ShouldFail(Pool::Engine) ? nullptr : g_engineAllocator.xMalloc(bytes);
}

// A refused resize leaves the old block untouched and still the caller's, as a failed realloc
// does.
void* EngineRealloc(void* memory, int bytes) {
    return ShouldFail(Pool::Engine) ? nullptr : g_engineAllocator.xRealloc(memory, bytes);
}

// Before main, so before anything can initialize the engine.
const bool g_engineAllocatorInstalled = [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_engineAllocator) != SQLITE_OK) {
        return false;
    }
    // Copying the original table keeps its xFree and xSize, which must match the allocator that
    // the wrappers forward to.
    sqlite3_mem_methods failing = g_engineAllocator;
    failing.xMalloc = EngineMalloc;
    failing.xRealloc = EngineRealloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &failing) == SQLITE_OK;
}();

}  // namespace

bool EngineAllocatorInstalled() {
    return g_engineAllocatorInstalled;
}

// These are separate stores, so arm while counting is off; a request counted midway could meet the
// new count with the old failAt.
void ArmAllocationFailure(Pool pool, int64_t failAt) {
    g_injection.pool = static_cast<int>(pool);
    g_injection.count = 0;
    g_injection.failAt = failAt;
    g_injection.struck = false;
}

bool AllocationFailureStruck() {
    return g_injection.struck;
}

void CountAllocations(bool counting) {
    g_injection.counting = counting;
}

// The library's allocations, as the replaced global operators below see them.
void* LibraryAllocate(std::size_t bytes) {
    // malloc(0) may return null, which operator new would take for exhaustion.
    return ShouldFail(Pool::Library) ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace vaultry::test

void* operator new(std::size_t bytes) {
    void* memory = vaultry::test::LibraryAllocate(bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
void* operator new[](std::size_t bytes) {
    return operator new(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return vaultry::test::LibraryAllocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return vaultry::test::LibraryAllocate(bytes);
}
// Plain free matches the malloc in LibraryAllocate, so every replaced form of delete must stay
// paired with it.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
