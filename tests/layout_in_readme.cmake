# The README's layout is the picture of the tree: every folder at the top
# and the folders in them, and those of each subsystem of src/, is named
# there. The golden sessions' folders are cases, not parts of the layout.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "- Layout" start)
string(SUBSTRING "${readme}" ${start} -1 layout)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/* ${SOURCE_DIR}/.ci ${SOURCE_DIR}/*/* ${SOURCE_DIR}/.ci/* ${SOURCE_DIR}/src/*/*)
set(missing "")
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  # Git's own folder (a file in a work tree, a folder in a clone), build
  # folders (a package build's obj-* too), installed npm packages and what
  # .gitignore keeps out (a package build's staging folders in debian/)
  # are no part of the tree.
  if(folder MATCHES "^(\\.git(/|$)|build|obj-|node_modules|out$)" OR folder MATCHES "__pycache__$"
     OR folder STREQUAL "src" OR folder MATCHES "^tests/golden/"
     OR folder MATCHES "^debian/(echolab|\\.debhelper|tmp)$")
    continue()
  endif()
  string(FIND "${layout}" "`${folder}`" at)
  if(at EQUAL -1)
    list(APPEND missing ${folder})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "README.md's Layout names no `${missing}`")
endif()
