# The layer rule, checked on every build of a layer: a file sees only its own layer, the layers
# beneath it and the public headers. It fails the build when a file includes
#   - the engine's header <sqlite3.h> outside the access layer (sqlite/);
#   - a header of a layer that is not beneath its own ("store/..." from sqlite/, "data/..." from
#     config/);
#   - a project header without its folder or by a relative path ("OperationFrame.h",
#     "../store/OperationFrame.h"), which would hide the layer from the reader and the check.
#   - below the store (sqlite/, platform/), a public header other than the access layer's own
#     (vaultry/CppSQLite3.h and the export header it uses): the host's interface stands on the
#     layers, not they on it.
# Public headers (include/vaultry/) include only each other: hosts have nothing else.
# The code beside the layers (tests/, bench/, tools/; LAYER=outside) may include any layer and
# the engine's header, but names every project header by its path from the source root too
# ("tests/support/fixtures/TestSupport.h", "store/OperationFrame.h"), never a bare name.
#
#   cmake -DLAYER=store -DBENEATH=sqlite|platform -DFILES=a.h|b.cpp -DSTAMP=file -P <this>
#   cmake -DLAYER=outside -DFILES=a.h|b.cpp -DSTAMP=file -P <this>
#   cmake -DSELF_TEST=ON -P <this>     the rule's own cases, run as a test
cmake_minimum_required(VERSION 3.18)

set(VAULTRY_LAYER_FOLDERS sqlite platform store config data)
# The layers below the store, and the only public headers they may include.
set(VAULTRY_LOW_LAYERS sqlite platform)
set(VAULTRY_LOW_LAYER_PUBLIC vaultry/CppSQLite3.h vaultry/vaultry_export.h)
# The folders of the source root that the code beside the layers names its headers by.
set(VAULTRY_OUTSIDE_FOLDERS ${VAULTRY_LAYER_FOLDERS} vaultry tests bench tools)

# Sets ${out} to the rule's complaints about the include lines of one file, empty when there are
# none. public: the file is a public header.
function(vaultry_layer_faults out layer beneath public lines)
  set(allowed ${layer} ${beneath})
  if(public)
    set(allowed "")
  endif()
  set(faults "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
      continue()
    endif()
    set(quoted OFF)
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(quoted ON)
    endif()
    set(path "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "/.*" "" folder "${path}")
    if(layer STREQUAL "outside")
      if(quoted AND (NOT path MATCHES "/" OR path MATCHES "^\\."))
        list(APPEND faults "includes \"${path}\": name the header by its folder")
      elseif(quoted AND NOT folder IN_LIST VAULTRY_OUTSIDE_FOLDERS)
        list(APPEND faults "includes \"${path}\": not a folder of the source root")
      endif()
    elseif(path STREQUAL "sqlite3.h")
      if(NOT layer STREQUAL "sqlite" OR public)
        list(APPEND faults "includes <sqlite3.h>: only the access layer (sqlite/) may")
      endif()
    elseif(quoted AND (NOT path MATCHES "/" OR path MATCHES "^\\."))
      list(APPEND faults "includes \"${path}\": name the header by its folder")
    elseif(folder STREQUAL "vaultry")
      if(layer IN_LIST VAULTRY_LOW_LAYERS AND NOT path IN_LIST VAULTRY_LOW_LAYER_PUBLIC)
        list(APPEND faults "includes \"${path}\": below the store, only the access layer's public header may be")
      endif()
    elseif(folder IN_LIST VAULTRY_LAYER_FOLDERS AND NOT folder IN_LIST allowed)
      list(APPEND faults "includes \"${path}\": ${folder}/ is not beneath ${layer}/")
    elseif(quoted AND NOT folder IN_LIST VAULTRY_LAYER_FOLDERS)
      list(APPEND faults "includes \"${path}\": not a folder of the library")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

if(SELF_TEST)
  # layer | beneath | public | include line | expected: fault or ok
  set(cases
    "store||OFF|#include <sqlite3.h>|fault"
    "config|store,platform,sqlite|OFF|#include <sqlite3.h>|fault"
    "sqlite||OFF|#include <sqlite3.h>|ok"
    "sqlite||ON|#include <sqlite3.h>|fault"
    "sqlite||OFF|#include \"store/OperationFrame.h\"|fault"
    "platform||OFF|#include <store/CLockMgr.h>|fault"
    "store|sqlite,platform|OFF|#include \"config/ConfigStorage.h\"|fault"
    "config|store,platform,sqlite|OFF|#include \"data/Anything.h\"|fault"
    "store|sqlite,platform|OFF|#include \"OperationFrame.h\"|fault"
    "store|sqlite,platform|OFF|  #  include \"../config/ConfigStorage.h\"|fault"
    "store|sqlite,platform|ON|#include \"platform/Platform.h\"|fault"
    "store|sqlite,platform|OFF|#include \"tests/support/TestSupport.h\"|fault"
    "config|store,platform,sqlite|OFF|#include \"store/OperationFrame.h\"|ok"
    "data|store,platform,sqlite|OFF|  #  include \"platform/Platform.h\"|ok"
    "sqlite||OFF|#include \"sqlite/LayerSupport.h\"|ok"
    "platform||OFF|#include \"vaultry/Vaultry.h\"|fault"
    "sqlite||OFF|#include \"vaultry/Vaultry.h\"|fault"
    "sqlite||ON|#include <vaultry/Vaultry.h>|fault"
    "platform||OFF|#include <vaultry/WideText.h>|fault"
    "sqlite||OFF|#include \"vaultry/CppSQLite3.h\"|ok"
    "sqlite||ON|#include <vaultry/vaultry_export.h>|ok"
    "store|sqlite,platform|OFF|#include \"vaultry/Vaultry.h\"|ok"
    "store|sqlite,platform|ON|#include <vaultry/vaultry_export.h>|ok"
    "store|sqlite,platform|OFF|#include <cstdint>|ok"
    "outside||OFF|#include \"TestSupport.h\"|fault"
    "outside||OFF|#include \"../support/fixtures/TestSupport.h\"|fault"
    "outside||OFF|#include \"support/fixtures/TestSupport.h\"|fault"
    "outside||OFF|#include \"Fixtures.h\"|fault"
    "outside||OFF|#include \"tests/support/fixtures/TestSupport.h\"|ok"
    "outside||OFF|  #  include \"bench/Fixtures.h\"|ok"
    "outside||OFF|#include \"tools/inspect/Text.h\"|ok"
    "outside||OFF|#include \"store/OperationFrame.h\"|ok"
    "outside||OFF|#include \"vaultry/Vaultry.h\"|ok"
    "outside||OFF|#include <sqlite3.h>|ok"
    "outside||OFF|#include <gtest/gtest.h>|ok")
  set(wrong 0)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 layer)
    list(GET fields 1 beneath)
    list(GET fields 2 public)
    list(GET fields 3 line)
    list(GET fields 4 expected)
    string(REPLACE "," ";" beneath "${beneath}")
    vaultry_layer_faults(faults "${layer}" "${beneath}" ${public} "${line}")
    set(got ok)
    if(faults)
      set(got fault)
    endif()
    if(NOT got STREQUAL expected)
      message(SEND_ERROR "${layer}/: '${line}' gave ${got}, expected ${expected}")
      math(EXPR wrong "${wrong} + 1")
    endif()
  endforeach()
  if(wrong GREATER 0)
    message(FATAL_ERROR "the layer rule is wrong in ${wrong} case(s)")
  endif()
  message(STATUS "layer rule: every case decided as expected")
  return()
endif()

string(REPLACE "|" ";" beneath "${BENEATH}")
string(REPLACE "|" ";" files "${FILES}")
set(all_faults "")
foreach(file IN LISTS files)
  # Only the include lines are read: C++ semicolons would split other lines apart.
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  set(public OFF)
  if(file MATCHES "/include/vaultry/[^/]*$")
    set(public ON)
  endif()
  vaultry_layer_faults(faults "${LAYER}" "${beneath}" ${public} "${lines}")
  foreach(fault IN LISTS faults)
    list(APPEND all_faults "${file}: ${fault}")
  endforeach()
endforeach()
if(all_faults)
  list(JOIN all_faults "\n" report)
  if(LAYER STREQUAL "outside")
    message(FATAL_ERROR "the code beside the layers breaks the layer rule:\n${report}")
  endif()
  message(FATAL_ERROR "layer ${LAYER}/ breaks the layer rule:\n${report}")
endif()
file(WRITE "${STAMP}" "")
