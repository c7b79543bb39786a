# cmake -DMODE=pkgconfig|pkgconfig_cpp|find_package -DKIND=static|shared -DPREFIX=<dir> -DLIBDIR=<rel>
#       -DSOURCE=<main.c or project dir> -DWORK=<dir> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#       -DFLAGS=<flags> -DOBJDUMP=<objdump> -DEXPECT=<regex> [-DPKG_CONFIG=<pkg-config>]
#       -P consume.cmake
# Builds a consumer against the libnostr installed in PREFIX and nothing else,
# checks that it links libnostr the way KIND says, runs it and matches its output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(MODE STREQUAL "pkgconfig" OR MODE STREQUAL "pkgconfig_cpp")
  # Without --static: the installed .pc must fit what the prefix holds (a
  # static-only prefix links through the plain flags too).
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(program ${WORK}/consumer)
  if(MODE STREQUAL "pkgconfig")
    run(${PKG_CONFIG} --cflags --libs nostr)
    separate_arguments(pc_flags UNIX_COMMAND "${output}")
    run(${C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror ${flags} ${SOURCE} -o ${program}
        ${pc_flags})
  else()
    run(${PKG_CONFIG} --cflags --libs nostr-cpp)
    separate_arguments(pc_flags UNIX_COMMAND "${output}")
    run(${CXX_COMPILER} -std=c++20 -Wall -Wextra -Wpedantic -Werror ${flags} ${SOURCE} -o
        ${program} ${pc_flags})
  endif()
elseif(MODE STREQUAL "find_package")
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${FLAGS}"
      "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" --no-warn-unused-cli)
  # The package must come from PREFIX, not from a system-wide install.
  file(STRINGS ${WORK}/CMakeCache.txt found REGEX "^nostr_DIR:")
  if(NOT found STREQUAL "nostr_DIR:PATH=${PREFIX}/${LIBDIR}/cmake/nostr")
    message(FATAL_ERROR "nostr found elsewhere: ${found}")
  endif()
  run(${CMAKE_COMMAND} --build ${WORK})
  set(program ${WORK}/nostr_consumer)
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()

run(${OBJDUMP} -p ${program})
if(output MATCHES "NEEDED +libnostr\\.so")
  set(linked shared)
else()
  set(linked static)
endif()
if(NOT linked STREQUAL KIND)
  message(FATAL_ERROR "the consumer links libnostr as a ${linked} library, not as a ${KIND} one")
endif()

set(ENV{LD_LIBRARY_PATH} ${PREFIX}/${LIBDIR})
set(PROGRAM ${program})
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/run_and_match.cmake)
