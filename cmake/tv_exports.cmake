# tv_read_exports(<ordinals-var> <names-var>): the driver's exported entries
# as driver/exports.h lists them (TV_EXPORT_ENTRY(ordinal, NAME), one a
# line), in the order of the list.  Every build artefact that names the
# exports (the shared object's version script, a module-definition file,
# the export checks) is made from this, so the list is kept in one place.
function(tv_read_exports ordinals_var names_var)
  file(READ ${PROJECT_SOURCE_DIR}/driver/exports.h text)
  string(REGEX MATCHALL "TV_EXPORT_ENTRY\\([0-9]+, *[A-Za-z_][A-Za-z0-9_]*\\)" entries "${text}")
  set(ordinals "")
  set(names "")
  foreach(line IN LISTS entries)
    string(REGEX MATCH "TV_EXPORT_ENTRY\\(([0-9]+), *([A-Za-z_][A-Za-z0-9_]*)\\)" _ "${line}")
    list(APPEND ordinals ${CMAKE_MATCH_1})
    list(APPEND names ${CMAKE_MATCH_2})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "driver/exports.h lists no exports")
  endif()
  set(${ordinals_var} ${ordinals} PARENT_SCOPE)
  set(${names_var} ${names} PARENT_SCOPE)
endfunction()
