# tv_wasm_libs.cmake - the engine's image libraries for WebAssembly (the
# wasm preset): zlib, libspng, libjpeg-turbo, giflib, libwebp and libtiff
# built from Debian's own source packages, so that the page reads pictures
# with the code the tool links natively.
#
# The sources are fetched once, at the first configure, with `apt-get
# source` (Debian's patches applied) into <build>/wasm-libs/src; bash
# tools/deps.sh adds the deb-src lines and dpkg-dev it needs.  zlib and
# libspng, giflib's decoder and libwebp's are compiled here as static
# libraries of this project (their C files); libjpeg-turbo through its own
# CMake build with its SIMD off (the scalar code gives the same pixels) and
# no TurboJPEG API, and libtiff through its own over those two.  Each is
# built into the build tree and kept there.
#
# Gives the imported-style targets tv_wasm_zlib, tv_wasm_spng,
# tv_wasm_jpeg, tv_wasm_gif, tv_wasm_webp and tv_wasm_tiff, which
# engine/CMakeLists.txt links in place of the pkg-config ones.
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

tv_wasm_source(tv_gif_dir giflib)
tv_wasm_source(tv_webp_dir libwebp)
tv_wasm_source(tv_tiff_dir tiff)

# giflib: its decoder's C files (not its encoder, tools or quantizer).
set(tv_gif_files dgif_lib gif_err gif_hash gifalloc openbsd-reallocarray)
list(TRANSFORM tv_gif_files PREPEND ${tv_gif_dir}/)
list(TRANSFORM tv_gif_files APPEND .c)
add_library(tv_wasm_gif STATIC ${tv_gif_files})
target_include_directories(tv_wasm_gif SYSTEM PUBLIC ${tv_gif_dir})
target_compile_options(tv_wasm_gif PRIVATE -w)

# libwebp: its decoder (dec, dsp, utils) alone, no threads and no SIMD
# (WebAssembly has neither SSE nor NEON; the plain C gives the same
# pixels).  The encoder's files of dsp and utils are in the library but
# never linked: nothing the decoder calls is in them.
file(GLOB tv_webp_files ${tv_webp_dir}/src/dec/*.c ${tv_webp_dir}/src/dsp/*.c ${tv_webp_dir}/src/utils/*.c)
add_library(tv_wasm_webp STATIC ${tv_webp_files})
target_include_directories(tv_wasm_webp SYSTEM PUBLIC ${tv_webp_dir}/src)
target_include_directories(tv_wasm_webp PRIVATE ${tv_webp_dir})
target_compile_options(tv_wasm_webp PRIVATE -w)

# libtiff: its own build of its static library alone, with deflate over
# the zlib above and JPEG over the libjpeg-turbo above; no other codec
# library, no tools, tests or C++ streams.
set(tv_tiff_build ${tv_wasm_libs}/tiff-build)
set(tv_tiff_lib ${tv_tiff_build}/libtiff/libtiff.a)
ExternalProject_Add(tv_wasm_tiff_build
  SOURCE_DIR ${tv_tiff_dir}
  BINARY_DIR ${tv_tiff_build}
  DEPENDS tv_wasm_zlib tv_wasm_jpeg_build
  LIST_SEPARATOR |
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
             -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dsphinx=OFF
             -Dzlib=ON -Dlibdeflate=OFF -Dpixarlog=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF
             -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dtiff-opengl=OFF -Dld-version-script=OFF
             -DZLIB_INCLUDE_DIR=${tv_zlib_dir} -DZLIB_LIBRARY=$<TARGET_FILE:tv_wasm_zlib>
             -DJPEG_INCLUDE_DIR=${tv_jpeg_dir} -DJPEG_LIBRARY=${tv_jpeg_lib}
             "-DCMAKE_C_FLAGS=-w -I${tv_jpeg_build}"
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tiff
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${tv_tiff_lib}
  USES_TERMINAL_BUILD ON)
add_library(tv_wasm_tiff STATIC IMPORTED GLOBAL)
set_target_properties(tv_wasm_tiff PROPERTIES IMPORTED_LOCATION ${tv_tiff_lib})
file(MAKE_DIRECTORY ${tv_tiff_build}/libtiff)
target_include_directories(tv_wasm_tiff SYSTEM INTERFACE ${tv_tiff_dir}/libtiff ${tv_tiff_build}/libtiff)
target_link_libraries(tv_wasm_tiff INTERFACE tv_wasm_jpeg tv_wasm_zlib)
add_dependencies(tv_wasm_tiff tv_wasm_tiff_build)
