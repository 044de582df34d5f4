# In a build with the tests (./run.sh test leaves one in build/), from within it:
cd build
ctest -N                                                # the ctest tests: binaries, scripts, checks
ctest -R vaultry_data_tests --output-on-failure         # one binary, through ctest
tests/vaultry_data_tests --gtest_list_tests             # the tests inside it
tests/vaultry_data_tests --gtest_filter='DealsTest.*'   # some of them
