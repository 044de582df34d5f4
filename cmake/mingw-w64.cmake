# What the two mingw-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR and
# VAULTRY_MINGW_TRIPLET first. The -posix compilers use the winpthreads threading model, which
# std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VAULTRY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VAULTRY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VAULTRY_MINGW_TRIPLET}-windres)

# Libraries and packages come only from the target's tree and from the prefixes the build adds
# to CMAKE_FIND_ROOT_PATH (the cross-built SQLite and GoogleTest); programs from the build host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VAULTRY_MINGW_TRIPLET})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test and example binaries run under Wine on the build host; wine starts 32-bit and 64-bit
# programs alike.
find_program(VAULTRY_WINE NAMES wine wine64)
if(VAULTRY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VAULTRY_WINE})
endif()
