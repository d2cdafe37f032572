# cmake -P: runs EXAMPLE against the test front it finds by itself, with TEMPORARY as its temporary folder:
# it must receive its depth records, count them in the test front's words and leave the folder empty. Then
# runs it with MDEXAMPLE_TESTFRONT naming no program: it must end with 1 and name the variable.
file(REMOVE_RECURSE ${TEMPORARY})
file(MAKE_DIRECTORY ${TEMPORARY})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=MDEXAMPLE_TESTFRONT TMPDIR=${TEMPORARY} ${EXAMPLE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the example failed (${result}):\n${output}")
endif()
if(NOT output MATCHES "received [0-9]+ depth records\n" OR NOT output MATCHES "[0-9]+ depth records sent")
  message(FATAL_ERROR "the example and the test front do not count depth records alike:\n${output}")
endif()
file(GLOB left ${TEMPORARY}/*)
if(left)
  message(FATAL_ERROR "the example left in the temporary folder: ${left}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env MDEXAMPLE_TESTFRONT=${TEMPORARY}/none TMPDIR=${TEMPORARY}
                        ${EXAMPLE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${TEMPORARY})
if(NOT result EQUAL 1 OR NOT output MATCHES "MDEXAMPLE_TESTFRONT")
  message(FATAL_ERROR "a test front that is not there is not named with its variable (${result}):\n${output}")
endif()
