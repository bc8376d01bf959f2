# The tool's PCX side: the reader and its checks (GoogleTest), and `decode`
# and `info` run as a user runs them, against netpbm and Pillow.
tv_add_test(pcx_reader_test pcx_reader_test.cpp ${PROJECT_SOURCE_DIR}/tests/pagewriter/fakehost.cpp)
target_link_libraries(pcx_reader_test PRIVATE tv_toolpcx)

# decode and info through the tool, against pcxtoppm and Pillow (netpbm and
# python3-pil, from tools/deps.sh).
add_test(NAME host_pcx_tool COMMAND ${TV_READER_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/pcx_tool_test.py
                                    $<TARGET_FILE:tolvan16_host> ${CMAKE_CURRENT_BINARY_DIR}/pcx-tool-work)
set_tests_properties(host_pcx_tool PROPERTIES PASS_REGULAR_EXPRESSION "pcx tool: all checks passed"
                                              FAIL_REGULAR_EXPRESSION "FAIL:")

# GCC 12 at -O3 takes the vectors in this file's tables of cases for
# uninitialised (a false -Wmaybe-uninitialized, in the bench preset).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set_source_files_properties(pcx_reader_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
endif()
