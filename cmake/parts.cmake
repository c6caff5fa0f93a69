# The parts below the dialog as libraries, one per part, each linked only
# to the parts below it: a part that calls upwards fails to link in a
# program that lacks the upper part. Shared by the native build and the
# page's: both run them over the POSIX port (the page's through the file
# systems of emscripten's run-time).
add_library(qb_platform STATIC ${PLATFORM_COMMON_SOURCES} ${STRING_TABLE_SOURCES}
  platform/posix/file_io_posix.cpp platform/posix/process_posix.cpp)
target_include_directories(qb_platform PUBLIC ${CMAKE_SOURCE_DIR})
add_library(qb_package STATIC ${PACKAGE_SOURCES})
target_link_libraries(qb_package PUBLIC qb_platform)
add_library(qb_engine STATIC ${ENGINE_SOURCES} ${ENGINE_TOOL_SOURCES})
target_link_libraries(qb_engine PUBLIC qb_package)
add_library(qb_workflow STATIC ${WORKFLOW_SOURCES} ${WORKFLOW_TOOL_SOURCES})
target_link_libraries(qb_workflow PUBLIC qb_engine)
# The tool's commands, on the runtime's own reader, engine and workflow.
add_library(qb_tool STATIC ${TOOL_SOURCES} tool/tool_system_posix.cpp)
target_link_libraries(qb_tool PUBLIC qb_workflow)
include(cmake/toml_headers.cmake)
target_include_directories(qb_tool BEFORE PUBLIC ${TOML_FIXED_HEADERS})
