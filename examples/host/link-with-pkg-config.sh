# Through pkg-config; -Wl,-rpath records the library's directory in the host.
c++ -std=c++17 examples/host/host.cpp -o host \
    $(PKG_CONFIG_PATH="$HOME/vaultry/lib/pkgconfig" pkg-config --cflags --libs vaultry) \
    -Wl,-rpath,"$HOME/vaultry/lib"
./host
