# Compiles case CASE of SRC twice: as it stands, which must succeed, and with -DBK_WRONG, which
# must fail with a diagnostic at the case's PICK line (so that it fails for the swapped
# argument, not for some unrelated mistake in the snippet).
set(flags -std=gnu++23 -Wall -Wextra -Werror -fsyntax-only -I${INCLUDE} -DCASE_${CASE})

execute_process(COMMAND ${CXX} ${flags} ${SRC} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: the right form does not compile:\n${out}")
endif()

execute_process(COMMAND ${CXX} ${flags} -DBK_WRONG ${SRC} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: the wrong argument compiles")
endif()

file(READ ${SRC} text)
string(FIND "${text}" "#ifdef CASE_${CASE}\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "case ${CASE}: no such case in ${SRC}")
endif()
string(SUBSTRING "${text}" ${start} -1 rest)
string(FIND "${rest}" "PICK(" offset)
math(EXPR at "${start} + ${offset}")
string(SUBSTRING "${text}" 0 ${at} before)
string(REGEX MATCHALL "\n" newlines "${before}")
list(LENGTH newlines line)
math(EXPR line "${line} + 1")
get_filename_component(name ${SRC} NAME)
string(FIND "${out}" "${name}:${line}:" pos)
if(pos EQUAL -1)
  message(FATAL_ERROR "case ${CASE}: the failure is not at line ${line}:\n${out}")
endif()
