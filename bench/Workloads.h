// The benchmark's workloads: for each member family, the library's member and a baseline on the
// engine's C API that runs the same statements and transactions on a file of the same kind.
#ifndef VAULTRY_BENCH_WORKLOADS_H
#define VAULTRY_BENCH_WORKLOADS_H

#include <string>
#include <vector>

namespace vaultry::bench {

// One compared pair (or triple): the library's benchmark is registered as "<key>/library", each
// baseline as "<key>/<side>".
struct Baseline {
    std::string side;
    std::string label;
};
struct Family {
    std::string key;
    std::string title;
    std::vector<Baseline> baselines;
};

const std::vector<Family>& Families();

// Registers every workload with the benchmark library. REQUIRES: the process runs from the
// directory that holds its own executable (the store's application directory).
void RegisterWorkloads();

}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_WORKLOADS_H
