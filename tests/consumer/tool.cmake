# cmake -DPREFIX=<dir> -DLIBDIR=<rel> -DOBJDUMP=<objdump> -DWORK=<dir> -P tool.cmake
# Runs the nostr tool installed in PREFIX beside a shared libnostr, with no
# LD_LIBRARY_PATH: it must find the prefix's library through $ORIGIN.
set(tool ${PREFIX}/bin/nostr)
execute_process(COMMAND ${OBJDUMP} -p ${tool} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
if(NOT headers MATCHES "NEEDED +libnostr\\.so")
  message(FATAL_ERROR "${tool} does not use the shared libnostr:\n${headers}")
endif()
if(NOT headers MATCHES "(RUNPATH|RPATH) +\\$ORIGIN/\\.\\./${LIBDIR}\n")
  message(FATAL_ERROR "${tool} has no RPATH \$ORIGIN/../${LIBDIR}:\n${headers}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# The first published NIP-06 key and its public key.
file(WRITE ${WORK}/key "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${tool} key public
                INPUT_FILE ${WORK}/key RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR
   NOT output STREQUAL "17162c921dc4d2518f9a101db33695df1afb56ab82f5ff3e5da6eec3ca5cd917\n")
  message(FATAL_ERROR "${tool} key public (${result}):\n${output}")
endif()
# And it is the prefix's library that was loaded.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${tool}
                OUTPUT_VARIABLE libraries COMMAND_ERROR_IS_FATAL ANY)
if(NOT libraries MATCHES "libnostr\\.so\\.[0-9]+ => ([^ ]+)/libnostr\\.so")
  message(FATAL_ERROR "${tool} does not find libnostr:\n${libraries}")
endif()
file(REAL_PATH ${CMAKE_MATCH_1} loaded_from)
file(REAL_PATH ${PREFIX}/${LIBDIR} libdir)
if(NOT loaded_from STREQUAL libdir)
  message(FATAL_ERROR "${tool} loads libnostr from ${loaded_from}, not ${libdir}")
endif()
