# Through the CMake package; CMake records the library's directory in the host (its rpath).
cmake -S examples/host -B build-host -DCMAKE_PREFIX_PATH="$HOME/vaultry"
cmake --build build-host
build-host/host
