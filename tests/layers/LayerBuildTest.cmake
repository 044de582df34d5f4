# The layer rule as the build applies it: a copy of the library's sources (and of the tests,
# the benchmark and the tool, whose includes the build checks too) in a temporary directory,
# configured once; each case plants one include line in one file, builds that file's
# layer, and must see the build fail with the rule's complaint about that file. A last build of
# the unplanted copy's checks must pass, so the failures are the plants' and not the copy's.
#
#   cmake -DSOURCE=<source tree> -P LayerBuildTest.cmake
cmake_minimum_required(VERSION 3.18)

# file | include line planted at its top | layer target | the complaint after the file's name
set(cases
  "store/SqlFormat.h|#include <sqlite3.h>|vaultry_store|includes <sqlite3.h>"
  "data/News.cpp|#include <sqlite3.h>|vaultry_data|includes <sqlite3.h>"
  "sqlite/LayerSupport.h|#include \"store/OperationFrame.h\"|vaultry_sqlite|includes \"store/OperationFrame.h\": store/ is not beneath sqlite/"
  "platform/PlatformPosix.cpp|#include \"store/CLockMgr.h\"|vaultry_platform|includes \"store/CLockMgr.h\": store/ is not beneath platform/"
  "platform/Platform.h|#include \"vaultry/Vaultry.h\"|vaultry_platform|includes \"vaultry/Vaultry.h\": below the store"
  "store/UserName.cpp|#include \"config/ConfigStorage.h\"|vaultry_store|includes \"config/ConfigStorage.h\": config/ is not beneath store/"
  "config/LayoutBlobs.cpp|#include \"data/StoredForms.h\"|vaultry_config|includes \"data/StoredForms.h\": data/ is not beneath config/"
  "store/PlantedUnlisted.h|#include <sqlite3.h>|vaultry_store|includes <sqlite3.h>"
  "tests/data/NewsTest.cpp|#include \"TestSupport.h\"|vaultry_outside_includes|includes \"TestSupport.h\": name the header by its folder"
  "tests/support/fixtures/PlantedUnlisted.h|#include \"../model/StoreModel.h\"|vaultry_outside_includes|includes \"../model/StoreModel.h\": name the header by its folder"
  "bench/Fixtures.h|#include \"Counting.h\"|vaultry_outside_includes|includes \"Counting.h\": name the header by its folder"
  "tools/inspect/Text.cpp|#include \"Text.h\"|vaultry_outside_includes|includes \"Text.h\": name the header by its folder")

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp "$ENV{TMPDIR}")
else()
  set(temp /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(root "${temp}/vaultry-layer-build-${tag}")
set(copy "${root}/src")
set(build "${root}/build")

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# Only what configuring and building the library needs, and the folders whose includes the
# build checks beside it.
file(MAKE_DIRECTORY "${copy}")
file(COPY "${SOURCE}/CMakeLists.txt" DESTINATION "${copy}")
foreach(folder cmake include sqlite platform store config data tools tests bench)
  file(COPY "${SOURCE}/${folder}" DESTINATION "${copy}")
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${copy}" -B "${build}" -DCMAKE_BUILD_TYPE=Debug
    -DVAULTRY_BUILD_TESTS=OFF -DVAULTRY_BUILD_EXAMPLES=OFF -DVAULTRY_BUILD_BENCH=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  fail("the copy did not configure:\n${output}")
else()
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 file)
    list(GET fields 1 line)
    list(GET fields 2 target)
    list(GET fields 3 words)
    set(path "${copy}/${file}")
    set(original "")
    if(EXISTS "${path}")
      file(READ "${path}" original)
    endif()
    file(WRITE "${path}" "${line}\n${original}")
    # A planted file the configure did not see is found by the check's folder glob, which the
    # build re-runs.
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target ${target}
      RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # CMake wraps the lines of an error message at blanks.
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
    if(built EQUAL 0)
      fail("${file} with '${line}': ${target} built")
    elseif(NOT flat MATCHES "breaks the layer rule" OR NOT flat MATCHES "/${file}: ${words}")
      fail("${file} with '${line}': ${target} failed without the complaint '${words}':\n${output}")
    endif()
    if(original STREQUAL "")
      file(REMOVE "${path}")
    else()
      file(WRITE "${path}" "${original}")
    endif()
  endforeach()

  foreach(layer sqlite platform store config data)
    list(APPEND checks vaultry_${layer}_includes)
  endforeach()
  list(APPEND checks vaultry_outside_includes)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target ${checks}
    RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT built EQUAL 0)
    fail("the unplanted copy failed its layer checks:\n${output}")
  endif()
endif()

file(REMOVE_RECURSE "${root}")
if(failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH cases count)
message(STATUS "layer build: each of the ${count} planted includes failed its layer's build")
