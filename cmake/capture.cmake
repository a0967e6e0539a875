# Runs a command and writes its standard output to a file, for build steps whose product is
# what a program prints (a completion script, a compressed page):
#   cmake -P capture.cmake -- OUTPUT COMMAND [ARGUMENT...]
# A failing command leaves no output file behind, so the step runs again next time.
set(words)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND words "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
list(POP_FRONT words output)
if(NOT output OR NOT words)
  message(FATAL_ERROR "usage: cmake -P capture.cmake -- OUTPUT COMMAND [ARGUMENT...]")
endif()

execute_process(COMMAND ${words} OUTPUT_FILE "${output}.part" RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  file(REMOVE "${output}.part")
  list(JOIN words " " command_line)
  message(FATAL_ERROR "${command_line}: ${status}")
endif()
file(RENAME "${output}.part" "${output}")
