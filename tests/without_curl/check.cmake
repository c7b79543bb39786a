# cmake -DSOURCE_DIR=<src> -DWORK=<dir> -DPROGRAM_SOURCE=<main.c> -DC_COMPILER=<cc>
#       -DCXX_COMPILER=<c++> -DWERROR=ON|OFF -DPKG_CONFIG=<pkg-config> -P check.cmake
# Builds the static library alone with NOSTR_WITH_CURL=OFF, links a C program
# with it and its other dependencies but not libcurl, and runs the program.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(build ${WORK}/build)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF -DNOSTR_WITH_CURL=OFF -DNOSTR_BUILD_TESTS=OFF
    -DNOSTR_BUILD_EXAMPLES=OFF -DNOSTR_BUILD_PROGRAMS=OFF -DNOSTR_INSTALL=OFF
    -DNOSTR_WERROR=${WERROR} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(${CMAKE_COMMAND} --build ${build} --target nostr --parallel 6)
file(GLOB_RECURSE library ${build}/libnostr.a)
if(NOT library)
  message(FATAL_ERROR "no libnostr.a under ${build}")
endif()

run(${PKG_CONFIG} --cflags --libs libcjson libsecp256k1 libcrypto)
separate_arguments(dependencies UNIX_COMMAND "${output}")
set(program ${WORK}/nip05_without_curl)
# The C++ driver links the C++ runtime the static library needs.
run(${CXX_COMPILER} -x c -std=c11 -Wall -Wextra -Wpedantic -Werror -I${SOURCE_DIR}/include
    ${PROGRAM_SOURCE} -x none ${library} ${dependencies} -pthread -o ${program})
set(PROGRAM ${program})
set(EXPECT "without curl: ok")
include(${SOURCE_DIR}/cmake/run_and_match.cmake)
