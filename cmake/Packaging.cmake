# cpack: the packages of a build tree.
#
#   Linux    cpack (in the build folder) makes three Debian packages:
#              tolvan16        the tool, its manual page and completions
#              libtolvan16-1   the driver and the platform layer, with sonames
#              libtolvan16-dev the headers, the decoder library, the CMake
#                              package, the pkg-config files and the
#                              unversioned links
#            Their dependencies on other packages come from dpkg-shlibdeps;
#            the ones between them (both others need the libraries; the tool
#            loads the driver, which dpkg-shlibdeps cannot see) from the
#            components' dependencies, at this exact version.
#   Windows  cpack makes the kit for host authors, a zip of what
#            `cmake --install` puts in place (driver/CMakeLists.txt).
#   Both     cpack --config CPackSourceConfig.cmake makes the source archive
#            tolvan16-VERSION.tar.gz: the tree without what git ignores (as
#            git lists it when cpack runs: tv_source_ignore.cmake) and
#            without git's own files, which builds and tests as it is.
#
# The version is project(VERSION) alone; the Debian changelog's latest entry
# must name it.
set(CPACK_PACKAGE_NAME tolvan16)
set(CPACK_PACKAGE_VENDOR "The tolvan16 authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The tolvan16 authors <tolvan16@users.noreply.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

# The source archive.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME tolvan16-${PROJECT_VERSION})
# What stays out (regular expressions over whole paths): git's own files,
# and everything git ignores, which tv_source_ignore.cmake adds from git's
# own list when cpack runs.  The fixed patterns here are for a tree without
# git (an unpacked archive): the build folders, what Python and its wheel's
# build leave behind and the browser test's npm packages.
# tests/package/source_test.sh checks the archive against git's list.
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" TV_SOURCE_RE "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "^${TV_SOURCE_RE}/build(/|$)" "^${TV_SOURCE_RE}/\\.git(/|$)"
  "^${TV_SOURCE_RE}/compile_commands\\.json$"
  "/__pycache__(/|$)" "\\.pyc$" "/\\.pytest_cache(/|$)" "^${TV_SOURCE_RE}/web/node_modules(/|$)"
  "^${TV_SOURCE_RE}/python/build(/|$)" "^${TV_SOURCE_RE}/python/dist(/|$)" "\\.egg-info(/|$)")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/tv_source_ignore.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tolvan16-${PROJECT_VERSION}-windows-x64)
  include(CPack)
  return()
endif()

set(TV_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
file(STRINGS ${TV_DEBIAN_DIR}/changelog TV_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT TV_CHANGELOG_TOP MATCHES "^tolvan16 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins '${TV_CHANGELOG_TOP}': its latest entry must be "
                      "version ${PROJECT_VERSION}, the project's")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# (Under /usr, as the DEB generator installs unless told otherwise.)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE tolvan16)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's platform library is in another package: dpkg-shlibdeps reads
# it from the build folder, and the components' dependency names its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENTS_ALL tool runtime dev)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tolvan16)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "convert pictures to 16-colour, four-plane PCX pages
tolvan16 reads PNG, JPEG, GIF, BMP, WebP, TIFF, netpbm and PCX pictures and
writes them as exact 16-colour, four-plane PCX pages through the tolvan16
driver, reducing and dithering their colours when they have more; it
decodes pages back to PNG or PPM and shows their headers.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtolvan16-1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader's cache is renewed by libc's ldconfig trigger (triggers);
# CPack would otherwise call ldconfig from scripts of its own.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "16-colour PCX page driver and its platform layer
The tolvan16 driver is a module that imaging hosts load to write raster
pages as 16-colour, four-plane PCX files, band by band, through one command
entry.  This package holds the driver (libtolvan16.so.1) and the platform
layer that hosts and the driver share (libtolvan16plat.so.1).")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtolvan16-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "16-colour PCX page driver - development files
The tolvan16 driver is a module that imaging hosts load to write raster
pages as 16-colour, four-plane PCX files.  This package holds what a host
is built with: the header tolvan16.h, the CMake package (find_package) and
the pkg-config file, which also tell where the driver is; and the decoder
library for hosts that read pages (libtolvan16pcxdecode.a, its header
tolvan16_pcxdecode.h, tolvan16::pcxdecode and the pkg-config file
tolvan16pcxdecode).")

# (Each package's description: its summary, a new line, then the text,
# which CPack wraps.)
include(CPack)
cpack_add_component(runtime DISPLAY_NAME "Driver and platform layer")
cpack_add_component(tool DISPLAY_NAME "Command-line tool" DEPENDS runtime)
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS runtime)

# Each package's copyright file and changelog, in its documentation folder
# (only in the packages: `cmake --install` leaves them out).
set(TV_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/install/changelog.gz)
add_custom_command(
  OUTPUT ${TV_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/install
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${TV_DEBIAN_DIR}/changelog ${TV_CHANGELOG_GZ}
  DEPENDS ${TV_DEBIAN_DIR}/changelog
  VERBATIM)
add_custom_target(tolvan16_changelog ALL DEPENDS ${TV_CHANGELOG_GZ})
foreach(component tool runtime dev)
  string(TOUPPER ${component} upper)
  install(FILES ${TV_DEBIAN_DIR}/copyright ${TV_CHANGELOG_GZ}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
