# The tool is a host like any other: it loads the driver and links no copy
# of it.  Fails when TOOL defines any of the driver's own routines (the
# decoder library's UNCOMPRESSPCX is the one routine it may carry).
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} --defined-only ${TOOL} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${TOOL}")
endif()
string(REGEX MATCHALL "[^\n]* (FILEPROC|LIBMAIN|WEP|BEGINDCXWRITE|WRITEDCXBLOCK|ENDDCXWRITE|ZRUNCOMP|SPLITTO1BY4|ABOUTDLG|HEADERDLG)\n" hits "${out}")
if(hits)
  message(FATAL_ERROR "the tool carries the driver's own code:\n${hits}")
endif()
string(FIND "${out}" " UNCOMPRESSPCX" decoder)
if(decoder EQUAL -1)
  message(FATAL_ERROR "the tool does not carry the decoder library (no UNCOMPRESSPCX): is nm reading it?")
endif()
