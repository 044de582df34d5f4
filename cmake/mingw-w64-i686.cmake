# Cross build for 32-bit Windows (x86) with the mingw-w64 compilers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VAULTRY_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
