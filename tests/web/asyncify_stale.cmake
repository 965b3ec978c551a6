# Links asyncify_stale.cpp through the web build's link check with a list
# of functions left out of Asyncify that names one function it has and one
# it lacks: the link must fail, name the missing one, not the present one,
# and leave no output behind.
execute_process(
  COMMAND sh ${LINK} ${COMPILER} ${SOURCE} -sASYNCIFY
          "-sASYNCIFY_REMOVE=['present_function','echolab_no_such_function']" -o ${OUTPUT}
  RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_VARIABLE printed)
message(STATUS "${printed}${said}")
if(status EQUAL 0)
  message(FATAL_ERROR "the link with a stale name in ASYNCIFY_REMOVE succeeded")
endif()
if(NOT said MATCHES "ASYNCIFY_REMOVE \\(cmake/web.cmake\\) names echolab_no_such_function,")
  message(FATAL_ERROR "the failed link does not name the stale entry")
endif()
if(said MATCHES "names present_function")
  message(FATAL_ERROR "the failed link names a function that exists")
endif()
if(EXISTS ${OUTPUT})
  message(FATAL_ERROR "the failed link left ${OUTPUT} behind")
endif()
