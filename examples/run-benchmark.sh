# From the source directory; the benchmark builds itself optimised in build-bench/.
./run.sh bench                                  # every workload, about five minutes
./run.sh bench --benchmark_filter='deal|mail'   # some of them
