# Writes OUT, a C++ file that holds each of FILES (NAME=PATH pairs, joined
# with ",") as a std::string_view NAME of namespace echolab::classroom.
# Run with cmake -P at build time, so that an edited page is rebuilt.
set(text "// Made by cmake/embed.cmake from src/classroom/www; do not edit.\n#include \"classroom/classroom_detail.h\"\n\nnamespace echolab::classroom {\n")
string(REPLACE "," ";" pairs "${FILES}")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${file}" content)
  string(FIND "${content}" ")ECHOLAB_ASSET\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the asset delimiter")
  endif()
  string(APPEND text "extern const std::string_view ${name} = R\"ECHOLAB_ASSET(${content})ECHOLAB_ASSET\";\n")
endforeach()
string(APPEND text "\n}  // namespace echolab::classroom\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
