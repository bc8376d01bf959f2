# The PCX side of the tool: the PCX reader, the image writers of `decode`,
# and the subcommands `decode` and `info`.  The reader decodes through the
# driver's UNCOMPRESSPCX, taken from its static library as a host may.
add_library(tv_toolpcx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pcxfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcxinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imgout.cpp)
target_link_libraries(tv_toolpcx PUBLIC tolvan16_static PkgConfig::SPNG PRIVATE tv_internal)

target_sources(tolvan16_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cmd_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_info.cpp)
target_link_libraries(tolvan16_host PRIVATE tv_toolpcx)
target_compile_definitions(tolvan16_host PRIVATE TOOL_HAS_PCX_SIDE=1)
