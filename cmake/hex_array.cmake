# hex_array(NAME FILE OUT): the C++ definition of a byte array NAME holding FILE (and
# NAME_size, its length), for the scripts that build files into the program.
function(hex_array name file p_text)
  if(file STREQUAL "")
    set(${p_text} "const unsigned char ${name}[] = {0};\n" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # 32 bytes a line keeps the generated file readable for a compiler's diagnostics.
  string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${p_text} "const unsigned char ${name}[] = {\n${hex}0};\nconstexpr size_t ${name}_size = ${size};\n" PARENT_SCOPE)
endfunction()
