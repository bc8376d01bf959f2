# tv_source_ignore.cmake - cpack's project configuration file: for the
# source archive, what git ignores stays out, as git itself lists it when
# cpack runs (git ls-files --others --ignored --exclude-standard), so that
# whatever a build left in the tree after configuring (the Python wheel's
# build tree, an editor's files, a local build folder of any name) is not
# packed.  Without git, or outside a git work tree, the fixed patterns of
# Packaging.cmake alone.
if(NOT CPACK_INSTALLED_DIRECTORIES)
  return()  # a binary package: nothing to do
endif()
list(GET CPACK_INSTALLED_DIRECTORIES 0 tv_source)
find_program(TV_GIT git)
if(NOT TV_GIT)
  return()
endif()
execute_process(COMMAND ${TV_GIT} -C ${tv_source} rev-parse --show-toplevel
  OUTPUT_VARIABLE tv_top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  return()
endif()
file(REAL_PATH "${tv_top}" tv_top)
file(REAL_PATH "${tv_source}" tv_real_source)
if(NOT tv_top STREQUAL tv_real_source)
  return()  # the tree is inside another project's repository
endif()
# Ignored folders as one entry each (--directory), so that a large build
# folder is not listed file by file.
# (A name git must quote, one with a line break in it, say, is left to the
# fixed patterns.)
execute_process(COMMAND ${TV_GIT} -C ${tv_source} -c core.quotePath=false
                        ls-files --others --ignored --exclude-standard --directory
  OUTPUT_VARIABLE tv_ignored RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git cannot list what it ignores in ${tv_source}")
endif()
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" tv_source_re "${tv_source}")
string(REPLACE ";" "\\;" tv_ignored "${tv_ignored}")
string(REPLACE "\n" ";" tv_ignored "${tv_ignored}")
foreach(path IN LISTS tv_ignored)
  if(path STREQUAL "" OR path MATCHES "^\"")
    continue()
  endif()
  string(REGEX REPLACE "/$" "" path "${path}")
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" path_re "${path}")
  list(APPEND CPACK_IGNORE_FILES "^${tv_source_re}/${path_re}(/|$)")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${tv_source_re}/${path_re}(/|$)")
endforeach()
