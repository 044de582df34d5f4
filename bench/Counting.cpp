#include "bench/Counting.h"

#include <cstdlib>
#include <cstring>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VAULTRY_BENCH_CALLGRIND 1
#else
#define VAULTRY_BENCH_CALLGRIND 0
#endif

namespace vaultry::bench {

namespace {

bool g_collecting = false;

void Toggle() {
#if VAULTRY_BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

}  // namespace

bool CanCount() {
    return VAULTRY_BENCH_CALLGRIND != 0;
}

bool CountingMode() {
    static const bool counting = [] {
        const char* value = std::getenv("VAULTRY_BENCH_COUNT");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return counting;
}

// Toggling is the one request that works with collection off at the start; the flag keeps
// the two calls from undoing each other.
void StartCounting() {
    if (!g_collecting) {
        g_collecting = true;
        Toggle();
    }
}

void StopCounting() {
    if (g_collecting) {
        g_collecting = false;
        Toggle();
    }
}

}  // namespace vaultry::bench
