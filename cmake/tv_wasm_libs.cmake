# tv_wasm_libs.cmake - the engine's image libraries for WebAssembly (the
# wasm preset): zlib, libspng and libjpeg-turbo built from Debian's own
# source packages, so that the page reads pictures with the code the tool
# links natively.
#
# The sources are fetched once, at the first configure, with `apt-get
# source` (Debian's patches applied) into <build>/wasm-libs/src; bash
# tools/deps.sh adds the deb-src lines and dpkg-dev it needs.  zlib and
# libspng are compiled here as static libraries of this project (a handful
# of C files each); libjpeg-turbo through its own CMake build with its SIMD
# off (the scalar code gives the same pixels) and no TurboJPEG API.  Each
# is built into the build tree and kept there.
#
# Gives the imported-style targets tv_wasm_zlib, tv_wasm_spng and
# tv_wasm_jpeg, which engine/CMakeLists.txt links in place of the
# pkg-config ones.
include(ExternalProject)

set(tv_wasm_libs ${CMAKE_BINARY_DIR}/wasm-libs)
set(tv_wasm_src ${tv_wasm_libs}/src)
file(MAKE_DIRECTORY ${tv_wasm_src})

# tv_wasm_source(<var> <package>): the folder of Debian's source package
# <package> under tv_wasm_src, fetched when it is not there yet.
function(tv_wasm_source var package)
  set(stamp ${tv_wasm_src}/${package}.dir)
  if(NOT EXISTS ${stamp})
    find_program(TV_APT_GET apt-get REQUIRED)
    message(STATUS "Fetching Debian's source package ${package} (once, into ${tv_wasm_src})")
    execute_process(COMMAND ${TV_APT_GET} source -qq ${package}
                    WORKING_DIRECTORY ${tv_wasm_src} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(GLOB dirs LIST_DIRECTORIES true ${tv_wasm_src}/${package}-*)
    list(FILTER dirs EXCLUDE REGEX "\\.(tar\\..*|dsc|gz|xz|bz2)$")
    if(NOT rc EQUAL 0 OR NOT dirs)
      message(FATAL_ERROR "apt-get source ${package} failed (${rc}): ${err}\n"
                          "bash tools/deps.sh adds the deb-src lines and dpkg-dev it needs")
    endif()
    list(GET dirs 0 dir)
    file(WRITE ${stamp} ${dir})
  endif()
  file(READ ${stamp} dir)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

tv_wasm_source(tv_zlib_dir zlib)
tv_wasm_source(tv_spng_dir libspng)
tv_wasm_source(tv_jpeg_dir libjpeg-turbo)

# zlib: its library's C files (not its examples or contrib).
set(tv_zlib_files adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees
    trees uncompr zutil)
list(TRANSFORM tv_zlib_files PREPEND ${tv_zlib_dir}/)
list(TRANSFORM tv_zlib_files APPEND .c)
add_library(tv_wasm_zlib STATIC ${tv_zlib_files})
target_include_directories(tv_wasm_zlib SYSTEM PUBLIC ${tv_zlib_dir})
target_compile_definitions(tv_wasm_zlib PRIVATE HAVE_UNISTD_H HAVE_STDARG_H)
target_compile_options(tv_wasm_zlib PRIVATE -w)

# libspng: one C file over zlib.
add_library(tv_wasm_spng STATIC ${tv_spng_dir}/spng/spng.c)
target_include_directories(tv_wasm_spng SYSTEM PUBLIC ${tv_spng_dir}/spng)
target_compile_definitions(tv_wasm_spng PUBLIC SPNG_STATIC)
target_compile_options(tv_wasm_spng PRIVATE -w)
target_link_libraries(tv_wasm_spng PUBLIC tv_wasm_zlib)

# libjpeg-turbo: its own build of its static library alone (no programs),
# read where it is built: jpeglib.h from the sources, jconfig.h from the
# build.
set(tv_jpeg_build ${tv_wasm_libs}/jpeg-build)
set(tv_jpeg_lib ${tv_jpeg_build}/libjpeg.a)
ExternalProject_Add(tv_wasm_jpeg_build
  SOURCE_DIR ${tv_jpeg_dir}
  BINARY_DIR ${tv_jpeg_build}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
             -DCMAKE_C_FLAGS=-w
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${tv_jpeg_lib}
  USES_TERMINAL_BUILD ON)
add_library(tv_wasm_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(tv_wasm_jpeg PROPERTIES IMPORTED_LOCATION ${tv_jpeg_lib})
file(MAKE_DIRECTORY ${tv_jpeg_build})
target_include_directories(tv_wasm_jpeg SYSTEM INTERFACE ${tv_jpeg_dir} ${tv_jpeg_build})
add_dependencies(tv_wasm_jpeg tv_wasm_jpeg_build)
