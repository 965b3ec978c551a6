# The renderer runs on servers and in CI without a terminal: it must not
# load the line editor (libedit and what it pulls in, libtinfo, libbsd) nor
# SDL, whose loading was a visible part of a short run's time.
execute_process(COMMAND ${READELF} -d ${RENDER} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${RENDER} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" needed "${dynamic}")
if(NOT needed MATCHES "libpng")
  message(FATAL_ERROR "no NEEDED entries read from ${RENDER}:\n${dynamic}")
endif()
foreach(library libedit libtinfo libncurses libbsd libSDL2)
  if(needed MATCHES "\\[${library}")
    message(FATAL_ERROR "echolab-render needs ${library}: ${needed}")
  endif()
endforeach()
