# Precompiled headers. Nearly every file includes the standard containers and the JSON library,
# and every test the test framework; reading them is much of a file's compile time. They are
# compiled once per build (once more with the test framework) and the targets reuse them.
# A header that cannot be used says so rather than being read again quietly. One header fits
# every file only when the macros that the system headers read are the same everywhere: the
# -pthread of GLib's flags and the _LARGEFILE64_SOURCE of GMime's go to every file.
add_compile_options(-Winvalid-pch -pthread)
add_compile_definitions(_LARGEFILE64_SOURCE)
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/precompiled/empty.cpp" CONTENT "")

set(MIROVANE_PRECOMPILED_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <thread> <utility> <vector> <nlohmann/json.hpp>)

add_library(mirovane_precompiled OBJECT "${PROJECT_BINARY_DIR}/precompiled/empty.cpp")
target_link_libraries(mirovane_precompiled PRIVATE nlohmann_json::nlohmann_json)
target_precompile_headers(mirovane_precompiled PRIVATE ${MIROVANE_PRECOMPILED_HEADERS})

# Every target made in `directory` and the folders below it reuses the headers.
function(mirovane_reuse_precompiled directory)
  mirovane_compiled_targets("${directory}" targets)
  foreach(target IN LISTS targets)
    target_precompile_headers(${target} REUSE_FROM mirovane_precompiled)
  endforeach()
endfunction()

# The tests' headers, with the test framework, built with the compile options of `directory`;
# the targets there that link the framework reuse them.
function(mirovane_reuse_precompiled_tests directory)
  find_package(GTest REQUIRED)
  get_property(options DIRECTORY "${directory}" PROPERTY COMPILE_OPTIONS)
  add_library(mirovane_precompiled_tests OBJECT "${PROJECT_BINARY_DIR}/precompiled/empty.cpp")
  target_compile_options(mirovane_precompiled_tests PRIVATE ${options})
  target_link_libraries(mirovane_precompiled_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  target_precompile_headers(mirovane_precompiled_tests PRIVATE ${MIROVANE_PRECOMPILED_HEADERS}
    <gtest/gtest.h> <gmock/gmock.h>)
  mirovane_compiled_targets("${directory}" targets)
  foreach(target IN LISTS targets)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links MATCHES "GTest::")
      target_precompile_headers(${target} REUSE_FROM mirovane_precompiled_tests)
    endif()
  endforeach()
endfunction()

# The targets that compile sources, in `directory` and the folders below it.
function(mirovane_compiled_targets directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    mirovane_compiled_targets("${folder}" below)
    list(APPEND targets ${below})
  endforeach()
  list(FILTER targets EXCLUDE REGEX "^mirovane_precompiled")
  set(compiled "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY)$")
      list(APPEND compiled ${target})
    endif()
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()
