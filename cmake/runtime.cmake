# The shipped program: a PE32 GUI exe that imports only Windows' own DLLs.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${GENERATED})
add_custom_command(
  OUTPUT ${GENERATED}/dialog100.bin ${GENERATED}/dialog101.bin
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/ui/make_dialog_templates.py ${GENERATED}
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/make_dialog_templates.py ${CMAKE_SOURCE_DIR}/ui/dialog_layout.py
  COMMENT "Dialog templates")
add_custom_command(
  OUTPUT ${GENERATED}/icon_picture.bin ${GENERATED}/icon_group.bin
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/ui/split_icon.py ${CMAKE_SOURCE_DIR}/ui/quillbrand.ico ${GENERATED}
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/split_icon.py ${CMAKE_SOURCE_DIR}/ui/quillbrand.ico
  COMMENT "Icon picture and group")
add_custom_target(dialog_templates DEPENDS ${GENERATED}/dialog100.bin ${GENERATED}/dialog101.bin
  ${GENERATED}/icon_picture.bin ${GENERATED}/icon_group.bin)

# Link-time optimisation lets the size-built code shed what whole-program
# view shows unused or inlinable: about 2.5 KiB of a 64 KiB budget.
set(RUNTIME_FLAGS -Os -flto -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -ffunction-sections -Wall -Wextra)
add_executable(quillbrand-runtime WIN32
  ${PACKAGE_SOURCES} ${ENGINE_SOURCES} ${WORKFLOW_SOURCES} ${DIALOG_SOURCES} ${PLATFORM_COMMON_SOURCES}
  app/main_win32.cpp
  platform/win32/file_handles_win32.cpp
  platform/win32/file_names_ansi.cpp
  platform/win32/process_win32.cpp
  platform/win32/window_win32.cpp
  ui/quillbrand.rc)
add_dependencies(quillbrand-runtime dialog_templates)
target_include_directories(quillbrand-runtime PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(quillbrand-runtime PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${RUNTIME_FLAGS}>)
target_compile_definitions(quillbrand-runtime PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501)
# The engine's inner loops (the checksum and the searches) are built for
# speed, and kept out of the size-minded link-time pass; the rest for size:
# the applier only moves blocks between them.
set_source_files_properties(engine/crc32.cpp engine/pattern_search.cpp PROPERTIES COMPILE_OPTIONS "-O2;-fno-lto")
set_source_files_properties(ui/quillbrand.rc PROPERTIES
  OBJECT_DEPENDS "${GENERATED}/dialog100.bin;${GENERATED}/dialog101.bin;${GENERATED}/icon_picture.bin;${GENERATED}/icon_group.bin;${CMAKE_SOURCE_DIR}/ui/quillbrand.manifest")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${GENERATED} -I${CMAKE_SOURCE_DIR}/ui")
# Static C and C++ run-times: the exe needs no DLL beyond Windows' own.
target_link_options(quillbrand-runtime PRIVATE -Os -flto -static -static-libgcc -static-libstdc++ -s
  -Wl,--gc-sections -mwindows)
target_link_libraries(quillbrand-runtime PRIVATE comctl32 comdlg32 shell32)

# The end-to-end test driver: finds the patch program's windows and works them.
add_executable(e2e-driver tests/e2e/driver.cpp)
target_compile_options(e2e-driver PRIVATE -O1 -Wall)
target_link_options(e2e-driver PRIVATE -static -static-libgcc -static-libstdc++ -s -mconsole)
target_link_libraries(e2e-driver PRIVATE comctl32 user32)

# A tiny probe that loads string 999 of a given exe.
add_executable(string-probe tests/e2e/string_probe.cpp)
target_link_options(string-probe PRIVATE -static -static-libgcc -static-libstdc++ -s -mconsole)

# The engine benchmark as the runtime is built (same flags), for Wine.
add_executable(engine-bench bench/engine_bench.cpp
  ${PACKAGE_SOURCES} ${ENGINE_SOURCES} ${PLATFORM_COMMON_SOURCES}
  platform/win32/file_handles_win32.cpp platform/win32/file_names_ansi.cpp platform/win32/process_win32.cpp)
target_include_directories(engine-bench PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(engine-bench PRIVATE ${RUNTIME_FLAGS})
target_link_options(engine-bench PRIVATE -Os -flto -static -static-libgcc -static-libstdc++ -s -mconsole)
target_link_libraries(engine-bench PRIVATE z)

# The quillbrand tool as a Windows console program: the same sources as the
# Linux tool over the Win32 ports (files named by UTF-8 over the wide API),
# the C and C++ run-times linked in, only Windows' own DLLs imported. The
# header-only libraries come from the build machine's own include folder,
# each by itself, so that no Linux system header comes along.
include(cmake/toml_headers.cmake)
set(TOOL_HEADERS ${CMAKE_BINARY_DIR}/tool-headers)
foreach(library toml++ nlohmann CLI)
  set(from /usr/include/${library})
  if(library STREQUAL "toml++")
    set(from ${TOML_FIXED_HEADERS}/toml++)
  endif()
  if(NOT EXISTS ${TOOL_HEADERS}/${library})
    file(MAKE_DIRECTORY ${TOOL_HEADERS})
    file(CREATE_LINK ${from} ${TOOL_HEADERS}/${library} SYMBOLIC)
  endif()
endforeach()
add_executable(quillbrand-tool
  ${PACKAGE_SOURCES} ${ENGINE_SOURCES} ${ENGINE_TOOL_SOURCES} ${WORKFLOW_SOURCES} ${WORKFLOW_TOOL_SOURCES}
  ${TOOL_SOURCES} tool/tool_system_win32.cpp tool/main.cpp
  ${PLATFORM_COMMON_SOURCES} platform/win32/file_handles_win32.cpp platform/win32/file_names_wide.cpp
  platform/win32/process_console_win32.cpp ${STRING_TABLE_SOURCES})
set_target_properties(quillbrand-tool PROPERTIES OUTPUT_NAME quillbrand)
target_include_directories(quillbrand-tool PRIVATE ${CMAKE_SOURCE_DIR} ${TOOL_HEADERS})
target_compile_options(quillbrand-tool PRIVATE -O2 -Wall -Wextra)
target_compile_definitions(quillbrand-tool PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501 UNICODE _UNICODE)
target_link_options(quillbrand-tool PRIVATE -static -static-libgcc -static-libstdc++ -s -mconsole)
target_link_libraries(quillbrand-tool PRIVATE shell32)
