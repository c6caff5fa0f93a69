# Native build: the program's platform-free code over the POSIX port, its
# tests against a fake window, the benchmarks and the quillbrand tool.
option(QB_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
option(QB_BENCH "Build the benchmarks" OFF)
option(QB_FUZZ "Build the fuzz targets (clang)" OFF)

add_compile_options(-Wall -Wextra)
if(QB_FUZZ)
  # Every library the fuzzers link is instrumented too, so that coverage
  # guides them through the code they test, not only through their own file.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

include(cmake/parts.cmake)
# The window services (platform/window.h) have no native port: the tests
# give them a fake.
add_library(qb_dialog STATIC ${DIALOG_SOURCES})
target_link_libraries(qb_dialog PUBLIC qb_workflow)

enable_testing()
find_package(GTest REQUIRED)
add_executable(unit_tests
  tests/fake_window.cpp
  tests/test_support.cpp
  tests/literal_search.cpp
  tests/payload_reader_test.cpp
  tests/runtime_error_test.cpp
  tests/checksum_test.cpp
  tests/pattern_search_test.cpp
  tests/patch_applier_test.cpp
  tests/patch_pass_test.cpp
  tests/target_info_test.cpp
  tests/start_action_test.cpp
  tests/patch_core_test.cpp
  tests/fixed_texts_test.cpp
  tests/messages_test.cpp
  tests/windows_test.cpp)
target_link_libraries(unit_tests PRIVATE qb_dialog qb_tool GTest::gtest GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

if(QB_FUZZ)
  foreach(target payload_reader patch_applier)
    add_executable(fuzz_${target} tests/fuzz/fuzz_${target}.cpp)
    target_link_libraries(fuzz_${target} PRIVATE qb_tool)
    target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
  add_executable(fuzz_description_reader tests/fuzz/fuzz_description_reader.cpp)
  target_link_libraries(fuzz_description_reader PRIVATE qb_tool)
  target_compile_options(fuzz_description_reader PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_description_reader PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

if(QB_BENCH)
  find_package(ZLIB REQUIRED)
  add_executable(engine_bench bench/engine_bench.cpp)
  target_link_libraries(engine_bench PRIVATE qb_engine ZLIB::ZLIB)
endif()

# The quillbrand tool, on the runtime's own reader, engine and workflow.
find_package(Threads REQUIRED)
target_link_libraries(qb_tool PUBLIC Threads::Threads)
add_executable(quillbrand tool/main.cpp)
target_link_libraries(quillbrand PRIVATE qb_tool)
# A release build is stripped.
target_link_options(quillbrand PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

# cmake --install: the tool, its runtime under share/ (where the tool looks
# for it), the man page and the bash completion.
include(GNUInstallDirs)
install(TARGETS quillbrand RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(QB_RUNTIME_EXE "${QB_WIN32_BUILD}/quillbrand-runtime.exe" CACHE FILEPATH "The runtime to install")
install(FILES ${QB_RUNTIME_EXE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quillbrand OPTIONAL)
install(FILES docs/quillbrand.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES tool/quillbrand.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quillbrand)

# Tests of the tool, and of the Windows runtime under Wine (these need the
# Windows build: scripts/build passes its folder in QB_WIN32_BUILD).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME quillbrand_tool COMMAND ${Python3_EXECUTABLE} -m unittest -v test_quillbrand
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tool)
set_tests_properties(quillbrand_tool PROPERTIES
  ENVIRONMENT "QUILLBRAND=$<TARGET_FILE:quillbrand>;QB_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 600)
set(QB_WIN32_BUILD "" CACHE PATH "The Windows build folder, for the tests under Wine")
# The page in a real browser (scripts/build lays it out in dist/web/), with
# Debian's Python, which has Selenium.
add_test(NAME web_page COMMAND /usr/bin/python3 -m unittest -v test_page
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/web)
# One of its tests runs a patch program made in the page under Wine.
set_tests_properties(web_page PROPERTIES ENVIRONMENT "QUILLBRAND=$<TARGET_FILE:quillbrand>" RESOURCE_LOCK wine
  TIMEOUT 900)
if(QB_WIN32_BUILD)
  # The tool's tests once more, against dist/quillbrand.exe under Wine.
  add_test(NAME quillbrand_tool_wine COMMAND ${Python3_EXECUTABLE} -m unittest -v test_quillbrand
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/tool)
  set_tests_properties(quillbrand_tool_wine PROPERTIES
    ENVIRONMENT "QUILLBRAND=${CMAKE_SOURCE_DIR}/tests/tool/wine_tool;QB_TOOL_UNDER_WINE=1" RESOURCE_LOCK wine TIMEOUT 1800)
  foreach(suite test_runtime_image test_patch_program)
    add_test(NAME ${suite} COMMAND ${Python3_EXECUTABLE} -m unittest -v ${suite}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e)
    # One Wine prefix and one display server at a time.
    set_tests_properties(${suite} PROPERTIES RESOURCE_LOCK wine TIMEOUT 1800)
  endforeach()
endif()
