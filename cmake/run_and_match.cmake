# cmake -DPROGRAM=<file> -DEXPECT=<regex> [-DARGS=<list>] -P run_and_match.cmake
# Runs a program and fails unless it exits with 0 and its standard output has a
# line matching EXPECT.
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${result}")
endif()
string(REGEX MATCH "(^|\n)${EXPECT}(\n|$)" line "${output}")
if(NOT line)
  message(FATAL_ERROR "no output line matches '${EXPECT}'")
endif()
