// The benchmark's workloads: for each member family, the library's member and baselines on the
// engine's C API: one that runs the same statements and transactions (the store's protocol),
// and the expert host (ExpertHost.h), which does what a host written directly on the engine
// would do. Each compares on a file of the same kind in the same settings.
#ifndef VAULTRY_BENCH_WORKLOADS_H
#define VAULTRY_BENCH_WORKLOADS_H

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace vaultry::bench {

// One compared pair (or triple): the library's benchmark is registered as "<key>/library", each
// baseline as "<key>/<side>". counted is the fixed number of iterations in counting mode.
struct Baseline {
    std::string side;
    std::string label;
};
struct Family {
    std::string key;
    std::string title;
    std::vector<Baseline> baselines;
    int counted;
};

const std::vector<Family>& Families();

struct Workload {
    const char* name;
    void (*run)(benchmark::State&);
    // The workload reports each iteration's time itself (a measured child process).
    bool manualTime = false;
};

const std::vector<Workload>& ExpertWorkloads();
const std::vector<Workload>& ColdStartWorkloads();

// The child process of one cold start repetition: side is "library" or "expert". Prints the
// nanoseconds from the first call to the last answer and a digest of the answers; returns the
// exit status.
int RunColdStart(const std::string& side);

// Registers every workload with the benchmark library. REQUIRES: the process runs from the
// directory that holds its own executable (the store's application directory).
void RegisterWorkloads();

}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_WORKLOADS_H
