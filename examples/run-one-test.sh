# In a build with the tests (./run.sh test leaves one in build/):
ctest --test-dir build -N                                          # the ctest tests: binaries, scripts, checks
ctest --test-dir build -R vaultry_data_tests --output-on-failure   # one binary, through ctest
build/tests/vaultry_data_tests --gtest_list_tests                  # the tests inside it
build/tests/vaultry_data_tests --gtest_filter='DealsTest.*'        # some of them
