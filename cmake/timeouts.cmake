# A test's time limit only stops a hang. The limits are written for 8 cores
# or more; with fewer (a small machine, or a run pinned with taskset, which
# nproc sees) each grows in proportion, as the e2e scripts' own deadlines do,
# so a slow machine is not taken for a hung one.
execute_process(COMMAND nproc OUTPUT_VARIABLE echolab_test_cores
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE echolab_nproc_failed)
if(echolab_nproc_failed OR NOT echolab_test_cores MATCHES "^[0-9]+$")
  set(echolab_test_cores 8)
endif()

function(echolab_timeout out seconds)
  if(echolab_test_cores GREATER 0 AND echolab_test_cores LESS 8)
    math(EXPR seconds "(${seconds} * 8 + ${echolab_test_cores} - 1) / ${echolab_test_cores}")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()
