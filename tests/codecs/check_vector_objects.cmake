# check_vector_objects.cmake - each file built for one instruction set
# (<stem>_sse2, _avx2, _avx512) defines only its entry points, named for
# its set, with external linkage: a weak or inline copy of any other
# function, built with the set's options, could be the one the linker
# keeps for the whole program and run on a processor without the set.
#
#   cmake -DNM=<nm> "-DOBJECTS=<object>|<object>|..." -P check_vector_objects.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
foreach(object IN LISTS objects)
  if(NOT object MATCHES "_(sse2|avx2|avx512)\\.cpp\\.o(bj)?$")
    continue()
  endif()
  set(set ${CMAKE_MATCH_1})
  if(set STREQUAL "sse2")
    set(suffix "Sse2")
  elseif(set STREQUAL "avx2")
    set(suffix "Avx2")
  else()
    set(suffix "Avx512")
  endif()
  execute_process(COMMAND ${NM} -C -g --defined-only ${object}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  set(entries 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    # The compiler's reference to the exception personality routine (a
    # weak datum some builds, ThreadSanitizer's among them, emit) is data,
    # not code built for the set.
    if(line MATCHES "^[0-9a-fA-F]* +V +DW\\.ref\\.__gxx_personality_v0$")
      continue()
    endif()
    # "<address> <type> <name>"
    if(NOT line MATCHES "^[0-9a-fA-F]* +T +[A-Za-z_][A-Za-z0-9_]*${suffix}\\(")
      message(FATAL_ERROR "${object}: defines more than its ${set} entry points with external linkage:\n  ${line}")
    endif()
    math(EXPR entries "${entries} + 1")
  endforeach()
  if(entries EQUAL 0)
    message(FATAL_ERROR "${object}: no ${set} entry point")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no per-set objects among ${OBJECTS}")
endif()
message(STATUS "${checked} per-set objects define only their entry points")
