# cmake -DSOURCE_DIR=<libnostr> -DWORK=<dir> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#       -P vendor.cmake
# Configures the host project in vendor/, which takes libnostr in with
# add_subdirectory and checks at configure time that its own settings
# survived; the checks are in vendor/CMakeLists.txt.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/vendor -B ${WORK}
                        -DNOSTR_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_C_COMPILER=${C_COMPILER}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the host project did not configure (${result}):\n${output}")
endif()
# The cache, once written, has no build type either.
file(STRINGS ${WORK}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=")
  message(FATAL_ERROR "the host's cache holds ${build_type}")
endif()
file(STRINGS ${WORK}/CMakeCache.txt shared REGEX "^BUILD_SHARED_LIBS:")
if(shared)
  message(FATAL_ERROR "libnostr put ${shared} into the host's cache")
endif()
