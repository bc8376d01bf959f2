# check_one_registry.cmake - the registry of instruction sets is defined in
# the registry's library alone: no other library or object holds a copy of
# its choice (vec::Active), so that one registry serves every routine.
#
#   cmake -DNM=<nm> -DREGISTRY=<archive> "-DOTHERS=<archive or object>|..." -P check_one_registry.cmake
function(defines_active file out)
  execute_process(COMMAND ${NM} -C --defined-only ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}")
  endif()
  string(FIND "${symbols}" "vec::Active()" at)
  if(at EQUAL -1)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

defines_active(${REGISTRY} found)
if(NOT found)
  message(FATAL_ERROR "${REGISTRY} does not define vec::Active()")
endif()
string(REPLACE "|" ";" others "${OTHERS}")
list(LENGTH others count)
if(count EQUAL 0)
  message(FATAL_ERROR "no libraries to check")
endif()
foreach(file IN LISTS others)
  defines_active(${file} found)
  if(found)
    message(FATAL_ERROR "${file} holds a copy of the registry (it defines vec::Active())")
  endif()
endforeach()
message(STATUS "one registry: ${REGISTRY}; none in the ${count} others")
