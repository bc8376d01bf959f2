# emscripten.cmake - the toolchain of the wasm preset: the system's
# Emscripten, found through the emcc on the PATH (Debian installs its
# wrapper in /usr/bin and the toolchain beside the real script), or through
# $EMSCRIPTEN, then its own toolchain file included as it is.
#
# What the project sets on top of it:
# - -fexceptions on every compile and on the link: without it a throw
#   reaches JavaScript as a bare number instead of unwinding to its catch;
# - programs run by node with --no-experimental-fetch (node 20's fetch
#   cannot load this Emscripten's .wasm from a file; the flag emcmake's
#   own emulator passes is refused by node 20);
# - a program that the build runs (the resource converter) sees the real
#   file system (NODERAWFS) instead of an empty one in memory.
set(tv_emscripten_root "$ENV{EMSCRIPTEN}")
if(NOT tv_emscripten_root)
  find_program(TV_EMCC emcc)
  if(NOT TV_EMCC)
    message(FATAL_ERROR "emcc is not on the PATH (bash tools/deps.sh installs Debian's emscripten)")
  endif()
  # Debian's emcc is a link to a wrapper in the toolchain's folder.
  file(REAL_PATH "${TV_EMCC}" tv_emcc_real)
  get_filename_component(tv_emscripten_root "${tv_emcc_real}" DIRECTORY)
endif()
set(tv_emscripten_toolchain "${tv_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
if(NOT EXISTS "${tv_emscripten_toolchain}")
  message(FATAL_ERROR "Emscripten's toolchain file is not at ${tv_emscripten_toolchain}: set EMSCRIPTEN to its folder")
endif()
include("${tv_emscripten_toolchain}")

find_program(TV_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TV_NODE};--no-experimental-fetch" CACHE STRING
    "How the build runs a program it made" FORCE)

set(CMAKE_C_FLAGS_INIT "-fexceptions")
set(CMAKE_CXX_FLAGS_INIT "-fexceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fexceptions -sALLOW_MEMORY_GROWTH=1")
