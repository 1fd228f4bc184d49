# The interface files carried in the executable: the interface is built with npm (or taken from
# MIROVANE_UI_DIST), then the generator Brotli-compresses its files into a C++ table,
# MIROVANE_INTERFACE_FILES_CPP.
include_guard(GLOBAL)

pkg_check_modules(MIROVANE_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(MIROVANE_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)

set(MIROVANE_EMBED_DIR "${PROJECT_SOURCE_DIR}/tools/embed")
set(MIROVANE_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
set(MIROVANE_EMBED_GEN_DIR "${PROJECT_BINARY_DIR}/generated/embed")
file(MAKE_DIRECTORY "${MIROVANE_EMBED_GEN_DIR}")

# The generator: Brotli-compresses a folder into a C++ table.
add_executable(mirovane-embed "${MIROVANE_EMBED_DIR}/embed_files.cpp")
target_link_libraries(mirovane-embed PRIVATE PkgConfig::MIROVANE_BROTLIENC)

if(MIROVANE_UI_DIST)
  # An interface built beforehand, embedded as it is: no npm, no network (package builds).
  get_filename_component(MIROVANE_EMBEDDED_DIR "${MIROVANE_UI_DIST}" ABSOLUTE)
  if(NOT EXISTS "${MIROVANE_EMBEDDED_DIR}/index.html")
    message(FATAL_ERROR "MIROVANE_UI_DIST: no index.html in ${MIROVANE_EMBEDDED_DIR}")
  endif()
  file(GLOB_RECURSE MIROVANE_EMBEDDED_DEPENDS CONFIGURE_DEPENDS "${MIROVANE_EMBEDDED_DIR}/*")
else()
  find_program(MIROVANE_NPM npm REQUIRED)
  file(GLOB_RECURSE MIROVANE_UI_SOURCES CONFIGURE_DEPENDS
    "${MIROVANE_UI_DIR}/src/*" "${MIROVANE_UI_DIR}/public/*")
  file(GLOB MIROVANE_UI_CONFIG CONFIGURE_DEPENDS
    "${MIROVANE_UI_DIR}/index.html" "${MIROVANE_UI_DIR}/vite.config.*" "${MIROVANE_UI_DIR}/tsconfig*.json"
    "${MIROVANE_UI_DIR}/package.json" "${MIROVANE_UI_DIR}/package-lock.json")
  # The deployment settings the interface compiles in, as the native build has them; the file
  # changes (and the interface is built again) only when a value does.
  file(CONFIGURE OUTPUT "${MIROVANE_EMBED_GEN_DIR}/ui-settings.txt" CONTENT
    "${MIROVANE_PORTAL_URL}\n${MIROVANE_TEAM_ADDRESS}\n${MIROVANE_SIGNIN_PLACEHOLDER}\n")
  add_custom_command(
    OUTPUT "${MIROVANE_EMBED_GEN_DIR}/ui-build.stamp"
    COMMAND "${CMAKE_COMMAND}" -E env
      "MIROVANE_PORTAL_URL=${MIROVANE_PORTAL_URL}"
      "MIROVANE_TEAM_ADDRESS=${MIROVANE_TEAM_ADDRESS}"
      "MIROVANE_SIGNIN_PLACEHOLDER=${MIROVANE_SIGNIN_PLACEHOLDER}"
      "${MIROVANE_EMBED_DIR}/build-interface.sh" "${MIROVANE_UI_DIR}" "${MIROVANE_EMBED_GEN_DIR}/ui-build.stamp"
      "${MIROVANE_EMBED_GEN_DIR}/interface"
    DEPENDS "${MIROVANE_EMBED_DIR}/build-interface.sh" "${MIROVANE_EMBED_GEN_DIR}/ui-settings.txt"
      ${MIROVANE_UI_SOURCES} ${MIROVANE_UI_CONFIG}
    COMMENT "Building the interface (npm ci when its lock file changed, then npm run build)"
    VERBATIM)
  # ui/dist is shared by the build folders, each building it with its own settings: this
  # folder embeds the copy it took right after its own build of the interface.
  set(MIROVANE_EMBEDDED_DIR "${MIROVANE_EMBED_GEN_DIR}/interface")
  set(MIROVANE_EMBEDDED_DEPENDS "${MIROVANE_EMBED_GEN_DIR}/ui-build.stamp")
endif()
# Tools outside the build (the start-up benchmark) read which folder the table was made from.
file(WRITE "${PROJECT_BINARY_DIR}/embedded-interface-dir.txt" "${MIROVANE_EMBEDDED_DIR}\n")

set(MIROVANE_INTERFACE_FILES_CPP "${MIROVANE_EMBED_GEN_DIR}/interface_files.cpp")
add_custom_command(
  OUTPUT "${MIROVANE_INTERFACE_FILES_CPP}"
  COMMAND mirovane-embed "${MIROVANE_EMBEDDED_DIR}" "${MIROVANE_INTERFACE_FILES_CPP}"
  DEPENDS mirovane-embed ${MIROVANE_EMBEDDED_DEPENDS}
  COMMENT "Embedding the interface files"
  VERBATIM)
