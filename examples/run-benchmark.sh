# From the source directory; the benchmark builds itself optimised in build-bench/.
./run.sh bench                                  # every workload
./run.sh bench --benchmark_filter='deal|mail'   # some of them
./run.sh bench --instructions                   # then the instruction counts
# The counts alone, for some workloads, keeping callgrind's files for callgrind_annotate:
bench/count-instructions.sh build-bench --keep build-bench/callgrind 'account|deal'
