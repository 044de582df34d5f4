# The DLLs a Windows package carries beside vaultry.dll and vaultry-inspect.exe, installed by
# rules of their own so that the installed folder and the zip hold the same:
# - the engine's DLL, found beside its import library (<prefix>/lib/libsqlite3.dll.a with
#   <prefix>/bin/sqlite3.dll, as a MinGW-w64 or vcpkg build of SQLite lays them out);
# - from a MinGW-w64 build, the compiler's C++ runtime, its unwinder library (libgcc_s_seh-1 on
#   x64, libgcc_s_dw2-1 on x86) and the POSIX threads library, wherever the compiler finds them.
# The Windows stage checks the import tables of everything in bin/, so a DLL this list misses
# fails the stage by name.

get_filename_component(vaultry_sqlite_libdir "${SQLite3_LIBRARY}" DIRECTORY)
find_file(VAULTRY_SQLITE3_DLL NAMES sqlite3.dll libsqlite3-0.dll
  HINTS ${vaultry_sqlite_libdir}/../bin ${vaultry_sqlite_libdir}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VAULTRY_SQLITE3_DLL)
  message(FATAL_ERROR "No sqlite3.dll beside ${SQLite3_LIBRARY}: set VAULTRY_SQLITE3_DLL to the "
    "DLL the import library belongs to")
endif()
install(PROGRAMS ${VAULTRY_SQLITE3_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR})

if(MINGW)
  set(VAULTRY_RUNTIME_DLLS "")
  foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The compiler prints the bare name back when it has no such file.
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
      list(APPEND VAULTRY_RUNTIME_DLLS ${found})
    endif()
  endforeach()
  if(NOT VAULTRY_RUNTIME_DLLS MATCHES "libstdc\\+\\+-6\\.dll")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no libstdc++-6.dll to ship")
  endif()
  install(PROGRAMS ${VAULTRY_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
