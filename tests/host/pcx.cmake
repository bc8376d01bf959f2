# The tool's PCX side: the reader and its checks (GoogleTest), and `decode`
# and `info` run as a user runs them, against netpbm and Pillow.
tv_add_test(pcx_reader_test pcx_reader_test.cpp ${PROJECT_SOURCE_DIR}/tests/pagewriter/fakehost.cpp)
target_link_libraries(pcx_reader_test PRIVATE tv_toolpcx)
