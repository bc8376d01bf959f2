# What `cmake --install` puts in place, under the usual folders (on
# Windows, the kit for host authors instead: cmake/tv_windows_kit.cmake):
#
#   bin/tolvan16                          the tool
#   lib/libtolvan16.so.1                  the driver, a module hosts load
#   lib/libtolvan16plat.so.1              the platform layer hosts link
#                                         (lib/ is lib/<multiarch triplet>/
#                                         on Debian and its derivatives)
#   lib/libtolvan16pcxdecode.a            the decoder library, for hosts that
#                                         read pages (static, no driver)
#   include/tolvan16.h                    the whole interface
#   include/tolvan16_pcxdecode.h          the decoder library's
#   lib/cmake/tolvan16/                   find_package(tolvan16): the imported
#                                         targets tolvan16::plat (link it),
#                                         tolvan16::tolvan16 (the driver; its
#                                         file is the one to load) and
#                                         tolvan16::pcxdecode (the decoder)
#   lib/pkgconfig/tolvan16.pc             pkg-config tolvan16; its variable
#                                         "driver" is the driver's path
#   lib/pkgconfig/tolvan16pcxdecode.pc    pkg-config tolvan16pcxdecode
#   share/man/man1/tolvan16.1.gz          the manual page
#   share/bash-completion/completions/tolvan16, share/zsh/vendor-completions/
#   _tolvan16, share/fish/vendor_completions.d/tolvan16.fish
#                                         the shell completions
#
# Both shared objects carry a soname and a version; every installed program
# and library finds its neighbours through a run path relative to its own
# folder ($ORIGIN), never one into the build tree.  The test build of the
# platform layer (tolvan16plat_test, with its fault seam) and the driver's
# static library stay out.
#
# Each file belongs to one component, which is one Debian package
# (cmake/Packaging.cmake): tool (the program, its manual page and
# completions), runtime (both shared objects with their sonames) and dev
# (the headers, the decoder library, the CMake package, the pkg-config
# files, the unversioned links).  `cmake --install DIR --component dev` installs one of them.
#
# Debian keeps libraries in lib/<triplet>/ whatever the prefix (as its own
# packages are configured); elsewhere lib/.
if(NOT WIN32 AND NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  set(TV_SOVERSION ${PROJECT_VERSION_MAJOR})
  foreach(t tolvan16 tolvan16plat tolvan16plat_test)
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${TV_SOVERSION})
    endif()
  endforeach()

  # Run paths of the installed copies, from their own folders.
  file(RELATIVE_PATH TV_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(tolvan16 tolvan16plat PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(tolvan16_host PROPERTIES INSTALL_RPATH "$ORIGIN/${TV_BIN_TO_LIB}")
  # Where the installed tool finds the driver when it is not beside it (and
  # where its --help says it looks).
  foreach(t tv_engine tolvan16_host)
    target_compile_definitions(${t} PRIVATE
      TOLVAN16_SO_INSTALLED="${TV_BIN_TO_LIB}/$<TARGET_SONAME_FILE_NAME:tolvan16>")
  endforeach()
endif()

# The installed targets take the header from the installed include folder.
set_property(TARGET tolvan16plat PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>" "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_target_properties(tolvan16plat PROPERTIES EXPORT_NAME plat)
target_include_directories(tolvan16 INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
target_include_directories(tolvan16pcxdecode INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_target_properties(tolvan16pcxdecode PROPERTIES EXPORT_NAME pcxdecode)

if(WIN32)
  # The DLLs in bin/, their MinGW import libraries in lib/.
  install(TARGETS tolvan16 tolvan16plat EXPORT tolvan16Targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
else()
  install(TARGETS tolvan16_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(TARGETS tolvan16 tolvan16plat EXPORT tolvan16Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# The decoder library: a static archive, with the development files.
install(TARGETS tolvan16pcxdecode EXPORT tolvan16Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/tolvan16.h ${PROJECT_SOURCE_DIR}/include/tolvan16_pcxdecode.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(TV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tolvan16)
install(EXPORT tolvan16Targets NAMESPACE tolvan16:: DESTINATION ${TV_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tolvan16Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tolvan16Config.cmake INSTALL_DESTINATION ${TV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tolvan16ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvan16Config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tolvan16ConfigVersion.cmake
        DESTINATION ${TV_CMAKE_DIR} COMPONENT dev)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/tv_windows_kit.cmake)
  return()
endif()

# The .pc file names its prefix relative to its own folder, so that an
# install under another --prefix is still right.
file(RELATIVE_PATH TV_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TV_PC_TO_PREFIX "${TV_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvan16.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvan16.pc.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tolvan16.pc INPUT ${CMAKE_CURRENT_BINARY_DIR}/tolvan16.pc.in)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvan16pcxdecode.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvan16pcxdecode.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvan16.pc ${CMAKE_CURRENT_BINARY_DIR}/tolvan16pcxdecode.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The manual page and the shell completions, written by the tool itself
# from its option definitions (tool/manual.h), so that they say what
# --help says.  In the build tree they sit where the installed copies go,
# under share/: `man -l build/default/share/man/man1/tolvan16.1` reads the
# page before any install.
set(TV_DOCS_DIR ${CMAKE_BINARY_DIR}/share)
set(TV_MAN_PAGE ${TV_DOCS_DIR}/man/man1/tolvan16.1)
set(TV_BASH_COMPLETION ${TV_DOCS_DIR}/bash-completion/completions/tolvan16)
set(TV_ZSH_COMPLETION ${TV_DOCS_DIR}/zsh/vendor-completions/_tolvan16)
set(TV_FISH_COMPLETION ${TV_DOCS_DIR}/fish/vendor_completions.d/tolvan16.fish)
set(TV_DOC_COMMANDS)
foreach(doc "manual;${TV_MAN_PAGE}" "completion;bash;${TV_BASH_COMPLETION}"
            "completion;zsh;${TV_ZSH_COMPLETION}" "completion;fish;${TV_FISH_COMPLETION}")
  list(POP_BACK doc out)
  get_filename_component(dir ${out} DIRECTORY)
  list(APPEND TV_DOC_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:tolvan16_host> ${doc} > ${out})
endforeach()
add_custom_command(
  OUTPUT ${TV_MAN_PAGE} ${TV_BASH_COMPLETION} ${TV_ZSH_COMPLETION} ${TV_FISH_COMPLETION}
  ${TV_DOC_COMMANDS}
  DEPENDS tolvan16_host
  COMMENT "Writing tolvan16(1) and the shell completions from the tool's options"
  VERBATIM)
# The installed page is compressed, as man pages are kept (gzip -n: no name
# or time in it, so the same page gives the same bytes).
set(TV_MAN_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/install/tolvan16.1.gz)
add_custom_command(
  OUTPUT ${TV_MAN_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/install
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${TV_MAN_PAGE} ${TV_MAN_PAGE_GZ}
  DEPENDS ${TV_MAN_PAGE}
  VERBATIM)
add_custom_target(tolvan16_docs ALL DEPENDS ${TV_MAN_PAGE} ${TV_MAN_PAGE_GZ} ${TV_BASH_COMPLETION}
                                            ${TV_ZSH_COMPLETION} ${TV_FISH_COMPLETION})

install(FILES ${TV_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${TV_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT tool)
install(FILES ${TV_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT tool)
install(FILES ${TV_FISH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        COMPONENT tool)
