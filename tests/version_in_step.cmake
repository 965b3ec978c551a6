# Checks that debian/changelog and the AppStream metainfo name the version of
# project() as their newest, and the manual pages as theirs:
#   cmake -DVERSION=x.y.z -DSOURCE_DIR=... -P this
set(failed FALSE)

file(STRINGS ${SOURCE_DIR}/debian/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^echolab \\(([^)]+)\\) ")
  message(SEND_ERROR "debian/changelog: no 'echolab (VERSION)' entry at the top: '${first}'")
  set(failed TRUE)
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(SEND_ERROR "debian/changelog names ${CMAKE_MATCH_1} at the top; the project is ${VERSION} "
                     "(add an entry with dch -v ${VERSION})")
  set(failed TRUE)
endif()

file(READ ${SOURCE_DIR}/data/org.echolab.echolab.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]+)\"")
  message(SEND_ERROR "metainfo: no <release version=...> element")
  set(failed TRUE)
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(SEND_ERROR "metainfo names release ${CMAKE_MATCH_1} first; the project is ${VERSION}")
  set(failed TRUE)
endif()

foreach(page echolab echolab-render)
  file(STRINGS ${SOURCE_DIR}/man/${page}.1 th REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT th MATCHES "\"echolab ([^\"]+)\"")
    message(SEND_ERROR "man/${page}.1: no \"echolab VERSION\" in its .TH line: '${th}'")
    set(failed TRUE)
  elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(SEND_ERROR "man/${page}.1 names version ${CMAKE_MATCH_1}; the project is ${VERSION}")
    set(failed TRUE)
  endif()
endforeach()

if(NOT failed)
  message(STATUS "changelog, metainfo and manual pages name version ${VERSION}")
endif()
