# CLI11 and nlohmann-json for a cross build. Both are header-only, so the build host's copies
# serve any target, but the build host's include directory holds its own system's headers too,
# which must never reach a Windows compile. So the two libraries, with their CMake packages, are
# copied into a prefix of their own under the build tree, which holds nothing else, and
# find_package reads them from there.
set(VAULTRY_HEADER_ONLY_SOURCE /usr CACHE PATH
  "Prefix holding CLI11 and nlohmann-json (include/ and share/cmake/) for a cross build")
set(vaultry_header_only ${PROJECT_BINARY_DIR}/header-only)
foreach(entry include/CLI include/nlohmann share/cmake/CLI11 share/cmake/nlohmann_json)
  if(NOT IS_DIRECTORY ${VAULTRY_HEADER_ONLY_SOURCE}/${entry})
    message(FATAL_ERROR "No ${VAULTRY_HEADER_ONLY_SOURCE}/${entry}: vaultry-inspect needs CLI11 "
      "and nlohmann-json (Debian: libcli11-dev, nlohmann-json3-dev), or VAULTRY_BUILD_TOOLS=OFF")
  endif()
  get_filename_component(parent ${vaultry_header_only}/${entry} DIRECTORY)
  file(COPY ${VAULTRY_HEADER_ONLY_SOURCE}/${entry} DESTINATION ${parent})
endforeach()
# The packages' own files compute their include directory from where they lie: the copy's.
set(CLI11_DIR ${vaultry_header_only}/share/cmake/CLI11 CACHE PATH "" FORCE)
set(nlohmann_json_DIR ${vaultry_header_only}/share/cmake/nlohmann_json CACHE PATH "" FORCE)
