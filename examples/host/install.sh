# The library alone (no tests, no examples), in parallel, in a build directory of its own.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j"$(nproc)"
cmake --install build-release --prefix "$HOME/vaultry"
