# The shell's parts without a GUI dependency: the interface file table (generated at build
# time), its lookup, the origin rules, the decoding of the bridge's requests, the workspace
# watch and the choice of compositing. Included by the shell, or by the tests when the window
# is not built.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(MIROVANE_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(MIROVANE_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
pkg_check_modules(MIROVANE_GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)

set(MIROVANE_SHELL_DIR "${PROJECT_SOURCE_DIR}/src/shell")
set(MIROVANE_UI_DIR "${PROJECT_SOURCE_DIR}/ui")
set(MIROVANE_SHELL_GEN_DIR "${PROJECT_BINARY_DIR}/generated/shell")
file(MAKE_DIRECTORY "${MIROVANE_SHELL_GEN_DIR}")

# The generator: Brotli-compresses a folder into a C++ table.
add_executable(mirovane-embed "${MIROVANE_SHELL_DIR}/embed/embed_files.cpp")
target_link_libraries(mirovane-embed PRIVATE PkgConfig::MIROVANE_BROTLIENC)

# The interface build output when the interface exists, else the placeholder page. The glob
# notices when ui/package.json appears and configures again.
file(GLOB MIROVANE_UI_PACKAGE CONFIGURE_DEPENDS "${MIROVANE_UI_DIR}/package.json")
if(MIROVANE_UI_DIST)
  # An interface built beforehand, embedded as it is: no npm, no network (package builds).
  get_filename_component(MIROVANE_EMBEDDED_DIR "${MIROVANE_UI_DIST}" ABSOLUTE)
  if(NOT EXISTS "${MIROVANE_EMBEDDED_DIR}/index.html")
    message(FATAL_ERROR "MIROVANE_UI_DIST: no index.html in ${MIROVANE_EMBEDDED_DIR}")
  endif()
  file(GLOB_RECURSE MIROVANE_EMBEDDED_DEPENDS CONFIGURE_DEPENDS "${MIROVANE_EMBEDDED_DIR}/*")
elseif(MIROVANE_UI_PACKAGE)
  find_program(MIROVANE_NPM npm REQUIRED)
  file(GLOB_RECURSE MIROVANE_UI_SOURCES CONFIGURE_DEPENDS
    "${MIROVANE_UI_DIR}/src/*" "${MIROVANE_UI_DIR}/public/*")
  file(GLOB MIROVANE_UI_CONFIG CONFIGURE_DEPENDS
    "${MIROVANE_UI_DIR}/index.html" "${MIROVANE_UI_DIR}/vite.config.*" "${MIROVANE_UI_DIR}/tsconfig*.json"
    "${MIROVANE_UI_DIR}/package.json" "${MIROVANE_UI_DIR}/package-lock.json")
  # The deployment settings the interface compiles in, as the native build has them; the file
  # changes (and the interface is built again) only when a value does.
  file(CONFIGURE OUTPUT "${MIROVANE_SHELL_GEN_DIR}/ui-settings.txt" CONTENT
    "${MIROVANE_PORTAL_URL}\n${MIROVANE_TEAM_ADDRESS}\n${MIROVANE_SIGNIN_PLACEHOLDER}\n")
  add_custom_command(
    OUTPUT "${MIROVANE_SHELL_GEN_DIR}/ui-build.stamp"
    COMMAND "${CMAKE_COMMAND}" -E env
      "MIROVANE_PORTAL_URL=${MIROVANE_PORTAL_URL}"
      "MIROVANE_TEAM_ADDRESS=${MIROVANE_TEAM_ADDRESS}"
      "MIROVANE_SIGNIN_PLACEHOLDER=${MIROVANE_SIGNIN_PLACEHOLDER}"
      "${MIROVANE_SHELL_DIR}/embed/build-interface.sh" "${MIROVANE_UI_DIR}" "${MIROVANE_SHELL_GEN_DIR}/ui-build.stamp"
      "${MIROVANE_SHELL_GEN_DIR}/interface"
    DEPENDS "${MIROVANE_SHELL_DIR}/embed/build-interface.sh" "${MIROVANE_SHELL_GEN_DIR}/ui-settings.txt"
      ${MIROVANE_UI_SOURCES} ${MIROVANE_UI_CONFIG}
    COMMENT "Building the interface (npm ci when its lock file changed, then npm run build)"
    VERBATIM)
  # ui/dist is shared by the build folders, each building it with its own settings: this
  # folder embeds the copy it took right after its own build of the interface.
  set(MIROVANE_EMBEDDED_DIR "${MIROVANE_SHELL_GEN_DIR}/interface")
  set(MIROVANE_EMBEDDED_DEPENDS "${MIROVANE_SHELL_GEN_DIR}/ui-build.stamp")
else()
  set(MIROVANE_EMBEDDED_DIR "${MIROVANE_SHELL_DIR}/placeholder")
  file(GLOB_RECURSE MIROVANE_EMBEDDED_DEPENDS CONFIGURE_DEPENDS "${MIROVANE_EMBEDDED_DIR}/*")
endif()
# Tools outside the build (the start-up benchmark) read which folder the table was made from.
file(WRITE "${PROJECT_BINARY_DIR}/embedded-interface-dir.txt" "${MIROVANE_EMBEDDED_DIR}\n")

add_custom_command(
  OUTPUT "${MIROVANE_SHELL_GEN_DIR}/interface_files.cpp"
  COMMAND mirovane-embed "${MIROVANE_EMBEDDED_DIR}" "${MIROVANE_SHELL_GEN_DIR}/interface_files.cpp"
  DEPENDS mirovane-embed ${MIROVANE_EMBEDDED_DEPENDS}
  COMMENT "Embedding the interface files"
  VERBATIM)

add_library(mirovane_shell_core STATIC
  "${MIROVANE_SHELL_DIR}/assets.cpp"
  "${MIROVANE_SHELL_DIR}/origin.cpp"
  "${MIROVANE_SHELL_DIR}/bridge_request.cpp"
  "${MIROVANE_SHELL_DIR}/workspace_watch.cpp"
  "${MIROVANE_SHELL_DIR}/rendering.cpp"
  "${MIROVANE_SHELL_GEN_DIR}/interface_files.cpp")
target_link_libraries(mirovane_shell_core PUBLIC mirovane_core PkgConfig::MIROVANE_BROTLIDEC PkgConfig::MIROVANE_GLIB)
target_compile_definitions(mirovane_shell_core PUBLIC "MIROVANE_EMBEDDED_DIR=\"${MIROVANE_EMBEDDED_DIR}\"")
