// The scaling run (vaultry_bench --scaling): how the cost of the members that work on a whole
// history grows with it. For each size the files are filled straight through the engine, then
// the library and the expert host take turns on the same operations; a copy of each deal
// history also gets an index on DealTable.time, made by the run (never by the store), to weigh
// what such an index would cost and bring.
#ifndef VAULTRY_BENCH_SCALING_H
#define VAULTRY_BENCH_SCALING_H

#include <string>

namespace vaultry::bench {

// The measuring process, started in a fresh copy of the benchmark's directory: writes one
// tab-separated line per result to resultsPath (bench/scaling-report.py reads them). quick
// stops every series at 10^4. Returns the exit status: 1 when a member failed or the two sides
// answered differently.
int RunScaling(const std::string& resultsPath, bool quick);

}  // namespace vaultry::bench

#endif  // VAULTRY_BENCH_SCALING_H
