// Counts the bytes the process holds through operator new (the store's records and strings,
// the host's lists) and reports the peak since the last reset. The engine's own allocations are
// read from its memory statistics beside it.
#ifndef VAULTRY_BENCH_HEAPCOUNTER_H
#define VAULTRY_BENCH_HEAPCOUNTER_H

#include <cstddef>

namespace vaultry::bench {

// Restarts the peak at the current count and returns that count.
std::size_t ResetHeapPeak();
std::size_t HeapPeak();

}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_HEAPCOUNTER_H
