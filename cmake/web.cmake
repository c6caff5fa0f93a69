# The page: the tool's commands compiled to WebAssembly, in one script for
# the page's worker (the wasm inside it, so that the page needs no server
# that knows its type). The user's files are mounted read-only and read a
# slice at a time (WORKERFS); whatever the commands make stays in memory.
add_compile_options(-O2 -fexceptions -Wall -Wextra)
include(cmake/parts.cmake)
# Header-only libraries from the system, copied alone: the system's other
# headers are not for this target.
set(WEB_HEADERS ${CMAKE_BINARY_DIR}/web-headers)
if(NOT EXISTS ${WEB_HEADERS}/nlohmann)
  file(COPY /usr/include/nlohmann DESTINATION ${WEB_HEADERS})
endif()
target_include_directories(qb_tool PUBLIC ${WEB_HEADERS})
add_executable(quillbrand-web web/quillbrand_web.cpp)
target_link_libraries(quillbrand-web PRIVATE qb_tool)
set(WEB_EXPORTS "_malloc,_free,_qb_inspect,_qb_inspect_as,_qb_apply,_qb_change_count,_qb_change_start")
string(APPEND WEB_EXPORTS ",_qb_change_length,_qb_change_bytes,_qb_size_before,_qb_size_after,_qb_diff,_qb_build")
string(APPEND WEB_EXPORTS ",_qb_set_verbosity")
target_link_options(quillbrand-web PRIVATE -O2 -fexceptions -lworkerfs.js -sMODULARIZE=1
  -sEXPORT_NAME=QuillbrandCore -sENVIRONMENT=worker -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1
  -sMAXIMUM_MEMORY=2GB -sFORCE_FILESYSTEM=1 -sEXIT_RUNTIME=0
  "-sEXPORTED_FUNCTIONS=[${WEB_EXPORTS}]"
  "-sEXPORTED_RUNTIME_METHODS=[FS,ENV,UTF8ToString,stringToUTF8,lengthBytesUTF8,HEAPU8]")
# The bare runtime rides inside the script: the page builds patch programs
# with it, opened from a server or from the disk alike.
set(QB_WEB_RUNTIME "" CACHE FILEPATH "The runtime the page builds patch programs with")
if(QB_WEB_RUNTIME)
  target_link_options(quillbrand-web PRIVATE "--embed-file=${QB_WEB_RUNTIME}@/runtime/quillbrand-runtime.exe")
  set_target_properties(quillbrand-web PROPERTIES LINK_DEPENDS ${QB_WEB_RUNTIME})
endif()
set_target_properties(quillbrand-web PROPERTIES SUFFIX ".js")
