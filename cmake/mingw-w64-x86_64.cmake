# Cross build for 64-bit Windows (x64) with the mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VAULTRY_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
