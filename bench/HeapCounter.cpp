// Replaces the global allocation functions of the whole process (the library's included, since
// the executable's definitions take precedence) with counting ones over malloc. The benchmark is
// single-threaded; the counters are atomics only so that nothing is undefined should a thread
// appear.
#include "bench/HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now =
        g_current.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) +
        malloc_usable_size(block);
    if (now > g_peak.load(std::memory_order_relaxed)) {
        g_peak.store(now, std::memory_order_relaxed);
    }
    return block;
}

void Release(void* block) noexcept {
    if (block != nullptr) {
        g_current.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
        std::free(block);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}

namespace vaultry::bench {

std::size_t ResetHeapPeak() {
    const std::size_t now = g_current.load(std::memory_order_relaxed);
    g_peak.store(now, std::memory_order_relaxed);
    return now;
}

std::size_t HeapPeak() {
    return g_peak.load(std::memory_order_relaxed);
}

}  // namespace vaultry::bench
