# The kit for Windows host authors: what `cmake --install` of the windows
# preset puts in place, and what cpack zips (tolvan16-VERSION-windows-x64.zip):
#
#   bin/TOLVAN16.DLL, bin/tolvan16plat.dll      the driver and the platform DLL
#   lib/libTOLVAN16.dll.a, lib/libtolvan16plat.dll.a
#                                               import libraries for MinGW
#   lib/TOLVAN16.lib, lib/tolvan16plat.lib      import libraries for MSVC
#   lib/cmake/tolvan16/                         find_package(tolvan16), as on
#                                               POSIX (tolvan16::plat and
#                                               tolvan16::tolvan16, the driver)
#   lib/libtolvan16pcxdecode.a                  the decoder library (static),
#                                               tolvan16::pcxdecode
#   include/tolvan16.h                          the whole interface
#   include/tolvan16_pcxdecode.h                the decoder library's header
#   example/page_host.c, example/CMakeLists.txt a whole host in C and its build
#   README.txt, LICENSE.txt                     how to use the kit; the licence
#
# Included by tv_install.cmake, which installs the DLLs, the MinGW import
# libraries, the decoder library, the headers and the CMake package.
foreach(target tolvan16 tolvan16plat)
  get_target_property(lib ${target} TV_MSVC_IMPORT_LIBRARY)
  install(FILES ${lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/tests/install/page_host.c
              ${CMAKE_CURRENT_LIST_DIR}/windows-kit/CMakeLists.txt
        DESTINATION example COMPONENT dev)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows-kit/README.txt DESTINATION . COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT dev)
