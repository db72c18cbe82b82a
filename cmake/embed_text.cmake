# Writes a C++ source that holds a text file of the report page (its script or its
# style) as a byte array behind one function, so that the program carries it and
# reads no file at run time.
# cmake -DINPUT=FILE -DFUNCTION=NAME -DOUTPUT=FILE -P embed_text.cmake
file(READ "${INPUT}" text)
# The text goes inline into a <script> or <style> element, which the first
# "</script" or "</style" ends whatever the text makes of it.
string(TOLOWER "${text}" lower_text)
foreach(end "</script" "</style" "<!--")
  string(FIND "${lower_text}" "${end}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds '${end}' and cannot be put inline into a page as it is")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/hex_array.cmake)
hex_array(kText "${INPUT}" array)
file(WRITE "${OUTPUT}" "// Made by cmake/embed_text.cmake from ${INPUT}; do not edit.
#include <cstddef>
#include <string_view>

namespace hingefit {

namespace {
${array}}  // namespace

std::string_view ${FUNCTION}() { return std::string_view(reinterpret_cast<const char*>(kText), kText_size); }

}  // namespace hingefit
")
