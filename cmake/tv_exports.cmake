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

# tv_read_module(<name-var> <description-var>): TV_MODULE_NAME and
# TV_MODULE_DESCRIPTION of driver/exports.h.
function(tv_read_module name_var description_var)
  file(STRINGS ${PROJECT_SOURCE_DIR}/driver/exports.h lines REGEX "^#define TV_MODULE_")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#define TV_MODULE_NAME \"([^\"]*)\"")
      set(${name_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    elseif(line MATCHES "^#define TV_MODULE_DESCRIPTION \"([^\"]*)\"")
      set(${description_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# tv_module_definition(<file>): the DLL's module-definition file: LIBRARY,
# DESCRIPTION and the entries with their ordinals, in the list's order.  The
# linker does not keep DESCRIPTION; the version record below carries it.
function(tv_module_definition file)
  tv_read_exports(ordinals names)
  tv_read_module(module description)
  set(text "; Made by the build from driver/exports.h.\nLIBRARY ${module}\nDESCRIPTION \"${description}\"\nEXPORTS\n")
  foreach(ordinal name IN ZIP_LISTS ordinals names)
    string(APPEND text "    ${name} @${ordinal}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

# tv_module_version_script(<file>): a resource script with the DLL's version
# record: its description, internal and original name from exports.h.
function(tv_module_version_script file)
  tv_read_module(module description)
  set(v ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
  file(GENERATE OUTPUT ${file} CONTENT "// Made by the build from driver/exports.h.
1 VERSIONINFO
FILEVERSION ${v}
PRODUCTVERSION ${v}
FILETYPE 2
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904E4\"
    BEGIN
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
      VALUE \"InternalName\", \"${module}\"
      VALUE \"OriginalFilename\", \"${module}.DLL\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1252
  END
END
")
endfunction()

# tv_msvc_import_library(<target> <def-file>): once the DLL <target> is
# linked, <its base name>.lib beside it: an import library for MSVC's
# linker, made from the module-definition file by dlltool (binutils' for
# MinGW-w64, or LLVM's).  The target's property TV_MSVC_IMPORT_LIBRARY
# names the file.
function(tv_msvc_import_library target def)
  find_program(TV_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool llvm-dlltool REQUIRED)
  get_target_property(dir ${target} BINARY_DIR)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${TV_DLLTOOL} -m i386:x86-64 -d ${def} -D $<TARGET_FILE_NAME:${target}> -l ${dir}/${name}.lib
    BYPRODUCTS ${dir}/${name}.lib
    COMMENT "Import library for MSVC: ${name}.lib"
    VERBATIM)
  set_property(TARGET ${target} PROPERTY TV_MSVC_IMPORT_LIBRARY ${dir}/${name}.lib)
endfunction()
