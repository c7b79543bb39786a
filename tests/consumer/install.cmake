# cmake -DBUILD_DIR=<dir> -DPREFIX=<dir> [-DSOURCE_DIR=<src> -DSHARED=ON|OFF -DLIBDIR=<rel>
#       -DWERROR=ON|OFF -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>] -P install.cmake
# Installs the build in BUILD_DIR into a fresh PREFIX. With SOURCE_DIR, first
# configures and builds SOURCE_DIR in BUILD_DIR (library only, no tests).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

if(DEFINED SOURCE_DIR)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DCMAKE_BUILD_TYPE=Release
      -DBUILD_SHARED_LIBS=${SHARED} -DCMAKE_INSTALL_LIBDIR=${LIBDIR} -DNOSTR_BUILD_TESTS=OFF -DNOSTR_BUILD_EXAMPLES=OFF
      -DNOSTR_WERROR=${WERROR} -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  run(${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 6)
endif()

file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
